// Canvas: a widget with its own RGB888 pixel buffer. All drawing happens
// between canvas_draw_begin and canvas_draw_end, which nest; the display
// shows the result at its next refresh after the outermost end.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <gui/modules/widget.h>
#include <toolbox/color.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Canvas Canvas;

// `parent` non-null, `width` and `height` non-zero. Fill and line colour
// white, line width 1, both opacities 255.
Canvas* canvas_alloc(Widget* parent, int32_t width, int32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);

// Clears the buffer over the canvas's place on the display, taken as buffer
// coordinates (the whole buffer for a canvas at the display's origin).
void canvas_clear(Canvas* canvas);
// Fills the whole buffer with the fill colour and opacity.
void canvas_fill(Canvas* canvas);

void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
void canvas_set_line_width(Canvas* canvas, int32_t width);
void canvas_set_fill_opacity(Canvas* canvas, uint8_t opacity);
void canvas_set_line_opacity(Canvas* canvas, uint8_t opacity);

// The rectangle covers x .. x + width - 1 and y .. y + height - 1, with a
// border of the line width and colour; filled with the fill colour when
// `fill`.
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
// In the fill colour and the display theme's normal font. The position is
// both the origin of the text's area and an offset inside it, so the first
// glyph lands at (2x, 2y).
void canvas_draw_text(Canvas* canvas, int32_t x, int32_t y, const char* text);
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
// In the line colour and width.
void canvas_draw_line(Canvas* canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

#ifdef __cplusplus
}
#endif
