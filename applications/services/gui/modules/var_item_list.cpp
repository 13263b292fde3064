// Variable-item list, its entries and their value editors.
#include "var_item_list.h"

#include <core/check.h>
#include <lv_fonts.h>

#include <stdlib.h>

#include "list_i.h"

namespace {

constexpr const char kCursor[] = "▹";
// The front display's small font has arrow glyphs; elsewhere plain ones.
constexpr const char kArrowLeftGlyph[] = "◃";
// The right glyph is the same character as the cursor.
constexpr const char kArrowRightGlyph[] = "▹";
// These plain ASCII arrows are used whenever the theme's normal font is not the small font.
constexpr const char kArrowLeftPlain[] = "<";
constexpr const char kArrowRightPlain[] = ">";

void var_item_list_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemList* list = reinterpret_cast<VarItemList*>(obj);
    list_construct(obj, &list->group);
    // At creation no editor is being edited.
    list->edited = nullptr;
}

void var_item_list_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    // Only the group is freed here. Each editor frees its own strings in its destructor when its
    // entry is deleted.
    list_destruct(&reinterpret_cast<VarItemList*>(obj)->group);
}

void var_item_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    list_item_construct(obj);
    item->cursor = list_label_create(&var_item_cursor_class, obj, kCursor);
    item->label = lv_label_create(obj);
    // The label takes the spare row width, so the editor created after it sits at the right end.
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_WRAP);
    // The editor is a child object with its own class. Deleting the entry therefore runs the
    // editor's destructor, which frees the suffix and the choices.
    item->editor = reinterpret_cast<VarItemEditor*>(widget_create_object(&var_item_editor_class, obj));
}

void var_item_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    (void)class_p;
    if (lv_obj_event_base(&var_item_class, event) != LV_RESULT_OK) return;
    VarItem* item = static_cast<VarItem*>(lv_event_get_current_target(event));
    // Only the cursor gets the focused state; the editor's arrows and text are not passed it.
    list_item_pass_focus(event, &item->cursor, 1);
}

void var_item_editor_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    // The check compares font pointers: glyph arrows are used only when the theme's normal font
    // for this object is exactly lv_font_tiny5_8.
    const bool glyphs = lv_theme_get_font_normal(obj) == &lv_font_tiny5_8;
    editor->arrow_left = list_label_create(&var_item_arrow_class, obj, glyphs ? kArrowLeftGlyph : kArrowLeftPlain);
    editor->text = lv_label_create(obj);
    editor->arrow_right = list_label_create(&var_item_arrow_class, obj, glyphs ? kArrowRightGlyph : kArrowRightPlain);
    // The editor starts as a spinbox with min, max, step and value all 0, no suffix, no choices
    // and no callback.
    editor->min = 0;
    editor->max = 0;
    editor->step = 0;
    editor->value = 0;
    editor->flags = 0;
    editor->suffix = nullptr;
    editor->choices = nullptr;
    editor->callback = nullptr;
    editor->context = nullptr;
    editor->type = VarItemTypeSpinbox;
    editor->l10n = nullptr;
}

void var_item_editor_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj) {
    (void)class_p;
    VarItemEditor* editor = reinterpret_cast<VarItemEditor*>(obj);
    // free does nothing on null, so an editor that never received a suffix is handled.
    free(editor->suffix);
    editor->suffix = nullptr;
    // The strings are freed one by one, then their array, then the record. With a count of 0, only
    // the array and the record are freed. All three must come from malloc-family allocation.
    if (editor->choices != nullptr) {
        for (size_t index = 0; index < editor->choices->count; index++) free(editor->choices->text[index]);
        free(editor->choices->text);
        free(editor->choices);
        editor->choices = nullptr;
    }
}

VarItemList* var_item_list_from(VarItemList* list) {
    vorn_check(list);
    return list;
}

}  // namespace

// The list fills its parent; its constructor and destructor create and delete the focus group.
const lv_obj_class_t var_item_list_class = {
    .base_class = &widget_class,
    .constructor_cb = var_item_list_constructor,
    .destructor_cb = var_item_list_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-var-item-list",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .instance_size = sizeof(VarItemList),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Entries are full width and content height, on the plain toolkit class.
const lv_obj_class_t var_item_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = var_item_event,
    .user_data = nullptr,
    .name = "var-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The editor is as wide as its two arrows and its text. Its destructor owns the cleanup of the
// suffix and the choices.
const lv_obj_class_t var_item_editor_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_editor_constructor,
    .destructor_cb = var_item_editor_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .instance_size = sizeof(VarItemEditor),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// These are labels told apart by name only, with no record of their own.
const lv_obj_class_t var_item_cursor_class = list_part_class(&lv_label_class, "var-item-cursor");
const lv_obj_class_t var_item_arrow_class = list_part_class(&lv_label_class, "var-item-arrow");

VarItemList* var_item_list_alloc(Widget* parent) {
    vorn_check(parent);
    // The parent must be non-null; the list is created and initialized under the parent's object.
    return reinterpret_cast<VarItemList*>(widget_create_object(&var_item_list_class, &parent->obj));
}

void var_item_list_free(VarItemList* list) {
    lv_obj_delete(&var_item_list_from(list)->base.obj);
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &var_item_list_from(list)->base;
}
