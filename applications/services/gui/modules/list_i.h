// What the menu, the submenu and the variable-item list share: the list
// container with its focus group, and entries that pass their focus on to
// some of their parts.
#pragma once

#include <stddef.h>

#include <gui/modules/menu.h>
#include <gui/modules/submenu.h>
#include <gui/modules/var_item_list.h>
#include <l10n/l10n.h>

#include "widget_i.h"

// Records of the lists and their entries.

struct Menu {
    Widget base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t obj;
    lv_obj_t* icon;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

struct Submenu {
    Widget base;
    lv_group_t* group;
};

typedef struct {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

typedef struct {
    char** text;  // owned strings
    size_t count;
} VarItemSelectorChoices;

typedef struct {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;  // owned, or null
    VarItemSelectorChoices* choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
    L10nContext* l10n;
} VarItemEditor;

struct VarItemList {
    Widget base;
    lv_group_t* group;
    VarItemEditor* edited;  // the editor being edited, or null
};

struct VarItem {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

// Classes, by the names the themes match.
extern const lv_obj_class_t menu_class;
extern const lv_obj_class_t menu_item_class;
extern const lv_obj_class_t menu_icon_class;
extern const lv_obj_class_t menu_sublabel_class;
extern const lv_obj_class_t menu_arrow_class;
extern const lv_obj_class_t submenu_class;
extern const lv_obj_class_t submenu_item_class;
extern const lv_obj_class_t submenu_cursor_class;
extern const lv_obj_class_t var_item_list_class;
extern const lv_obj_class_t var_item_class;
extern const lv_obj_class_t var_item_editor_class;
extern const lv_obj_class_t var_item_cursor_class;
extern const lv_obj_class_t var_item_arrow_class;

// Container of entries: a column that scrolls without animation, with a
// focus group that does not wrap around.
void list_construct(lv_obj_t* obj, lv_group_t** group);
void list_destruct(lv_group_t** group);

// An entry: a row that is not scrollable and scrolls into view when it gets
// the focus.
void list_item_construct(lv_obj_t* obj);
// On the focused and defocused events, adds or removes the focused state of
// `parts`.
void list_item_pass_focus(lv_event_t* event, lv_obj_t* const* parts, size_t count);

// A label of `label_class` (the toolkit's label or a class built on it)
// under `parent`, showing `text` when not null.
lv_obj_t* list_label_create(const lv_obj_class_t* label_class, lv_obj_t* parent, const char* text);

// Classes of entry parts that are plain toolkit labels or images: the theme
// tells them apart by their names. They have no record of their own (size
// 0: the base class's).
constexpr lv_obj_class_t list_part_class(const lv_obj_class_t* base, const char* name) {
    return {
        .base_class = base,
        .constructor_cb = nullptr,
        .destructor_cb = nullptr,
        .event_cb = nullptr,
        .user_data = nullptr,
        .name = name,
        .width_def = LV_SIZE_CONTENT,
        .height_def = LV_SIZE_CONTENT,
        .instance_size = 0,
        .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    };
}
