// The firmware's bitmap fonts (1 bit per pixel, no fallback font).
//
//   font                             line height  base line  characters
//   lv_font_tiny_6                   5            1          U+0020-U+007F
//   lv_font_tiny5_8                  9            3          ASCII, А-я, ∞ ▶ ▹ ◃
//   lv_font_cubic_12                 14           4          ASCII, А-я, ∞; kerning classes
//   lv_font_ark_regular_10           12           2          ASCII, А-я, ▶ ▹ ◃
//   lv_font_ark_regular_20           24           4          ASCII, А-я, ▶ ▹ ◃
//   lv_font_ark_numerals_regular_10  7            0          0-9 : h m
//
// ASCII is U+0020-U+007E; А-я is U+0410-U+044F.
#pragma once

#include <lvgl.h>

LV_FONT_DECLARE(lv_font_tiny_6)
LV_FONT_DECLARE(lv_font_tiny5_8)
LV_FONT_DECLARE(lv_font_cubic_12)
LV_FONT_DECLARE(lv_font_ark_regular_10)
LV_FONT_DECLARE(lv_font_ark_regular_20)
LV_FONT_DECLARE(lv_font_ark_numerals_regular_10)
