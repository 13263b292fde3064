// Label: the inner toolkit label shows the buffer of the label's own
// string, without a copy.
#include "label.h"

#include <core/check.h>
#include <core/string.h>

#include <stdarg.h>

#include "widget_i.h"

struct Label {
    Widget base;
    lv_obj_t* label;
    VornString* text;
};

namespace {

void label_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->label = lv_label_create(obj);
    label->text = vorn_string_alloc();
}

void label_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    Label* label = reinterpret_cast<Label*>(obj);
    vorn_string_free(label->text);
    label->text = nullptr;
}

// A fixed size makes the inner label fill it (and wrap inside it); a size
// to content lets the inner label size to its text.
int32_t label_inner_size(lv_obj_t* obj, lv_style_prop_t prop) {
    return lv_obj_get_style_prop(obj, LV_PART_MAIN, prop).num == LV_SIZE_CONTENT ? LV_SIZE_CONTENT : LV_PCT(100);
}

void label_event(const lv_obj_class_t* class_p, lv_event_t* event);

}  // namespace

extern const lv_obj_class_t label_class;

const lv_obj_class_t label_class = {
    .base_class = &widget_class,
    .constructor_cb = label_constructor,
    .destructor_cb = label_destructor,
    .event_cb = label_event,
    .user_data = nullptr,
    .name = "widget-label",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(Label),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

namespace {

void label_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    (void)class_p;
    if (lv_obj_event_base(&label_class, event) != LV_RESULT_OK) return;
    if (lv_event_get_code(event) != LV_EVENT_SIZE_CHANGED) return;
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(event));
    Label* label = reinterpret_cast<Label*>(obj);
    lv_obj_set_width(label->label, label_inner_size(obj, LV_STYLE_WIDTH));
    lv_obj_set_height(label->label, label_inner_size(obj, LV_STYLE_HEIGHT));
}

Label* label_from(Label* label) {
    vorn_check(label);
    return label;
}

void label_show_text(Label* label) {
    lv_label_set_text_static(label->label, vorn_string_get_cstr(label->text));
}

}  // namespace

Label* label_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Label*>(widget_create_object(&label_class, &parent->obj));
}

void label_free(Label* label) {
    lv_obj_delete(&label_from(label)->base.obj);
}

Widget* label_get_base(Label* label) {
    return &label_from(label)->base;
}

void label_set_text(Label* label, const char* text) {
    vorn_check(text);
    vorn_string_set_str(label_from(label)->text, text);
    label_show_text(label);
}

void label_set_text_fmt(Label* label, const char* fmt, ...) {
    vorn_check(fmt);
    va_list args;
    va_start(args, fmt);
    vorn_string_vprintf(label_from(label)->text, fmt, args);
    va_end(args);
    label_show_text(label);
}

void label_set_line_spacing(Label* label, int32_t spacing) {
    lv_obj_set_style_text_line_space(label_from(label)->label, spacing, LV_PART_MAIN);
}

void label_set_text_align(Label* label, TextAlign align) {
    // one to one onto the toolkit's text alignments, in the same order
    lv_obj_set_style_text_align(label_from(label)->label, static_cast<lv_text_align_t>(align), LV_PART_MAIN);
}

void label_set_long_content_mode(Label* label, LabelLongContentMode mode, uint32_t duration) {
    // the toolkit has no animation timing to set: scrolling texts move at
    // its own pace, so the duration is not used
    (void)duration;
    lv_label_set_long_mode(label_from(label)->label, static_cast<lv_label_long_mode_t>(mode));
}
