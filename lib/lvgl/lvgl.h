// The graphics toolkit: objects, styles, themes, widgets, displays and a
// software renderer. Callers include this header only.
#pragma once

#include "src/font/lv_font.h"
