// The font converter on bad input: every malformed source or impossible
// request is a clear error, never a crash or a read past the data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "bitmap_font.h"
#include "font_emit.h"

using namespace fontconv;

namespace {

// Runs the action and returns the message of the FontError it throws, or the text "no error" if it
// returns normally; any other exception passes through and fails the test.
std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const FontError& error) {
        return error.what();
    }
    return "no error";
}

const std::string kX11 = CORVANE_X11_FONT_DIR;

TEST(FontConverter, TruncatedPcfFilesAreErrors) {
    const std::vector<uint8_t> whole = read_font_file(kX11 + "/5x7.pcf.gz");
    ASSERT_NO_THROW(parse_pcf(whole, "5x7"));
    // Cuts inside the header, the table of contents and every later table.
    for (size_t size = 0; size < whole.size(); size += size < 256 ? 7 : 997) {
        // Prefix lengths run 0, 7, …, 252, 259, then 1256, 2253 and so on in steps of 997, always
        // stopping short of the whole file, so each cut parse must report an error instead of
        // reading past the data.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size));
        EXPECT_NE(error_of([&] { parse_pcf(cut, "cut"); }), "no error") << size;
    }
}

TEST(FontConverter, BadSourcesAreErrors) {
    struct Case {
        const char* what;
        std::function<void()> action;
        const char* message;
    };
    // A text bitmap-font header, which lacks the binary PCF magic and must be rejected before any
    // table is read.
    const std::vector<uint8_t> not_pcf = {'B', 'D', 'F', ' ', '2', '.', '1', '\n'};
    // The PCF table of contents starts after 8 header bytes, and each 16-byte entry ends in a
    // four-byte offset, so bytes 20 to 23 are the first table's offset.
    std::vector<uint8_t> wild_offset = read_font_file(kX11 + "/5x7.pcf.gz");
    wild_offset[8 + 12] = 0xFF;  // offset of the first table, highest byte
    // With both end bytes raised, the offset is at least 0x7F000000 in either byte order, far
    // beyond this file.
    wild_offset[8 + 15] = 0x7F;
    const Case cases[] = {
        {"not a PCF file", [&] { parse_pcf(not_pcf, "x"); }, "not a PCF file"},
        {"table offset beyond the file", [&] { parse_pcf(wild_offset, "x"); }, "outside the file"},
        {"legacy encoding", [&] { load_font(kX11 + "/12x24.pcf.gz"); }, "not a Unicode"},
        {"missing file", [&] { load_font("/nonexistent/font.pcf.gz"); }, "cannot open"},
        {"ragged rows", [] { parse_glyph_file("ascent 1\ndescent 1\nglyph U+0041\n##\n#\n", "g"); }, "differ"},
        {"too few rows", [] { parse_glyph_file("ascent 2\ndescent 1\nglyph U+0041\n##\n", "g"); }, "too few rows"},
        {"stray character", [] { parse_glyph_file("ascent 1\ndescent 0\nglyph U+0041\n#x\n", "g"); }, "only"},
        {"glyph twice", [] { parse_glyph_file("ascent 1\ndescent 0\nglyph U+41\n#\nglyph U+41\n#\n", "g"); }, "twice"},
        {"bad code point", [] { parse_glyph_file("ascent 1\ndescent 0\nglyph 65\n#\n", "g"); }, "code point"},
        {"metrics missing", [] { parse_glyph_file("glyph U+0041\n#\n", "g"); }, "before the first glyph"},
    };
    for (const auto& c : cases) {
        // Each case passes if its message contains the expected fragment; the streamed text is
        // built only when the check fails, so only then does the action run a second time to show
        // what it actually reported.
        EXPECT_NE(error_of(c.action).find(c.message), std::string::npos) << c.what << ": " << error_of(c.action);
    }
}

TEST(FontConverter, RequestsThatCannotBeMetAreErrors) {
    // Four rows per glyph, three above the base line and one below; 'g' has ink in that bottom
    // row, 'A' does not.
    const BitmapFont tall = parse_glyph_file(
        "ascent 3\ndescent 1\n"
        "glyph U+0041\n.#.\n#.#\n###\n...\n"
        "glyph U+0067\n...\n.##\n.##\n##.\n",
        "g");
    FontRequest request{"f", 4, 1, {'A', 'g'}, false};
    EXPECT_NO_THROW(collect_glyphs(request, {tall}));

    request.code_points.insert('B');
    EXPECT_NE(error_of([&] { collect_glyphs(request, {tall}); }).find("no source has U+0042"), std::string::npos);

    FontRequest too_low{"f", 4, 0, {'g'}, false};  // the descender leaves the line
    EXPECT_NE(error_of([&] { collect_glyphs(too_low, {tall}); }).find("does not fit"), std::string::npos);
    FontRequest too_high{"f", 3, 1, {'A'}, false};
    EXPECT_NE(error_of([&] { collect_glyphs(too_high, {tall}); }).find("does not fit"), std::string::npos);
}

TEST(FontConverter, FirstSourceHavingAGlyphProvidesIt) {
    const BitmapFont first = parse_glyph_file("ascent 2\ndescent 0\nglyph U+0041 advance 5\n##\n##\n", "first");
    const BitmapFont second =
        parse_glyph_file("ascent 2\ndescent 0\nglyph U+0041\n#.\n.#\nglyph U+0042\n.#\n#.\n", "second");
    // 'A' appears in both sources and must come from the first, which is solid with advance 5; 'B'
    // exists only in the second.
    const auto glyphs = collect_glyphs(FontRequest{"f", 2, 0, {'A', 'B'}, false}, {first, second});
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].glyph.advance, 5);
    EXPECT_EQ(glyphs[0].glyph.pixels, (std::vector<uint8_t>{1, 1, 1, 1}));
    EXPECT_EQ(glyphs[1].glyph.pixels, (std::vector<uint8_t>{0, 1, 1, 0}));
    // Trimmed to the ink, placed where the ink was.
    const BitmapFont padded = parse_glyph_file("ascent 3\ndescent 1\nglyph U+0041\n....\n.##.\n....\n....\n", "p");
    const auto trimmed = collect_glyphs(FontRequest{"f", 4, 1, {'A'}, false}, {padded});
    EXPECT_EQ(trimmed[0].glyph.left, 1);
    EXPECT_EQ(trimmed[0].glyph.top, 2);
    EXPECT_EQ(trimmed[0].glyph.width, 2);
    EXPECT_EQ(trimmed[0].glyph.height, 1);
    EXPECT_EQ(trimmed[0].glyph.advance, 5);
}

// The program as the build runs it: a C source on success; on failure a
// message naming the problem, exit status 1, and no output file.
TEST(FontConverter, CommandLine) {
    // TempDir ends in a path separator, so the name is simply appended.
    const std::string out = ::testing::TempDir() + "fontconv_cli.c";
    struct Case {
        std::string args;
        int status;
        const char* expected;  // in the output file or in the error message
    };
    // The leading space lets this be appended directly to the other arguments.
    const std::string source = " --source " + kX11 + "/5x7.pcf.gz";
    const Case cases[] = {
        {"--name lv_font_probe --line-height 9 --base-line 3 --range 0x41-0x42" + source, 0,
         "const lv_font_t lv_font_probe = {"},
        {"--name lv_font_probe --line-height 9 --base-line 3 --range 0x2603" + source, 1, "no source has U+2603"},
        {"--name lv_font_probe --line-height 5 --base-line 0 --range 0x41" + source, 1, "does not fit"},
        {"--name lv_font_probe --line-height 9 --base-line 3 --range 0x42-0x41" + source, 1, "empty range"},
        {"--name lv_font_probe --line-height 9 --base-line 3 --range 0x41 --source /nonexistent.pcf.gz", 1,
         "cannot open"},
        {"--name lv_font_probe --range 0x41", 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Removing any output left by an earlier case keeps a failing case from appearing to have
        // written a file.
        std::remove(out.c_str());
        const std::string errors = out + ".err";
        // The command goes through the shell unquoted, and stderr is captured in a sibling .err
        // file for the failure cases.
        const std::string command = std::string(CORVANE_FONTCONV) + " " + c.args + " --output " + out + " 2>" + errors;
        const int status = std::system(command.c_str());
        // A converter killed by a signal does not count as exited, so a crash fails here instead
        // of yielding a meaningless status.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::ifstream produced(out);
        // A file must exist after success and must not exist after any failure, including the
        // usage error with status 2.
        EXPECT_EQ(produced.good(), c.status == 0);
        // The expected text is searched for in the generated C source on success and in the
        // captured error output otherwise.
        std::ifstream message(c.status == 0 ? out : errors);
        const std::string text((std::istreambuf_iterator<char>(message)), {});
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

}  // namespace
