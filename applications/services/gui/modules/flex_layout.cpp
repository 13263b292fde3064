// Flex layout: a child gets the full cross-axis size once, when it is
// created; changing the flow later leaves existing children as they are.
#include "flex_layout.h"

#include <core/check.h>

#include "widget_i.h"

// The record starts with the Widget base, so the toolkit object that is created for this class can
// be cast to a FlexLayout pointer. The class table's instance_size tells the toolkit how much
// memory to allocate for it.
struct FlexLayout {
    Widget base;
};

namespace {

// This is declared ahead of its definition because the class table below has to name it as its
// event handler.
void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* event);

}  // namespace

extern const lv_obj_class_t flex_layout_class;

// The class has no constructor of its own. The flow is therefore set in flex_layout_alloc, after
// the object exists. Both default sizes are 100% of the parent.
const lv_obj_class_t flex_layout_class = {
    .base_class = &widget_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = flex_layout_event,
    .user_data = nullptr,
    .name = "widget-flex-layout",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(FlexLayout),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

void flex_layout_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    (void)class_p;
    // The inherited event handling runs first. Any result other than OK stops the handler, so
    // nothing further touches the object.
    if (lv_obj_event_base(&flex_layout_class, event) != LV_RESULT_OK) return;
    if (lv_event_get_code(event) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(event));
    // the layout itself, not a class built on it
    if (!lv_obj_check_type(obj, &flex_layout_class)) return;
    // For LV_EVENT_CHILD_CREATED, the event parameter is the new child object.
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(event));
    if (child == nullptr) return;
    // The flow is read from the layout's own main-part style at the moment the child is created.
    const lv_flex_flow_t flow =
        static_cast<lv_flex_flow_t>(lv_obj_get_style_prop(obj, LV_PART_MAIN, LV_STYLE_FLEX_FLOW).num);
    // LV_FLEX_COLUMN is a bit, so every column flow, including wrapped or reversed ones, stretches
    // the child's width. Every other flow stretches its height. For example, LV_FLEX_FLOW_ROW_WRAP
    // has no column bit, so the child gets 100% height.
    if (flow & LV_FLEX_COLUMN) {
        lv_obj_set_width(child, LV_PCT(100));
    } else {
        lv_obj_set_height(child, LV_PCT(100));
    }
}

// The layout must be non-null; the pointer is returned unchanged.
FlexLayout* flex_layout_from(FlexLayout* layout) {
    vorn_check(layout);
    return layout;
}

// Keeps the direction and changes one flag of the flow.
void flex_layout_set_flow_flag(FlexLayout* layout, uint32_t flag, bool set) {
    lv_obj_t* obj = &flex_layout_from(layout)->base.obj;
    // The current flow is taken as a bit set, so the direction bits survive. For example, COLUMN
    // with wrap set becomes COLUMN|WRAP, and ROW_REVERSE with reverse cleared becomes ROW.
    uint32_t flow = static_cast<uint32_t>(lv_obj_get_style_prop(obj, LV_PART_MAIN, LV_STYLE_FLEX_FLOW).num);
    flow = set ? (flow | flag) : (flow & ~flag);
    lv_obj_set_flex_flow(obj, static_cast<lv_flex_flow_t>(flow));
}

}  // namespace

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type) {
    vorn_check(parent);
    vorn_check(type < FlexLayoutTypeMax);
    lv_obj_t* obj = widget_create_object(&flex_layout_class, &parent->obj);
    // The flow is set here, after creation. A child created from now on is sized by the direction
    // chosen here.
    lv_obj_set_flex_flow(obj, type == FlexLayoutTypeRow ? LV_FLEX_FLOW_ROW : LV_FLEX_FLOW_COLUMN);
    return reinterpret_cast<FlexLayout*>(obj);
}

void flex_layout_free(FlexLayout* layout) {
    lv_obj_delete(&flex_layout_from(layout)->base.obj);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    return &flex_layout_from(layout)->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    lv_obj_t* obj = &flex_layout_from(layout)->base.obj;
    // The same gap is set for rows and columns, so it applies whichever way the layout flows or
    // wraps.
    lv_obj_set_style_pad_row(obj, spacing, LV_PART_MAIN);
    lv_obj_set_style_pad_column(obj, spacing, LV_PART_MAIN);
}

void flex_layout_set_wrap(FlexLayout* layout, bool wrap) {
    flex_layout_set_flow_flag(layout, LV_FLEX_WRAP, wrap);
}

void flex_layout_set_reverse(FlexLayout* layout, bool reverse) {
    flex_layout_set_flow_flag(layout, LV_FLEX_REVERSE, reverse);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    vorn_check(child);
    // The child must be a direct child of this layout. Grow only shares out space along the main
    // axis of its own parent's flex flow.
    vorn_check(lv_obj_get_parent(&child->obj) == &flex_layout_from(layout)->base.obj);
    lv_obj_set_flex_grow(&child->obj, grow);
}
