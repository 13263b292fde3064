/*
 * Builds the back display's theme. lv_theme_back_alloc gets a zeroed record from
 * theme_rules::alloc_theme, passing in the fonts and the apply callback, and init_styles then
 * fills the record's style set before the theme is returned. For each object, apply turns the
 * object into a key with theme_rules::object_key and adds the styles of the first rule with that
 * key. Within a rule, a style added later outranks an earlier one for the same part and state, so
 * the order of additions decides the look.
 */
#include <lv_fonts.h>
#include <lv_theme_back.h>

#include "lv_theme_back_i.h"

using namespace theme_back;
using theme_rules::Rule;
using namespace theme_rules::selectors;

namespace {

using S = my_theme_styles_t;

// First match wins; any other class gets nothing.
const Rule<S> kRules[] = {
    {theme_rules::kScreen, false, {{&S::screen, kMain}, {&S::scrollbar, kScrollbar}}},
    {theme_rules::kPlainObject, false, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {theme_rules::kBar, false, {{&S::normal, kMain}, {&S::focused, kIndicator}}},
    {"widget", false, {{&S::normal, kMain}, {&S::scrollbar, kScrollbar}}},
    {"widget-label", false, {{&S::focused, kMain}, {&S::scrollbar, kScrollbar}}},
    {"widget-menu", false, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {"widget-submenu", false, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {"widget-var-item-list", false, {{&S::menu, kMain}, {&S::scrollbar, kScrollbar}}},
    {"menu-item", false, {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::menu_item, kMain}}},
    {"menu-icon", false, {{&S::menu_icon, kMain}, {&S::inverted, kFocused}}},
    {"menu-sublabel", false, {{&S::transparent, kMain}, {&S::inverted, kFocused}}},
    {"menu-arrow", false, {{&S::menu_arrow, kMain}, {&S::transparent, kMain}, {&S::inverted, kFocused}}},
    {"submenu-item", false, {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::submenu_item, kMain}}},
    {"submenu-cursor", false, {{&S::submenu_cursor, kMain}}},
    {"var-item-cursor", false, {{&S::submenu_cursor, kMain}}},
    {"var-item", false, {{&S::normal, kMain}, {&S::inverted, kFocused}, {&S::var_item, kMain}}},
    {"var-item-editor", false, {{&S::var_item, kMain}, {&S::var_item_editor, kMain}, {&S::inverted, kEdited}}},
    {"var-item-arrow", false, {{&S::normal, kDisabled}, {&S::menu_arrow, kMain}, {&S::menu_arrow, kDisabled}}},
};

// The toolkit passes back the lv_theme_t it holds. The cast is valid because base is the first
// member of the record that alloc_theme allocated. No back rule sets snap_y_center, so only styles
// are added. Order matters: for "menu-arrow", transparent is added after menu_arrow at the same
// main selector, so its transparent text wins. The arrow shows only when the focused state brings
// in inverted's opaque text.
void apply(lv_theme_t* theme, lv_obj_t* obj) {
    theme_rules::apply(kRules, reinterpret_cast<my_theme_t*>(theme)->styles, obj);
}

// A list entry: paddings left and right 4, top 4, bottom 3, radius 4.
void init_list_entry(lv_style_t* style) {
    // Starts a fresh style, so callers must set any further properties, such as radius or column
    // gap, after this call.
    lv_style_init(style);
    lv_style_set_pad_left(style, 4);
    lv_style_set_pad_right(style, 4);
    lv_style_set_pad_top(style, 4);
    // The bottom padding is one less than the top (3 against 4). var_item_editor's negative
    // margins are the exact opposites of these four values.
    lv_style_set_pad_bottom(style, 3);
}

// Both fonts come from the theme base: tiny5_8 as small and cubic_12 as normal. Among the text
// styles only normal carries a font; focused and disabled leave the font to whatever else applies.
void init_styles(my_theme_styles_t& s, const lv_font_t* font_small, const lv_font_t* font_normal) {
    theme_rules::init_background(&s.screen, lv_color_black());
    theme_rules::init_text(&s.normal, lv_color_hex(0xAAAAAA), font_normal);
    theme_rules::init_text(&s.focused, lv_color_white());

    theme_rules::init_text(&s.disabled, lv_color_hex(0x444444));

    // The rules add inverted in the focused or edited state of list entries, giving white
    // background, black text and a black image recolour. The recolour shows only where another
    // style sets a recolour opacity, as menu_icon does at the main part.
    lv_style_init(&s.inverted);
    lv_style_set_bg_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_text_opa(&s.inverted, LV_OPA_COVER);
    lv_style_set_bg_color(&s.inverted, lv_color_white());
    lv_style_set_text_color(&s.inverted, lv_color_black());
    lv_style_set_image_recolor(&s.inverted, lv_color_black());

    // Hides background and text but not images.
    lv_style_init(&s.transparent);
    lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
    lv_style_set_text_opa(&s.transparent, LV_OPA_TRANSP);

    theme_rules::init_background(&s.scrollbar, lv_color_white());
    lv_style_set_width(&s.scrollbar, 3);

    lv_style_init(&s.menu);
    lv_style_set_pad_left(&s.menu, 2);
    lv_style_set_pad_top(&s.menu, 2);
    lv_style_set_pad_right(&s.menu, 8);
    lv_style_set_pad_row(&s.menu, 2);

    // Menu items get the list-entry paddings plus radius 4, but no column gap, unlike submenu and
    // var items.
    init_list_entry(&s.menu_item);
    lv_style_set_radius(&s.menu_item, 4);

    // Idle icons are recoloured to the same grey as normal text. Inverted's black recolour then
    // takes over when the entry is focused.
    lv_style_init(&s.menu_icon);
    lv_style_set_margin_right(&s.menu_icon, 6);
    lv_style_set_image_recolor(&s.menu_icon, lv_color_hex(0xAAAAAA));
    lv_style_set_image_recolor_opa(&s.menu_icon, LV_OPA_COVER);

    lv_style_init(&s.menu_arrow);
    lv_style_set_pad_top(&s.menu_arrow, 2);
    lv_style_set_pad_left(&s.menu_arrow, 2);
    // font_small here is tiny5_8, smaller than the cubic_12 of normal text.
    lv_style_set_text_font(&s.menu_arrow, font_small);

    // Submenu and var items share one setup: list-entry paddings, a 3 px column gap and radius 4.
    for (lv_style_t* style : {&s.submenu_item, &s.var_item}) {
        init_list_entry(style);
        lv_style_set_pad_column(style, 3);
        lv_style_set_radius(style, 4);
    }

    lv_style_init(&s.submenu_cursor);
    // The cursor takes no width. Its right margin of -3 is the same size as the 3 px column gap of
    // submenu and var items.
    lv_style_set_width(&s.submenu_cursor, 0);
    lv_style_set_margin_right(&s.submenu_cursor, -3);

    lv_style_init(&s.var_item_editor);
    lv_style_set_pad_column(&s.var_item_editor, 4);
    // These margins (left -4, right -4, top -4, bottom -3) are the exact opposites of the
    // list-entry paddings that var_item also gives this object in the "var-item-editor" rule.
    lv_style_set_margin_left(&s.var_item_editor, -4);
    lv_style_set_margin_right(&s.var_item_editor, -4);
    lv_style_set_margin_top(&s.var_item_editor, -4);
    lv_style_set_margin_bottom(&s.var_item_editor, -3);

    lv_style_init(&s.timer_card);
    lv_style_set_bg_opa(&s.timer_card, LV_OPA_COVER);
    lv_style_set_bg_color(&s.timer_card, lv_color_white());
    lv_style_set_pad_row(&s.timer_card, 8);
    lv_style_set_pad_top(&s.timer_card, 4);
    lv_style_set_pad_bottom(&s.timer_card, 4);
    lv_style_set_translate_y(&s.timer_card, 2);
    lv_style_set_radius(&s.timer_card, 4);

    lv_style_init(&s.title_card);
    lv_style_set_pad_column(&s.title_card, 6);
    lv_style_set_text_font(&s.title_card, &lv_font_ark_regular_20);

    lv_style_init(&s.title_card_label);
    lv_style_set_translate_y(&s.title_card_label, 2);

    lv_style_init(&s.slider_view);
    lv_style_set_margin_right(&s.slider_view, 4);
    lv_style_set_pad_row(&s.slider_view, 6);
    lv_style_set_layout(&s.slider_view, LV_LAYOUT_FLEX);
    // Column-reverse flow with main place start puts the first child at the bottom and stacks the
    // rest upward.
    lv_style_set_flex_flow(&s.slider_view, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_style_set_flex_main_place(&s.slider_view, LV_FLEX_ALIGN_START);
    lv_style_set_flex_cross_place(&s.slider_view, LV_FLEX_ALIGN_CENTER);

    lv_style_init(&s.slider_view_bar);
    lv_style_set_margin_left(&s.slider_view_bar, 4);
    lv_style_set_margin_right(&s.slider_view_bar, 4);
    lv_style_set_margin_top(&s.slider_view_bar, -2);
    lv_style_set_radius(&s.slider_view_bar, 4);
    lv_style_set_height(&s.slider_view_bar, 12);
    lv_style_set_bg_opa(&s.slider_view_bar, LV_OPA_COVER);
    lv_style_set_bg_color(&s.slider_view_bar, lv_color_hex(0x444444));

    lv_style_init(&s.slider_view_text_container);
    lv_style_set_pad_column(&s.slider_view_text_container, 3);
    lv_style_set_text_font(&s.slider_view_text_container, font_normal);
}

}  // namespace

// display must not be null (vorn_check in alloc_theme). The large font is the same as the normal
// one.
extern "C" lv_theme_t* lv_theme_back_alloc(lv_display_t* display) {
    my_theme_t* theme = theme_rules::alloc_theme<my_theme_styles_t>(display, &lv_font_tiny5_8, &lv_font_cubic_12,
                                                                    &lv_font_cubic_12, apply);
    // The styles are filled only after alloc_theme has zeroed the record. The returned pointer is
    // the record's first member, which apply casts back.
    init_styles(theme->styles, theme->base.font_small, theme->base.font_normal);
    return &theme->base;
}
