// Submenu: a column of text entries with a cursor; one entry has the focus.
#pragma once

#include <stdint.h>

#include <gui/modules/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Submenu Submenu;
typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

#ifdef __cplusplus
}
#endif
