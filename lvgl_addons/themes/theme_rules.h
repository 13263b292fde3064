// What both themes share: the record layout, and applying a table of rules
// chosen by an object's exact class.
#pragma once

#include <core/check.h>
#include <core/memmgr.h>
#include <lvgl.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace theme_rules {

// The key of an object in a rule table: kScreen for an object without a
// parent, kPlainObject and kBar for the toolkit's base object and bar, else
// the name of the object's exact class.
inline constexpr const char* kScreen = "(screen)";
inline constexpr const char* kPlainObject = "(object)";
inline constexpr const char* kBar = "(bar)";

// The parts and states the rules name: main is the main part in the
// default state; focused, edited and disabled are those states of it.
namespace selectors {
inline constexpr lv_style_selector_t kMain = LV_PART_MAIN;
inline constexpr lv_style_selector_t kFocused = LV_PART_MAIN | static_cast<lv_style_selector_t>(LV_STATE_FOCUSED);
inline constexpr lv_style_selector_t kEdited = LV_PART_MAIN | static_cast<lv_style_selector_t>(LV_STATE_EDITED);
inline constexpr lv_style_selector_t kDisabled = LV_PART_MAIN | static_cast<lv_style_selector_t>(LV_STATE_DISABLED);
inline constexpr lv_style_selector_t kScrollbar = LV_PART_SCROLLBAR;
inline constexpr lv_style_selector_t kIndicator = LV_PART_INDICATOR;
}  // namespace selectors

// One style added to an object: the style (a member of the theme's style
// set) and the part and state it applies to.
template <typename Styles>
struct StyleAdd {
    lv_style_t Styles::*style;
    lv_style_selector_t selector;
};

template <typename Styles>
struct Rule {
    const char* key;
    bool snap_y_center;  // vertical scroll snap to the centre, before the styles
    std::initializer_list<StyleAdd<Styles>> adds;
};

const char* object_key(const lv_obj_t* obj);

// The first rule whose key is the object's; none: nothing happens.
template <typename Styles, size_t N>
void apply(const Rule<Styles> (&rules)[N], Styles& styles, lv_obj_t* obj) {
    const char* key = object_key(obj);
    if (key == nullptr) return;
    for (const auto& rule : rules) {
        if (std::strcmp(rule.key, key) != 0) continue;
        if (rule.snap_y_center) lv_obj_set_scroll_snap_y(obj, LV_SCROLL_SNAP_CENTER);
        for (const auto& add : rule.adds) lv_obj_add_style(obj, &(styles.*add.style), add.selector);
        return;
    }
}

// The theme record of both displays: the toolkit's theme base followed by
// the display's style set.
template <typename Styles>
struct Theme {
    lv_theme_t base;
    Styles styles;
};

// A theme record for `display` with its fonts and apply callback; the
// caller initialises the styles.
template <typename Styles>
Theme<Styles>* alloc_theme(lv_display_t* display, const lv_font_t* font_small, const lv_font_t* font_normal,
                           const lv_font_t* font_large, lv_theme_apply_cb_t apply) {
    vorn_check(display != nullptr);
    auto* theme = static_cast<Theme<Styles>*>(memmgr_calloc(1, sizeof(Theme<Styles>)));
    theme->base.disp = display;
    theme->base.font_small = font_small;
    theme->base.font_normal = font_normal;
    theme->base.font_large = font_large;
    theme->base.apply_cb = apply;
    return theme;
}

// Style initialisers both themes use: an opaque background of a colour;
// opaque text of a colour, in a font when one is given.
void init_background(lv_style_t* style, lv_color_t color);
void init_text(lv_style_t* style, lv_color_t color, const lv_font_t* font = nullptr);

}  // namespace theme_rules
