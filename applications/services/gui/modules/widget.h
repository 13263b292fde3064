// The widget base: a toolkit object that takes part in input dispatch.
// Every widget module builds on it; a widget is usable wherever a toolkit
// object is.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <gui/input.h>
#include <toolbox/color.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Widget Widget;

// True when the event was consumed.
typedef bool (*WidgetInputFeedCallback)(Widget* widget, const InputEvent* event);

typedef enum {
    AlignDefault,
    AlignTopLeft,
    AlignTopMid,
    AlignTopRight,
    AlignBottomLeft,
    AlignBottomMid,
    AlignBottomRight,
    AlignLeftMid,
    AlignRightMid,
    AlignCenter,
} Align;

typedef enum {
    WidgetScrollBarModeOff,
    WidgetScrollBarModeOn,
    WidgetScrollBarModeActive,
    WidgetScrollBarModeAuto,
} WidgetScrollBarMode;

typedef enum {
    WidgetBlendModeNormal,
    WidgetBlendModeAdditive,
    WidgetBlendModeSubtractive,
    WidgetBlendModeMultiply,
    WidgetBlendModeDifference,
} WidgetBlendMode;

// Offers `event` to the widget: a hidden widget ignores it; otherwise its
// feed callback, then its child widgets (all of them), then the default
// feed (Up and Down scroll a scrollable widget on a short press). True when
// consumed. `widget` must be a widget, not a layer root.
bool widget_input(Widget* widget, const InputEvent* event);

Widget* widget_alloc(Widget* parent);
void widget_free(Widget* widget);

void widget_set_visible(Widget* widget, bool visible);
bool widget_is_visible(Widget* widget);
// A widget that ignores the layout keeps its own position.
void widget_set_ignore_layout(Widget* widget, bool ignore);
bool widget_does_ignore_layout(Widget* widget);

void widget_set_width(Widget* widget, int32_t width);
int32_t widget_get_width(Widget* widget);
void widget_set_height(Widget* widget, int32_t height);
int32_t widget_get_height(Widget* widget);
void widget_set_size(Widget* widget, int32_t width, int32_t height);
void widget_set_pos_x(Widget* widget, int32_t x);
void widget_set_pos_y(Widget* widget, int32_t y);
void widget_set_pos(Widget* widget, int32_t x, int32_t y);
void widget_set_align(Widget* widget, Align align);
void widget_move_to_foreground(Widget* widget);
void widget_move_to_background(Widget* widget);
void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode);
// `opacity` from 0 (transparent) to 1 (opaque).
void widget_set_background_color(Widget* widget, Color color, float opacity);
void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom);
void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode);
WidgetBlendMode widget_get_blend_mode(Widget* widget);
void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback);

#ifdef __cplusplus
}
#endif
