/*
 * Declares lv_test_font, the font the screen tests draw with.
 */
#pragma once

#include <lvgl.h>

LV_FONT_DECLARE(lv_test_font)
