// Styles: lists of property values, attached to objects per part and state.
#pragma once

#include "font/lv_font.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// States occupy the low 16 bits as single-bit flags, and parts occupy bits 16 to 19 as small
// numbers. A selector is their OR: for example, LV_PART_INDICATOR | LV_STATE_PRESSED is 0x020020.
typedef enum {
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    // All sixteen state bits are set in this value.
    LV_STATE_ANY = 0xFFFF,
    // Parts share the enumeration so that part | state needs no cast.
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    // Every part bit is set in this value.
    LV_PART_ANY = 0x0F0000,
} lv_style_selector_enum_t;
// A state fits in 16 bits. Parts live above bit 15 and therefore need the 32-bit type.
typedef uint16_t lv_state_t;
typedef uint32_t lv_part_t;

// part | state
typedef uint32_t lv_style_selector_t;

// Property ids count up from 1, and 0 is invalid. LV_STYLE_LAST_BUILT_IN_PROP must stay last
// because lv_style_set_prop rejects ids from it upward.
typedef enum {
    LV_STYLE_PROP_INV = 0,
    // Size and position
    LV_STYLE_WIDTH,
    LV_STYLE_MIN_WIDTH,
    LV_STYLE_MAX_WIDTH,
    LV_STYLE_HEIGHT,
    LV_STYLE_MIN_HEIGHT,
    LV_STYLE_MAX_HEIGHT,
    LV_STYLE_X,
    LV_STYLE_Y,
    LV_STYLE_ALIGN,
    LV_STYLE_TRANSLATE_X,
    LV_STYLE_TRANSLATE_Y,
    LV_STYLE_RADIUS,
    // Padding and margin
    LV_STYLE_PAD_TOP,
    LV_STYLE_PAD_BOTTOM,
    LV_STYLE_PAD_LEFT,
    LV_STYLE_PAD_RIGHT,
    LV_STYLE_PAD_ROW,
    LV_STYLE_PAD_COLUMN,
    LV_STYLE_MARGIN_TOP,
    LV_STYLE_MARGIN_BOTTOM,
    LV_STYLE_MARGIN_LEFT,
    LV_STYLE_MARGIN_RIGHT,
    // Background, border, image
    LV_STYLE_BG_COLOR,
    LV_STYLE_BG_OPA,
    LV_STYLE_BORDER_COLOR,
    LV_STYLE_BORDER_OPA,
    LV_STYLE_BORDER_WIDTH,
    LV_STYLE_BORDER_SIDE,
    LV_STYLE_IMAGE_OPA,
    LV_STYLE_IMAGE_RECOLOR,
    LV_STYLE_IMAGE_RECOLOR_OPA,
    // Text (inherited from the parent when not set)
    LV_STYLE_TEXT_COLOR,
    LV_STYLE_TEXT_OPA,
    LV_STYLE_TEXT_FONT,
    LV_STYLE_TEXT_LETTER_SPACE,
    LV_STYLE_TEXT_LINE_SPACE,
    LV_STYLE_TEXT_ALIGN,
    // Miscellaneous
    LV_STYLE_OPA,
    LV_STYLE_BLEND_MODE,
    LV_STYLE_LAYOUT,
    LV_STYLE_FLEX_FLOW,
    LV_STYLE_FLEX_MAIN_PLACE,
    LV_STYLE_FLEX_CROSS_PLACE,
    LV_STYLE_FLEX_TRACK_PLACE,
    LV_STYLE_FLEX_GROW,
    LV_STYLE_LAST_BUILT_IN_PROP,
} lv_style_prop_enum_t;
// Ids are stored in one byte, so the list must stay below 256 entries.
typedef uint8_t lv_style_prop_t;

// Which member is valid depends on the property. Colour properties use color, the font uses ptr
// and all others use num, and readers must take the matching member.
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

typedef enum {
    LV_STYLE_RES_NOT_FOUND = 0,
    LV_STYLE_RES_FOUND = 1,
} lv_style_res_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

// A list of (property, value) pairs on the runtime heap.
typedef struct {
    // The array has prop_cap slots, of which the first prop_cnt are in use. It is null until the
    // first property is set.
    lv_style_const_prop_t* props;
    uint16_t prop_cnt;
    uint16_t prop_cap;
} lv_style_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
} lv_layout_t;

// Flow bits are: bit 0 for column, bit 2 for wrap and bit 3 for reverse. For example,
// LV_FLEX_FLOW_COLUMN_WRAP is 0x05.
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)
typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

typedef enum {
    LV_FLEX_ALIGN_START = 0,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

// Must be called before any other style function, because setting a property reallocates props
// starting from its null state.
void lv_style_init(lv_style_t* style);
// Frees the property list; the style is empty afterwards.
void lv_style_reset(lv_style_t* style);
// Replaces the value when the property is already set, otherwise adds it.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
// Returns LV_STYLE_RES_FOUND and fills *value only when the style sets the property.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
// Returns whether the property was set; the order of the remaining entries can change.
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
// Text properties pass from a parent to its children.
bool lv_style_prop_is_inheritable(lv_style_prop_t prop);
// The value of a property no style sets.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);

// Typed setters, one per property.
// clang-format off
#define LV_STYLE_SETTERS_NUM(SETTER) \
    SETTER(width, WIDTH, int32_t) \
    SETTER(min_width, MIN_WIDTH, int32_t) \
    SETTER(max_width, MAX_WIDTH, int32_t) \
    SETTER(height, HEIGHT, int32_t) \
    SETTER(min_height, MIN_HEIGHT, int32_t) \
    SETTER(max_height, MAX_HEIGHT, int32_t) \
    SETTER(x, X, int32_t) \
    SETTER(y, Y, int32_t) \
    SETTER(align, ALIGN, lv_align_t) \
    SETTER(translate_x, TRANSLATE_X, int32_t) \
    SETTER(translate_y, TRANSLATE_Y, int32_t) \
    SETTER(radius, RADIUS, int32_t) \
    SETTER(pad_top, PAD_TOP, int32_t) \
    SETTER(pad_bottom, PAD_BOTTOM, int32_t) \
    SETTER(pad_left, PAD_LEFT, int32_t) \
    SETTER(pad_right, PAD_RIGHT, int32_t) \
    SETTER(pad_row, PAD_ROW, int32_t) \
    SETTER(pad_column, PAD_COLUMN, int32_t) \
    SETTER(margin_top, MARGIN_TOP, int32_t) \
    SETTER(margin_bottom, MARGIN_BOTTOM, int32_t) \
    SETTER(margin_left, MARGIN_LEFT, int32_t) \
    SETTER(margin_right, MARGIN_RIGHT, int32_t) \
    SETTER(bg_opa, BG_OPA, lv_opa_t) \
    SETTER(border_opa, BORDER_OPA, lv_opa_t) \
    SETTER(                  \
                        border_width, BORDER_WIDTH, int32_t) \
    SETTER(border_side, BORDER_SIDE, lv_border_side_t) \
    SETTER(image_opa, IMAGE_OPA, lv_opa_t) \
    SETTER(image_recolor_opa, IMAGE_RECOLOR_OPA, lv_opa_t) \
    SETTER(text_opa, TEXT_OPA, lv_opa_t) \
    SETTER(text_letter_space, TEXT_LETTER_SPACE, int32_t) \
    SETTER(text_line_space, TEXT_LINE_SPACE, int32_t) \
    SETTER(text_align, TEXT_ALIGN, lv_text_align_t) \
    SETTER(opa, OPA, lv_opa_t) \
    SETTER( \
                                        blend_mode, BLEND_MODE, lv_blend_mode_t) \
    SETTER(layout, LAYOUT, uint16_t) \
    SETTER(flex_flow, FLEX_FLOW, lv_flex_flow_t) \
    SETTER(flex_main_place, FLEX_MAIN_PLACE, lv_flex_align_t) \
    SETTER(flex_cross_place, FLEX_CROSS_PLACE, lv_flex_align_t) \
    SETTER(flex_track_place, FLEX_TRACK_PLACE, lv_flex_align_t) \
    SETTER(flex_grow, FLEX_GROW, uint8_t)
// Colour properties have their own list, which passes no type. Both lists are expanded here into
// declarations and in lv_style.cpp into definitions, so a new property needs an enum entry and one
// line in a list.
#define LV_STYLE_SETTERS_COLOR(SETTER) \
    SETTER(bg_color, BG_COLOR) \
    SETTER(border_color, BORDER_COLOR) \
    SETTER(image_recolor, IMAGE_RECOLOR) \
    SETTER(text_color, TEXT_COLOR)
// clang-format on

#define LV_STYLE_DECLARE_NUM_SETTER(name, PROP, type) void lv_style_set_##name(lv_style_t* style, type value);
#define LV_STYLE_DECLARE_COLOR_SETTER(name, PROP) void lv_style_set_##name(lv_style_t* style, lv_color_t value);
LV_STYLE_SETTERS_NUM(LV_STYLE_DECLARE_NUM_SETTER)
LV_STYLE_SETTERS_COLOR(LV_STYLE_DECLARE_COLOR_SETTER)
void lv_style_set_text_font(lv_style_t* style, const lv_font_t* value);
// Padding and margin on several sides at once.
void lv_style_set_pad_all(lv_style_t* style, int32_t value);
// Sets left and right to the same value.
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
// Sets top and bottom to the same value.
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
// Sets the row and the column gap.
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);
// Sets the width and the height in one call.
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif
