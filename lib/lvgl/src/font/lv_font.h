// Bitmap fonts of the toolkit.
//
// A font is a constant `lv_font_t` record. Its glyphs are looked up through
// the record's `get_glyph_dsc` function; fonts built into the image use the
// toolkit's own lookup `lv_font_get_glyph_dsc_fmt_1bpp` over a constant
// `lv_font_fmt_1bpp_t` description, laid out as follows.
//
// Geometry (all values in pixels):
//
//   line top  ->  +--------------------------+
//                 |                          |
//                 |      +-----+  ^          |  line_height
//                 |      | box |  | box_h    |
//   base line ->  |------|-----|--+----------|  ^
//                 |      +-----+  v ofs_y<0  |  | base_line
//   line bottom-> +--------------------------+  v
//                 ^pen   ^ofs_x
//
//   - `line_height`: distance from the top of one text line to the next.
//   - `base_line`: distance from the bottom of the line up to the base line.
//   - A glyph's box is `box_w` x `box_h` pixels. Its left column is `ofs_x`
//     pixels right of the pen position; its bottom row is `ofs_y` pixels above
//     the base line (negative: below, e.g. for descenders). So the top row of
//     the box is at
//         line_top + (line_height - base_line) - (ofs_y + box_h).
//   - After the glyph the pen advances by `adv_w` pixels, plus the kerning
//     value of the pair (current glyph, next glyph) when the font has kerning.
//
// Bitmaps: 1 bit per pixel, 1 = ink. Each row of a box starts on a byte
// boundary and takes (box_w + 7) / 8 bytes; within a byte the most
// significant bit is the left-most pixel. Rows run from top to bottom.
// `bitmap_index` is the byte offset of a glyph's first row in `glyph_bitmap`.
//
// Character map: a sorted list of ranges of code points. Range r maps the
// code points range_start .. range_start + range_length - 1 onto the glyph
// ids glyph_id_start .. glyph_id_start + range_length - 1 (ids index
// `glyph_dsc`). A code point outside every range has no glyph. Glyph id 0 is
// reserved (a font's first real glyph has id 1) so that 0 means "none".
//
// Kerning (optional, `kern_classes` may be null): each glyph id has a left
// class (`left_class_mapping[id]`) and a right class
// (`right_class_mapping[id]`), 0 meaning "no class". For a pair of glyphs
// with left class L >= 1 and right class R >= 1 the signed pixel value
// `class_pair_values[(L - 1) * right_class_cnt + (R - 1)]` is added to the
// advance of the first glyph.
//
// A font file declares its record with `LV_FONT_DECLARE(name)` and then
// defines it, for example:
//
//   LV_FONT_DECLARE(lv_font_tiny_6)
//   const lv_font_t lv_font_tiny_6 = {
//       .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_1bpp,
//       .line_height = 5,
//       .base_line = 1,
//       .dsc = &tiny_6_dsc,
//       .fallback = nullptr,
//       .user_data = nullptr,
//   };
//
// Users of a font write `LV_FONT_DECLARE(name)` and take `&name`.

#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lv_font_t lv_font_t;

// One glyph of a built-in font.
typedef struct {
    uint32_t bitmap_index;  // byte offset of the first row in glyph_bitmap
    uint16_t adv_w;         // advance width
    uint8_t box_w;          // width of the bitmap box
    uint8_t box_h;          // height of the bitmap box
    int8_t ofs_x;           // left column relative to the pen
    int8_t ofs_y;           // bottom row relative to the base line (up is positive)
} lv_font_fmt_glyph_dsc_t;

// One range of consecutive code points.
typedef struct {
    uint32_t range_start;
    uint32_t range_length;
    uint32_t glyph_id_start;
} lv_font_fmt_cmap_t;

// Kerning by glyph classes.
typedef struct {
    const int8_t* class_pair_values;     // left_class_cnt x right_class_cnt values
    const uint8_t* left_class_mapping;   // glyph id -> left class (0: none)
    const uint8_t* right_class_mapping;  // glyph id -> right class (0: none)
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_kern_classes_t;

// Description of a built-in 1-bit-per-pixel font.
typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_glyph_dsc_t* glyph_dsc;  // indexed by glyph id
    const lv_font_fmt_cmap_t* cmaps;           // sorted by range_start
    uint16_t cmap_num;
    uint32_t glyph_count;                            // entries in glyph_dsc, id 0 included
    const lv_font_fmt_kern_classes_t* kern_classes;  // may be null
} lv_font_fmt_1bpp_t;

// What a lookup hands to the renderer.
typedef struct {
    const uint8_t* bitmap;  // first row of the box (null for an empty box)
    uint16_t adv_w;         // advance width, kerning with the next letter included
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint32_t gid;  // glyph id
} lv_font_glyph_dsc_t;

typedef bool (*lv_font_get_glyph_dsc_cb_t)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                                           uint32_t letter_next);

struct lv_font_t {
    lv_font_get_glyph_dsc_cb_t get_glyph_dsc;  // lookup; false when the font lacks the letter
    int32_t line_height;
    int32_t base_line;
    const void* dsc;            // the font's description (lv_font_fmt_1bpp_t for built-in fonts)
    const lv_font_t* fallback;  // font asked for letters this one lacks (may be null)
    const void* user_data;
};

#ifdef __cplusplus
#define LV_FONT_DECLARE(font_name) extern "C" const lv_font_t font_name;
#else
#define LV_FONT_DECLARE(font_name) extern const lv_font_t font_name;
#endif

// The lookup of built-in fonts: `font->dsc` is an lv_font_fmt_1bpp_t.
bool lv_font_get_glyph_dsc_fmt_1bpp(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter,
                                    uint32_t letter_next);

// Looks the letter up in the font and then in its fallbacks.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next);

// Advance of a letter followed by `letter_next` (0 when the font lacks it).
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);

int32_t lv_font_get_line_height(const lv_font_t* font);

#ifdef __cplusplus
}
#endif
