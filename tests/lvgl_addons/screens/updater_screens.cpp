#include "updater_screens.h"

#include <lv_theme_back.h>
#include <lv_theme_front.h>

#include <cstdio>

namespace updater_screens {
namespace {

constexpr int32_t kBackRootWidthCut = 12;    // the back main root leaves the right-most columns free
constexpr lv_color_t kGreen = {20, 140, 0};  // blue, green, red
constexpr lv_color_t kRed = {10, 0, 140};
constexpr lv_color_t kWhite = {255, 255, 255};

// Stand-ins for the GUI's widget classes, known to the themes by name:
// "widget" (no scrollbar), "widget-flex-layout", and "widget-label" holding
// an inner toolkit label (theme-inheritable, so it gets both rules).
void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t* inner = lv_label_create(obj);
    lv_obj_set_width(inner, LV_PCT(100));
}

lv_obj_class_t make_class(const lv_obj_class_t* base, const char* name,
                          void (*constructor)(const lv_obj_class_t*, lv_obj_t*), int32_t width, int32_t height,
                          bool theme_inheritable) {
    lv_obj_class_t cls{};
    cls.base_class = base;
    cls.constructor_cb = constructor;
    cls.name = name;
    cls.width_def = width;
    cls.height_def = height;
    cls.theme_inheritable = theme_inheritable ? LV_OBJ_CLASS_THEME_INHERITABLE_TRUE : 0;
    return cls;
}

const lv_obj_class_t kWidgetClass =
    make_class(&lv_obj_class, "widget", widget_constructor, LV_PCT(100), LV_PCT(100), false);
const lv_obj_class_t kFlexLayoutClass =
    make_class(&kWidgetClass, "widget-flex-layout", nullptr, LV_PCT(100), LV_PCT(100), false);
const lv_obj_class_t kLabelClass =
    make_class(&kWidgetClass, "widget-label", label_constructor, LV_SIZE_CONTENT, LV_SIZE_CONTENT, true);

lv_obj_t* create(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// A label in the column: full width (what the flex layout gives each new
// child), its text in the inner toolkit label.
lv_obj_t* add_label(lv_obj_t* column, const char* text) {
    lv_obj_t* label = create(&kLabelClass, column);
    lv_obj_set_width(label, LV_PCT(100));
    lv_obj_t* inner = lv_obj_get_child(label, 0);
    lv_label_set_text(inner, text);
    return inner;
}

}  // namespace

Screens build() {
    Screens s;
    s.front = &lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_display_set_theme(s.front->disp, lv_theme_front_alloc(s.front->disp));
    s.back = &lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    lv_display_set_theme(s.back->disp, lv_theme_back_alloc(s.back->disp));

    // Back: the main root, a column flex layout, the two labels.
    lv_obj_t* back_screen = lv_display_get_screen_active(s.back->disp);
    lv_obj_t* root = lv_obj_create(back_screen);
    lv_obj_set_size(root, s.back->w - kBackRootWidthCut, s.back->h);
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    s.flex = create(&kFlexLayoutClass, root);
    lv_obj_set_flex_flow(s.flex, LV_FLEX_FLOW_COLUMN);
    s.stage_label = add_label(s.flex, "Updater is starting...");
    s.progress_label = add_label(s.flex, "Waiting for update...");

    // Front: a 72 × 16 canvas at the display's origin.
    lv_obj_t* front_screen = lv_display_get_screen_active(s.front->disp);
    lv_obj_remove_flag(front_screen, LV_OBJ_FLAG_SCROLLABLE);
    s.canvas = lv_canvas_create(front_screen);
    s.canvas_buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(s.canvas, s.canvas_buf);
    return s;
}

void show_progress(Screens& s, const char* status, uint8_t percent, bool failed) {
    char percent_text[8];
    std::snprintf(percent_text, sizeof(percent_text), "%d%%", percent);
    if (!failed) {
        lv_label_set_text_fmt(s.stage_label, "%s", status != nullptr ? status : "Unknown stage");
        lv_label_set_text_fmt(s.progress_label, "Update progress: %d%%", percent);
    } else {
        lv_label_set_text_fmt(s.stage_label, "Error: %s", status != nullptr ? status : "Unknown error");
        lv_label_set_text_fmt(s.progress_label, "Failed at %d%%", percent);
    }

    lv_refr_set_disp_refreshing(s.front->disp);
    lv_layer_t layer;
    lv_canvas_init_layer(s.canvas, &layer);
    lv_draw_buf_clear(s.canvas_buf, nullptr);
    const lv_color_t bar_color = failed ? kRed : kGreen;
    auto rect = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        dsc.bg_color = bar_color;
        dsc.border_color = bar_color;
        dsc.border_width = 1;
        lv_area_t area = {x, y, x + w - 1, y + h - 1};
        lv_draw_rect(&layer, &dsc, &area);
    };
    // A bar with cut corners, 70 pixels at 100 %, rows 7 to 14.
    const int32_t width = percent * 70 / 100;
    if (width == 1 || width == 2) {
        rect(1, 7, width, 8);
    } else if (width > 2) {
        rect(2, 7, width - 2, 8);
        rect(1, 8, width, 6);
    }
    // The text given at (16, 0): offset and area origin both carry it.
    lv_draw_label_dsc_t text;
    lv_draw_label_dsc_init(&text);
    text.font = lv_theme_get_font_normal(s.canvas);
    text.color = kWhite;
    text.opa = LV_OPA_COVER;
    text.text = percent_text;
    text.ofs_x = 16;
    text.ofs_y = 0;
    lv_area_t text_area = {16, 0, 71, 15};
    lv_draw_label(&layer, &text, &text_area);
    lv_canvas_finish_layer(s.canvas, &layer);
}

void render_full_frame(Screens& s) {
    for (lvgl_test::TestDisplay* d : {s.front, s.back}) {
        lv_display_invalidate_area(d->disp, nullptr);
        lv_refr_now(d->disp);
    }
}

}  // namespace updater_screens
