// The front and back themes: the record, every style with exactly its
// properties, and the styles (part and state included) that objects of
// each class receive when they are created on a themed display.
#include <gtest/gtest.h>

#include <lv_fonts.h>
#include <lv_theme_back.h>
#include <lv_theme_front.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "lv_theme_back_i.h"
#include "lv_theme_front_i.h"
#include "lvgl_test.h"

using namespace theme_rules::selectors;

namespace {

// ---- Expected properties --------------------------------------------------

struct Prop {
    // The style property to look up; expect_style finds it with lv_style_get_prop and fails the
    // case if the style lacks it.
    lv_style_prop_t prop;
    // The expected plain number, or for a colour property the 0xRRGGBB value stored as int32_t so
    // one field carries both; expect_style casts it back to uint32_t before comparing.
    int32_t num = 0;
    // Used only for LV_STYLE_TEXT_FONT, where the value must be this very font object, compared by
    // pointer.
    const void* ptr = nullptr;
    // Picks the colour comparison in expect_style: the style's colour is turned into a 24-bit
    // number and compared with num.
    bool is_color = false;
};

// A numeric property such as a padding, opacity, width or alignment value.
Prop num(lv_style_prop_t prop, int32_t value) {
    return {prop, value, nullptr, false};
}
// A colour property given as hex, e.g. 0xAAAAAA; every hex used fits in 24 bits, so the cast to
// int32_t and back to uint32_t gives the same number.
Prop color(lv_style_prop_t prop, uint32_t hex) {
    return {prop, static_cast<int32_t>(hex), nullptr, true};
}
// The property is always LV_STYLE_TEXT_FONT; num stays 0 and only ptr is compared.
Prop font(const lv_font_t* value) {
    return {LV_STYLE_TEXT_FONT, 0, value, false};
}

// All four sides of the padding.
std::vector<Prop> pad_sides(int32_t value) {
    // Four properties, so a case built from it expects a style with exactly four padding entries;
    // their order does not matter because expect_style looks each one up.
    return {num(LV_STYLE_PAD_TOP, value), num(LV_STYLE_PAD_BOTTOM, value), num(LV_STYLE_PAD_LEFT, value),
            num(LV_STYLE_PAD_RIGHT, value)};
}

// The left list is taken by value, so the shared list stays unchanged; e.g. list_entry (5
// properties) plus one PAD_COLUMN gives the 6 expected for submenu_item and var_item.
std::vector<Prop> operator+(std::vector<Prop> a, const std::vector<Prop>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One style of a theme, the name shown by SCOPED_TRACE when a check fails, and the properties it
// must hold.
struct StyleCase {
    const char* name;
    const lv_style_t* style;
    std::vector<Prop> props;
};

// A style passes only if it holds each listed property with the listed value and nothing more.
void expect_style(const StyleCase& c) {
    SCOPED_TRACE(c.name);
    // The count check catches extra properties: with 2 expected and 3 set, every lookup can
    // succeed yet this fails.
    EXPECT_EQ(c.style->prop_cnt, c.props.size());
    for (const Prop& p : c.props) {
        lv_style_value_t value{};
        // ASSERT_EQ leaves expect_style only, so the other properties of this case are skipped
        // while later cases in the loop still run.
        ASSERT_EQ(lv_style_get_prop(c.style, p.prop, &value), LV_STYLE_RES_FOUND) << "property " << int(p.prop);
        if (p.is_color) {
            // Masking to 0xFFFFFF drops the top byte of lv_color_to_u32, so only red, green and
            // blue are compared with the hex.
            EXPECT_EQ(lv_color_to_u32(value.color) & 0xFFFFFF, static_cast<uint32_t>(p.num)) << int(p.prop);
        } else if (p.prop == LV_STYLE_TEXT_FONT) {
            // Font pointers must be identical; an equal copy of a font would fail.
            EXPECT_EQ(value.ptr, p.ptr);
        } else {
            EXPECT_EQ(value.num, p.num) << "property " << int(p.prop);
        }
    }
}

// Checks the front theme record and the exact content of all 19 of its styles.
TEST(ThemeStyles, Front) {
    lvgl_test::run([] {
        // The same size and colour format as the front display built by updater_screens.
        lvgl_test::TestDisplay& d = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        // The theme is allocated but not set on the display; this test reads the style values
        // directly.
        lv_theme_t* theme = lv_theme_front_alloc(d.disp);
        EXPECT_EQ(theme->disp, d.disp);
        EXPECT_EQ(theme->font_small, &lv_font_tiny_6);
        EXPECT_EQ(theme->font_normal, &lv_font_tiny5_8);
        EXPECT_EQ(theme->font_large, &lv_font_ark_numerals_regular_10);
        EXPECT_NE(theme->apply_cb, nullptr);
        // The cast relies on lv_theme_front_alloc returning a theme_front::my_theme_t whose start
        // is the lv_theme_t record.
        const auto& s = reinterpret_cast<theme_front::my_theme_t*>(theme)->styles;
        const StyleCase cases[] = {
            {"screen", &s.screen, {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0x000000)}},
            {"normal",
             &s.normal,
             {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0x666666), font(&lv_font_tiny5_8)}},
            {"focused", &s.focused, {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
            {"disabled", &s.disabled, {num(LV_STYLE_TEXT_OPA, 127), num(LV_STYLE_IMAGE_OPA, 127)}},
            {"transparent",
             &s.transparent,
             {num(LV_STYLE_BG_OPA, 0), num(LV_STYLE_TEXT_OPA, 0), num(LV_STYLE_IMAGE_OPA, 0)}},
            {"scrollbar",
             &s.scrollbar,
             {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_WIDTH, 0)}},
            {"menu_item", &s.menu_item, pad_sides(0)},
            {"menu_icon", &s.menu_icon, {num(LV_STYLE_IMAGE_OPA, 255)}},
            {"menu_sublabel", &s.menu_sublabel, {num(LV_STYLE_MAX_WIDTH, 26)}},
            {"menu_arrow", &s.menu_arrow, {num(LV_STYLE_PAD_LEFT, 1)}},
            {"submenu", &s.submenu, {num(LV_STYLE_PAD_ROW, 1)}},
            {"submenu_cursor", &s.submenu_cursor, {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_RIGHT, 1)}},
            {"var_item_editor", &s.var_item_editor, {num(LV_STYLE_PAD_COLUMN, 2)}},
            {"timer_label", &s.timer_label, {num(LV_STYLE_PAD_ROW, 1), color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
            {"margin_right", &s.margin_right, {num(LV_STYLE_MARGIN_RIGHT, 2)}},
            {"title_card", &s.title_card, {num(LV_STYLE_PAD_COLUMN, 2), font(&lv_font_ark_regular_10)}},
            {"slider_view", &s.slider_view, pad_sides(1)},
            {"slider_view_image",
             &s.slider_view_image,
             {num(LV_STYLE_ALIGN, LV_ALIGN_LEFT_MID), num(LV_STYLE_TRANSLATE_X, 1), num(LV_STYLE_TRANSLATE_Y, -1)}},
            {"slider_view_text_container",
             &s.slider_view_text_container,
             {num(LV_STYLE_PAD_COLUMN, 3), num(LV_STYLE_ALIGN, LV_ALIGN_RIGHT_MID), num(LV_STYLE_TRANSLATE_X, -1),
              font(&lv_font_ark_regular_10)}},
        };
        // Holds only while the styles struct is nothing but lv_style_t members: a style added to
        // it stops compilation here until the count and a case for it are added.
        static_assert(sizeof(s) == 19 * sizeof(lv_style_t));
        for (const auto& c : cases) expect_style(c);
    });
}

// Checks the back theme record and the exact content of all 21 of its styles.
TEST(ThemeStyles, Back) {
    lvgl_test::run([] {
        lvgl_test::TestDisplay& d = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_theme_t* theme = lv_theme_back_alloc(d.disp);
        EXPECT_EQ(theme->disp, d.disp);
        EXPECT_EQ(theme->font_small, &lv_font_tiny5_8);
        EXPECT_EQ(theme->font_normal, &lv_font_cubic_12);
        EXPECT_EQ(theme->font_large, &lv_font_cubic_12);
        EXPECT_NE(theme->apply_cb, nullptr);
        const auto& s = reinterpret_cast<theme_back::my_theme_t*>(theme)->styles;
        // Shared by menu_item, submenu_item and var_item; note the bottom padding is 3 while the
        // other sides are 4.
        const std::vector<Prop> list_entry = {num(LV_STYLE_PAD_LEFT, 4), num(LV_STYLE_PAD_RIGHT, 4),
                                              num(LV_STYLE_PAD_TOP, 4), num(LV_STYLE_PAD_BOTTOM, 3),
                                              num(LV_STYLE_RADIUS, 4)};
        const StyleCase cases[] = {
            {"screen", &s.screen, {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0x000000)}},
            {"normal",
             &s.normal,
             {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0xAAAAAA), font(&lv_font_cubic_12)}},
            {"focused", &s.focused, {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0xFFFFFF)}},
            {"disabled", &s.disabled, {num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_TEXT_COLOR, 0x444444)}},
            {"inverted",
             &s.inverted,
             {num(LV_STYLE_BG_OPA, 255), num(LV_STYLE_TEXT_OPA, 255), color(LV_STYLE_BG_COLOR, 0xFFFFFF),
              color(LV_STYLE_TEXT_COLOR, 0x000000), color(LV_STYLE_IMAGE_RECOLOR, 0x000000)}},
            {"transparent", &s.transparent, {num(LV_STYLE_BG_OPA, 0), num(LV_STYLE_TEXT_OPA, 0)}},
            {"scrollbar",
             &s.scrollbar,
             {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_WIDTH, 3)}},
            {"menu",
             &s.menu,
             {num(LV_STYLE_PAD_LEFT, 2), num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_RIGHT, 8),
              num(LV_STYLE_PAD_ROW, 2)}},
            {"menu_item", &s.menu_item, list_entry},
            {"menu_icon",
             &s.menu_icon,
             {num(LV_STYLE_MARGIN_RIGHT, 6), color(LV_STYLE_IMAGE_RECOLOR, 0xAAAAAA),
              num(LV_STYLE_IMAGE_RECOLOR_OPA, 255)}},
            {"menu_arrow",
             &s.menu_arrow,
             {num(LV_STYLE_PAD_TOP, 2), num(LV_STYLE_PAD_LEFT, 2), font(&lv_font_tiny5_8)}},
            {"submenu_item", &s.submenu_item, list_entry + std::vector<Prop>{num(LV_STYLE_PAD_COLUMN, 3)}},
            {"var_item", &s.var_item, list_entry + std::vector<Prop>{num(LV_STYLE_PAD_COLUMN, 3)}},
            {"submenu_cursor", &s.submenu_cursor, {num(LV_STYLE_WIDTH, 0), num(LV_STYLE_MARGIN_RIGHT, -3)}},
            {"var_item_editor",
             &s.var_item_editor,
             {num(LV_STYLE_PAD_COLUMN, 4), num(LV_STYLE_MARGIN_LEFT, -4), num(LV_STYLE_MARGIN_RIGHT, -4),
              num(LV_STYLE_MARGIN_TOP, -4), num(LV_STYLE_MARGIN_BOTTOM, -3)}},
            {"timer_card",
             &s.timer_card,
             {num(LV_STYLE_BG_OPA, 255), color(LV_STYLE_BG_COLOR, 0xFFFFFF), num(LV_STYLE_PAD_ROW, 8),
              num(LV_STYLE_PAD_TOP, 4), num(LV_STYLE_PAD_BOTTOM, 4), num(LV_STYLE_TRANSLATE_Y, 2),
              num(LV_STYLE_RADIUS, 4)}},
            {"title_card", &s.title_card, {num(LV_STYLE_PAD_COLUMN, 6), font(&lv_font_ark_regular_20)}},
            {"title_card_label", &s.title_card_label, {num(LV_STYLE_TRANSLATE_Y, 2)}},
            {"slider_view",
             &s.slider_view,
             {num(LV_STYLE_MARGIN_RIGHT, 4), num(LV_STYLE_PAD_ROW, 6), num(LV_STYLE_LAYOUT, LV_LAYOUT_FLEX),
              num(LV_STYLE_FLEX_FLOW, LV_FLEX_FLOW_COLUMN_REVERSE), num(LV_STYLE_FLEX_MAIN_PLACE, LV_FLEX_ALIGN_START),
              num(LV_STYLE_FLEX_CROSS_PLACE, LV_FLEX_ALIGN_CENTER)}},
            {"slider_view_bar",
             &s.slider_view_bar,
             {num(LV_STYLE_MARGIN_LEFT, 4), num(LV_STYLE_MARGIN_RIGHT, 4), num(LV_STYLE_MARGIN_TOP, -2),
              num(LV_STYLE_RADIUS, 4), num(LV_STYLE_HEIGHT, 12), num(LV_STYLE_BG_OPA, 255),
              color(LV_STYLE_BG_COLOR, 0x444444)}},
            {"slider_view_text_container",
             &s.slider_view_text_container,
             {num(LV_STYLE_PAD_COLUMN, 3), font(&lv_font_cubic_12)}},
        };
        // Same guard as in the front test: 21 cases, 21 styles.
        static_assert(sizeof(s) == 21 * sizeof(lv_style_t));
        for (const auto& c : cases) expect_style(c);
    });
}

// ---- Apply rules ------------------------------------------------------------

// A class known to the themes only by its name, as the GUI's widget classes
// are.
struct NamedClass {
    // Only the base class and name are set; the rest stays zero, so the class has no constructor
    // of its own and the theme can tell it apart from others only by its name.
    explicit NamedClass(const char* name) {
        cls.base_class = &lv_obj_class;
        cls.name = name;
    }
    lv_obj_class_t cls{};
};

// A key, not a class name: create() builds a toolkit label for it instead of a named class.
constexpr const char* kLabel = "(toolkit label)";

// An object of the given key on `parent` (a screen for theme_rules::kScreen).
lv_obj_t* create(const char* key, lv_obj_t* parent, std::deque<NamedClass>& classes) {
    // A null parent makes a new screen on the default display, so the parent argument is ignored
    // for this key.
    if (std::string(key) == theme_rules::kScreen) return lv_obj_create(nullptr);
    if (std::string(key) == theme_rules::kPlainObject) return lv_obj_create(parent);
    if (std::string(key) == theme_rules::kBar) return lv_bar_create(parent);
    if (std::string(key) == kLabel) return lv_label_create(parent);
    // A deque keeps earlier elements in place when it grows, so the class pointers held by objects
    // made before stay valid; a vector could move them.
    NamedClass& named = classes.emplace_back(key);
    // lv_obj_class_init_obj runs the class constructors and then the theme's apply callback, which
    // is where the styles checked later get added.
    lv_obj_t* obj = lv_obj_class_create_obj(&named.cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

using Added = std::vector<std::pair<std::string, lv_style_selector_t>>;

// One key to create, whether the theme must set centre scroll snapping on y, and the styles it
// must add in order.
struct RuleCase {
    const char* key;
    bool snap;
    Added added;
};

// The styles the theme added, in the order it added them, by name.
template <typename Styles>
Added added_styles(const lv_obj_t* obj, const Styles& styles,
                   const std::vector<std::pair<const char*, const lv_style_t*>>& names) {
    // An object made on an unthemed display or of an unknown class gives an empty list.
    Added out;
    // The i-- > 0 test counts down from style_cnt - 1 to 0, e.g. i = 2, 1, 0 for three styles, and
    // runs the body not at all when style_cnt is 0.
    for (uint32_t i = obj->style_cnt; i-- > 0;) {  // the latest added comes first
        const lv_obj_style_t& entry = obj->styles[i];
        // Local styles hold values set on the object itself, not styles added by the theme.
        if (entry.is_local) continue;
        std::string name = "?";
        // A style pointer missing from the table keeps the name "?", so it shows as a mismatch
        // instead of being dropped.
        for (const auto& [n, style] : names) {
            if (style == entry.style) name = n;
        }
        // The selector carries both part and state, so e.g. "focused" on kMain and "focused" on
        // kFocused compare as different entries.
        out.emplace_back(name, entry.selector);
    }
    return out;
}

// Creates each case's object on the active screen of disp and again as a child of that object, and
// compares the added styles and snapping with the case.
template <typename Styles>
void expect_rules(lv_display_t* disp, const Styles& s,
                  const std::vector<std::pair<const char*, const lv_style_t*>>& names,
                  const std::vector<RuleCase>& cases) {
    // The default display is the one lv_obj_create(nullptr) uses, so screens made for kScreen get
    // this display's theme.
    lv_display_set_default(disp);
    std::deque<NamedClass> classes;  // objects keep pointers to their class
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        lv_obj_t* obj = create(c.key, screen, classes);
        EXPECT_EQ(added_styles(obj, s, names), c.added);
        // The snap mode is read from the object field, so it shows what the theme set at creation.
        EXPECT_EQ(obj->scroll_snap_y, c.snap ? LV_SCROLL_SNAP_CENTER : LV_SCROLL_SNAP_NONE);
        // A child of an object of the same class matches just the same.
        if (std::string(c.key) != theme_rules::kScreen) {
            // Screens are skipped because create() makes a new screen for that key whatever the
            // parent.
            lv_obj_t* nested = create(c.key, obj, classes);
            EXPECT_EQ(added_styles(nested, s, names), c.added);
        }
    }
}

// Stringises the member name, so the names in the table are exactly the field names the rule cases
// use.
#define STYLE(styles, name) \
    { #name, &(styles).name }

TEST(ThemeRules, Front) {
    lvgl_test::run([] {
        lvgl_test::TestDisplay& d = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lv_theme_t* theme = lv_theme_front_alloc(d.disp);
        // The theme must be set on the display; its apply callback then runs for every object
        // created there.
        lv_display_set_theme(d.disp, theme);
        const auto& s = reinterpret_cast<theme_front::my_theme_t*>(theme)->styles;
        const std::vector<std::pair<const char*, const lv_style_t*>> names = {
            STYLE(s, screen),
            STYLE(s, normal),
            STYLE(s, focused),
            STYLE(s, disabled),
            STYLE(s, transparent),
            STYLE(s, scrollbar),
            STYLE(s, menu_item),
            STYLE(s, menu_icon),
            STYLE(s, menu_sublabel),
            STYLE(s, menu_arrow),
            STYLE(s, submenu),
            STYLE(s, submenu_cursor),
            STYLE(s, var_item_editor),
            STYLE(s, timer_label),
            STYLE(s, margin_right),
            STYLE(s, title_card),
            STYLE(s, slider_view),
            STYLE(s, slider_view_image),
            STYLE(s, slider_view_text_container),
        };
        // An empty list means the theme adds no style; "widget-menu" still expects snapping,
        // showing a rule can set snap without a style.
        const std::vector<RuleCase> cases = {
            {theme_rules::kScreen, false, {{"screen", kMain}, {"scrollbar", kScrollbar}}},
            {theme_rules::kPlainObject, false, {{"normal", kMain}, {"scrollbar", kScrollbar}}},
            {theme_rules::kBar, false, {{"normal", kMain}, {"focused", kIndicator}}},
            {"widget", false, {{"normal", kMain}}},
            {"widget-label", false, {{"focused", kMain}}},
            {"widget-menu", true, {}},
            {"menu-item", false, {{"normal", kMain}, {"menu_item", kMain}, {"focused", kFocused}}},
            {"menu-icon",
             false,
             {{"menu_icon", kFocused}, {"transparent", kMain}, {"margin_right", kMain}, {"margin_right", kFocused}}},
            {"menu-sublabel", false, {{"menu_sublabel", kMain}, {"transparent", kMain}, {"focused", kFocused}}},
            {"menu-arrow", false, {{"menu_arrow", kMain}, {"transparent", kMain}, {"focused", kFocused}}},
            {"widget-submenu", true, {{"normal", kMain}, {"submenu", kMain}, {"scrollbar", kScrollbar}}},
            {"submenu-item", false, {{"focused", kFocused}}},
            {"submenu-cursor", false, {{"transparent", kMain}, {"focused", kFocused}, {"submenu_cursor", kMain}}},
            {"widget-var-item-list", true, {{"normal", kMain}, {"scrollbar", kScrollbar}}},
            {"var-item", false, {{"normal", kMain}, {"focused", kFocused}}},
            {"var-item-editor", false, {{"normal", kMain}, {"focused", kEdited}, {"var_item_editor", kMain}}},
            {"var-item-cursor", false, {}},
            {"var-item-arrow", false, {}},
            {"widget-canvas", false, {}},
            {"widget-flex-layout", false, {}},
            {"Widget", false, {}},  // names match exactly
            {kLabel, false, {}},
        };
        // Every case is created on the front display's active screen and once more nested in
        // itself.
        expect_rules(d.disp, s, names, cases);
    });
}

TEST(ThemeRules, Back) {
    lvgl_test::run([] {
        lvgl_test::TestDisplay& d = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_theme_t* theme = lv_theme_back_alloc(d.disp);
        // Set on the display so its apply callback runs when each case's object is created.
        lv_display_set_theme(d.disp, theme);
        const auto& s = reinterpret_cast<theme_back::my_theme_t*>(theme)->styles;
        const std::vector<std::pair<const char*, const lv_style_t*>> names = {
            STYLE(s, screen),
            STYLE(s, normal),
            STYLE(s, focused),
            STYLE(s, disabled),
            STYLE(s, inverted),
            STYLE(s, transparent),
            STYLE(s, scrollbar),
            STYLE(s, menu),
            STYLE(s, menu_item),
            STYLE(s, menu_icon),
            STYLE(s, menu_arrow),
            STYLE(s, submenu_item),
            STYLE(s, var_item),
            STYLE(s, submenu_cursor),
            STYLE(s, var_item_editor),
            STYLE(s, timer_card),
            STYLE(s, title_card),
            STYLE(s, title_card_label),
            STYLE(s, slider_view),
            STYLE(s, slider_view_bar),
            STYLE(s, slider_view_text_container),
        };
        // Unlike the front theme, the back one gives "widget" a scrollbar, the three lists the
        // menu style and no snapping, and focus shows as the inverted style.
        const std::vector<RuleCase> cases = {
            {theme_rules::kScreen, false, {{"screen", kMain}, {"scrollbar", kScrollbar}}},
            {theme_rules::kPlainObject, false, {{"normal", kMain}, {"scrollbar", kScrollbar}}},
            {theme_rules::kBar, false, {{"normal", kMain}, {"focused", kIndicator}}},
            {"widget", false, {{"normal", kMain}, {"scrollbar", kScrollbar}}},
            {"widget-label", false, {{"focused", kMain}, {"scrollbar", kScrollbar}}},
            {"widget-menu", false, {{"menu", kMain}, {"scrollbar", kScrollbar}}},
            {"widget-submenu", false, {{"menu", kMain}, {"scrollbar", kScrollbar}}},
            {"widget-var-item-list", false, {{"menu", kMain}, {"scrollbar", kScrollbar}}},
            {"menu-item", false, {{"normal", kMain}, {"inverted", kFocused}, {"menu_item", kMain}}},
            {"menu-icon", false, {{"menu_icon", kMain}, {"inverted", kFocused}}},
            {"menu-sublabel", false, {{"transparent", kMain}, {"inverted", kFocused}}},
            {"menu-arrow", false, {{"menu_arrow", kMain}, {"transparent", kMain}, {"inverted", kFocused}}},
            {"submenu-item", false, {{"normal", kMain}, {"inverted", kFocused}, {"submenu_item", kMain}}},
            {"submenu-cursor", false, {{"submenu_cursor", kMain}}},
            {"var-item-cursor", false, {{"submenu_cursor", kMain}}},
            {"var-item", false, {{"normal", kMain}, {"inverted", kFocused}, {"var_item", kMain}}},
            {"var-item-editor", false, {{"var_item", kMain}, {"var_item_editor", kMain}, {"inverted", kEdited}}},
            {"var-item-arrow", false, {{"normal", kDisabled}, {"menu_arrow", kMain}, {"menu_arrow", kDisabled}}},
            {"widget-canvas", false, {}},
            {"widget-flex-layout", false, {}},
            {kLabel, false, {}},
        };
        // Same run as the front test, on the back display's active screen.
        expect_rules(d.disp, s, names, cases);
    });
}

// What the rules mean on screen: labels white on both displays, plain
// objects grey, a focused back-display list entry inverted.
TEST(ThemeRules, ResultingLook) {
    // Reads the resolved style values of created objects, so style order and inheritance count,
    // not only which styles were added.
    lvgl_test::run([] {
        lvgl_test::TestDisplay& front = lvgl_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
        lvgl_test::TestDisplay& back = lvgl_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
        lv_display_set_theme(front.disp, lv_theme_front_alloc(front.disp));
        lv_display_set_theme(back.disp, lv_theme_back_alloc(back.disp));
        std::deque<NamedClass> classes;
        struct Case {
            lv_display_t* disp;
            uint32_t plain_text;
            uint32_t label_text;
            const lv_font_t* font;
        };
        // Plain objects take the grey of the normal style; labels take the white of the focused
        // style, which their class gets on its main part.
        for (const Case& c : {Case{front.disp, 0x666666, 0xFFFFFF, &lv_font_tiny5_8},
                              Case{back.disp, 0xAAAAAA, 0xFFFFFF, &lv_font_cubic_12}}) {
            lv_obj_t* screen = lv_display_get_screen_active(c.disp);
            lv_obj_t* plain = lv_obj_create(screen);
            // Made as a child of a plain object so the label's own focused style must win over the
            // grey it would otherwise inherit.
            lv_obj_t* label = create("widget-label", plain, classes);
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(plain, LV_PART_MAIN)) & 0xFFFFFF, c.plain_text);
            EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(label, LV_PART_MAIN)) & 0xFFFFFF, c.label_text);
            EXPECT_EQ(lv_obj_get_style_text_font(plain, LV_PART_MAIN), c.font);
            // The font comes from the theme of the label's display, not from a style on the label.
            EXPECT_EQ(lv_theme_get_font_normal(label), c.font);
        }
        lv_obj_t* item = create("menu-item", lv_display_get_screen_active(back.disp), classes);
        // With no state set, none of the item's styles set background opacity on the main part, so
        // the default transparent value is what resolves.
        EXPECT_EQ(lv_obj_get_style_bg_opa(item, LV_PART_MAIN), LV_OPA_TRANSP);
        // Focus turns on the inverted style added for kFocused: a covering white background and
        // black text.
        lv_obj_add_state(item, LV_STATE_FOCUSED);
        EXPECT_EQ(lv_obj_get_style_bg_opa(item, LV_PART_MAIN), LV_OPA_COVER);
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(item, LV_PART_MAIN)) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(item, LV_PART_MAIN)) & 0xFFFFFF, 0x000000u);
        // From the shared list_entry padding in menu_item; the bottom is 3, the other sides 4.
        EXPECT_EQ(lv_obj_get_style_pad_bottom(item, LV_PART_MAIN), 3);
        // The front scrollbar has no width; the back one is 3 pixels wide.
        EXPECT_EQ(lv_obj_get_style_width(lv_display_get_screen_active(front.disp), LV_PART_SCROLLBAR), 0);
        // The screen's scrollbar part takes the width from the back scrollbar style.
        EXPECT_EQ(lv_obj_get_style_width(lv_display_get_screen_active(back.disp), LV_PART_SCROLLBAR), 3);
    });
}

}  // namespace
