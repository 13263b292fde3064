// The graphics toolkit: objects, styles, themes, widgets, displays and a
// software renderer. Callers include this header only.
#pragma once

#include "src/font/lv_font.h"
#include "src/lv_display.h"
#include "src/lv_draw.h"
#include "src/lv_fs.h"
#include "src/lv_obj.h"
#include "src/lv_style.h"
#include "src/lv_theme.h"
#include "src/lv_timer.h"
#include "src/lv_types.h"
#include "src/lv_widgets.h"
