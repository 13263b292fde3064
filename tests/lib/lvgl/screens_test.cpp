// The updater's two screens drawn by direct toolkit calls, as the GUI and
// the updater build them: two labels in a column on the back display, a
// bar with cut corners and a percentage on a canvas on the front. The
// frames are written as PNG files for a person to look at.

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lvgl_test.h"

using namespace lvgl_test;

namespace {

// The bar colours; the tests compare pixels with lv_color_eq, so these exact values must come out
// of the canvas unchanged: kRed for a failed report, kGreen otherwise.
const lv_color_t kRed = lv_color_make(140, 0, 10);
const lv_color_t kGreen = lv_color_make(0, 140, 20);

// Fills the area with background and a 1-pixel border in the same colour, so every pixel of the w
// x h block is covered; toolkit areas include both corners, so x = 1 with w = 30 covers columns 1
// to 30.
void fill_rect(lv_layer_t* layer, int32_t x, int32_t y, int32_t w, int32_t h, lv_color_t color) {
    lv_draw_rect_dsc_t dsc{};
    dsc.opa = LV_OPA_COVER;
    dsc.border_color = color;
    dsc.border_width = 1;
    dsc.border_opa = LV_OPA_COVER;
    dsc.border_side = LV_BORDER_SIDE_FULL;
    dsc.bg_color = color;
    dsc.bg_opa = LV_OPA_COVER;
    lv_area_t area = {x, y, x + w - 1, y + h - 1};
    lv_draw_rect(layer, &dsc, &area);
}

// The objects that build makes and that report and render use later; canvas_buf is the canvas's
// pixel memory, cleared on every report.
struct Screens {
    TestDisplay* front;
    TestDisplay* back;
    lv_obj_t* stage;
    lv_obj_t* progress;
    lv_obj_t* canvas;
    lv_draw_buf_t* canvas_buf;
};

Screens build() {
    Screens s{};
    // Both displays come from make_display, which keeps its records alive, so these pointers stay
    // valid for the whole test.
    s.front = &make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    s.back = &make_display(160, 80, LV_COLOR_FORMAT_L8);
    for (TestDisplay* d : {s.front, s.back}) {
        lv_obj_t* screen = lv_display_get_screen_active(d->disp);
        lv_obj_set_style_bg_color(screen, lv_color_black(), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_text_font(screen, &lv_test_font, LV_PART_MAIN);
        lv_obj_set_style_text_color(screen, lv_color_white(), LV_PART_MAIN);
    }
    // Back: the main layer's root (148 x 80), a column, two labels.
    lv_obj_t* root = lv_obj_create(lv_display_get_screen_active(s.back->disp));
    // A width of 148 leaves columns 148 to 159 of the 160-pixel back display unused; the failure
    // test counts lit pixels there and expects none.
    lv_obj_set_size(root, 148, 80);
    lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t* column = lv_obj_create(root);
    lv_obj_set_size(column, LV_PCT(100), LV_PCT(100));
    lv_obj_set_scrollbar_mode(column, LV_SCROLLBAR_MODE_OFF);
    // The column layout places the stage label above the progress label.
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    s.stage = lv_label_create(column);
    lv_obj_set_width(s.stage, LV_PCT(100));
    s.progress = lv_label_create(column);
    lv_obj_set_width(s.progress, LV_PCT(100));
    lv_label_set_text(s.stage, "Updater is starting...");
    lv_label_set_text(s.progress, "Waiting for update...");
    // Front: a 72 x 16 canvas.
    s.canvas = lv_canvas_create(lv_display_get_screen_active(s.front->disp));
    // The canvas buffer has the front display's size and colour format.
    s.canvas_buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
    lv_canvas_set_draw_buf(s.canvas, s.canvas_buf);
    return s;
}

// The updater's progress report.
void report(Screens& s, const char* status, int percent, bool failed) {
    // Both screens change under one lock, so a refresh never sees new labels with an old bar.
    lv_lock();
    if (failed) {
        lv_label_set_text_fmt(s.stage, "Error: %s", status);
        lv_label_set_text_fmt(s.progress, "Failed at %d%%", percent);
    } else {
        lv_label_set_text_fmt(s.stage, "%s", status);
        lv_label_set_text_fmt(s.progress, "Update progress: %d%%", percent);
    }
    // Makes the front display the one being refreshed before the canvas layer is drawn into.
    lv_refr_set_disp_refreshing(s.front->disp);
    lv_layer_t layer;
    lv_canvas_init_layer(s.canvas, &layer);
    // Each report redraws the bar and the text from nothing; without the clear, a longer earlier
    // bar or older digits would stay visible.
    lv_draw_buf_clear(s.canvas_buf, nullptr);
    lv_color_t color = failed ? kRed : kGreen;
    // Integer division truncates: 44% gives 3080 / 100 = 30, 2% gives 1, 1% gives 0, 50% gives 35
    // and 100% gives 70.
    int32_t w = percent * 70 / 100;
    // A bar one or two pixels wide is too short for cut corners, so it is a single 8-row block
    // from column 1; at 2%, w = 1 lights only column 1.
    if (w == 1 || w == 2) {
        fill_rect(&layer, 1, 7, w, 8, color);
    } else if (w > 2) {
        // Two overlapping blocks: rows 7 to 14 over columns 2 to w - 1, and rows 8 to 13 over
        // columns 1 to w; the four corner pixels stay dark. At w = 30 the top row has 28 lit
        // pixels and the middle rows 30.
        fill_rect(&layer, 2, 7, w - 2, 8, color);
        fill_rect(&layer, 1, 8, w, 6, color);
    }
    // Eight bytes hold the longest text, "100%", with its terminator.
    char text[8];
    snprintf(text, sizeof(text), "%d%%", percent);
    lv_draw_label_dsc_t dsc{};
    dsc.font = &lv_test_font;
    dsc.color = lv_color_white();
    dsc.opa = LV_OPA_COVER;
    dsc.text = text;
    dsc.text_length = static_cast<uint32_t>(strlen(text));
    // The glyphs start ofs_x pixels to the right of the area's left edge.
    dsc.ofs_x = 16;
    dsc.ofs_y = 0;
    lv_area_t area = {16, 0, 71, 15};
    lv_draw_label(&layer, &dsc, &area);
    // Completes the layer's drawing into canvas_buf before the lock is released and the next tick
    // renders it.
    lv_canvas_finish_layer(s.canvas, &layer);
    lv_unlock();
}

// The GUI's 8 ms tick until both displays sent a frame.
void render(Screens& s) {
    // Counts flushes from now on, then runs the timer handler every 8 ms of kernel time, for at
    // most ten rounds (80 ms), until each display has flushed again; a display that never flushes
    // fails the assertions below.
    int front = s.front->flushes;
    int back = s.back->flushes;
    for (int i = 0; i < 10 && (s.front->flushes == front || s.back->flushes == back); i++) {
        lv_timer_periodic_handler();
        vorn_delay_ms(8);
    }
    ASSERT_GT(s.front->flushes, front);
    ASSERT_GT(s.back->flushes, back);
}

}  // namespace

// The first render shows the starting screens; the second render must flush the failure report to
// both displays.
TEST(LvglScreens, UpdaterScreensAtAFailureAt44Percent) {
    run([] {
        Screens s = build();
        render(s);
        report(s, "Flash write failed", 44, true);
        render(s);
        std::printf("%s\n%s\n", write_png(*s.back, "updater-back-failed-44", 4).c_str(),
                    write_png(*s.front, "updater-front-failed-44", 8).c_str());

        // Back: two lines of text in the left 148 columns, nothing else.
        lv_area_t stage = {0, 0, 147, 6};
        lv_area_t progress = {0, 7, 147, 13};
        EXPECT_EQ(picture(*s.back, stage)[1].substr(0, 12), "###.##..##..");     // "ERR" of "Error"
        EXPECT_EQ(picture(*s.back, progress)[1].substr(0, 12), "###..#..###.");  // "FAI" of "Failed"
        // Counts lit pixels in columns 148 to 159 over all 80 rows.
        int lit_right = 0;
        for (int32_t y = 0; y < 80; y++)
            for (int32_t x = 148; x < 160; x++) lit_right += s.back->l8(x, y) != 0;
        EXPECT_EQ(lit_right, 0);
        // The first column of the stage text is full white on the L8 back display.
        EXPECT_EQ(s.back->l8(0, 1), 255);

        // Front: a red bar of 30 pixels with cut corners, rows 7 to 14.
        lv_area_t bar = {0, 6, 33, 15};
        // The area spans one dark row above and below the bar and three dark columns after its 30
        // lit ones.
        std::vector<std::string> expected = {
            std::string(34, '.'),
            ".." + std::string(28, '#') + "....",
            "." + std::string(30, '#') + "...",
            "." + std::string(30, '#') + "...",
            "." + std::string(30, '#') + "...",
            "." + std::string(30, '#') + "...",
            "." + std::string(30, '#') + "...",
            "." + std::string(30, '#') + "...",
            ".." + std::string(28, '#') + "....",
            std::string(34, '.'),
        };
        EXPECT_EQ(picture(*s.front, bar), expected);
        // A pixel inside the bar has exactly the failure colour.
        EXPECT_TRUE(lv_color_eq(s.front->rgb(15, 10), kRed));
        // "44%" from column 32 (twice the 16 given), row 1.
        lv_area_t text = {32, 0, 44, 6};
        EXPECT_EQ(picture(*s.front, text),
                  (std::vector<std::string>{".............", "#.#.#.#.#.#..", "#.#.#.#...#..", "###.###..#...",
                                            "..#...#.#....", "..#...#.#.#..", "............."}));
        EXPECT_TRUE(lv_color_eq(s.front->rgb(32, 1), lv_color_white()));
        lv_area_t left_of_text = {0, 0, 31, 5};
        // Columns left of the text in rows 0 to 5 stay dark: nothing else is drawn above the bar.
        for (const std::string& row : picture(*s.front, left_of_text)) EXPECT_EQ(row, std::string(32, '.'));
    });
}

TEST(LvglScreens, BarLengthsFollowThePercentage) {
    struct Case {
        int percent;
        int32_t last_column;  // of row 10; 0: no bar
    };
    // The expected last columns follow the width formula in report: 0% and 1% give w = 0 and no
    // bar, 2% gives column 1, 50% gives column 35 and 100% gives column 70. Since a bar never
    // starts before column 1, 0 stands for none.
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {50, 35}, {100, 70}};
    run([&] {
        Screens s = build();
        for (const Case& c : cases) {
            // One set of screens serves every case; report clears the canvas each time, so only
            // the current bar is seen.
            report(s, "Writing", c.percent, false);
            render(s);
            int32_t last = 0;
            for (int32_t x = 0; x < 72; x++) {
                // Row 10 lies inside both blocks of the bar, so its last green pixel is the bar's
                // end column.
                if (lv_color_eq(s.front->rgb(x, 10), kGreen)) last = x;
            }
            EXPECT_EQ(last, c.last_column) << c.percent;
            if (c.percent == 100) write_png(*s.front, "updater-front-100", 8);
        }
        write_png(*s.back, "updater-back-100", 4);
    });
}
