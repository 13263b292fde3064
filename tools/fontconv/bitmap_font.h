// Bitmap fonts as the font converter reads them: glyphs of one pixel per
// bit, placed against a base line, from X11 PCF files (plain or gzipped)
// and from our own glyph files.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fontconv {

// A malformed or unreadable font file.
class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One glyph. The box is `width` × `height` pixels; its left edge lies
// `left` pixels right of the pen position and its top row `top` pixels
// above the base line (the row just above the base line has top 1, so a
// glyph that sits on the base line has top == height). `advance` moves the
// pen. Rows are top to bottom, one byte per pixel (0 or 1).
struct Glyph {
    int advance = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    bool pixel(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] != 0; }
    // The same glyph without blank rows and columns around the ink (a blank
    // glyph gets an empty box).
    Glyph trimmed() const;
};

struct BitmapFont {
    std::string name;                  // the file it came from
    int ascent = 0;                    // rows above the base line
    int descent = 0;                   // rows below it
    std::map<uint32_t, Glyph> glyphs;  // by Unicode code point

    const Glyph* find(uint32_t code_point) const {
        auto it = glyphs.find(code_point);
        return it == glyphs.end() ? nullptr : &it->second;
    }
};

// The whole file; .gz files are inflated.
std::vector<uint8_t> read_font_file(const std::string& path);

// A PCF font whose encoding is Unicode (CHARSET_REGISTRY "ISO10646").
BitmapFont parse_pcf(const std::vector<uint8_t>& data, const std::string& name);

// Our glyph file (see glyphs/README in this folder for the format).
BitmapFont parse_glyph_file(const std::string& text, const std::string& name);

// Reads either kind, chosen by the file name (.pcf, .pcf.gz: PCF; anything
// else: glyph file).
BitmapFont load_font(const std::string& path);

}  // namespace fontconv
