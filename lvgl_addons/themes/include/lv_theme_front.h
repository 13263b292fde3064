// The front display's theme (72 × 16 colour LED matrix): grey text, white
// when focused, zero-width scrollbars, small fonts.
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Allocates the theme for `display` (never freed: it lives as long as the
// display). Fonts: small lv_font_tiny_6, normal lv_font_tiny5_8, large
// lv_font_ark_numerals_regular_10.
lv_theme_t* lv_theme_front_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
