// Widgets: labels, images and canvases.
#pragma once

#include "lv_draw.h"
#include "lv_obj.h"
#include "lv_timer.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Label ----------------------------------------------------------------

typedef enum {
    LV_LABEL_LONG_WRAP = 0,         // wrap lines; grow in height when content-sized
    LV_LABEL_LONG_DOT,              // wrap; end the last line that fits with "..."
    LV_LABEL_LONG_SCROLL,           // one line per line feed, rolled back and forth
    LV_LABEL_LONG_SCROLL_CIRCULAR,  // one line per line feed, rolled round
    LV_LABEL_LONG_CLIP,             // one line per line feed, cut at the edge
} lv_label_long_mode_t;

// Roll speed of the scrolling modes, pixels per second.
#define LV_LABEL_SCROLL_SPEED 25
// Pause at each end of a back-and-forth roll, ms.
#define LV_LABEL_SCROLL_PAUSE 1000
// Gap between the end and the repeated start of a circular roll, pixels.
#define LV_LABEL_CIRCULAR_GAP 16

typedef struct {
    lv_obj_t obj;
    char* text;
    lv_label_long_mode_t long_mode;
    lv_timer_t* roll_timer;
    int32_t roll_ofs;  // pixels the text is rolled to the left
    int32_t roll_dir;
    uint32_t roll_start;
    uint8_t static_txt : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
// Copies the text (null: keeps the current text, redraws it).
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Displays the caller's buffer without copying; it must stay valid.
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
const char* lv_label_get_text(const lv_obj_t* obj);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);

// ---- Image ----------------------------------------------------------------

typedef struct {
    lv_obj_t obj;
    const void* src;       // lv_image_dsc_t*, or a path the image was read from
    lv_draw_buf_t* owned;  // pixels read from a file
    char* path;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
// src: an lv_image_dsc_t* or a path "X:/..." of a file made of an
// lv_image_header_t followed by the rows of pixels.
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);

// ---- Bar ------------------------------------------------------------------

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;

// A bar 0..100; the indicator part fills the share of the value.
lv_obj_t* lv_bar_create(lv_obj_t* parent);
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);

// ---- Canvas ---------------------------------------------------------------

// A canvas is an image (its base class): the image's record comes first.
typedef struct {
    lv_image_t image;
    lv_draw_buf_t* draw_buf;
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
// A drawing layer over the canvas buffer; finishing it renders the queued
// drawing into the buffer and invalidates the canvas.
void lv_canvas_init_layer(lv_obj_t* canvas, lv_layer_t* layer);
void lv_canvas_finish_layer(lv_obj_t* canvas, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif
