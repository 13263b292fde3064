/*
 * Builds the front display's theme the same way as the back one: alloc_theme with three fonts and
 * apply, then init_styles, then the base is returned. Unlike the back theme, some rules snap
 * vertical scrolling to the centre before adding styles. Several entries show parts of themselves
 * only in the focused state.
 */
#include <lv_fonts.h>
#include <lv_theme_front.h>

#include "lv_theme_front_i.h"

using namespace theme_front;
using theme_rules::Rule;
using namespace theme_rules::selectors;

namespace {

using S = my_theme_styles_t;

// First match wins; any other class gets nothing (among them
// "var-item-cursor", "var-item-arrow", "widget-canvas" and
// "widget-flex-layout").
const Rule<S> kRules[] = {
    {theme_rules::kScreen, false, {{&S::screen, kMain}, {&S::scrollbar, kScrollbar}}},
    {theme_rules::kPlainObject, false, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {theme_rules::kBar, false, {{&S::normal, kMain}, {&S::focused, kIndicator}}},
    {"widget", false, {{&S::normal, kMain}}},
    {"widget-label", false, {{&S::focused, kMain}}},
    {"widget-menu", true, {}},
    {"menu-item", false, {{&S::normal, kMain}, {&S::menu_item, kMain}, {&S::focused, kFocused}}},
    {"menu-icon",
     false,
     {{&S::menu_icon, kFocused}, {&S::transparent, kMain}, {&S::margin_right, kMain}, {&S::margin_right, kFocused}}},
    {"menu-sublabel", false, {{&S::menu_sublabel, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}},
    {"menu-arrow", false, {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::focused, kFocused}}},
    {"widget-submenu", true, {{&S::normal, kMain}, {&S::submenu, kMain}, {&S::scrollbar, kScrollbar}}},
    {"submenu-item", false, {{&S::focused, kFocused}}},
    {"submenu-cursor", false, {{&S::transparent, kMain}, {&S::focused, kFocused}, {&S::submenu_cursor, kMain}}},
    {"widget-var-item-list", true, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {"var-item", false, {{&S::normal, kMain}, {&S::focused, kFocused}}},
    {"var-item-editor", false, {{&S::normal, kMain}, {&S::focused, kEdited}, {&S::var_item_editor, kMain}}},
};

// In "menu-icon", transparent at main hides the image, and menu_icon at the focused state restores
// full image opacity, so the icon appears only on focus. margin_right is added in both states, so
// the 2 px gap stays the same either way. "widget-menu" gets only the centre snap.
void apply(lv_theme_t* theme, lv_obj_t* obj) {
    theme_rules::apply(kRules, reinterpret_cast<my_theme_t*>(theme)->styles, obj);
}

// Only font_normal (tiny5_8) is used here; title_card and the slider text container name
// lv_font_ark_regular_10 directly.
void init_styles(my_theme_styles_t& s, const lv_font_t* font_normal) {
    theme_rules::init_background(&s.screen, lv_color_black());
    // Idle text is a dim 0x666666, and focus turns it white.
    theme_rules::init_text(&s.normal, lv_color_hex(0x666666), font_normal);
    theme_rules::init_text(&s.focused, lv_color_white());

    lv_style_init(&s.disabled);
    // Disabled content is drawn at about half opacity (127 of 255) instead of in another colour.
    lv_style_set_text_opa(&s.disabled, 127);
    lv_style_set_image_opa(&s.disabled, 127);

    lv_style_init(&s.transparent);
    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);
    // Unlike the back theme's transparent style, this one also hides images.
    lv_style_set_image_opa(&s.transparent, LV_OPA_TRANSP);

    theme_rules::init_background(&s.scrollbar, lv_color_white());
    // The scrollbar part keeps its white background but has zero width, so nothing is drawn.
    lv_style_set_width(&s.scrollbar, 0);

    lv_style_init(&s.menu_item);
    lv_style_set_pad_all(&s.menu_item, 0);

    lv_style_init(&s.menu_icon);
    lv_style_set_image_opa(&s.menu_icon, LV_OPA_COVER);

    lv_style_init(&s.menu_sublabel);
    // Sublabels are capped at 26 px of the 72 px wide matrix.
    lv_style_set_max_width(&s.menu_sublabel, 26);

    lv_style_init(&s.menu_arrow);
    lv_style_set_pad_left(&s.menu_arrow, 1);

    lv_style_init(&s.submenu);
    lv_style_set_pad_row(&s.submenu, 1);

    lv_style_init(&s.submenu_cursor);
    lv_style_set_pad_left(&s.submenu_cursor, 2);
    lv_style_set_pad_right(&s.submenu_cursor, 1);

    lv_style_init(&s.var_item_editor);
    lv_style_set_pad_column(&s.var_item_editor, 2);

    lv_style_init(&s.timer_label);
    lv_style_set_pad_row(&s.timer_label, 1);
    lv_style_set_text_color(&s.timer_label, lv_color_white());

    lv_style_init(&s.margin_right);
    lv_style_set_margin_right(&s.margin_right, 2);

    lv_style_init(&s.title_card);
    lv_style_set_pad_column(&s.title_card, 2);
    lv_style_set_text_font(&s.title_card, &lv_font_ark_regular_10);

    lv_style_init(&s.slider_view);
    lv_style_set_pad_all(&s.slider_view, 1);

    lv_style_init(&s.slider_view_image);
    // The image sits at the left middle and the text container at the right middle, each nudged 1
    // px inward by translate_x +1 and -1.
    lv_style_set_align(&s.slider_view_image, LV_ALIGN_LEFT_MID);
    lv_style_set_translate_x(&s.slider_view_image, 1);
    lv_style_set_translate_y(&s.slider_view_image, -1);

    lv_style_init(&s.slider_view_text_container);
    lv_style_set_pad_column(&s.slider_view_text_container, 3);
    lv_style_set_align(&s.slider_view_text_container, LV_ALIGN_RIGHT_MID);
    lv_style_set_translate_x(&s.slider_view_text_container, -1);
    lv_style_set_text_font(&s.slider_view_text_container, &lv_font_ark_regular_10);
}

}  // namespace

// Fonts: tiny_6 small, tiny5_8 normal, and numerals 10 large. display is checked not null in
// alloc_theme.
extern "C" lv_theme_t* lv_theme_front_alloc(lv_display_t* display) {
    my_theme_t* theme = theme_rules::alloc_theme<my_theme_styles_t>(display, &lv_font_tiny_6, &lv_font_tiny5_8,
                                                                    &lv_font_ark_numerals_regular_10, apply);
    init_styles(theme->styles, theme->base.font_normal);
    return &theme->base;
}
