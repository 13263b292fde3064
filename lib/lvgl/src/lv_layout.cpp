// Sizes, positions, flex layout, scrolling and invalidation.

#include "lv_private.h"

#include <core/check.h>

namespace {

// Rounds of layout per update: size-changed handlers may change sizes again.
constexpr int kLayoutRounds = 8;
// Duration offered to handlers of an animated scroll, ms.
constexpr uint32_t kScrollAnimDuration = 200;
// Steps of an animated scroll, ms.
constexpr uint32_t kScrollAnimPeriod = 8;

// Reads a style property from the main part as a plain number.
int32_t style_num(const lv_obj_t* obj, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num;
}

// Edge thicknesses in pixels, used both for padding plus border and for margins.
struct Box {
    int32_t left, right, top, bottom;
};

// Border and padding around the content area.
Box inner_box(const lv_obj_t* obj) {
    // The border is added to each side's padding; for example, pad_left 10 with border 2 gives
    // left 12.
    int32_t border = style_num(obj, LV_STYLE_BORDER_WIDTH);
    return {style_num(obj, LV_STYLE_PAD_LEFT) + border, style_num(obj, LV_STYLE_PAD_RIGHT) + border,
            style_num(obj, LV_STYLE_PAD_TOP) + border, style_num(obj, LV_STYLE_PAD_BOTTOM) + border};
}

// Margins never count toward an object's own size. Callers add them around it when summing content
// or placing flex items.
Box margin_box(const lv_obj_t* obj) {
    return {style_num(obj, LV_STYLE_MARGIN_LEFT), style_num(obj, LV_STYLE_MARGIN_RIGHT),
            style_num(obj, LV_STYLE_MARGIN_TOP), style_num(obj, LV_STYLE_MARGIN_BOTTOM)};
}

// A size value against the space `avail` (percentages); content: -1.
int32_t resolve_value(int32_t v, int32_t avail) {
    // -1 means size by content, and callers replace any negative result with a content size.
    // Percentages are computed in 64-bit; for example, 50% of 300 gives 150.
    if (v == LV_SIZE_CONTENT) return -1;
    if (LV_COORD_IS_PCT(v)) return static_cast<int32_t>(static_cast<int64_t>(avail) * LV_COORD_GET_PCT(v) / 100);
    return v;
}

// Hidden, ignore-layout and floating children are left out of content sizes and out of the flex
// flow.
bool in_layout(const lv_obj_t* child) {
    return !(child->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

bool is_flex(const lv_obj_t* obj) {
    return style_num(obj, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX;
}

// Declared ahead because content sizes resolve children's sizes, which may in turn need their own
// content sizes.
int32_t content_width(lv_obj_t* obj);
int32_t content_height(lv_obj_t* obj, int32_t w);

// Max is applied before min, so min wins when they conflict; for example, 250 with max 200 and min
// 220 gives 220. Content-valued (negative) limits are ignored, and the result is never below 0.
int32_t clamp_size(const lv_obj_t* obj, int32_t v, int32_t avail, bool width) {
    int32_t max = resolve_value(style_num(obj, width ? LV_STYLE_MAX_WIDTH : LV_STYLE_MAX_HEIGHT), avail);
    int32_t min = resolve_value(style_num(obj, width ? LV_STYLE_MIN_WIDTH : LV_STYLE_MIN_HEIGHT), avail);
    if (max >= 0 && v > max) v = max;
    if (min >= 0 && v < min) v = min;
    return v < 0 ? 0 : v;
}

// Width of an object inside a content area `avail` wide.
int32_t resolve_width(lv_obj_t* obj, int32_t avail) {
    // A content width does not depend on `avail`; only percentages and limits use it.
    int32_t w = resolve_value(style_num(obj, LV_STYLE_WIDTH), avail);
    if (w < 0) w = content_width(obj);
    return clamp_size(obj, w, avail, true);
}

int32_t resolve_height(lv_obj_t* obj, int32_t avail, int32_t w) {
    int32_t h = resolve_value(style_num(obj, LV_STYLE_HEIGHT), avail);
    // The content height is measured at the already resolved width, so wrapping content can grow
    // taller as it gets narrower.
    if (h < 0) h = content_height(obj, w);
    return clamp_size(obj, h, avail, false);
}

// Natural width: the object's own content or its children, whichever is
// wider. Children sized in percent of this object count as 0.
int32_t content_width(lv_obj_t* obj) {
    Box in = inner_box(obj);
    int32_t self_w = 0, self_h = 0;
    // Own content is measured with unbounded width, giving its unwrapped width.
    lv_obj_get_self_size(obj, LV_COORD_MAX, &self_w, &self_h);
    int32_t children = 0;
    bool flex = is_flex(obj);
    // A row flex sums item widths with gaps. A column flex takes the widest item. Plain layout
    // takes the farthest right edge reached from each child's x.
    bool row = flex && !(style_num(obj, LV_STYLE_FLEX_FLOW) & LV_FLEX_COLUMN);
    int32_t gap = style_num(obj, LV_STYLE_PAD_COLUMN);
    uint32_t items = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!in_layout(child)) continue;
        Box m = margin_box(child);
        // `avail` is 0 here, so percent widths and percent limits resolve to 0. For example, row
        // items 40, 50 and 30 wide with gap 5 sum to 40+55+35 = 130.
        int32_t w = resolve_width(child, 0) + m.left + m.right;
        if (row) {
            children += w + (items ? gap : 0);
        } else if (flex) {
            if (w > children) children = w;
        } else {
            int32_t x = resolve_value(style_num(child, LV_STYLE_X), 0);
            // Negative offsets are clamped so children placed left of the origin cannot shrink the
            // result.
            if (x < 0) x = 0;
            if (x + w > children) children = x + w;
        }
        items++;
    }
    return (self_w > children ? self_w : children) + in.left + in.right;
}

int32_t content_height(lv_obj_t* obj, int32_t w) {
    Box in = inner_box(obj);
    // Own content is measured inside the inner width, which is clamped at 0 when padding and
    // border exceed `w`.
    int32_t inner_w = w - in.left - in.right;
    if (inner_w < 0) inner_w = 0;
    int32_t self_w = 0, self_h = 0;
    lv_obj_get_self_size(obj, inner_w, &self_w, &self_h);
    int32_t children = 0;
    bool flex = is_flex(obj);
    bool column = flex && (style_num(obj, LV_STYLE_FLEX_FLOW) & LV_FLEX_COLUMN);
    int32_t gap = style_num(obj, LV_STYLE_PAD_ROW);
    uint32_t items = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        if (!in_layout(child)) continue;
        Box m = margin_box(child);
        // Child widths resolve against the inner width, so percent widths count here, while
        // percent heights (`avail` 0) resolve to 0.
        int32_t cw = resolve_width(child, inner_w);
        int32_t h = resolve_height(child, 0, cw) + m.top + m.bottom;
        if (column) {
            children += h + (items ? gap : 0);
        } else if (flex) {
            if (h > children) children = h;
        } else {
            int32_t y = resolve_value(style_num(child, LV_STYLE_Y), 0);
            if (y < 0) y = 0;
            if (y + h > children) children = y + h;
        }
        items++;
    }
    return (self_h > children ? self_h : children) + in.top + in.bottom;
}

// Moves or resizes an object: redraws the old and the new place and tells
// the object when its size changed.
void set_coords(lv_obj_t* obj, int32_t x, int32_t y, int32_t w, int32_t h) {
    lv_area_t area;
    lv_area_set(&area, x, y, x + w - 1, y + h - 1);
    lv_area_t old = obj->coords;
    // An unchanged area returns early, so no redraw and no size event.
    if (old.x1 == area.x1 && old.y1 == area.y1 && old.x2 == area.x2 && old.y2 == area.y2) return;
    // Invalidating before and after the change redraws both the vacated and the newly covered
    // area.
    lv_obj_invalidate(obj);
    obj->coords = area;
    lv_obj_invalidate(obj);
    // Only a change in width or height sends `LV_EVENT_SIZE_CHANGED`, with the previous area as
    // its parameter; a pure move sends nothing.
    if (lv_area_get_width(&old) != w || lv_area_get_height(&old) != h) {
        lv_obj_send_event(obj, LV_EVENT_SIZE_CHANGED, &old);
    }
}

void layout_obj(lv_obj_t* obj);

void place_child(lv_obj_t* child, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Translation is added after layout has chosen the position, so it never affects sizes or
    // neighbours.
    x += style_num(child, LV_STYLE_TRANSLATE_X);
    y += style_num(child, LV_STYLE_TRANSLATE_Y);
    set_coords(child, x, y, w, h);
}

// Every child is placed here, including hidden and floating ones, since no `in_layout` check is
// made.
void layout_plain(lv_obj_t* obj, const lv_area_t& content) {
    int32_t cw = lv_area_get_width(&content);
    int32_t ch = lv_area_get_height(&content);
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        int32_t w = resolve_width(child, cw);
        int32_t h = resolve_height(child, ch, w);
        // x and y are offsets from the alignment anchor, with percentages taken of the content
        // size.
        int32_t x = resolve_value(style_num(child, LV_STYLE_X), cw);
        int32_t y = resolve_value(style_num(child, LV_STYLE_Y), ch);
        int32_t ax = 0, ay = 0;
        // Top-left and any other value keep the anchor at the content origin. For example, CENTER
        // with cw 200 and w 50 gives ax 75.
        switch (static_cast<lv_align_t>(style_num(child, LV_STYLE_ALIGN))) {
            case LV_ALIGN_TOP_MID: ax = (cw - w) / 2; break;
            case LV_ALIGN_TOP_RIGHT: ax = cw - w; break;
            case LV_ALIGN_BOTTOM_LEFT: ay = ch - h; break;
            case LV_ALIGN_BOTTOM_MID:
                ax = (cw - w) / 2;
                ay = ch - h;
                break;
            case LV_ALIGN_BOTTOM_RIGHT:
                ax = cw - w;
                ay = ch - h;
                break;
            case LV_ALIGN_LEFT_MID: ay = (ch - h) / 2; break;
            case LV_ALIGN_RIGHT_MID:
                ax = cw - w;
                ay = (ch - h) / 2;
                break;
            case LV_ALIGN_CENTER:
                ax = (cw - w) / 2;
                ay = (ch - h) / 2;
                break;
            default: break;
        }
        place_child(child, content.x1 + ax + x, content.y1 + ay + y, w, h);
    }
}

// `main` is the size along the flow axis and `cross` the size across it, both without margins.
// `grow` is the weight used to share free main space.
struct FlexItem {
    lv_obj_t* obj;
    int32_t main;
    int32_t cross;
    Box margin;
    uint8_t grow;
};

// The items along the main axis in one track, or with wrapping in as many
// tracks as they need, each item at the cross position its cross place gives
// inside its track.
void layout_flex(lv_obj_t* obj, const lv_area_t& content) {
    int32_t flow = style_num(obj, LV_STYLE_FLEX_FLOW);
    bool column = flow & LV_FLEX_COLUMN;
    bool reverse = flow & LV_FLEX_REVERSE;
    bool wrap = flow & LV_FLEX_WRAP;
    auto main_place = static_cast<lv_flex_align_t>(style_num(obj, LV_STYLE_FLEX_MAIN_PLACE));
    auto cross_place = static_cast<lv_flex_align_t>(style_num(obj, LV_STYLE_FLEX_CROSS_PLACE));
    // The spacing between items runs along the flow axis: the row gap for columns and the column
    // gap for rows.
    int32_t gap = style_num(obj, column ? LV_STYLE_PAD_ROW : LV_STYLE_PAD_COLUMN);
    int32_t cw = lv_area_get_width(&content);
    int32_t ch = lv_area_get_height(&content);
    int32_t main_avail = column ? ch : cw;
    int32_t cross_avail = column ? cw : ch;

    uint32_t count = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) count += in_layout(obj->children[i]) ? 1 : 0;
    // With no child in the flow, every child is placed by the plain rules.
    if (count == 0) {
        layout_plain(obj, content);
        return;
    }
    // One entry per in-flow child, freed once all tracks are placed.
    auto* items = static_cast<FlexItem*>(lv_malloc(count * sizeof(FlexItem)));
    uint32_t n = 0;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        // With `LV_FLEX_REVERSE`, children are taken from last to first.
        lv_obj_t* child = obj->children[reverse ? obj->child_cnt - 1 - i : i];
        if (!in_layout(child)) continue;
        FlexItem& item = items[n++];
        item.obj = child;
        item.margin = margin_box(child);
        item.grow = static_cast<uint8_t>(style_num(child, LV_STYLE_FLEX_GROW));
        int32_t w = resolve_width(child, cw);
        int32_t h = resolve_height(child, ch, w);
        item.main = column ? h : w;
        item.cross = column ? w : h;
        // A growing item's own main size is dropped, so its main size comes only from its share of
        // the free space.
        if (item.grow) item.main = 0;
    }
    auto main_margins = [column](const FlexItem& item) {
        return column ? item.margin.top + item.margin.bottom : item.margin.left + item.margin.right;
    };
    auto cross_margins = [column](const FlexItem& item) {
        return column ? item.margin.left + item.margin.right : item.margin.top + item.margin.bottom;
    };
    // Tracks: all items in one, or (wrapping) as many as fit in each.
    int32_t track_gap = style_num(obj, column ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
    // Cross offset of the current track from the content origin.
    int32_t cross_at = 0;
    for (uint32_t first = 0; first < n;) {
        uint32_t last = first;
        // The first item always joins its track, even if it alone overflows, so each track holds
        // at least one item and the loop advances.
        int32_t used = items[first].main + main_margins(items[first]);
        while (last + 1 < n) {
            int32_t next = gap + items[last + 1].main + main_margins(items[last + 1]);
            // Without wrap, all items go in one track whatever their total size.
            if (wrap && used + next > main_avail) break;
            used += next;
            last++;
        }
        uint32_t track_n = last - first + 1;
        // Negative on overflow; then nothing grows and main placement adds no offset.
        int32_t free_space = main_avail - used;
        uint32_t grow_sum = 0;
        for (uint32_t i = first; i <= last; i++) grow_sum += items[i].grow;
        if (grow_sum && free_space > 0) {
            int32_t given = 0;
            uint32_t grow_seen = 0;
            for (uint32_t i = first; i <= last; i++) {
                if (!items[i].grow) continue;
                grow_seen += items[i].grow;
                // Shares are cumulative, so they add up exactly to the free space. For example,
                // 100 free over weights 1, 1, 1 gives upto 33, 66, 100 and mains 33, 33, 34.
                int32_t upto = static_cast<int32_t>(static_cast<int64_t>(free_space) * grow_seen / grow_sum);
                items[i].main = upto - given;
                given = upto;
                // The cross size may depend on the main size (wrapped text).
                if (!column) items[i].cross = resolve_height(items[i].obj, ch, items[i].main);
            }
            // Once growing items take all the free space, `main_place` has nothing left to
            // distribute in this track.
            free_space = 0;
        }
        // One track fills the content area across; wrapped tracks are as
        // thick as their thickest item.
        int32_t track_cross = cross_avail;
        // Without wrap, the single track spans the whole cross size of the content area.
        if (wrap) {
            track_cross = 0;
            for (uint32_t i = first; i <= last; i++) {
                int32_t c = items[i].cross + cross_margins(items[i]);
                if (c > track_cross) track_cross = c;
            }
        }

        int32_t pos = 0;
        int32_t spacing = gap;
        if (free_space > 0) {
            switch (main_place) {
                case LV_FLEX_ALIGN_END: pos = free_space; break;
                case LV_FLEX_ALIGN_CENTER: pos = free_space / 2; break;
                case LV_FLEX_ALIGN_SPACE_EVENLY:
                    // Space-evenly puts equal space at both ends and between items. For example,
                    // 90 free over 2 items gives pos 30 and spacing gap+30.
                    pos = free_space / static_cast<int32_t>(track_n + 1);
                    spacing += pos;
                    break;
                case LV_FLEX_ALIGN_SPACE_AROUND:
                    // Space-around gives each item free/n split across its two sides. For example,
                    // 90 free over 3 items adds 30 between items and starts at 15.
                    spacing += free_space / static_cast<int32_t>(track_n);
                    pos = free_space / static_cast<int32_t>(2 * track_n);
                    break;
                case LV_FLEX_ALIGN_SPACE_BETWEEN:
                    // A lone item under space-between stays at the track start.
                    if (track_n > 1) spacing += free_space / static_cast<int32_t>(track_n - 1);
                    break;
                default: break;
            }
        }

        for (uint32_t i = first; i <= last; i++) {
            const FlexItem& item = items[i];
            int32_t m_start = column ? item.margin.top : item.margin.left;
            int32_t m_end = column ? item.margin.bottom : item.margin.right;
            int32_t c_start = column ? item.margin.left : item.margin.top;
            // Free cross space in the track. Any cross place other than END or CENTER leaves the
            // item at the track start.
            int32_t room = track_cross - item.cross - cross_margins(item);
            int32_t cross_pos = cross_at + c_start;
            if (cross_place == LV_FLEX_ALIGN_END) {
                cross_pos += room;
            } else if (cross_place == LV_FLEX_ALIGN_CENTER) {
                cross_pos += room / 2;
            }
            pos += m_start;
            if (column) {
                place_child(item.obj, content.x1 + cross_pos, content.y1 + pos, item.cross, item.main);
            } else {
                place_child(item.obj, content.x1 + pos, content.y1 + cross_pos, item.main, item.cross);
            }
            // The next item starts after this item's size, its end margin, the gap and any extra
            // spacing.
            pos += item.main + m_end + spacing;
        }
        // Tracks stack across the content area, separated by the track gap.
        cross_at += track_cross + track_gap;
        first = last + 1;
    }
    lv_free(items);

    // Objects outside the flow are placed as usual.
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        lv_obj_t* child = obj->children[i];
        // Children outside the flow and not hidden are put at the content origin with their own
        // size; their x, y and alignment are not applied.
        if (in_layout(child) || (child->flags & LV_OBJ_FLAG_HIDDEN)) continue;
        int32_t w = resolve_width(child, cw);
        int32_t h = resolve_height(child, ch, w);
        place_child(child, content.x1, content.y1, w, h);
    }
}

// Lays out the children of an object whose coordinates are final.
void layout_obj(lv_obj_t* obj) {
    // The flag is cleared even for objects without children.
    obj->layout_inv = 0;
    if (obj->child_cnt == 0) return;
    Box in = inner_box(obj);
    lv_area_t content;
    // The scroll offset shifts the content origin, so scrolling moves the children while the
    // object itself stays put.
    content.x1 = obj->coords.x1 + in.left - obj->scroll_x;
    content.y1 = obj->coords.y1 + in.top - obj->scroll_y;
    content.x2 = content.x1 + lv_area_get_width(&obj->coords) - in.left - in.right - 1;
    content.y2 = content.y1 + lv_area_get_height(&obj->coords) - in.top - in.bottom - 1;
    // When padding and border exceed the object, the content area collapses to zero size instead
    // of going negative.
    if (content.x2 < content.x1 - 1) content.x2 = content.x1 - 1;
    if (content.y2 < content.y1 - 1) content.y2 = content.y1 - 1;
    if (is_flex(obj)) {
        layout_flex(obj, content);
    } else {
        layout_plain(obj, content);
    }
    // Children are descended into only after this level has placed them, so each sees its final
    // coordinates.
    for (uint32_t i = 0; i < obj->child_cnt; i++) layout_obj(obj->children[i]);
}

void layout_root(lv_obj_t* root, lv_display_t* disp) {
    if (!root) return;
    // Each root is sized to its display's resolution at 0,0 before its children are laid out.
    set_coords(root, 0, 0, disp->hor_res, disp->ver_res);
    layout_obj(root);
}

lv_obj_t* root_of(const lv_obj_t* obj) {
    while (obj->parent) obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}

// Whether the object's root is shown on its display.
bool root_shown(const lv_obj_t* root) {
    lv_display_t* disp = root->disp;
    if (!disp) return false;
    // Only the active screen and the three layers count; other screens are laid out but never
    // redrawn.
    return root == disp->act_scr || root == disp->bottom_layer || root == disp->top_layer || root == disp->sys_layer;
}

// Set while the layout runs: getters called from size-changed handlers see
// the coordinates as they are instead of starting a layout inside the layout.
bool g_in_layout;

void update_layout() {
    if (g_in_layout) return;
    g_in_layout = true;
    // Each round clears the dirty flag first, so size-changed handlers that mark layout dirty
    // cause another round. After eight rounds the flag may stay set for the next call.
    for (int round = 0; round < kLayoutRounds && lv_layout_dirty; round++) {
        lv_layout_dirty = false;
        for (lv_display_t* disp = lv_display_first(); disp; disp = disp->next) {
            // Every display is laid out in drawing order: bottom layer, screens, top layer, system
            // layer.
            layout_root(disp->bottom_layer, disp);
            for (uint32_t i = 0; i < disp->screen_cnt; i++) layout_root(disp->screens[i], disp);
            layout_root(disp->top_layer, disp);
            layout_root(disp->sys_layer, disp);
        }
    }
    g_in_layout = false;
}

void set_scroll(lv_obj_t* obj, int32_t x, int32_t y) {
    if (obj->scroll_x == x && obj->scroll_y == y) return;
    lv_obj_invalidate(obj);
    obj->scroll_x = x;
    obj->scroll_y = y;
    // The content origin depends on the scroll offset, so children must be laid out again.
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_invalidate(obj);
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
}

// An animated scroll: the offset moves linearly from `from` to `to`.
struct ScrollAnim {
    // The object whose scroll offset moves.
    lv_obj_t* obj;
    lv_point_t from;
    lv_point_t to;
    // Tick when the scroll began; `elapsed` is measured from it.
    uint32_t start;
    uint32_t duration;
    // Periodic timer whose user data points back to this record.
    lv_timer_t* timer;
    ScrollAnim* next;
};

// Newest first. Each object has at most one entry, because `scroll_move` finishes a running scroll
// before adding one.
ScrollAnim* g_scroll_anims;

ScrollAnim* find_anim(const lv_obj_t* obj) {
    for (ScrollAnim* a = g_scroll_anims; a; a = a->next) {
        if (a->obj == obj) return a;
    }
    return nullptr;
}

void drop_anim(ScrollAnim* anim) {
    // Walking the link pointers removes the head without a special case.
    for (ScrollAnim** link = &g_scroll_anims; *link; link = &(*link)->next) {
        if (*link == anim) {
            *link = anim->next;
            break;
        }
    }
    lv_timer_delete(anim->timer);
    lv_free(anim);
}

// Ends a running scroll of the object at its target.
void finish_anim(lv_obj_t* obj) {
    ScrollAnim* anim = find_anim(obj);
    if (!anim) return;
    // The target is copied before `drop_anim` frees the record.
    lv_point_t to = anim->to;
    drop_anim(anim);
    set_scroll(obj, to.x, to.y);
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

void anim_step(lv_timer_t* timer) {
    auto* anim = static_cast<ScrollAnim*>(timer->user_data);
    uint32_t elapsed = lv_tick_elaps(anim->start);
    // The last step lands exactly on the target through `finish_anim`, which frees `anim`, so it
    // must not be touched afterwards.
    if (elapsed >= anim->duration) {
        finish_anim(anim->obj);
        return;
    }
    auto at = [&](int32_t from, int32_t to) {
        // Linear interpolation in 64-bit; for example, from 0 to -100 over 200 ms at 50 ms gives
        // -25.
        return from + static_cast<int32_t>(int64_t(to - from) * elapsed / anim->duration);
    };
    set_scroll(anim->obj, at(anim->from.x, anim->to.x), at(anim->from.y, anim->to.y));
}

void scroll_move(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    // A zero move sends no scroll events.
    if (dx == 0 && dy == 0) return;
    // A running scroll jumps to its target first, so the new move starts from there.
    finish_anim(obj);
    lv_anim_t anim{};
    anim.var = obj;
    anim.start_value = 0;
    // Handlers see only the vertical distance, or the horizontal one when there is no vertical
    // move.
    anim.end_value = dy ? dy : dx;
    anim.duration = kScrollAnimDuration;
    // Handlers may change the duration (0: the scroll happens at once).
    lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, anim_en ? &anim : nullptr);
    // Offsets subtract the step: a positive dy lowers `scroll_y` and shows content above.
    lv_point_t to = {obj->scroll_x - dx, obj->scroll_y - dy};
    // Without animation, or when handlers set the duration to 0, the offset is set at once and
    // `LV_EVENT_SCROLL_BEGIN` is followed directly by `LV_EVENT_SCROLL_END`.
    if (!anim_en || anim.duration == 0) {
        set_scroll(obj, to.x, to.y);
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
        return;
    }
    auto* running = static_cast<ScrollAnim*>(lv_malloc_zeroed(sizeof(ScrollAnim)));
    running->obj = obj;
    running->from = {obj->scroll_x, obj->scroll_y};
    running->to = to;
    running->start = lv_tick_get();
    running->duration = anim.duration;
    // The timer fires every 8 ms until `anim_step` reaches the duration.
    running->timer = lv_timer_create(anim_step, kScrollAnimPeriod, running);
    running->next = g_scroll_anims;
    g_scroll_anims = running;
}

// Extent of the children (margins included) in absolute coordinates.
bool children_extent(const lv_obj_t* obj, lv_area_t* extent) {
    bool any = false;
    for (uint32_t i = 0; i < obj->child_cnt; i++) {
        const lv_obj_t* child = obj->children[i];
        // Ignore-layout children still count toward the scrollable extent; hidden and floating
        // ones do not.
        if (child->flags & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING)) continue;
        Box m = margin_box(child);
        lv_area_t a = {child->coords.x1 - m.left, child->coords.y1 - m.top, child->coords.x2 + m.right,
                       child->coords.y2 + m.bottom};
        if (any) {
            lv_area_join(extent, extent, &a);
        } else {
            *extent = a;
            any = true;
        }
    }
    // False when no child counts, leaving `extent` unset.
    return any;
}

}  // namespace

void lv_scroll_anim_cancel(lv_obj_t* obj) {
    // Stops without jumping to the target or sending `LV_EVENT_SCROLL_END`; the offset stays where
    // the last step left it.
    if (ScrollAnim* anim = find_anim(obj)) drop_anim(anim);
}

void lv_layout_update_all(void) {
    if (lv_layout_dirty) update_layout();
}

extern "C" {

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    vorn_assert(obj);
    // The global flag drives `update_layout`; the per-object flag is cleared when `layout_obj`
    // visits the object.
    obj->layout_inv = 1;
    lv_layout_dirty = true;
}

// The object is ignored: every display is updated.
void lv_obj_update_layout(const lv_obj_t* obj) {
    (void)obj;
    lv_layout_update_all();
}

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}

void lv_obj_set_x(lv_obj_t* obj, int32_t x) {
    // These setters only change styles; coordinates follow at the next layout update.
    lv_obj_set_style_x(obj, x, LV_PART_MAIN);
}
void lv_obj_set_y(lv_obj_t* obj, int32_t y) {
    lv_obj_set_style_y(obj, y, LV_PART_MAIN);
}

void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}

void lv_obj_set_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_style_width(obj, w, LV_PART_MAIN);
}
void lv_obj_set_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_style_height(obj, h, LV_PART_MAIN);
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) {
    lv_obj_set_style_align(obj, align, LV_PART_MAIN);
}

void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    lv_obj_set_align(obj, align);
    lv_obj_set_pos(obj, x_ofs, y_ofs);
}

void lv_obj_center(lv_obj_t* obj) {
    lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) {
    vorn_assert(obj);
    // Getters run a pending layout first. Inside a layout they return the current coordinates,
    // which may not be final yet.
    lv_layout_update_all();
    *coords = obj->coords;
}

int32_t lv_obj_get_x(const lv_obj_t* obj) {
    vorn_assert(obj);
    lv_layout_update_all();
    // Relative to the parent's outer corner, not its content area, and including translation and
    // scroll.
    return obj->parent ? obj->coords.x1 - obj->parent->coords.x1 : obj->coords.x1;
}

int32_t lv_obj_get_y(const lv_obj_t* obj) {
    vorn_assert(obj);
    lv_layout_update_all();
    return obj->parent ? obj->coords.y1 - obj->parent->coords.y1 : obj->coords.y1;
}

int32_t lv_obj_get_width(const lv_obj_t* obj) {
    vorn_assert(obj);
    lv_layout_update_all();
    return lv_area_get_width(&obj->coords);
}

int32_t lv_obj_get_height(const lv_obj_t* obj) {
    vorn_assert(obj);
    lv_layout_update_all();
    return lv_area_get_height(&obj->coords);
}

int32_t lv_obj_get_content_width(const lv_obj_t* obj) {
    // Outer size minus padding and border, with no clamp, so it may be negative.
    Box in = inner_box(obj);
    return lv_obj_get_width(obj) - in.left - in.right;
}

int32_t lv_obj_get_content_height(const lv_obj_t* obj) {
    Box in = inner_box(obj);
    return lv_obj_get_height(obj) - in.top - in.bottom;
}

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
    lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), LV_PART_MAIN);
}

void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, LV_PART_MAIN);
    // Setting a flow also switches the object to flex layout.
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place) {
    lv_obj_set_style_flex_main_place(obj, main_place, LV_PART_MAIN);
    lv_obj_set_style_flex_cross_place(obj, cross_place, LV_PART_MAIN);
    lv_obj_set_style_flex_track_place(obj, track_cross_place, LV_PART_MAIN);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, LV_PART_MAIN);
}

void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, LV_PART_MAIN);
    // Grow affects how the parent distributes space, so the parent is marked dirty.
    if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

// ---- Invalidation ---------------------------------------------------------

bool lv_obj_is_visible(const lv_obj_t* obj) {
    vorn_assert(obj);
    // Any hidden ancestor hides the object.
    for (const lv_obj_t* o = obj; o; o = o->parent) {
        if (o->flags & LV_OBJ_FLAG_HIDDEN) return false;
    }
    return root_shown(root_of(obj));
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    vorn_assert(obj);
    lv_area_t clipped = *area;
    // Children are drawn clipped to their parents.
    for (const lv_obj_t* o = obj; o; o = o->parent) {
        if (o->flags & LV_OBJ_FLAG_HIDDEN) return;
        // The area is cut to each ancestor that clips, but not to the object's own coordinates. An
        // empty intersection means nothing is redrawn.
        if (o != obj && !(o->flags & LV_OBJ_FLAG_OVERFLOW_VISIBLE) &&
            !lv_area_intersect(&clipped, &clipped, &o->coords)) {
            return;
        }
    }
    lv_obj_t* root = root_of(obj);
    if (!root_shown(root)) return;
    lv_display_invalidate_area(root->disp, &clipped);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    vorn_assert(obj);
    // An object with an empty area, such as one never laid out, redraws nothing.
    if (obj->coords.x2 < obj->coords.x1 || obj->coords.y2 < obj->coords.y1) return;
    lv_area_t area;
    lv_obj_get_draw_area(obj, &area);
    lv_obj_invalidate_area(obj, &area);
}

// ---- Scrolling ------------------------------------------------------------

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
    vorn_assert(obj);
    obj->scrollbar_mode = mode;
    lv_obj_invalidate(obj);
}

lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
    vorn_assert(obj);
    return static_cast<lv_scrollbar_mode_t>(obj->scrollbar_mode);
}

// Snap settings are read only by `lv_obj_scroll_to_view`.
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_x = align;
}
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align) {
    obj->scroll_snap_y = align;
}
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_x);
}
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) {
    return static_cast<lv_scroll_snap_t>(obj->scroll_snap_y);
}

// Returns the stored offset without running a pending layout.
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) {
    return obj->scroll_x;
}
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) {
    return obj->scroll_y;
}

int32_t lv_obj_get_scroll_bottom(const lv_obj_t* obj) {
    vorn_assert(obj);
    lv_layout_update_all();
    lv_area_t extent;
    if (!children_extent(obj, &extent)) return 0;
    Box in = inner_box(obj);
    // How far the children reach below the bottom padding edge. For example, with y2 200, bottom
    // padding plus border 10 and the lowest child edge at 250, the result is 60.
    int32_t below = extent.y2 + in.bottom - obj->coords.y2;
    return below > 0 ? below : 0;
}

int32_t lv_obj_get_scroll_right(const lv_obj_t* obj) {
    vorn_assert(obj);
    lv_layout_update_all();
    lv_area_t extent;
    if (!children_extent(obj, &extent)) return 0;
    Box in = inner_box(obj);
    int32_t beyond = extent.x2 + in.right - obj->coords.x2;
    return beyond > 0 ? beyond : 0;
}

void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    vorn_assert(obj);
    scroll_move(obj, dx, dy, anim_en);
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    vorn_assert(obj);
    finish_anim(obj);
    // Positive steps show what lies above (left): at most back to the start.
    int32_t top = obj->scroll_y > 0 ? obj->scroll_y : 0;
    int32_t left = obj->scroll_x > 0 ? obj->scroll_x : 0;
    int32_t bottom = lv_obj_get_scroll_bottom(obj);
    int32_t right = lv_obj_get_scroll_right(obj);
    if (dy > top) dy = top;
    if (dy < -bottom) dy = -bottom;
    if (dx > left) dx = left;
    if (dx < -right) dx = -right;
    scroll_move(obj, dx, dy, anim_en);
}

void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en) {
    vorn_assert(obj);
    finish_anim(obj);
    // The step is chosen so the target equals `y`. For example, scroll_y 40 and y 100 give dy -60,
    // so `to` becomes 100.
    scroll_move(obj, 0, obj->scroll_y - y, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    vorn_assert(obj);
    lv_obj_t* parent = obj->parent;
    // Only a scrollable direct parent is scrolled; further ancestors are left as they are.
    if (!parent || !(parent->flags & LV_OBJ_FLAG_SCROLLABLE)) return;
    finish_anim(parent);
    lv_layout_update_all();
    Box in = inner_box(parent);
    Box m = margin_box(obj);
    // Returns the step for `scroll_move`. Without snap it moves just enough to bring the item into
    // view. For example, a view from 10 to 110 and an item from 120 to 150 give -40.
    auto step = [](int32_t view_start, int32_t view_end, int32_t start, int32_t end, uint8_t snap) -> int32_t {
        switch (snap) {
            case LV_SCROLL_SNAP_START: return view_start - start;
            case LV_SCROLL_SNAP_END: return view_end - end;
            case LV_SCROLL_SNAP_CENTER: return (view_start + view_end) / 2 - (start + end) / 2;
            default:
                if (start < view_start) return view_start - start;
                if (end > view_end) return view_end - end;
                return 0;
        }
    };
    // The item's margins count as part of what must become visible.
    int32_t dy = step(parent->coords.y1 + in.top, parent->coords.y2 - in.bottom, obj->coords.y1 - m.top,
                      obj->coords.y2 + m.bottom, parent->scroll_snap_y);
    int32_t dx = step(parent->coords.x1 + in.left, parent->coords.x2 - in.right, obj->coords.x1 - m.left,
                      obj->coords.x2 + m.right, parent->scroll_snap_x);
    scroll_move(parent, dx, dy, anim_en);
}

}  // extern "C"
