/*
 * Turns source fonts into a C font definition. collect_glyphs takes each requested code point in
 * ascending set order, uses the first source that has it, trims the glyph and checks that it fits
 * vertically. emit_font writes the packed bitmaps, one descriptor per glyph, and cmap ranges over
 * consecutive code points. It can add single-class kerning tables, then writes the font objects. A
 * glyph's id is its position in `glyphs` plus one, since id 0 is reserved; the descriptors, the
 * cmap start ids and the kerning maps all rely on that shared numbering and on ascending order.
 */
#include "font_emit.h"

#include <cstdio>
#include <sstream>

namespace fontconv {

std::vector<SelectedGlyph> collect_glyphs(const FontRequest& request, const std::vector<BitmapFont>& sources) {
    std::vector<SelectedGlyph> out;
    const int above = request.line_height - request.base_line;
    for (uint32_t code : request.code_points) {
        const Glyph* found = nullptr;
        for (const auto& font : sources) {
            if ((found = font.find(code)) != nullptr) break;
        }
        char label[16];
        std::snprintf(label, sizeof(label), "U+%04X", code);
        if (found == nullptr) throw FontError(request.name + ": no source has " + label);
        Glyph g = found->trimmed();
        // Glyphs trimmed to an empty box have no ink and skip the fit test.
        if (g.height > 0 && (g.top > above || g.top - g.height < -request.base_line)) {
            throw FontError(request.name + ": " + label + " does not fit in the line");
        }
        out.push_back({code, std::move(g)});
    }
    return out;
}

namespace {

// A comment naming the glyph: its code point and, when printable ASCII, the
// character (never a backslash, which would continue the comment).
std::string glyph_label(uint32_t code) {
    // 24 bytes hold the longest form, "U+10FFFF 'x'" plus NUL; space is excluded along with
    // control codes.
    char label[24];
    if (code > 0x20 && code < 0x7F && code != '\\') {
        std::snprintf(label, sizeof(label), "U+%04X '%c'", code, static_cast<char>(code));
    } else {
        std::snprintf(label, sizeof(label), "U+%04X", code);
    }
    return label;
}

// Rows of the box, each starting on a byte boundary, left-most pixel in the
// most significant bit.
std::vector<uint8_t> pack_rows(const Glyph& g) {
    // Example: width 10 gives 2 bytes per row, and pixel x = 9 sets bit 0x80 >> 1 = 0x40 in the
    // row's second byte. An empty box packs to no bytes.
    const int row_bytes = (g.width + 7) / 8;
    std::vector<uint8_t> bytes(static_cast<size_t>(row_bytes) * g.height, 0);
    for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) {
            if (g.pixel(x, y))
                bytes[static_cast<size_t>(y) * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return bytes;
}

}  // namespace

std::string emit_font(const FontRequest& request, const std::vector<SelectedGlyph>& glyphs) {
    std::ostringstream out;
    out << "// " << request.name << ": line height " << request.line_height << ", base line " << request.base_line
        << ", " << glyphs.size() << " glyphs, 1 bit per pixel.\n"
        << "// Made by corvane-fontconv at build time; not kept in the repository.\n"
        << "#include <stddef.h>\n\n#include <lvgl.h>\n\n";

    // Bitmaps, and glyph descriptions (id 0 is the reserved "no glyph").
    std::ostringstream dsc;
    out << "static const uint8_t glyph_bitmap[] = {\n";
    // Byte index in glyph_bitmap where the current glyph's rows begin; a glyph with no bytes
    // shares the next glyph's offset.
    uint32_t offset = 0;
    char line[160];
    dsc << "static const lv_font_fmt_glyph_dsc_t glyph_dsc[] = {\n    {0, 0, 0, 0, 0, 0},\n";
    for (const auto& [code, g] : glyphs) {
        const std::vector<uint8_t> bytes = pack_rows(g);
        // Checked before the glyph is written; any throw discards the whole output.
        if (g.advance > 0xFFFF || g.width > 255 || g.height > 255 || g.left < -128 || g.left > 127 ||
            g.top - g.height < -128 || g.top - g.height > 127) {
            throw FontError(request.name + ": " + glyph_label(code) + " is too large for the font format");
        }
        out << "    // " << glyph_label(code) << "\n";
        if (!bytes.empty()) {
            out << "   ";
            for (uint8_t byte : bytes) {
                std::snprintf(line, sizeof(line), " 0x%02X,", byte);
                out << line;
            }
            out << "\n";
        }
        // Fields: bitmap offset, advance, width, height, left edge, and the bottom edge relative
        // to the base line (top - height; top 12 and height 16 give -4).
        std::snprintf(line, sizeof(line), "    {%u, %d, %d, %d, %d, %d},  // %s\n", offset, g.advance, g.width,
                      g.height, g.left, g.top - g.height, glyph_label(code).c_str());
        dsc << line;
        offset += static_cast<uint32_t>(bytes.size());
    }
    if (offset == 0) out << "    0x00,\n";  // C has no empty arrays
    out << "};\n\n" << dsc.str() << "};\n\n";

    // Ranges of consecutive code points.
    out << "static const lv_font_fmt_cmap_t cmaps[] = {\n";
    size_t cmap_count = 0;
    // Example: code points 0x41, 0x42, 0x43, 0x61 give {0x0041, 3, 1} and {0x0061, 1, 4}. The last
    // field is the id of the range's first glyph, one past its index.
    for (size_t i = 0; i < glyphs.size();) {
        size_t j = i + 1;
        while (j < glyphs.size() && glyphs[j].code_point == glyphs[j - 1].code_point + 1) j++;
        std::snprintf(line, sizeof(line), "    {0x%04X, %zu, %zu},\n", glyphs[i].code_point, j - i, i + 1);
        out << line;
        cmap_count++;
        i = j;
    }
    out << "};\n\n";

    // The maps have one entry per glyph plus id 0. Id 0 gets class 0 and every glyph class 1, so
    // the 1 × 1 pair table holds a single zero.
    if (request.kerning_classes) {
        // One class on each side and a zero value: the source faces are of
        // fixed width and carry no kerning pairs to convert.
        out << "static const uint8_t kern_left_class_mapping[" << glyphs.size() + 1 << "] = {0";
        for (size_t i = 0; i < glyphs.size(); i++) out << ", 1";
        out << "};\n";
        out << "static const uint8_t kern_right_class_mapping[" << glyphs.size() + 1 << "] = {0";
        for (size_t i = 0; i < glyphs.size(); i++) out << ", 1";
        out << "};\n";
        out << "static const int8_t kern_class_pair_values[1] = {0};\n"
            << "static const lv_font_fmt_kern_classes_t kern_classes = {\n"
            << "    .class_pair_values = kern_class_pair_values,\n"
            << "    .left_class_mapping = kern_left_class_mapping,\n"
            << "    .right_class_mapping = kern_right_class_mapping,\n"
            << "    .left_class_cnt = 1,\n"
            << "    .right_class_cnt = 1,\n"
            << "};\n\n";
    }

    // glyph_count includes the reserved id 0.
    out << "static const lv_font_fmt_1bpp_t font_dsc = {\n"
        << "    .glyph_bitmap = glyph_bitmap,\n"
        << "    .glyph_dsc = glyph_dsc,\n"
        << "    .cmaps = cmaps,\n"
        << "    .cmap_num = " << cmap_count << ",\n"
        << "    .glyph_count = " << glyphs.size() + 1 << ",\n"
        << "    .kern_classes = " << (request.kerning_classes ? "&kern_classes" : "NULL") << ",\n"
        << "};\n\n"
        << "LV_FONT_DECLARE(" << request.name << ")\n"
        << "const lv_font_t " << request.name << " = {\n"
        << "    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_1bpp,\n"
        << "    .line_height = " << request.line_height << ",\n"
        << "    .base_line = " << request.base_line << ",\n"
        << "    .dsc = &font_dsc,\n"
        << "    .fallback = NULL,\n"
        << "    .user_data = NULL,\n"
        << "};\n";
    return out.str();
}

}  // namespace fontconv
