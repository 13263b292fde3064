// Our glyph files: fonts and symbols drawn by hand where Debian's fonts have
// no fitting size or lack a symbol.
#include <sstream>

#include "bitmap_font.h"

namespace fontconv {
namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Parses line by line. Ascent and descent must both appear before the first glyph, and a later
// value applies to the glyphs after it. Each "glyph U+XXXX [advance N]" line is followed by
// exactly ascent + descent rows. Every error throws FontError with the file name and line number.
BitmapFont parse_glyph_file(const std::string& text, const std::string& name) {
    BitmapFont font;
    font.name = name;
    std::istringstream in(text);
    std::string line;
    int line_number = 0;
    // Always throws, so no code after a call to it runs.
    auto fail = [&](const std::string& what) -> void {
        throw FontError(name + ":" + std::to_string(line_number) + ": " + what);
    };
    // Skips blank and "//" lines, including between a glyph's rows, and drops a trailing CR.
    // line_number counts skipped lines too, so messages point at the real line.
    auto next_line = [&]() -> bool {
        while (std::getline(in, line)) {
            line_number++;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.rfind("//", 0) == 0) continue;
            return true;
        }
        return false;
    };

    bool have_ascent = false, have_descent = false;
    while (next_line()) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword == "ascent" || keyword == "descent") {
            int value = -1;
            // Accepted range is 0 to 64.
            if (!(words >> value) || value < 0 || value > 64) fail("bad " + keyword);
            (keyword == "ascent" ? font.ascent : font.descent) = value;
            (keyword == "ascent" ? have_ascent : have_descent) = true;
            continue;
        }
        if (keyword != "glyph") fail("expected ascent, descent or glyph");
        if (!have_ascent || !have_descent) fail("ascent and descent come before the first glyph");
        std::string code;
        words >> code;
        if (code.size() < 3 || code.compare(0, 2, "U+") != 0) fail("expected a code point as U+XXXX");
        size_t used = 0;
        uint32_t code_point = 0;
        try {
            // stoul throws when there are no digits or the value overflows; both become "bad code
            // point".
            code_point = static_cast<uint32_t>(std::stoul(code.substr(2), &used, 16));
        } catch (const std::exception&) {
            fail("bad code point");
        }
        // `used` catches trailing junk: "U+41x" parses 2 digits where 3 follow the prefix.
        if (used != code.size() - 2 || code_point > 0x10FFFF) fail("bad code point");
        if (font.glyphs.count(code_point)) fail("glyph " + code + " given twice");
        int advance = -1;
        std::string option;
        if (words >> option) {
            if (option != "advance" || !(words >> advance) || advance < 0 || advance > 255) fail("bad advance");
        }

        Glyph g;
        // The box spans the whole line: ascent 7 and descent 2 give 9 rows with top 7.
        g.top = font.ascent;
        g.height = font.ascent + font.descent;
        for (int y = 0; y < g.height; y++) {
            if (!next_line()) fail("glyph " + code + " has too few rows");
            // The first row sets the width. Rows can never be empty, because next_line skips blank
            // lines.
            if (y == 0) g.width = static_cast<int>(line.size());
            if (static_cast<int>(line.size()) != g.width) fail("rows of glyph " + code + " differ in length");
            for (char c : line) {
                if (c != '#' && c != '.') fail("rows hold only '#' and '.'");
                g.pixels.push_back(c == '#');
            }
        }
        // Default advance is the width plus one column: a 5-pixel row gives 6.
        g.advance = advance >= 0 ? advance : g.width + 1;
        font.glyphs[code_point] = g;
    }
    return font;
}

// The reader is chosen by suffix alone, after read_font_file has inflated any .gz file.
BitmapFont load_font(const std::string& path) {
    const std::vector<uint8_t> data = read_font_file(path);
    if (ends_with(path, ".pcf") || ends_with(path, ".pcf.gz")) return parse_pcf(data, path);
    return parse_glyph_file(std::string(data.begin(), data.end()), path);
}

}  // namespace fontconv
