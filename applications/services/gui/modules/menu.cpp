// Menu and its entries.
#include "menu.h"

#include <core/check.h>

#include "list_i.h"

namespace {

void menu_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // The Menu record begins with its Widget, so the object can be cast to reach the group field.
    list_construct(obj, &reinterpret_cast<Menu*>(obj)->group);
}

void menu_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    list_destruct(&reinterpret_cast<Menu*>(obj)->group);
}

void menu_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    list_item_construct(obj);
    // The parts are created in row order: icon, label, sub-label, arrow. Changing the creation
    // order changes their order on screen.
    item->icon = widget_create_object(&menu_icon_class, obj);
    item->label = lv_label_create(obj);
    // With grow 1 the label takes the row's spare width, which pushes the sub-label and the arrow
    // to the right end.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = list_label_create(&menu_sublabel_class, obj, nullptr);
    // The sub-label is clipped at its bounds instead of wrapping onto more lines.
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_CLIP);
    item->arrow = list_label_create(&menu_arrow_class, obj, nullptr);
    // The index, callback and context start empty; nothing in this file sets them.
    item->index = 0;
    item->callback = nullptr;
    item->context = nullptr;
}

void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    (void)class_p;
    // The base handling runs first; if it does not return OK, the entry is not touched.
    if (lv_obj_event_base(&menu_item_class, event) != LV_RESULT_OK) return;
    MenuItem* item = static_cast<MenuItem*>(lv_event_get_current_target(event));
    // The main label is left out, so only the icon, the sub-label and the arrow receive the
    // focused state.
    lv_obj_t* const parts[] = {item->icon, item->sub_label, item->arrow};
    list_item_pass_focus(event, parts, sizeof(parts) / sizeof(parts[0]));
}

Menu* menu_from(Menu* menu) {
    vorn_check(menu);
    return menu;
}

}  // namespace

// With no event handler of its own, the menu's events go only to the inherited class handling.
const lv_obj_class_t menu_class = {
    .base_class = &widget_class,
    .constructor_cb = menu_constructor,
    .destructor_cb = menu_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-menu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(Menu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Entries are built on the plain toolkit class, not on widget_class, so widget_input does not
// treat them as widgets.
const lv_obj_class_t menu_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = menu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = menu_item_event,
    .user_data = nullptr,
    .name = "menu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(MenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Icons are images; the sub-label and the arrow are labels. None of them has a record of its own.
const lv_obj_class_t menu_icon_class = list_part_class(&lv_image_class, "menu-icon");
const lv_obj_class_t menu_sublabel_class = list_part_class(&lv_label_class, "menu-sublabel");
const lv_obj_class_t menu_arrow_class = list_part_class(&lv_label_class, "menu-arrow");

Menu* menu_alloc(Widget* parent) {
    vorn_check(parent);
    // The menu is created and initialized under the parent's toolkit object, and its constructor
    // creates the focus group.
    return reinterpret_cast<Menu*>(widget_create_object(&menu_class, &parent->obj));
}

void menu_free(Menu* menu) {
    lv_obj_delete(&menu_from(menu)->base.obj);
}

Widget* menu_get_base(Menu* menu) {
    return &menu_from(menu)->base;
}
