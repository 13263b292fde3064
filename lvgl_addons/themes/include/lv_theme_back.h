// The back display's theme (160 × 80 grey-scale OLED): grey text, white
// when focused, focused list entries inverted.
#pragma once

#include <lvgl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Allocates the theme for `display` (never freed: it lives as long as the
// display). Fonts: small lv_font_tiny5_8, normal and large lv_font_cubic_12.
lv_theme_t* lv_theme_back_alloc(lv_display_t* display);

#ifdef __cplusplus
}
#endif
