// The software renderer: pixel buffers, drawing layers and the rectangle,
// text and image primitives.
#pragma once

#include "font/lv_font.h"
#include "lv_style.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved : 16;
} lv_image_header_t;

// A pixel buffer: `data` holds h rows of `stride` bytes.
struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;  // what lv_draw_buf_create allocated (null: not owned)
};

// A constant image built into the image (same layout as a draw buffer header).
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
} lv_image_dsc_t;

// Row length for a width and format: whole bytes, no padding.
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
// stride 0: the default stride. The pixels are zeroed.
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* draw_buf);
// Zeroes the pixels inside `area` (the whole buffer for null).
void lv_draw_buf_clear(lv_draw_buf_t* draw_buf, const lv_area_t* area);
// Wraps caller memory into a buffer record (not owned).
void lv_draw_buf_init(lv_draw_buf_t* draw_buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                      void* data, uint32_t data_size);

typedef struct _lv_draw_task_t lv_draw_task_t;

// Where drawing goes: a buffer placed at `buf_area` in absolute coordinates.
// Tasks queue on a layer until it is finished (lv_draw_layer_finish); the
// display's own layer draws at once.
struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area;
    lv_area_t _clip_area;
    lv_color_format_t color_format;
    lv_draw_task_t* draw_task_head;
    uint8_t immediate : 1;
};

typedef struct {
    lv_opa_t opa;  // of the whole rectangle
    lv_blend_mode_t blend_mode;
    int32_t radius;
    lv_color_t bg_color;
    lv_opa_t bg_opa;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
} lv_draw_rect_dsc_t;

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,  // no wrapping at the area's right edge
} lv_text_flag_t;

typedef struct {
    const char* text;
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;  // added to the area's origin
    int32_t ofs_y;
    lv_text_align_t align;
    lv_text_flag_t flag;
    uint32_t text_length;  // 0: up to the terminating NUL
} lv_draw_label_dsc_t;

// A straight line from p1 to p2 (both ends included), `width` pixels thick.
typedef struct {
    lv_point_t p1;
    lv_point_t p2;
    lv_color_t color;
    int32_t width;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
} lv_draw_line_dsc_t;

typedef struct {
    const void* src;  // lv_image_dsc_t* or lv_draw_buf_t*
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
} lv_draw_image_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_line_dsc_init(lv_draw_line_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);

// A layer over a draw buffer whose top-left pixel is at (0, 0).
void lv_layer_init(lv_layer_t* layer, lv_draw_buf_t* draw_buf);
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* dsc);
// Renders the queued tasks into the layer's buffer and drops them.
void lv_draw_layer_finish(lv_layer_t* layer);

// Text measuring (the same line breaking as drawing).
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
// Next code point of UTF-8 text at *i (advanced); malformed bytes read as U+FFFD.
uint32_t lv_text_utf8_next(const char* txt, uint32_t* i);

#ifdef __cplusplus
}
#endif
