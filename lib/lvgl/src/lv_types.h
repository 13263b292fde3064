// Basic types of the toolkit: results, coordinates, areas, colours and
// opacities, memory, tick, delay, log and the global lock.
#pragma once

#include <lv_osal.h>

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_group_t lv_group_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;
typedef struct _lv_anim_t lv_anim_t;

// ---- Coordinates ----------------------------------------------------------

// Sizes and positions are pixels unless marked: percentages and the
// size-to-content value are encoded in the spare high bits.
#define LV_COORD_TYPE_SPEC (1 << 29)
#define LV_COORD_MAX ((1 << 29) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#define LV_PCT_STORED_MAX 1000
#define LV_PCT(x) (LV_COORD_TYPE_SPEC | ((x) < 0 ? (LV_PCT_STORED_MAX - (x)) : (x)))
#define LV_COORD_IS_SPEC(x) (((x)&LV_COORD_TYPE_SPEC) != 0 && (x) > 0)
#define LV_SIZE_CONTENT (LV_COORD_TYPE_SPEC | 2001)
#define LV_COORD_IS_PCT(x) (LV_COORD_IS_SPEC(x) && ((x) & ~LV_COORD_TYPE_SPEC) <= 2 * LV_PCT_STORED_MAX)
#define LV_COORD_GET_PCT(x)                                                                            \
    (((x) & ~LV_COORD_TYPE_SPEC) > LV_PCT_STORED_MAX ? LV_PCT_STORED_MAX - ((x) & ~LV_COORD_TYPE_SPEC) \
                                                     : ((x) & ~LV_COORD_TYPE_SPEC))

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

// Inclusive on both ends.
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

static inline int32_t lv_area_get_width(const lv_area_t* a) {
    return a->x2 - a->x1 + 1;
}
static inline int32_t lv_area_get_height(const lv_area_t* a) {
    return a->y2 - a->y1 + 1;
}
static inline void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}
// Intersection of a and b into res; false when they do not overlap.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a, const lv_area_t* b);
// Smallest area holding both.
void lv_area_join(lv_area_t* res, const lv_area_t* a, const lv_area_t* b);
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer);

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,
} lv_align_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_BLEND_MODE_NORMAL = 0,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
} lv_border_side_t;

// ---- Colours and opacity --------------------------------------------------

// In memory order blue, green, red: the layout of an RGB888 pixel.
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

typedef uint8_t lv_opa_t;
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
// Below this an element is not drawn; at or above LV_OPA_MAX it covers.
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
} lv_color_format_t;

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c = {b, g, r};
    return c;
}
// 0xRRGGBB.
static inline lv_color_t lv_color_hex(uint32_t c) {
    return lv_color_make((uint8_t)(c >> 16), (uint8_t)(c >> 8), (uint8_t)c);
}
static inline lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
static inline lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
// Luminance of a colour for L8 (8-bit grey) buffers:
// L = (77 R + 150 G + 29 B) / 256, the ITU-R BT.601 weights 0.299, 0.587 and
// 0.114 in steps of 1/256 (they sum to 256, so white stays 255).
static inline uint8_t lv_color_luminance(lv_color_t c) {
    return (uint8_t)((77u * c.red + 150u * c.green + 29u * c.blue) >> 8);
}
// Bits per pixel of a colour format (0 for unknown ones).
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);
static inline uint8_t lv_color_format_get_size(lv_color_format_t cf) {
    return (uint8_t)((lv_color_format_get_bpp(cf) + 7) >> 3);
}

// ---- Memory ---------------------------------------------------------------

// The runtime heap; exhaustion is fatal.
void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* data, size_t new_size);
void lv_free(void* data);

// ---- Start-up, tick, delay ------------------------------------------------

void lv_init(void);
bool lv_is_initialized(void);

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);
void lv_tick_set_cb(lv_tick_get_cb_t cb);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_delay_ms(uint32_t ms);

// ---- Log ------------------------------------------------------------------

typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5

// Receives one finished line; the text ends in a line feed.
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log_add(lv_log_level_t level, const char* func, const char* format, ...) __attribute__((format(printf, 3, 4)));

#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __func__, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __func__, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __func__, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __func__, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __func__, __VA_ARGS__)

// ---- Global lock ----------------------------------------------------------

// One non-recursive mutex guarding every toolkit call.
void lv_lock(void);
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

#ifdef __cplusplus
}
#endif
