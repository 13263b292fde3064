// Displays, their screens and layers, and the refresh: layout, drawing of
// the invalid areas into the frame buffer, and the flush.

#include "lv_private.h"

#include <core/check.h>

#include <cstring>

namespace {

// Displays are kept in creation order, because lv_display_create appends at the tail.
lv_display_t* g_displays;
lv_display_t* g_default;
lv_display_t* g_refreshing;

// If the new root was added to disp->screens, it is taken out again, keeping order, so layers are
// never listed as screens.
lv_obj_t* create_root(lv_display_t* disp) {
    lv_obj_t* root = lv_obj_create(nullptr);
    // A layer is not one of the display's screens.
    for (uint32_t i = 0; i < disp->screen_cnt; i++) {
        if (disp->screens[i] == root) {
            memmove(&disp->screens[i], &disp->screens[i + 1], (disp->screen_cnt - i - 1) * sizeof(lv_obj_t*));
            disp->screen_cnt--;
            break;
        }
    }
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_CLICKABLE);
    return root;
}

// A hidden object skips its whole subtree. An object is drawn clipped to clip; its children are
// clipped to its own visible part unless overflow is visible, in which case they inherit clip even
// when the parent is off it. Later children paint over earlier ones.
void draw_tree(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t& clip) {
    if (!obj || (obj->flags & LV_OBJ_FLAG_HIDDEN)) return;
    lv_area_t own;
    bool visible = lv_area_intersect(&own, &clip, &obj->coords);
    if (visible) {
        layer->_clip_area = own;
        lv_obj_draw(obj, layer);
    }
    if (obj->child_cnt == 0) return;
    lv_area_t child_clip = clip;
    if (!(obj->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE)) {
        if (!visible) return;
        child_clip = own;
    }
    for (uint32_t i = 0; i < obj->child_cnt; i++) draw_tree(obj->children[i], layer, child_clip);
}

// Joins areas that overlap (or touch) so no pixel is drawn twice.
void merge_areas(lv_display_t* disp) {
    // Areas are joined when one, grown by a pixel, meets the other, and only if the bounding box
    // is no larger than their summed areas; two squares touching only at a corner meet but are not
    // joined, because their box is larger than both.
    bool merged = true;
    while (merged) {
        merged = false;
        for (uint32_t i = 0; i < disp->inv_p && !merged; i++) {
            for (uint32_t j = i + 1; j < disp->inv_p; j++) {
                lv_area_t a = disp->inv_areas[i];
                lv_area_t b = disp->inv_areas[j];
                lv_area_t grown = {a.x1 - 1, a.y1 - 1, a.x2 + 1, a.y2 + 1};
                lv_area_t common;
                if (!lv_area_intersect(&common, &grown, &b)) continue;
                lv_area_t joined;
                lv_area_join(&joined, &a, &b);
                int64_t joined_size = int64_t(lv_area_get_width(&joined)) * lv_area_get_height(&joined);
                int64_t sum = int64_t(lv_area_get_width(&a)) * lv_area_get_height(&a) +
                              int64_t(lv_area_get_width(&b)) * lv_area_get_height(&b);
                if (joined_size > sum) continue;
                disp->inv_areas[i] = joined;
                // The last area fills the freed slot. merged ends both loops and the scan
                // restarts, since the joined area may now meet areas already passed.
                disp->inv_areas[j] = disp->inv_areas[disp->inv_p - 1];
                disp->inv_p--;
                merged = true;
                break;
            }
        }
    }
}

void refr_timer_cb(lv_timer_t* timer) {
    lv_refr_now(static_cast<lv_display_t*>(timer->user_data));
}

}  // namespace

lv_display_t* lv_display_first(void) {
    return g_displays;
}

// Clears every layer or active-screen pointer that names scr, and removes it from screens while
// keeping the order of the rest.
void lv_display_remove_screen(lv_display_t* disp, lv_obj_t* scr) {
    if (disp->bottom_layer == scr) disp->bottom_layer = nullptr;
    if (disp->top_layer == scr) disp->top_layer = nullptr;
    if (disp->sys_layer == scr) disp->sys_layer = nullptr;
    if (disp->act_scr == scr) disp->act_scr = nullptr;
    for (uint32_t i = 0; i < disp->screen_cnt; i++) {
        if (disp->screens[i] == scr) {
            memmove(&disp->screens[i], &disp->screens[i + 1], (disp->screen_cnt - i - 1) * sizeof(lv_obj_t*));
            disp->screen_cnt--;
            break;
        }
    }
}

extern "C" {

// Defaults: RGB888, direct rendering, black background; the display is appended at the tail of the
// list.
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    vorn_check(lv_is_initialized());
    vorn_check(hor_res > 0 && ver_res > 0);
    auto* disp = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    disp->bg_color = lv_color_black();
    lv_display_t** link = &g_displays;
    while (*link) link = &(*link)->next;
    *link = disp;

    // This display is made the default while the roots are created, so lv_obj_create(nullptr)
    // builds them for it; afterwards the earlier default comes back, and the first display stays
    // the default.
    lv_display_t* saved_default = g_default;
    g_default = disp;
    disp->bottom_layer = create_root(disp);
    // The active screen skips create_root, so it stays in screens.
    disp->act_scr = lv_obj_create(nullptr);
    disp->top_layer = create_root(disp);
    disp->sys_layer = create_root(disp);
    g_default = saved_default ? saved_default : disp;

    // Refreshes every LV_DEF_REFR_PERIOD ms; the whole display starts invalid, so the first
    // refresh draws everything.
    disp->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, disp);
    lv_display_invalidate_area(disp, nullptr);
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    vorn_assert(disp);
    while (disp->screen_cnt) lv_obj_delete(disp->screens[0]);
    lv_obj_t* layers[] = {disp->bottom_layer, disp->top_layer, disp->sys_layer};
    for (lv_obj_t* layer : layers) {
        // Layers already cleared by lv_display_remove_screen are null and skipped.
        if (layer) lv_obj_delete(layer);
    }
    lv_timer_delete(disp->refr_timer);
    for (lv_display_t** link = &g_displays; *link; link = &(*link)->next) {
        if (*link == disp) {
            *link = disp->next;
            break;
        }
    }
    // The default moves to the first remaining display, or null when none is left.
    if (g_default == disp) g_default = g_displays;
    if (g_refreshing == disp) g_refreshing = nullptr;
    lv_free(disp->screens);
    lv_free(disp);
}

void lv_display_set_default(lv_display_t* disp) {
    g_default = disp;
}
lv_display_t* lv_display_get_default(void) {
    return g_default;
}
lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp ? disp->next : g_displays;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    vorn_assert(disp);
    disp->user_data = user_data;
}

void* lv_display_get_user_data(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->user_data;
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    vorn_assert(disp);
    disp->flush_cb = flush_cb;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    vorn_assert(disp);
    vorn_check(color_format == LV_COLOR_FORMAT_L8 || color_format == LV_COLOR_FORMAT_RGB888 ||
               color_format == LV_COLOR_FORMAT_ARGB8888 || color_format == LV_COLOR_FORMAT_XRGB8888);
    disp->color_format = color_format;
    // The existing buffer memory is re-initialised with the new format, and the whole display is
    // redrawn.
    if (disp->has_buf) {
        lv_draw_buf_init(&disp->buf_1, static_cast<uint32_t>(disp->hor_res), static_cast<uint32_t>(disp->ver_res),
                         color_format, 0, disp->buf_1.data, disp->buf_1.data_size);
    }
    lv_display_invalidate_area(disp, nullptr);
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->color_format;
}

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    vorn_assert(disp);
    vorn_check(buf1);
    // One full-frame buffer drawn in place.
    vorn_check(buf2 == nullptr);
    vorn_check(render_mode == LV_DISPLAY_RENDER_MODE_DIRECT || render_mode == LV_DISPLAY_RENDER_MODE_FULL);
    lv_draw_buf_init(&disp->buf_1, static_cast<uint32_t>(disp->hor_res), static_cast<uint32_t>(disp->ver_res),
                     disp->color_format, 0, buf1, buf_size);
    disp->has_buf = true;
    disp->render_mode = render_mode;
    lv_display_invalidate_area(disp, nullptr);
}

void lv_display_flush_ready(lv_display_t* disp) {
    vorn_assert(disp);
    // Ends the wait loop in lv_refr_now; this may be called from inside the flush callback.
    disp->flushing = false;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th) {
    vorn_assert(disp);
    disp->theme = th;
    for (uint32_t i = 0; i < disp->screen_cnt; i++) {
        // Only screens without children get the theme now; screens that already have children keep
        // their styles.
        if (disp->screens[i]->child_cnt == 0) lv_theme_apply(disp->screens[i]);
    }
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->theme;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->act_scr;
}

void lv_screen_load(lv_obj_t* scr) {
    vorn_assert(scr);
    // Only a root object that belongs to a display can be loaded.
    vorn_check(scr->parent == nullptr && scr->disp);
    scr->disp->act_scr = scr;
    lv_obj_mark_layout_as_dirty(scr);
    lv_display_invalidate_area(scr->disp, nullptr);
}

lv_obj_t* lv_screen_active(void) {
    return g_default ? g_default->act_scr : nullptr;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->sys_layer;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->top_layer;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->bottom_layer;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    vorn_assert(disp);
    return disp->hor_res;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    vorn_assert(disp);
    return disp->ver_res;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    vorn_assert(disp);
    return disp->refr_timer;
}

void lv_display_invalidate_area(lv_display_t* disp, const lv_area_t* area) {
    vorn_assert(disp);
    // Drawing does not invalidate what it is drawing.
    if (disp->rendering) return;
    lv_area_t screen = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t a = screen;
    // Areas are clipped to the display: on 320x240, {300,200,400,300} becomes {300,200,319,239};
    // an area fully outside is dropped.
    if (area && !lv_area_intersect(&a, area, &screen)) return;
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        if (lv_area_is_in(&a, &disp->inv_areas[i])) return;
    }
    // When all 16 slots are used, the list collapses to one full-screen area.
    if (disp->inv_p == LV_INV_BUF_SIZE) {
        disp->inv_areas[0] = screen;
        disp->inv_p = 1;
        return;
    }
    disp->inv_areas[disp->inv_p++] = a;
}

void lv_refr_now(lv_display_t* disp) {
    // Null refreshes every display in turn.
    if (!disp) {
        for (lv_display_t* d = g_displays; d; d = d->next) lv_refr_now(d);
        return;
    }
    // Layout runs first, because it may invalidate further areas.
    lv_layout_update_all();
    if (disp->inv_p == 0) return;
    // Without a buffer or flush callback, the invalid areas are dropped undrawn.
    if (!disp->has_buf || !disp->flush_cb) {
        disp->inv_p = 0;
        return;
    }
    // The previous value is restored at the end, so nested refreshes keep their caller's display.
    lv_display_t* saved = g_refreshing;
    g_refreshing = disp;
    disp->rendering = true;
    merge_areas(disp);

    lv_layer_t layer;
    lv_layer_init(&layer, &disp->buf_1);
    layer.immediate = 1;
    // flushed grows from the first area to the bounding box of all the areas, and the flush
    // callback gets that box with the whole buffer.
    lv_area_t flushed = disp->inv_areas[0];
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        const lv_area_t& area = disp->inv_areas[i];
        lv_area_join(&flushed, &flushed, &area);
        layer._clip_area = area;
        // Each area is filled with bg_color, then drawn bottom layer, active screen, top layer and
        // system layer, so later ones paint over earlier.
        lv_draw_sw_fill(&layer, &area, disp->bg_color, LV_OPA_COVER);
        draw_tree(disp->bottom_layer, &layer, area);
        draw_tree(disp->act_scr, &layer, area);
        draw_tree(disp->top_layer, &layer, area);
        draw_tree(disp->sys_layer, &layer, area);
    }
    disp->inv_p = 0;
    disp->rendering = false;

    disp->flushing = true;
    disp->flush_cb(disp, &flushed, disp->buf_1.data);
    while (disp->flushing) lv_delay_ms(1);
    g_refreshing = saved;
}

void lv_refr_set_disp_refreshing(lv_display_t* disp) {
    g_refreshing = disp;
}

lv_display_t* lv_refr_get_disp_refreshing(void) {
    return g_refreshing;
}

}  // extern "C"
