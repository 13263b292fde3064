// Style property lists and their setters.

#include "lv_private.h"

#include <core/check.h>

namespace {

// The property array grows by this many entries whenever it is full.
constexpr uint16_t kStyleGrowth = 4;

// Zero-initialising the union first leaves the bytes beyond num at zero.
lv_style_value_t num_value(int32_t v) {
    lv_style_value_t value{};
    value.num = v;
    return value;
}

}  // namespace

extern "C" {

// A freshly initialised style has no array; the first set allocates one.
void lv_style_init(lv_style_t* style) {
    vorn_assert(style);
    style->props = nullptr;
    style->prop_cnt = 0;
    style->prop_cap = 0;
}

// After the array is freed the style is initialised again, so it can be filled anew.
void lv_style_reset(lv_style_t* style) {
    vorn_assert(style);
    lv_free(style->props);
    lv_style_init(style);
}

// An existing entry for the property is overwritten in place, so each property appears at most
// once. Otherwise the value is appended, and the array is reallocated four slots larger when
// prop_cnt has reached prop_cap. The lookup is linear in prop_cnt.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    vorn_assert(style);
    // Only ids between LV_STYLE_PROP_INV and LV_STYLE_LAST_BUILT_IN_PROP, both excluded, pass this
    // check.
    vorn_check(prop != LV_STYLE_PROP_INV && prop < LV_STYLE_LAST_BUILT_IN_PROP);
    for (uint16_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    if (style->prop_cnt == style->prop_cap) {
        style->prop_cap = static_cast<uint16_t>(style->prop_cap + kStyleGrowth);
        style->props = static_cast<lv_style_const_prop_t*>(
            lv_realloc(style->props, style->prop_cap * sizeof(lv_style_const_prop_t)));
    }
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

// The search is linear; *value is left untouched when the property is not set.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    for (uint16_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            *value = style->props[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

// The last entry moves into the freed slot, so order is not kept: removing A from [A, B, C] leaves
// [C, B]. The capacity stays as it is.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for (uint16_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            style->props[i] = style->props[style->prop_cnt - 1];
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t* style) {
    return style->prop_cnt == 0;
}

// Only the six text properties are inheritable; every other property returns false.
bool lv_style_prop_is_inheritable(lv_style_prop_t prop) {
    switch (prop) {
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_TEXT_FONT:
        case LV_STYLE_TEXT_LETTER_SPACE:
        case LV_STYLE_TEXT_LINE_SPACE:
        case LV_STYLE_TEXT_ALIGN: return true;
        default: return false;
    }
}

// Values that are not zero: width and height fit their content, the maximum sizes are unlimited,
// the background is white, the opacities are fully covering and the border has all sides.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    lv_style_value_t value{};
    switch (prop) {
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT: value.num = LV_SIZE_CONTENT; break;
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT: value.num = LV_COORD_MAX; break;
        case LV_STYLE_BG_COLOR: value.color = lv_color_white(); break;
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_OPA: value.num = LV_OPA_COVER; break;
        case LV_STYLE_BORDER_SIDE: value.num = LV_BORDER_SIDE_FULL; break;
        default:
            // Zero: black, transparent, no font, 0 px, start, row, none.
            break;
    }
    return value;
}

// Each numeric setter casts its argument to int32_t and stores it in the num member.
#define LV_STYLE_DEFINE_NUM_SETTER(name, PROP, type)                          \
    void lv_style_set_##name(lv_style_t* style, type value) {                 \
        lv_style_set_prop(style, LV_STYLE_##PROP, num_value((int32_t)value)); \
    }
// Colour setters store their value in the color member of a zeroed union.
#define LV_STYLE_DEFINE_COLOR_SETTER(name, PROP)                    \
    void lv_style_set_##name(lv_style_t* style, lv_color_t value) { \
        lv_style_value_t v{};                                       \
        v.color = value;                                            \
        lv_style_set_prop(style, LV_STYLE_##PROP, v);               \
    }
// These expand into one definition per entry of the setter lists in lv_style.h.
LV_STYLE_SETTERS_NUM(LV_STYLE_DEFINE_NUM_SETTER)
LV_STYLE_SETTERS_COLOR(LV_STYLE_DEFINE_COLOR_SETTER)

void lv_style_set_text_font(lv_style_t* style, const lv_font_t* value) {
    lv_style_value_t v{};
    // The font is kept in the ptr member, which is the member readers take for LV_STYLE_TEXT_FONT.
    v.ptr = value;
    lv_style_set_prop(style, LV_STYLE_TEXT_FONT, v);
}

// Sets all four paddings by way of the horizontal and vertical setters.
void lv_style_set_pad_all(lv_style_t* style, int32_t value) {
    lv_style_set_pad_hor(style, value);
    lv_style_set_pad_ver(style, value);
}

void lv_style_set_pad_hor(lv_style_t* style, int32_t value) {
    lv_style_set_pad_left(style, value);
    lv_style_set_pad_right(style, value);
}

void lv_style_set_pad_ver(lv_style_t* style, int32_t value) {
    lv_style_set_pad_top(style, value);
    lv_style_set_pad_bottom(style, value);
}

// Sets the row and the column gap to the same value.
void lv_style_set_pad_gap(lv_style_t* style, int32_t value) {
    lv_style_set_pad_row(style, value);
    lv_style_set_pad_column(style, value);
}

// Sets all four margins by way of the horizontal and vertical setters.
void lv_style_set_margin_all(lv_style_t* style, int32_t value) {
    lv_style_set_margin_hor(style, value);
    lv_style_set_margin_ver(style, value);
}

void lv_style_set_margin_hor(lv_style_t* style, int32_t value) {
    lv_style_set_margin_left(style, value);
    lv_style_set_margin_right(style, value);
}

void lv_style_set_margin_ver(lv_style_t* style, int32_t value) {
    lv_style_set_margin_top(style, value);
    lv_style_set_margin_bottom(style, value);
}

// Sets both the width and the height properties.
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height) {
    lv_style_set_width(style, width);
    lv_style_set_height(style, height);
}

}  // extern "C"
