// From source fonts to the firmware's font: glyph selection and the C
// source in the toolkit's font format.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "bitmap_font.h"

namespace fontconv {

struct FontRequest {
    std::string name;  // the C name of the font object
    int line_height = 0;
    int base_line = 0;  // rows of the line below the base line
    std::set<uint32_t> code_points;
    // Emit kerning class tables (a single class on each side, so no pair
    // moves: fixed-width sources carry no kerning data).
    bool kerning_classes = false;
};

struct SelectedGlyph {
    uint32_t code_point;
    Glyph glyph;  // trimmed to its ink
};

// One glyph per requested code point, in code point order, from the first
// source that has it. Throws FontError naming the first code point no
// source has, and any glyph whose ink leaves the line.
std::vector<SelectedGlyph> collect_glyphs(const FontRequest& request, const std::vector<BitmapFont>& sources);

// The C source defining `const lv_font_t <name>`.
std::string emit_font(const FontRequest& request, const std::vector<SelectedGlyph>& glyphs);

}  // namespace fontconv
