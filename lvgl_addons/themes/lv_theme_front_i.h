// The front theme's record, for the theme itself and its tests.
#pragma once

#include "theme_rules.h"

namespace theme_front {

// In this order.
typedef struct {
    lv_style_t screen;
    lv_style_t normal;
    lv_style_t focused;
    lv_style_t disabled;
    lv_style_t transparent;
    lv_style_t scrollbar;
    lv_style_t menu_item;
    lv_style_t menu_icon;
    lv_style_t menu_sublabel;
    lv_style_t menu_arrow;
    lv_style_t submenu;
    lv_style_t submenu_cursor;
    lv_style_t var_item_editor;
    lv_style_t timer_label;
    lv_style_t margin_right;
    lv_style_t title_card;
    lv_style_t slider_view;
    lv_style_t slider_view_image;
    lv_style_t slider_view_text_container;
} my_theme_styles_t;

typedef theme_rules::Theme<my_theme_styles_t> my_theme_t;

}  // namespace theme_front
