// The updater's screens as a person sees them: the front bar's length and
// cut corners, the percentage where the canvas puts it, the two labels on
// the back display; each picture also written as a PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "updater_screens.h"

using namespace updater_screens;

namespace {

constexpr uint32_t kGreen = 0x008C14;
constexpr uint32_t kRed = 0x8C000A;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

uint32_t front_pixel(const Screens& s, int32_t x, int32_t y) {
    return lv_color_to_u32(s.front->rgb(x, y)) & 0xFFFFFF;
}

// The pixels of one colour on the front display, as rows of '#' and '.'.
std::vector<std::string> front_mask(const Screens& s, uint32_t color) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < s.front->h; y++) {
        std::string row;
        for (int32_t x = 0; x < s.front->w; x++) row += front_pixel(s, x, y) == color ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Columns holding `color` in any row: first and last (-1, -1 when none).
std::pair<int32_t, int32_t> front_columns(const Screens& s, uint32_t color) {
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < s.front->w; x++) {
        for (int32_t y = 0; y < s.front->h; y++) {
            if (front_pixel(s, x, y) != color) continue;
            if (first < 0) first = x;
            last = x;
        }
    }
    return {first, last};
}

// Lit pixels of the back display inside [x1, x2] × [y1, y2].
int back_lit(const Screens& s, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    int lit = 0;
    for (int32_t y = y1; y <= y2; y++) {
        for (int32_t x = x1; x <= x2; x++) lit += s.back->l8(x, y) != 0;
    }
    return lit;
}

int32_t back_last_lit_column(const Screens& s, int32_t y1, int32_t y2) {
    int32_t last = -1;
    for (int32_t y = y1; y <= y2; y++) {
        for (int32_t x = 0; x < s.back->w; x++) {
            if (s.back->l8(x, y) != 0) last = std::max(last, x);
        }
    }
    return last;
}

void write_pictures(const Screens& s, const std::string& name) {
    setenv("CORVANE_TEST_OUTPUT", CORVANE_SCREENS_OUTPUT, 1);
    lvgl_test::write_png(*s.front, "front_" + name, 8);
    lvgl_test::write_png(*s.back, "back_" + name, 4);
}

TEST(UpdaterScreens, ProgressAt44Percent) {
    lvgl_test::run([] {
        Screens s = build();
        show_progress(s, "Writing flash", 44, false);
        render_full_frame(s);
        write_pictures(s, "progress_44");

        // 30 pixels of bar (44 × 70 / 100) with cut corners, rows 7 to 14.
        std::vector<std::string> bar = front_mask(s, kGreen);
        const std::string cut = ".." + std::string(28, '#') + "..";  // columns 2 to 29
        const std::string full = "." + std::string(30, '#') + ".";   // columns 1 to 30
        EXPECT_EQ(bar[6].substr(0, 32), std::string(32, '.'));
        EXPECT_EQ(bar[7].substr(0, 32), cut);
        for (int y = 8; y <= 13; y++) EXPECT_EQ(bar[y].substr(0, 32), full) << "row " << y;
        EXPECT_EQ(bar[14].substr(0, 32), cut);
        EXPECT_EQ(bar[15], std::string(72, '.'));
        EXPECT_EQ(front_columns(s, kGreen), std::make_pair(1, 30));

        // "44%" at column 32 (twice the x of 16), in the top rows, white.
        const auto [first, last] = front_columns(s, kWhite);
        EXPECT_EQ(first, 32);
        EXPECT_LE(last, 32 + 3 * 5);  // three glyphs of the 5-pixel-wide font
        for (int32_t x = 0; x < 72; x++) {
            for (int32_t y = 9; y < 16; y++) EXPECT_NE(front_pixel(s, x, y), kWhite) << x << "," << y;
        }
        // Nothing else is drawn.
        for (int32_t y = 0; y < 16; y++) {
            for (int32_t x = 0; x < 72; x++) {
                const uint32_t p = front_pixel(s, x, y);
                EXPECT_TRUE(p == kBlack || p == kGreen || p == kWhite) << x << "," << y;
            }
        }

        // Back: the stage on the first line of 14 rows, the progress on the
        // second, white on black, inside the 148-pixel root.
        EXPECT_GT(back_lit(s, 0, 0, 147, 13), 0);
        EXPECT_GT(back_lit(s, 0, 14, 147, 27), 0);
        EXPECT_EQ(back_lit(s, 0, 28, 159, 79), 0);
        EXPECT_EQ(back_lit(s, 148, 0, 159, 79), 0);
        // "Writing flash" is 13 glyphs and "Update progress: 44%" 20 glyphs
        // of a 6-pixel advance.
        EXPECT_LT(back_last_lit_column(s, 0, 13), 13 * 6);
        EXPECT_GE(back_last_lit_column(s, 0, 13), 12 * 6);
        EXPECT_LT(back_last_lit_column(s, 14, 27), 20 * 6);
        EXPECT_GE(back_last_lit_column(s, 14, 27), 19 * 6);
        uint8_t brightest = 0;
        for (uint8_t v : s.back->buf) brightest = std::max(brightest, v);
        EXPECT_EQ(brightest, 255);
        EXPECT_STREQ(lv_label_get_text(s.progress_label), "Update progress: 44%");
    });
}

TEST(UpdaterScreens, FailureAt44PercentIsRed) {
    lvgl_test::run([] {
        Screens s = build();
        show_progress(s, "Flash write failed (2, 44)", 44, true);
        render_full_frame(s);
        write_pictures(s, "failed_44");
        EXPECT_EQ(front_columns(s, kRed), std::make_pair(1, 30));
        EXPECT_EQ(front_columns(s, kGreen), std::make_pair(-1, -1));
        EXPECT_EQ(front_columns(s, kWhite).first, 32);
        EXPECT_STREQ(lv_label_get_text(s.stage_label), "Error: Flash write failed (2, 44)");
        EXPECT_STREQ(lv_label_get_text(s.progress_label), "Failed at 44%");
        EXPECT_GT(back_lit(s, 0, 14, 147, 27), 0);
    });
}

// Bar length by percentage: none at 0 % and 1 %, a single rectangle of one
// column at 2 %, the full 70 columns at 100 %.
TEST(UpdaterScreens, BarLengths) {
    lvgl_test::run([] {
        Screens s = build();
        struct Case {
            uint8_t percent;
            std::pair<int32_t, int32_t> columns;
            bool cut_corners;
        };
        const Case cases[] = {
            {0, {-1, -1}, false}, {1, {-1, -1}, false}, {2, {1, 1}, false},
            {4, {1, 2}, false},   {5, {1, 3}, true},    {100, {1, 70}, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(int(c.percent));
            show_progress(s, "Writing flash", c.percent, false);
            render_full_frame(s);
            EXPECT_EQ(front_columns(s, kGreen), c.columns);
            if (c.columns.first < 0) continue;
            EXPECT_EQ(front_pixel(s, 1, 7) == kGreen, !c.cut_corners);
            EXPECT_EQ(front_pixel(s, 1, 14) == kGreen, !c.cut_corners);
            EXPECT_EQ(front_pixel(s, 1, 8), kGreen);
            EXPECT_EQ(front_pixel(s, c.columns.second, 6), kBlack);
        }
        write_pictures(s, "progress_100");
    });
}

}  // namespace
