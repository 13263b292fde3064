// corvane-fontconv: builds the firmware's bitmap fonts from X11 PCF fonts
// and our glyph files, as C sources in the toolkit's font format.
//
//   corvane-fontconv --name NAME --line-height H --base-line B
//       --range FIRST[-LAST] ... --source FONT ... [--kerning none]
//       --output FILE.c
//   corvane-fontconv --show FONT [CODE_POINT ...]
//   corvane-fontconv -h | --help
//
// Sources are searched in the order given: the first that has a code point
// provides its glyph. Every requested code point must be found and every
// glyph must fit inside the line, or nothing is written.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "bitmap_font.h"
#include "font_emit.h"

using namespace fontconv;

namespace {

constexpr char kUsage[] =
    "usage: corvane-fontconv --name NAME --line-height H --base-line B --range FIRST[-LAST] ...\n"
    "                        --source FONT ... [--kerning none] --output FILE.c\n"
    "       corvane-fontconv --show FONT [CODE_POINT ...]\n"
    "       corvane-fontconv -h | --help\n";

int usage() {
    std::cerr << kUsage;
    return 2;
}

uint32_t parse_code(const std::string& text) {
    size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used != text.size() || value > 0x10FFFF) throw FontError("bad code point " + text);
    return static_cast<uint32_t>(value);
}

// Prints a glyph as rows of '#' and '.', with its placement.
void show_glyph(uint32_t code, const Glyph& g) {
    std::printf("U+%04X advance %d left %d top %d box %dx%d\n", code, g.advance, g.left, g.top, g.width, g.height);
    for (int y = 0; y < g.height; y++) {
        for (int x = 0; x < g.width; x++) std::putchar(g.pixel(x, y) ? '#' : '.');
        std::putchar('\n');
    }
}

int show(int argc, char** argv) {
    const BitmapFont font = load_font(argv[2]);
    std::printf("%s: ascent %d descent %d, %zu glyphs\n", font.name.c_str(), font.ascent, font.descent,
                font.glyphs.size());
    for (int i = 3; i < argc; i++) {
        const uint32_t code = parse_code(argv[i]);
        const Glyph* g = font.find(code);
        if (g == nullptr) {
            std::printf("U+%04X missing\n", code);
        } else {
            show_glyph(code, *g);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        for (int i = 1; i < argc; i++) {
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                std::cout << kUsage;
                return 0;
            }
        }
        if (argc >= 3 && std::strcmp(argv[1], "--show") == 0) return show(argc, argv);
        FontRequest request;
        std::vector<std::string> sources;
        std::string output;
        for (int i = 1; i < argc; i++) {
            const std::string option = argv[i];
            if (i + 1 >= argc) return usage();
            const std::string value = argv[++i];
            if (option == "--name") {
                request.name = value;
            } else if (option == "--line-height") {
                request.line_height = std::stoi(value);
            } else if (option == "--base-line") {
                request.base_line = std::stoi(value);
            } else if (option == "--range") {
                const size_t dash = value.find('-');
                const uint32_t first = parse_code(value.substr(0, dash));
                const uint32_t last = dash == std::string::npos ? first : parse_code(value.substr(dash + 1));
                if (last < first) throw FontError("empty range " + value);
                for (uint32_t c = first; c <= last; c++) request.code_points.insert(c);
            } else if (option == "--source") {
                sources.push_back(value);
            } else if (option == "--kerning") {
                if (value != "none") throw FontError("unknown kerning " + value);
                request.kerning_classes = true;
            } else if (option == "--output") {
                output = value;
            } else {
                return usage();
            }
        }
        if (request.name.empty() || output.empty() || sources.empty() || request.code_points.empty()) return usage();
        std::vector<BitmapFont> fonts;
        for (const auto& path : sources) fonts.push_back(load_font(path));
        const std::string text = emit_font(request, collect_glyphs(request, fonts));
        const std::string temporary = output + ".part";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file) throw FontError(temporary + ": cannot write");
        }
        if (std::rename(temporary.c_str(), output.c_str()) != 0) throw FontError(output + ": cannot write");
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "corvane-fontconv: " << error.what() << "\n";
        return 1;
    }
}
