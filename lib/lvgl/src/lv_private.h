// Internal interfaces between the toolkit's source files.
#pragma once

#include "../lvgl.h"

// Objects
const lv_obj_class_t* lv_obj_class_with_size(const lv_obj_class_t* class_p);
void lv_obj_free_deleted(void);
// The drawing of one object in the display refresh (class specific).
void lv_obj_draw(lv_obj_t* obj, lv_layer_t* layer);
// Area drawn by the object (its coordinates, or more for a scrollbar).
void lv_obj_get_draw_area(const lv_obj_t* obj, lv_area_t* area);
// Content size of the object's own content (text, image), measured for the
// width available (LV_COORD_MAX: unlimited).
void lv_obj_get_self_size(lv_obj_t* obj, int32_t avail_w, int32_t* w, int32_t* h);
// Layouts of every display, if any object is marked dirty.
void lv_layout_update_all(void);
extern bool lv_layout_dirty;
// Stops a running scroll of the object where it is (the object goes away).
void lv_scroll_anim_cancel(lv_obj_t* obj);

// Displays
lv_display_t* lv_display_first(void);
void lv_display_remove_screen(lv_display_t* disp, lv_obj_t* scr);

// Drawing
void lv_draw_sw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_sw_line(lv_layer_t* layer, const lv_draw_line_dsc_t* dsc);
// Fills the area (clipped to the layer) with one colour.
void lv_draw_sw_fill(lv_layer_t* layer, const lv_area_t* area, lv_color_t color, lv_opa_t opa);

// Labels and text
struct lv_text_line_t {
    uint32_t start;  // byte offset
    uint32_t len;    // bytes
    int32_t width;   // pixels
};
// Breaks text into lines: at line feeds and, unless `expand`, at the last
// space before max_width (or before the letter that does not fit). Calls
// `line_cb` for each line; stops when it returns false.
typedef bool (*lv_text_line_cb_t)(const lv_text_line_t* line, void* context);
void lv_text_break_lines(const char* text, uint32_t len, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                         bool expand, lv_text_line_cb_t line_cb, void* context);
int32_t lv_text_get_width(const char* text, uint32_t len, const lv_font_t* font, int32_t letter_space);
// The text of a label in dots mode shortened to fit `area` (owned by the
// caller), or null when the whole text fits.
char* lv_label_dot_text(const lv_obj_t* obj, const lv_font_t* font, const lv_area_t* area);
// The pixels an image shows (an lv_image_dsc_t or lv_draw_buf_t), or null.
const void* lv_image_pixels(const lv_image_t* image);
