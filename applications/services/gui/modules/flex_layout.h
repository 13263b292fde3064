// Flex layout: a widget that places its children in a row or a column.
// Each child gets the full cross-axis size when it is created.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <gui/modules/widget.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FlexLayout FlexLayout;

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

// `parent` non-null, `type` below FlexLayoutTypeMax.
FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
// Frees the layout and every widget inside it.
void flex_layout_free(FlexLayout* layout);
// The parent for the layout's children.
Widget* flex_layout_get_base(FlexLayout* layout);

// Gap between children along the main axis.
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
void flex_layout_set_wrap(FlexLayout* layout, bool wrap);
void flex_layout_set_reverse(FlexLayout* layout, bool reverse);
// `child` must be inside the layout; 0 keeps its own size.
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);

#ifdef __cplusplus
}
#endif
