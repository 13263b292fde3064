// Canvas: drawing is queued on a toolkit layer over the canvas's buffer
// between the outermost begin and end, and rendered into the buffer at the
// end.
#include "canvas.h"

#include <core/check.h>

#include <string.h>

#include "widget_i.h"

// Base comes first, so the toolkit object, the Widget and the Canvas share one address and the
// casts between them hold; layer is only valid while draw_nested, the count of open begin calls,
// is above zero.
struct Canvas {
    Widget base;
    lv_obj_t* canvas;
    lv_draw_buf_t* draw_buf;
    Color fill_color;
    Color line_color;
    int32_t line_width;
    uint8_t fill_opacity;
    uint8_t line_opacity;
    lv_layer_t layer;
    size_t draw_nested;
};

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

void canvas_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    canvas->canvas = lv_canvas_create(obj);
    // The buffer is attached by canvas_alloc after construction; null until then, so the
    // destructor skips it if it never came.
    canvas->draw_buf = nullptr;
    canvas->fill_color = color_hex_to_rgb(kWhite);
    canvas->line_color = color_hex_to_rgb(kWhite);
    canvas->line_width = 1;
    canvas->fill_opacity = LV_OPA_COVER;
    canvas->line_opacity = LV_OPA_COVER;
    canvas->draw_nested = 0;
}

void canvas_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Canvas* canvas = reinterpret_cast<Canvas*>(obj);
    // the inner canvas lets go of the buffer before the buffer goes; it may
    // already be gone with the other children
    const uint32_t count = lv_obj_get_child_count(obj);
    for (uint32_t index = 0; index < count; index++) {
        if (lv_obj_get_child(obj, static_cast<int32_t>(index)) == canvas->canvas) {
            lv_obj_delete(canvas->canvas);
            break;
        }
    }
    canvas->canvas = nullptr;
    if (canvas->draw_buf) lv_draw_buf_destroy(canvas->draw_buf);
    canvas->draw_buf = nullptr;
}

// Every public entry goes through this check, so a null canvas fails before any field is read.
Canvas* canvas_from(Canvas* canvas) {
    vorn_check(canvas);
    return canvas;
}

// Drawing operations are only valid between begin and end.
Canvas* canvas_drawing(Canvas* canvas) {
    vorn_check(canvas_from(canvas)->draw_nested > 0);
    return canvas;
}

// Queues a borderless box of one colour.
void canvas_queue_box(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, Color color,
                      uint8_t opacity) {
    // The zeroed descriptor leaves border, shadow and radius off. The area is inclusive: x = 2
    // with width 3 covers columns 2, 3 and 4.
    lv_draw_rect_dsc_t descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.opa = LV_OPA_COVER;
    descriptor.bg_color = widget_color(color);
    descriptor.bg_opa = opacity;
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &descriptor, &area);
}

}  // namespace

// At namespace scope a const object has internal linkage in C++; this declaration gives
// canvas_class external linkage so other files can name it.
extern const lv_obj_class_t canvas_class;

// instance_size makes the toolkit allocate room for the whole Canvas, not just the base object.
const lv_obj_class_t canvas_class = {
    .base_class = &widget_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-canvas",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(Canvas),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Stride 0 lets the toolkit pick the buffer's default stride; the buffer is RGB888 whatever the
// display's own format is.
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height) {
    vorn_check(parent);
    vorn_check(width != 0 && height != 0);
    Canvas* canvas = reinterpret_cast<Canvas*>(widget_create_object(&canvas_class, &parent->obj));
    canvas->draw_buf =
        lv_draw_buf_create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), LV_COLOR_FORMAT_RGB888, 0);
    // a new canvas shows black, not whatever the heap held
    lv_draw_buf_clear(canvas->draw_buf, nullptr);
    lv_canvas_set_draw_buf(canvas->canvas, canvas->draw_buf);
    return canvas;
}

void canvas_free(Canvas* canvas) {
    lv_obj_delete(&canvas_from(canvas)->base.obj);
}

Widget* canvas_get_base(Canvas* canvas) {
    return &canvas_from(canvas)->base;
}

// Only the outermost begin sets up the layer over the inner canvas's buffer, first marking this
// canvas's display as the one being refreshed; inner begins just count.
void canvas_draw_begin(Canvas* canvas) {
    canvas_from(canvas);
    if (canvas->draw_nested == 0) {
        lv_refr_set_disp_refreshing(lv_obj_get_display(&canvas->base.obj));
        lv_canvas_init_layer(canvas->canvas, &canvas->layer);
    }
    canvas->draw_nested++;
}

// Inner ends only count down. At the outermost end queued tasks are rendered into the buffer; with
// nothing queued the inner canvas is still invalidated, so direct buffer writes such as
// canvas_clear show at the next refresh. Example: begin, begin, rect, end, end renders the
// rectangle once, at the second end.
void canvas_draw_end(Canvas* canvas) {
    canvas_drawing(canvas);
    canvas->draw_nested--;
    if (canvas->draw_nested > 0) return;
    if (canvas->layer.draw_task_head != nullptr) {
        lv_canvas_finish_layer(canvas->canvas, &canvas->layer);
    } else {
        lv_obj_invalidate(canvas->canvas);
    }
}

// Needs no begin: it writes the buffer directly, using the inner canvas's display coordinates as
// the buffer area.
void canvas_clear(Canvas* canvas) {
    lv_area_t area;
    lv_obj_get_coords(canvas_from(canvas)->canvas, &area);
    lv_draw_buf_clear(canvas->draw_buf, &area);
}

// Uses the buffer's size, not the widget's.
void canvas_fill(Canvas* canvas) {
    canvas_drawing(canvas);
    canvas_queue_box(canvas, 0, 0, static_cast<int32_t>(canvas->draw_buf->header.w),
                     static_cast<int32_t>(canvas->draw_buf->header.h), canvas->fill_color, canvas->fill_opacity);
}

void canvas_set_fill_color(Canvas* canvas, Color color) {
    canvas_from(canvas)->fill_color = color;
}

void canvas_set_line_color(Canvas* canvas, Color color) {
    canvas_from(canvas)->line_color = color;
}

void canvas_set_line_width(Canvas* canvas, int32_t width) {
    canvas_from(canvas)->line_width = width;
}

void canvas_set_fill_opacity(Canvas* canvas, uint8_t opacity) {
    canvas_from(canvas)->fill_opacity = opacity;
}

void canvas_set_line_opacity(Canvas* canvas, uint8_t opacity) {
    canvas_from(canvas)->line_opacity = opacity;
}

void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill) {
    canvas_drawing(canvas);
    lv_draw_rect_dsc_t descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    // the rectangle as a whole is opaque; its parts carry their own opacity
    descriptor.opa = LV_OPA_COVER;
    descriptor.border_color = widget_color(canvas->line_color);
    descriptor.border_width = canvas->line_width;
    descriptor.border_opa = canvas->line_opacity;
    descriptor.border_side = LV_BORDER_SIDE_FULL;
    descriptor.radius = 0;
    // Without fill the background is transparent, so only the border is drawn.
    if (fill) {
        descriptor.bg_color = widget_color(canvas->fill_color);
        descriptor.bg_opa = canvas->fill_opacity;
    } else {
        descriptor.bg_opa = LV_OPA_TRANSP;
    }
    const lv_area_t area = {x, y, x + width - 1, y + height - 1};
    lv_draw_rect(&canvas->layer, &descriptor, &area);
}

void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text) {
    vorn_check(text);
    canvas_drawing(canvas);
    lv_draw_label_dsc_t descriptor;
    memset(&descriptor, 0, sizeof(descriptor));
    descriptor.font = lv_theme_get_font_normal(&canvas->base.obj);
    descriptor.color = widget_color(canvas->fill_color);
    descriptor.opa = canvas->fill_opacity;
    descriptor.text = text;
    descriptor.text_length = strlen(text);
    // the position is the area's origin and also the offset inside it
    descriptor.ofs_x = x;
    descriptor.ofs_y = y;
    // The area ends at the buffer's last row and column, so text past the buffer's edge is
    // clipped.
    const lv_area_t area = {x, y, static_cast<int32_t>(canvas->draw_buf->header.w) - 1,
                            static_cast<int32_t>(canvas->draw_buf->header.h) - 1};
    lv_draw_label(&canvas->layer, &descriptor, &area);
}

// Ignores the fill and line opacities: the pixel is always fully opaque in the given colour.
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color) {
    canvas_drawing(canvas);
    canvas_queue_box(canvas, x, y, 1, 1, color, LV_OPA_COVER);
}

// Error-term stepping with dy kept negative. Example (0,0) to (3,1): dx = 3, dy = -1, error starts
// at 2, and boxes land at (0,0), (1,0), (2,1), (3,1). Each box starts width / 2 up and left: width
// 3 covers x-1 .. x+1, width 2 covers x-1 .. x. A width of zero or below is drawn as 1.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    canvas_drawing(canvas);
    // a square of the line width at every point of the line
    const int32_t width = canvas->line_width > 0 ? canvas->line_width : 1;
    const int32_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
    const int32_t dy = y2 > y1 ? y1 - y2 : y2 - y1;
    const int32_t step_x = x1 < x2 ? 1 : -1;
    const int32_t step_y = y1 < y2 ? 1 : -1;
    int32_t error = dx + dy;
    int32_t x = x1;
    int32_t y = y1;
    for (;;) {
        canvas_queue_box(canvas, x - width / 2, y - width / 2, width, width, canvas->line_color, canvas->line_opacity);
        if (x == x2 && y == y2) break;
        const int32_t doubled = 2 * error;
        if (doubled >= dy) {
            error += dy;
            x += step_x;
        }
        if (doubled <= dx) {
            error += dx;
            y += step_y;
        }
    }
}
