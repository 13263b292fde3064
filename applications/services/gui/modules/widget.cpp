// The widget base class and its input dispatch.
#include "widget_i.h"

#include <core/check.h>

namespace {

// The default feed scrolls by this fraction of the display's height.
constexpr int32_t kScrollStepDivisor = 8;
// The upper end of the toolkit's opacity range; opacities from 0 to 1 are scaled onto it.
constexpr float kOpacityMax = 255.0f;

// Every widget starts with its scrollbar off. Until the mode is changed, widget_default_feed
// ignores input for it.
void widget_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

// This feed only handles short presses of Up and Down, and only when the scrollbar mode is not
// off. The step is one eighth of the display's vertical resolution; for example, a resolution of
// 64 gives 8 pixels.
bool widget_default_feed(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = &widget->obj;
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return false;
    if (event->type != InputTypeShort) return false;
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / kScrollStepDivisor;
    if (event->key == InputKeyUp) {
        // The bounded scroll stops at the content's edge instead of scrolling past it.
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    }
    if (event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    }
    return false;
}

Widget* widget_from(Widget* widget) {
    vorn_check(widget);
    return widget;
}

void widget_set_flag(Widget* widget, lv_obj_flag_t flag, bool set) {
    if (set) {
        lv_obj_add_flag(&widget_from(widget)->obj, flag);
    } else {
        lv_obj_remove_flag(&widget_from(widget)->obj, flag);
    }
}

}  // namespace

// The base of every widget class here. It fills its parent by default.
const lv_obj_class_t widget_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The object is created first and then initialized. Initialization runs the class constructors, so
// the record's fields are set before the object is returned.
lv_obj_t* widget_create_object(const lv_obj_class_t* object_class, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(object_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

lv_color_t widget_color(Color color) {
    // The channels are packed as 0xRRGGBB; for example, r=0x12, g=0x34, b=0x56 gives 0x123456.
    return lv_color_hex((uint32_t{color.r} << 16) | (uint32_t{color.g} << 8) | color.b);
}

bool widget_input(Widget* widget, const InputEvent* event) {
    vorn_check(widget);
    vorn_check(event);
    lv_obj_t* obj = &widget->obj;
    // Only objects of widget_class are accepted here.
    vorn_check(lv_obj_has_class(obj, &widget_class));
    // A hidden widget and its whole subtree ignore the event.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    // The widget's own feed runs first. If it returns true, no child and no default scrolling sees
    // the event.
    if (widget->input_feed_callback && widget->input_feed_callback(widget, event)) return true;

    // every child widget sees the event, whatever the ones before it did
    bool consumed = false;
    // The child count is read once. Children are visited in index order, and only those of
    // widget_class are fed.
    const uint32_t count = lv_obj_get_child_count(obj);
    for (uint32_t index = 0; index < count; index++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(index));
        if (lv_obj_has_class(child, &widget_class)) {
            consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
        }
    }
    // The default scroll runs only when no child consumed the event.
    if (consumed) return true;
    return widget_default_feed(widget, event);
}

Widget* widget_alloc(Widget* parent) {
    vorn_check(parent);
    return reinterpret_cast<Widget*>(widget_create_object(&widget_class, &parent->obj));
}

void widget_free(Widget* widget) {
    lv_obj_delete(&widget_from(widget)->obj);
}

void widget_set_visible(Widget* widget, bool visible) {
    // Visibility is the inverse of the hidden flag, which also stops widget_input from feeding the
    // widget.
    widget_set_flag(widget, LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(Widget* widget) {
    return !lv_obj_has_flag(&widget_from(widget)->obj, LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    // A widget with this flag is skipped when its parent's layout, such as a flex flow, places its
    // children.
    widget_set_flag(widget, LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

bool widget_does_ignore_layout(Widget* widget) {
    return lv_obj_has_flag(&widget_from(widget)->obj, LV_OBJ_FLAG_IGNORE_LAYOUT);
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(&widget_from(widget)->obj, width);
}

int32_t widget_get_width(Widget* widget) {
    return lv_obj_get_width(&widget_from(widget)->obj);
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(&widget_from(widget)->obj, height);
}

int32_t widget_get_height(Widget* widget) {
    return lv_obj_get_height(&widget_from(widget)->obj);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(&widget_from(widget)->obj, width, height);
}

void widget_set_pos_x(Widget* widget, int32_t x) {
    lv_obj_set_x(&widget_from(widget)->obj, x);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(&widget_from(widget)->obj, y);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(&widget_from(widget)->obj, x, y);
}

void widget_set_align(Widget* widget, Align align) {
    // one to one onto the toolkit's alignments, in the same order
    lv_obj_set_align(&widget_from(widget)->obj, static_cast<lv_align_t>(align));
}

void widget_move_to_foreground(Widget* widget) {
    lv_obj_move_foreground(&widget_from(widget)->obj);
}

void widget_move_to_background(Widget* widget) {
    lv_obj_move_background(&widget_from(widget)->obj);
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    lv_obj_set_scrollbar_mode(&widget_from(widget)->obj, static_cast<lv_scrollbar_mode_t>(mode));
}

void widget_set_background_color(Widget* widget, Color color, float opacity) {
    // The opacity must lie between 0 and 1. The scaled value is truncated, so 0.5 gives 127.
    vorn_check(opacity >= 0.0f && opacity <= 1.0f);
    lv_obj_t* obj = &widget_from(widget)->obj;
    lv_obj_set_style_bg_color(obj, widget_color(color), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, static_cast<lv_opa_t>(opacity * kOpacityMax), LV_PART_MAIN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = &widget_from(widget)->obj;
    // The arguments come in the order left, right, top, bottom, not clockwise from the top.
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = &widget_from(widget)->obj;
    // Margins use the same left, right, top, bottom order as the padding.
    lv_obj_set_style_margin_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    lv_obj_set_style_blend_mode(&widget_from(widget)->obj, static_cast<lv_blend_mode_t>(mode), LV_PART_MAIN);
}

WidgetBlendMode widget_get_blend_mode(Widget* widget) {
    // The mode is read from the widget's main-part style.
    return static_cast<WidgetBlendMode>(lv_obj_get_style_blend_mode(&widget_from(widget)->obj, LV_PART_MAIN));
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    // A null callback leaves input to the children and to the default feed.
    widget_from(widget)->input_feed_callback = callback;
}
