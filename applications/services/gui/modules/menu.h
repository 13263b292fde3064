// Menu: a column of entries with an icon, a label, a sub-label and an
// arrow; one entry has the focus.
#pragma once

#include <stdint.h>

#include <gui/modules/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Menu Menu;
typedef void (*MenuItemCallback)(uint32_t index, void* context);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

#ifdef __cplusplus
}
#endif
