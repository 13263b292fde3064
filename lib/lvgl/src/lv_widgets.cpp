// Labels, images, bars and canvases.

#include "lv_private.h"

#include <core/check.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char kDots[] = "...";
// The timer period is the time to scroll one pixel at LV_LABEL_SCROLL_SPEED pixels per second,
// using integer division: a speed of 50 would give 20 ms.
constexpr uint32_t kRollPeriod = 1000 / LV_LABEL_SCROLL_SPEED;
// Largest image read from a file: per side, and in bytes (a header from a
// card must not ask for more memory than the heap can spare).
constexpr uint32_t kMaxImageSide = 1024;
// With a stride of 4096 bytes, at most 16 rows fit in this limit.
constexpr uint32_t kMaxImageBytes = 64 * 1024;

// The const is cast away so that const getters and setters share one checked conversion.
lv_label_t* as_label(const lv_obj_t* obj) {
    vorn_assert(obj);
    vorn_check(lv_obj_has_class(obj, &lv_label_class));
    return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(obj));
}

// The old area is redrawn, and both the object and its parent get a new layout, because a
// size-to-content object can move its siblings. lv_image_set_src reuses this.
void label_text_changed(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    lv_obj_mark_layout_as_dirty(obj);
    if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

// Static text belongs to the caller and is never freed here; text is nulled so a second call frees
// nothing.
void label_free_text(lv_label_t* label) {
    if (!label->static_txt) lv_free(label->text);
    label->text = nullptr;
}

// Starts with an empty string on the heap, so text is never null after construction.
void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<lv_label_t*>(obj);
    label->text = static_cast<char*>(lv_malloc_zeroed(1));
    label->long_mode = LV_LABEL_LONG_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

// The timer goes first so it cannot fire with user_data pointing at a freed label.
void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<lv_label_t*>(obj);
    if (label->roll_timer) lv_timer_delete(label->roll_timer);
    label->roll_timer = nullptr;
    label_free_text(label);
}

// The content box is the object's coordinates minus border and padding on each side. For example,
// x1 0, x2 99, border 2 and padding 5 give x1 7, x2 92, a width of 86.
void label_content_area(const lv_obj_t* obj, lv_area_t* area) {
    int32_t border = lv_obj_get_style_border_width(obj, LV_PART_MAIN);
    area->x1 = obj->coords.x1 + border + lv_obj_get_style_pad_left(obj, LV_PART_MAIN);
    area->x2 = obj->coords.x2 - border - lv_obj_get_style_pad_right(obj, LV_PART_MAIN);
    area->y1 = obj->coords.y1 + border + lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
    area->y2 = obj->coords.y2 - border - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN);
}

// Rolls the text of the scrolling modes: back and forth with a pause at each
// end, or round with a gap.
void label_roll(lv_timer_t* timer) {
    // user_data was set to the label when lv_label_set_long_mode created this timer.
    auto* label = static_cast<lv_label_t*>(timer->user_data);
    lv_obj_t* obj = &label->obj;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t ofs = 0;
    if (font && label->text) {
        lv_point_t size;
        // The text is measured on one line (unlimited width, no line space), so overflow is how
        // far it runs past the content width.
        lv_text_get_size(&size, label->text, font, lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN), 0,
                         LV_COORD_MAX, LV_TEXT_FLAG_EXPAND);
        lv_area_t area;
        label_content_area(obj, &area);
        int32_t overflow = size.x - lv_area_get_width(&area);
        uint32_t elapsed = lv_tick_elaps(label->roll_start);
        // The circular offset grows at the scroll speed and wraps after the text width plus the
        // gap. The product is taken in 64 bits so a long elapsed time cannot overflow it.
        if (overflow > 0 && label->long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
            uint32_t round = static_cast<uint32_t>(size.x + LV_LABEL_CIRCULAR_GAP);
            ofs = static_cast<int32_t>((uint64_t(elapsed) * LV_LABEL_SCROLL_SPEED / 1000) % round);
        } else if (overflow > 0) {
            // One cycle is a pause, the forward travel, a pause at the end, then the travel back.
            // With overflow 40, speed 20 px/s and pause 1000 ms, travel is 2000 and the cycle
            // 6000: t 1500 gives 10, t 3500 holds 40, t 4500 gives 30.
            uint32_t travel = static_cast<uint32_t>(overflow) * 1000 / LV_LABEL_SCROLL_SPEED;
            uint32_t cycle = 2 * (LV_LABEL_SCROLL_PAUSE + travel);
            uint32_t t = elapsed % cycle;
            if (t < LV_LABEL_SCROLL_PAUSE) {
                ofs = 0;
            } else if (t < LV_LABEL_SCROLL_PAUSE + travel) {
                ofs = static_cast<int32_t>((t - LV_LABEL_SCROLL_PAUSE) * LV_LABEL_SCROLL_SPEED / 1000);
            } else if (t < 2 * LV_LABEL_SCROLL_PAUSE + travel) {
                ofs = overflow;
            } else {
                ofs = overflow -
                      static_cast<int32_t>((t - 2 * LV_LABEL_SCROLL_PAUSE - travel) * LV_LABEL_SCROLL_SPEED / 1000);
            }
        }
    }
    // A label that fits, or has no font, settles at offset 0; it is only redrawn when the offset
    // changes.
    if (ofs != label->roll_ofs) {
        label->roll_ofs = ofs;
        lv_obj_invalidate(obj);
    }
}

// src is cleared too, because it may point at the freed path.
void image_release(lv_image_t* image) {
    lv_draw_buf_destroy(image->owned);
    image->owned = nullptr;
    lv_free(image->path);
    image->path = nullptr;
    image->src = nullptr;
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    image_release(reinterpret_cast<lv_image_t*>(obj));
}

// A path is an upper-case drive letter followed by a colon. s[1] is read only when s[0] matched;
// anything else is taken as pixel data.
bool is_path(const void* src) {
    auto* s = static_cast<const char*>(src);
    return s[0] >= 'A' && s[0] <= 'Z' && s[1] == ':';
}

// Reads an image file: a header, then h rows of `stride` bytes. Anything
// that does not fit its own header is refused.
lv_draw_buf_t* image_read_file(const char* path) {
    lv_fs_file_t file;
    // An open failure returns at once, with nothing to close.
    if (lv_fs_open(&file, path, LV_FS_MODE_RD) != LV_FS_RES_OK) {
        LV_LOG_WARN("cannot open %s", path);
        return nullptr;
    }
    lv_image_header_t header;
    uint32_t read = 0;
    lv_draw_buf_t* buf = nullptr;
    if (lv_fs_read(&file, &header, sizeof(header), &read) == LV_FS_RES_OK && read == sizeof(header)) {
        auto cf = static_cast<lv_color_format_t>(header.cf);
        uint32_t min_stride = lv_draw_buf_width_to_stride(header.w, cf);
        // A stride of 0 in the header means tightly packed rows: the least stride for that width
        // and format.
        uint32_t stride = header.stride ? header.stride : min_stride;
        // Every limit is checked before any allocation. For example, w 100, h 100 and stride 400
        // give 40000 bytes and are accepted; h 200 gives 80000 and is refused.
        if (header.magic == LV_IMAGE_HEADER_MAGIC && lv_color_format_get_bpp(cf) > 0 && header.w > 0 && header.h > 0 &&
            header.w <= kMaxImageSide && header.h <= kMaxImageSide && stride >= min_stride &&
            stride * header.h <= kMaxImageBytes) {
            buf = lv_draw_buf_create(header.w, header.h, cf, stride);
            uint32_t size = stride * header.h;
            // A short pixel read drops the buffer, so no half-filled image is ever shown.
            if (lv_fs_read(&file, buf->data, size, &read) != LV_FS_RES_OK || read != size) {
                lv_draw_buf_destroy(buf);
                buf = nullptr;
            }
        }
    }
    lv_fs_close(&file);
    // Every failure after a successful open ends in this one warning.
    if (!buf) LV_LOG_WARN("not an image: %s", path);
    return buf;
}

void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* bar = reinterpret_cast<lv_bar_t*>(obj);
    // The range defaults to 0 to 100; the bar stays clickable but not scrollable.
    bar->min_value = 0;
    bar->max_value = 100;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void canvas_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

lv_canvas_t* as_canvas(lv_obj_t* obj) {
    vorn_assert(obj);
    vorn_check(lv_obj_has_class(obj, &lv_canvas_class));
    return reinterpret_cast<lv_canvas_t*>(obj);
}

// wanted is the number of lines that fit, seen the number of lines reported so far, and last the
// last line that fits.
struct DotLines {
    int32_t wanted;
    int32_t seen;
    lv_text_line_t last;
};

// Returning false stops the line breaking, which happens at line wanted + 1.
bool dot_line(const lv_text_line_t* line, void* context) {
    auto* d = static_cast<DotLines*>(context);
    d->seen++;
    if (d->seen <= d->wanted) d->last = *line;
    // One line more than fits is enough to know the text is cut.
    return d->seen <= d->wanted;
}

}  // namespace

// Labels size to their content, and a theme styles them only as labels, not as lv_obj_class.
const lv_obj_class_t lv_label_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "bar",
    .width_def = 100,
    .height_def = 10,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A canvas builds on lv_image_class and defaults to 0 by 0.
const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Wrapping modes break the text at avail_w; the others measure it as one long line. A canvas takes
// its size from its draw buffer and an image from the header of its pixels. A missing font, buffer
// or pixels, or any other class, gives 0 by 0.
void lv_obj_get_self_size(lv_obj_t* obj, int32_t avail_w, int32_t* w, int32_t* h) {
    *w = 0;
    *h = 0;
    if (lv_obj_has_class(obj, &lv_label_class)) {
        auto* label = reinterpret_cast<lv_label_t*>(obj);
        const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
        if (!font) return;
        bool wraps = label->long_mode == LV_LABEL_LONG_WRAP || label->long_mode == LV_LABEL_LONG_DOT;
        lv_point_t size;
        lv_text_get_size(&size, label->text ? label->text : "", font,
                         lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                         lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), avail_w,
                         wraps ? LV_TEXT_FLAG_NONE : LV_TEXT_FLAG_EXPAND);
        *w = size.x;
        *h = size.y;
    } else if (lv_obj_has_class(obj, &lv_canvas_class)) {
        lv_draw_buf_t* buf = reinterpret_cast<lv_canvas_t*>(obj)->draw_buf;
        if (buf) {
            *w = buf->header.w;
            *h = buf->header.h;
        }
    } else if (lv_obj_has_class(obj, &lv_image_class)) {
        const void* src = lv_image_pixels(reinterpret_cast<lv_image_t*>(obj));
        if (src) {
            *w = static_cast<const lv_image_dsc_t*>(src)->header.w;
            *h = static_cast<const lv_image_dsc_t*>(src)->header.h;
        }
    }
}

// For a path, src points at the path string, so the pixels are the owned buffer, which is null
// when the read failed.
const void* lv_image_pixels(const lv_image_t* image) {
    // A path is never read as pixels: what was read from it, if anything.
    return image->path ? static_cast<const void*>(image->owned) : image->src;
}

// A new heap string: the lines that fit, with the last one cut to end in "...". It returns nullptr
// when the whole text fits.
char* lv_label_dot_text(const lv_obj_t* obj, const lv_font_t* font, const lv_area_t* area) {
    auto* label = reinterpret_cast<const lv_label_t*>(obj);
    int32_t letter_space = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t line_space = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t step = font->line_height + line_space;
    // The last line needs no line space after it. For example, height 50, line height 16 and line
    // space 2 give step 18 and 52 / 18 = 2 lines.
    int32_t fit = step > 0 ? (lv_area_get_height(area) + line_space) / step : 1;
    if (fit < 1) fit = 1;
    DotLines d{fit, 0, {0, 0, 0}};
    uint32_t len = static_cast<uint32_t>(strlen(label->text));
    int32_t width = lv_area_get_width(area);
    lv_text_break_lines(label->text, len, font, letter_space, width, false, dot_line, &d);
    // Breaking ended before line fit + 1, so the text fits.
    if (d.seen <= fit) return nullptr;
    // Letters off the end of the last line until it and the dots fit.
    int32_t dots_w = lv_text_get_width(kDots, 3, font, letter_space) + letter_space;
    uint32_t end = d.last.start + d.last.len;
    // Whole UTF-8 characters are dropped: bytes 10xxxxxx continue a character, so a cut never
    // splits one; é, 0xC3 0xA9, goes as a pair.
    while (end > d.last.start &&
           lv_text_get_width(label->text + d.last.start, end - d.last.start, font, letter_space) + dots_w > width) {
        end--;
        while (end > d.last.start && (static_cast<uint8_t>(label->text[end]) & 0xC0) == 0x80) end--;
    }
    // sizeof(kDots) is 4, so the three dots and their terminating zero follow the kept bytes.
    auto* out = static_cast<char*>(lv_malloc(end + sizeof(kDots)));
    memcpy(out, label->text, end);
    memcpy(out + end, kDots, sizeof(kDots));
    return out;
}

extern "C" {

// ---- Label ----------------------------------------------------------------

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_label_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    // A null text re-copies the current one: owned text is only refreshed, while static text
    // becomes an owned copy.
    if (text == nullptr) text = label->text;
    if (text != label->text || label->static_txt) {
        size_t len = strlen(text);
        // The copy is made before the old buffer is freed, so text may point into it.
        auto* copy = static_cast<char*>(lv_malloc(len + 1));
        memcpy(copy, text, len + 1);
        label_free_text(label);
        label->text = copy;
        label->static_txt = 0;
    }
    label_text_changed(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    lv_label_t* label = as_label(obj);
    vorn_assert(fmt);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // The length is measured on a va_copy because a va_list is used up once read. A negative
    // result gives an empty string.
    int len = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    auto* text = static_cast<char*>(lv_malloc(static_cast<size_t>(len > 0 ? len : 0) + 1));
    vsnprintf(text, static_cast<size_t>(len > 0 ? len : 0) + 1, fmt, args);
    va_end(args);
    label_free_text(label);
    label->text = text;
    label->static_txt = 0;
    label_text_changed(obj);
}

// The pointer is kept, not copied, so the caller keeps the text alive. A null or unchanged pointer
// only refreshes.
void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* label = as_label(obj);
    if (text && text != label->text) {
        label_free_text(label);
        label->text = const_cast<char*>(text);
        label->static_txt = 1;
    }
    label_text_changed(obj);
}

const char* lv_label_get_text(const lv_obj_t* obj) {
    return as_label(obj)->text;
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode) {
    lv_label_t* label = as_label(obj);
    label->long_mode = long_mode;
    label->roll_ofs = 0;
    bool rolls = long_mode == LV_LABEL_LONG_SCROLL || long_mode == LV_LABEL_LONG_SCROLL_CIRCULAR;
    // Only the scroll modes keep a roll timer; switching away from them deletes it.
    if (rolls && !label->roll_timer) {
        label->roll_timer = lv_timer_create(label_roll, kRollPeriod, label);
    } else if (!rolls && label->roll_timer) {
        lv_timer_delete(label->roll_timer);
        label->roll_timer = nullptr;
    }
    // Restarting roll_start begins a new cycle with the pause at offset 0.
    label->roll_start = lv_tick_get();
    label_text_changed(obj);
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
    return as_label(obj)->long_mode;
}

// ---- Image ----------------------------------------------------------------

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    vorn_assert(obj);
    vorn_check(lv_obj_has_class(obj, &lv_image_class));
    auto* image = reinterpret_cast<lv_image_t*>(obj);
    // The old area is invalidated before the source is released, so its last look gets redrawn.
    lv_obj_invalidate(obj);
    image_release(image);
    if (src && is_path(src)) {
        size_t len = strlen(static_cast<const char*>(src));
        // The path is copied so the caller's string need not outlive the image, and the file is
        // read at once. On failure owned stays null and the image sizes to 0 by 0.
        image->path = static_cast<char*>(lv_malloc(len + 1));
        memcpy(image->path, src, len + 1);
        image->src = image->path;
        image->owned = image_read_file(image->path);
    } else {
        image->src = src;
    }
    label_text_changed(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    vorn_assert(obj);
    return reinterpret_cast<lv_image_t*>(obj)->src;
}

// ---- Bar ------------------------------------------------------------------

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
    vorn_assert(obj);
    auto* bar = reinterpret_cast<lv_bar_t*>(obj);
    // The value is clamped to the range: with 0 to 100, 150 becomes 100.
    if (value < bar->min_value) value = bar->min_value;
    if (value > bar->max_value) value = bar->max_value;
    bar->cur_value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    vorn_assert(obj);
    auto* bar = reinterpret_cast<lv_bar_t*>(obj);
    bar->min_value = min;
    bar->max_value = max;
    // Setting the value again re-clamps the current value into the new range.
    lv_bar_set_value(obj, bar->cur_value, LV_ANIM_OFF);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    vorn_assert(obj);
    return reinterpret_cast<const lv_bar_t*>(obj)->cur_value;
}

// ---- Canvas ---------------------------------------------------------------

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    lv_canvas_t* canvas = as_canvas(obj);
    // The old area is redrawn and the layout renewed, since the canvas's own size follows its
    // buffer. The canvas only keeps the pointer.
    lv_obj_invalidate(obj);
    canvas->draw_buf = draw_buf;
    lv_obj_mark_layout_as_dirty(obj);
    if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = as_canvas(obj);
    if (!canvas->draw_buf) return;
    lv_layer_t layer;
    lv_layer_init(&layer, canvas->draw_buf);
    // The layer spans the whole buffer, so its buf_area fills every pixel.
    lv_draw_sw_fill(&layer, &layer.buf_area, color, opa);
    lv_obj_invalidate(obj);
}

void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa) {
    lv_canvas_t* canvas = as_canvas(obj);
    if (!canvas->draw_buf) return;
    lv_layer_t layer;
    lv_layer_init(&layer, canvas->draw_buf);
    // A one-pixel area in buffer coordinates.
    lv_area_t px = {x, y, x, y};
    lv_draw_sw_fill(&layer, &px, color, opa);
    lv_obj_invalidate(obj);
}

// Drawing goes into the layer between this call and lv_canvas_finish_layer, which redraws the
// canvas.
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_canvas_t* canvas = as_canvas(obj);
    vorn_assert(layer);
    vorn_check(canvas->draw_buf);
    lv_layer_init(layer, canvas->draw_buf);
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    // The call is made only for its checks.
    as_canvas(obj);
    vorn_assert(layer);
    lv_draw_layer_finish(layer);
    lv_obj_invalidate(obj);
}

}  // extern "C"
