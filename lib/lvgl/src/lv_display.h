// Displays: a frame buffer, a flush callback, screens and layers.
#pragma once

#include "lv_draw.h"
#include "lv_obj.h"
#include "lv_timer.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL = 0,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

#define LV_INV_BUF_SIZE 16

struct _lv_display_t {
    int32_t hor_res;
    int32_t ver_res;
    lv_color_format_t color_format;
    lv_display_render_mode_t render_mode;
    lv_draw_buf_t buf_1;
    bool has_buf;
    lv_display_flush_cb_t flush_cb;
    volatile bool flushing;
    void* user_data;
    lv_theme_t* theme;
    lv_color_t bg_color;  // under the bottom layer
    lv_obj_t** screens;
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    bool rendering;
    lv_timer_t* refr_timer;
    lv_display_t* next;
};

// Refresh period of a display in ms.
#define LV_DEF_REFR_PERIOD 8

// A display of w x h pixels with a screen, and bottom, top and system
// layers; the first display becomes the default one.
lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
lv_display_t* lv_display_get_next(lv_display_t* disp);
void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
// One frame buffer of buf_size bytes (buf2 must be null); in direct mode the
// flush callback always receives this buffer.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
// Called by the flush callback (or later) when the frame was taken.
void lv_display_flush_ready(lv_display_t* disp);
// Objects created afterwards get this theme; the display's screens that have
// no children yet get it at once.
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* th);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
void lv_screen_load(lv_obj_t* scr);
lv_obj_t* lv_screen_active(void);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);
int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
// Adds an area to redraw (null: the whole display).
void lv_display_invalidate_area(lv_display_t* disp, const lv_area_t* area);

// Draws the invalid areas of a display now and flushes the frame.
void lv_refr_now(lv_display_t* disp);
// The display being drawn, for drawing code outside the refresh.
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);

#ifdef __cplusplus
}
#endif
