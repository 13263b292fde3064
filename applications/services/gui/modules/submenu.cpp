// Submenu and its entries.
#include "submenu.h"

#include <core/check.h>

#include "list_i.h"

namespace {

// This cursor text is set in every entry once, when the entry is created.
constexpr const char kCursor[] = "▹";

void submenu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // The group field is reached through the Submenu record, which begins with its Widget.
    list_construct(obj, &reinterpret_cast<Submenu*>(obj)->group);
}

void submenu_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    list_destruct(&reinterpret_cast<Submenu*>(obj)->group);
}

void submenu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    list_item_construct(obj);
    // The cursor is created before the label, so it sits to the left of the label in the row.
    item->cursor = list_label_create(&submenu_cursor_class, obj, kCursor);
    item->label = lv_label_create(obj);
    // Long text wraps onto more lines, and the entry's content-sized height grows with it.
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    item->index = 0;
    item->callback = nullptr;
    item->context = nullptr;
}

void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    (void)class_p;
    if (lv_obj_event_base(&submenu_item_class, event) != LV_RESULT_OK) return;
    SubmenuItem* item = static_cast<SubmenuItem*>(lv_event_get_current_target(event));
    // The single cursor field is passed as a one-element array, so only the cursor gets the
    // focused state.
    list_item_pass_focus(event, &item->cursor, 1);
}

Submenu* submenu_from(Submenu* submenu) {
    vorn_check(submenu);
    return submenu;
}

}  // namespace

// The submenu fills its parent by default and has no event handler of its own.
const lv_obj_class_t submenu_class = {
    .base_class = &widget_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = submenu_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Entries are full width, as tall as their content, and built on the plain toolkit class.
const lv_obj_class_t submenu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = submenu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_item_event,
    .user_data = nullptr,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A label class that the theme can tell apart by its name.
const lv_obj_class_t submenu_cursor_class = list_part_class(&lv_label_class, "submenu-cursor");

Submenu* submenu_alloc(Widget* parent) {
    vorn_check(parent);
    // The parent must be non-null. The constructor runs during creation and sets up the column and
    // its focus group.
    return reinterpret_cast<Submenu*>(widget_create_object(&submenu_class, &parent->obj));
}

void submenu_free(Submenu* submenu) {
    lv_obj_delete(&submenu_from(submenu)->base.obj);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &submenu_from(submenu)->base;
}
