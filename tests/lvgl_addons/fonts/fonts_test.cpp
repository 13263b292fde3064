// The six fonts: metrics and coverage exactly as listed, every glyph inside
// its line, and glyph pictures identical to the source faces they came from.
#include <gtest/gtest.h>

#include <lv_fonts.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "bitmap_font.h"

namespace {

std::set<uint32_t> range(uint32_t first, uint32_t last) {
    std::set<uint32_t> out;
    for (uint32_t c = first; c <= last; c++) out.insert(c);
    return out;
}

std::set<uint32_t> join(std::initializer_list<std::set<uint32_t>> parts) {
    std::set<uint32_t> out;
    for (const auto& part : parts) out.insert(part.begin(), part.end());
    return out;
}

const std::set<uint32_t> kAscii = range(0x20, 0x7E);
const std::set<uint32_t> kCyrillic = range(0x410, 0x44F);
const std::set<uint32_t> kInfinity = {0x221E};
const std::set<uint32_t> kTriangles = {0x25B6, 0x25B9, 0x25C3};

struct FontCase {
    const char* name;
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    std::set<uint32_t> characters;
    bool kerning;
};

const std::vector<FontCase>& font_cases() {
    static const std::vector<FontCase> cases = {
        {"lv_font_tiny_6", &lv_font_tiny_6, 5, 1, range(0x20, 0x7F), false},
        {"lv_font_tiny5_8", &lv_font_tiny5_8, 9, 3, join({kAscii, kCyrillic, kInfinity, kTriangles}), false},
        {"lv_font_cubic_12", &lv_font_cubic_12, 14, 4, join({kAscii, kCyrillic, kInfinity}), true},
        {"lv_font_ark_regular_10", &lv_font_ark_regular_10, 12, 2, join({kAscii, kCyrillic, kTriangles}), false},
        {"lv_font_ark_regular_20", &lv_font_ark_regular_20, 24, 4, join({kAscii, kCyrillic, kTriangles}), false},
        {"lv_font_ark_numerals_regular_10", &lv_font_ark_numerals_regular_10, 7, 0, join({range('0', ':'), {'h', 'm'}}),
         false},
    };
    return cases;
}

const lv_font_fmt_1bpp_t& description(const lv_font_t* font) {
    return *static_cast<const lv_font_fmt_1bpp_t*>(font->dsc);
}

// The glyph id of a code point by the font's character map (0: none).
uint32_t glyph_id(const lv_font_t* font, uint32_t code) {
    const auto& dsc = description(font);
    for (uint16_t i = 0; i < dsc.cmap_num; i++) {
        const lv_font_fmt_cmap_t& cmap = dsc.cmaps[i];
        if (code >= cmap.range_start && code - cmap.range_start < cmap.range_length) {
            return cmap.glyph_id_start + (code - cmap.range_start);
        }
    }
    return 0;
}

// The glyph drawn with its pen at column `pen` of a line-sized picture of
// `width` columns ('#' ink, '.' blank), one string per row.
std::vector<std::string> draw(const lv_font_t* font, uint32_t code, int width, int pen) {
    std::vector<std::string> rows(font->line_height, std::string(width, '.'));
    const auto& dsc = description(font);
    const lv_font_fmt_glyph_dsc_t& g = dsc.glyph_dsc[glyph_id(font, code)];
    const int top = font->line_height - font->base_line - (g.ofs_y + g.box_h);
    const int row_bytes = (g.box_w + 7) / 8;
    for (int y = 0; y < g.box_h; y++) {
        for (int x = 0; x < g.box_w; x++) {
            const uint8_t byte = dsc.glyph_bitmap[g.bitmap_index + y * row_bytes + x / 8];
            if (byte & (0x80 >> (x % 8))) rows.at(top + y).at(pen + g.ofs_x + x) = '#';
        }
    }
    return rows;
}

// The same glyph of a source face, placed by its own metrics.
std::vector<std::string> draw(const lv_font_t* font, const fontconv::Glyph& g, int width, int pen) {
    std::vector<std::string> rows(font->line_height, std::string(width, '.'));
    const int top = font->line_height - font->base_line - g.top;
    for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) {
            if (g.pixel(x, y)) rows.at(top + y).at(pen + g.left + x) = '#';
        }
    }
    return rows;
}

class FontTable : public ::testing::TestWithParam<size_t> {};

TEST_P(FontTable, MetricsAndCoverage) {
    const FontCase& c = font_cases()[GetParam()];
    const lv_font_t* font = c.font;
    EXPECT_EQ(font->line_height, c.line_height);
    EXPECT_EQ(font->base_line, c.base_line);
    EXPECT_EQ(font->fallback, nullptr);
    EXPECT_EQ(font->get_glyph_dsc, &lv_font_get_glyph_dsc_fmt_1bpp);
    const auto& dsc = description(font);
    // Exactly the listed characters, each with its own glyph.
    EXPECT_EQ(dsc.glyph_count, c.characters.size() + 1);
    std::set<uint32_t> ids;
    for (uint32_t code : c.characters) {
        const uint32_t id = glyph_id(font, code);
        ASSERT_NE(id, 0u) << std::hex << "U+" << code;
        ASSERT_LT(id, dsc.glyph_count);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), c.characters.size());
    uint32_t covered = 0;
    for (uint16_t i = 0; i < dsc.cmap_num; i++) covered += dsc.cmaps[i].range_length;
    EXPECT_EQ(covered, c.characters.size());
    EXPECT_EQ(glyph_id(font, 0x451), 0u);  // ё lies outside the basic alphabet

    // The toolkit's own lookup finds the same glyphs, and nothing else.
    for (uint32_t code : c.characters) {
        lv_font_glyph_dsc_t found{};
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &found, code, 0)) << std::hex << "U+" << code;
        EXPECT_EQ(found.gid, glyph_id(font, code));
        EXPECT_EQ(found.adv_w, dsc.glyph_dsc[found.gid].adv_w);
    }
    lv_font_glyph_dsc_t missing{};
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &missing, 0x451, 0));
    EXPECT_FALSE(lv_font_get_glyph_dsc(font, &missing, 0x2603, 0));

    // Every glyph inside its line; every printable one has ink and advances.
    for (uint32_t code : c.characters) {
        const lv_font_fmt_glyph_dsc_t& g = dsc.glyph_dsc[glyph_id(font, code)];
        const int top = c.line_height - c.base_line - (g.ofs_y + g.box_h);
        EXPECT_GE(top, 0) << std::hex << "U+" << code;
        EXPECT_LE(top + g.box_h, c.line_height) << std::hex << "U+" << code;
        EXPECT_GT(g.adv_w, 0) << std::hex << "U+" << code;
        if (code != ' ') {
            EXPECT_GT(g.box_w * g.box_h, 0) << std::hex << "U+" << code;
        }
    }

    // Kerning classes only where the table asks for them; the fixed-width
    // source carries no pairs, so every pair keeps its advance.
    if (c.kerning) {
        ASSERT_NE(dsc.kern_classes, nullptr);
        const lv_font_fmt_kern_classes_t& kern = *dsc.kern_classes;
        for (int i = 0; i < kern.left_class_cnt * kern.right_class_cnt; i++) EXPECT_EQ(kern.class_pair_values[i], 0);
        for (uint32_t id = 1; id < dsc.glyph_count; id++) {
            EXPECT_GE(kern.left_class_mapping[id], 1);
            EXPECT_LE(kern.left_class_mapping[id], kern.left_class_cnt);
            EXPECT_GE(kern.right_class_mapping[id], 1);
            EXPECT_LE(kern.right_class_mapping[id], kern.right_class_cnt);
        }
    } else {
        EXPECT_EQ(dsc.kern_classes, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontTable, ::testing::Range<size_t>(0, 6),
                         [](const auto& info) { return std::string(font_cases()[info.param].name); });

// Glyph pictures against the faces they were converted from: bits and
// placement on the line.
TEST(FontGlyphs, MatchTheirSourceFaces) {
    struct Case {
        const lv_font_t* font;
        std::string source;
        uint32_t code;
    };
    const std::string x11 = CORVANE_X11_FONT_DIR;
    const std::string own = CORVANE_GLYPH_DIR;
    const Case cases[] = {
        {&lv_font_tiny_6, own + "/tiny_6.glyphs", 'A'},
        {&lv_font_tiny_6, own + "/tiny_6.glyphs", 'g'},   // descender
        {&lv_font_tiny5_8, x11 + "/5x7.pcf.gz", 0x0416},  // Ж
        {&lv_font_tiny5_8, x11 + "/5x7.pcf.gz", 0x25B9},  // ▹
        {&lv_font_cubic_12, x11 + "/ter-u12n_unicode.pcf.gz", 'g'},
        {&lv_font_cubic_12, x11 + "/ter-u12n_unicode.pcf.gz", 0x221E},  // ∞
        {&lv_font_ark_regular_10, x11 + "/6x12.pcf.gz", 0x044F},        // я
        {&lv_font_ark_regular_20, x11 + "/10x20.pcf.gz", '%'},
        {&lv_font_ark_regular_20, x11 + "/10x20.pcf.gz", 0x25B6},  // ▶
        {&lv_font_ark_numerals_regular_10, x11 + "/6x10.pcf.gz", '8'},
        {&lv_font_ark_numerals_regular_10, own + "/numerals_10.glyphs", ':'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " U+" + std::to_string(c.code));
        const fontconv::BitmapFont source = fontconv::load_font(c.source);
        const fontconv::Glyph* glyph = source.find(c.code);
        ASSERT_NE(glyph, nullptr);
        const auto& dsc = description(c.font).glyph_dsc[glyph_id(c.font, c.code)];
        EXPECT_EQ(dsc.adv_w, glyph->advance);
        const std::vector<std::string> ours = draw(c.font, c.code, 16, 2);
        EXPECT_EQ(ours, draw(c.font, *glyph, 16, 2));
        size_t ink = 0;
        for (const auto& row : ours) ink += std::count(row.begin(), row.end(), '#');
        EXPECT_GT(ink, 0u);
    }
}

// One glyph drawn out in full, so that a change of placement rules shows.
TEST(FontGlyphs, TinyCapitalSitsOnTheBaseLine) {
    const std::vector<std::string> expected = {
        ".#..", "#.#.", "###.", "#.#.", "....",
    };
    EXPECT_EQ(draw(&lv_font_tiny_6, 'A', 4, 0), expected);
}

}  // namespace
