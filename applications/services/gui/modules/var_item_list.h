// Variable-item list: a column of entries, each with a cursor, a label and
// an editor of its value between two arrows.
#pragma once

#include <stdint.h>

#include <gui/modules/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VarItemList VarItemList;
typedef struct VarItem VarItem;
typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

typedef enum {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
} VarItemType;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

VarItemList* var_item_list_alloc(Widget* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

#ifdef __cplusplus
}
#endif
