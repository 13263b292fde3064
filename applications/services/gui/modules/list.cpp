// Shared parts of the list widgets.
#include "list_i.h"

namespace {

// Scrolling inside a list is instant.
void list_scroll_begin(lv_event_t* event) {
    // For a scroll-begin event the parameter is the scroll's animation, or null when there is
    // none. A duration of 0 makes the scroll land at once.
    lv_anim_t* animation = static_cast<lv_anim_t*>(lv_event_get_param(event));
    if (animation != nullptr) lv_anim_set_duration(animation, 0);
}

}  // namespace

// The caller stores the new group in its record. list_destruct must later receive the same field
// so the group is deleted.
void list_construct(lv_obj_t* obj, lv_group_t** group) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, list_scroll_begin, LV_EVENT_SCROLL_BEGIN, nullptr);
    *group = lv_group_create();
    // Without wrapping, moving focus past the last entry stays on the last one instead of jumping
    // to the first.
    lv_group_set_wrap(*group, false);
}

void list_destruct(lv_group_t** group) {
    lv_group_delete(*group);
    *group = nullptr;
}

void list_item_construct(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // When focus moves onto this entry, its scrolling container scrolls to bring it into view.
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

void list_item_pass_focus(lv_event_t* event, lv_obj_t* const* parts, size_t count) {
    const lv_event_code_t code = lv_event_get_code(event);
    if (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return;
    // Each listed part gets the same state change as the entry, so the theme can style the parts
    // from their own focused state.
    for (size_t index = 0; index < count; index++) {
        if (code == LV_EVENT_FOCUSED) {
            lv_obj_add_state(parts[index], LV_STATE_FOCUSED);
        } else {
            lv_obj_remove_state(parts[index], LV_STATE_FOCUSED);
        }
    }
}

lv_obj_t* list_label_create(const lv_obj_class_t* label_class, lv_obj_t* parent, const char* text) {
    lv_obj_t* label = widget_create_object(label_class, parent);
    // With a null text, the label keeps the toolkit's default text.
    if (text != nullptr) lv_label_set_text(label, text);
    return label;
}
