// Labels: wrapping, line feeds, long modes, UTF-8, static text, kerning.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test.h"

using namespace lvgl_test;

namespace {

// White text in the test font, matching what reference draws, so the pictures can be compared.
lv_obj_t* make_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, &lv_test_font, LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    lv_label_set_text(label, text);
    return label;
}

// What `text` looks like drawn plainly (no wrapping) at the top left of a
// w x h area.
std::vector<std::string> reference(const char* text, int32_t w, int32_t h) {
    lv_draw_buf_t* buf = lv_draw_buf_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), LV_COLOR_FORMAT_L8, 0);
    lv_layer_t layer;
    lv_layer_init(&layer, buf);
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.font = &lv_test_font;
    dsc.color = lv_color_white();
    dsc.text = text;
    dsc.flag = LV_TEXT_FLAG_EXPAND;
    lv_area_t area = {0, 0, w - 1, h - 1};
    lv_draw_label(&layer, &dsc, &area);
    lv_draw_layer_finish(&layer);
    std::vector<std::string> rows = picture(buf, area);
    lv_draw_buf_destroy(buf);
    return rows;
}

}  // namespace

// Lines are 7 pixels tall, and these letters advance 4 pixels. A width of 12 fits "ABC", and a
// width of 20 fits "AB CD". CRLF counts as one break, a trailing line feed adds an empty line, and
// empty text still takes one line.
TEST(LvglLabel, WrapsAtSpacesAndBreaksAtLineFeeds) {
    struct Case {
        const char* text;
        int32_t width;  // 0: content-sized
        std::vector<const char*> lines;
    };
    const Case cases[] = {
        {"AB CD EF", 12, {"AB", "CD", "EF"}},
        {"AB CD EF", 20, {"AB CD", "EF"}},
        {"ABCDEFG", 12, {"ABC", "DEF", "G"}},  // no space: broken at the edge
        {"A\nBC", 0, {"A", "BC"}},
        {"A\r\nB\n", 0, {"A", "B", ""}},
        {"", 0, {""}},
    };
    run([&] {
        TestDisplay& d = make_display(40, 40, LV_COLOR_FORMAT_L8);
        for (const Case& c : cases) {
            lv_obj_t* label = make_label(lv_display_get_screen_active(d.disp), c.text);
            if (c.width) lv_obj_set_width(label, c.width);
            int32_t lines = static_cast<int32_t>(c.lines.size());
            EXPECT_EQ(lv_obj_get_height(label), 7 * lines) << c.text;
            refresh(d);
            int32_t w = lv_obj_get_width(label);
            // Skipped when the label is 0 pixels wide, as an empty content-sized label can be.
            for (int32_t i = 0; i < lines && w > 0; i++) {
                lv_area_t row = {0, 7 * i, w - 1, 7 * i + 6};
                // Each 7-pixel band must look like its line drawn on its own.
                EXPECT_EQ(picture(d, row), reference(c.lines[i], w, 7)) << c.text << " line " << i;
            }
            lv_obj_delete(label);
        }
    });
}

// "ABCDEFGH" is 32 pixels wide in a 20-pixel label, so 5 letters fit. The whole 40 x 10 display is
// compared, so nothing may spill outside the label.
TEST(LvglLabel, LongModes) {
    struct Case {
        lv_label_long_mode_t mode;
        const char* shown;  // the single line seen in the 20 x 7 label
    };
    const Case cases[] = {
        {LV_LABEL_LONG_WRAP, "ABCDE"},  // the rest wraps below, out of sight
        {LV_LABEL_LONG_DOT, "AB..."},   // "..." is 12 of the 20 pixels
        {LV_LABEL_LONG_CLIP, "ABCDE"},
        {LV_LABEL_LONG_SCROLL, "ABCDE"},  // before it starts rolling
        {LV_LABEL_LONG_SCROLL_CIRCULAR, "ABCDE"},
    };
    run([&] {
        TestDisplay& d = make_display(40, 10, LV_COLOR_FORMAT_L8);
        for (const Case& c : cases) {
            lv_obj_t* label = make_label(lv_display_get_screen_active(d.disp), "ABCDEFGH");
            lv_obj_set_size(label, 20, 7);
            lv_label_set_long_mode(label, c.mode);
            EXPECT_EQ(lv_label_get_long_mode(label), c.mode);
            refresh(d);
            lv_area_t area = {0, 0, 39, 9};
            EXPECT_EQ(picture(d, area), reference(c.shown, 40, 10)) << c.mode;
            lv_obj_delete(label);
        }
    });
}

// Traced: SCROLL waits 1 s, then at 1400 ms has moved 400 ms x 25 = 10 px. It reaches 12 at 1480
// ms and waits until 2480, and at 2600 has come back 3 px to 9. The circular round is 32 + 16 = 48
// px, so 400 ms gives 10 px and 2000 ms gives 50 - 48 = 2 px.
TEST(LvglLabel, ScrollingModesRollTheTextWithTime) {
    struct Case {
        lv_label_long_mode_t mode;
        uint32_t after_ms;
        int32_t shift;  // pixels rolled to the left
    };
    // 25 pixels per second; back and forth waits 1 s at each end; the
    // circular roll repeats the text after a 16-pixel gap.
    const Case cases[] = {
        {LV_LABEL_LONG_SCROLL, 500, 0},
        {LV_LABEL_LONG_SCROLL, 1400, 10},
        {LV_LABEL_LONG_SCROLL, 2000, 12},  // waiting at the far end: 32 - 20 pixels
        {LV_LABEL_LONG_SCROLL, 2600, 9},   // on the way back since 2480 ms
        {LV_LABEL_LONG_SCROLL_CIRCULAR, 400, 10},
        {LV_LABEL_LONG_SCROLL_CIRCULAR, 2000, 2},  // 50 px past a 48-pixel round
    };
    // Static because the tick callback given to lv_tick_set_cb is captureless.
    static uint32_t now;
    run([&] {
        // A clock the test moves by hand.
        lv_tick_set_cb([] { return now; });
        TestDisplay& d = make_display(20, 7, LV_COLOR_FORMAT_L8);
        for (const Case& c : cases) {
            lv_obj_t* label = make_label(lv_display_get_screen_active(d.disp), "ABCDEFGH");
            lv_obj_set_size(label, 20, 7);
            lv_label_set_long_mode(label, c.mode);
            uint32_t start = now;
            while (now - start < c.after_ms) {
                // Time advances in 5 ms steps, with timers run at each step, so the scroll
                // animation follows the hand-moved clock.
                now += 5;
                lv_timer_periodic_handler();
            }
            refresh(d);
            // The text drawn shifted, repeated after the gap when circular.
            std::string text = "ABCDEFGH";
            std::vector<std::string> expected = reference(text.c_str(), 80, 7);
            if (c.mode == LV_LABEL_LONG_SCROLL_CIRCULAR) {
                std::vector<std::string> again = reference(text.c_str(), 32, 7);
                // The first 48 columns (32 of text plus the 16-pixel gap) are followed by the text
                // again.
                for (size_t y = 0; y < expected.size(); y++) expected[y] = expected[y].substr(0, 48) + again[y];
            }
            for (std::string& row : expected) row = row.substr(static_cast<size_t>(c.shift), 20);
            lv_area_t area = {0, 0, 19, 6};
            EXPECT_EQ(picture(d, area), expected) << c.mode << " at " << c.after_ms;
            lv_obj_delete(label);
        }
    });
}

// Each malformed sequence becomes one U+FFFD and decoding resumes after it. In "\xC3(" only the
// lead byte is consumed, so '(' still reads as a letter.
TEST(LvglLabel, Utf8LettersAndMalformedBytes) {
    struct Case {
        const char* text;
        std::vector<uint32_t> letters;
    };
    const Case cases[] = {
        {"A", {'A'}},
        {"\xD0\x96", {0x416}},       // Ж
        {"\xE2\x96\xB6", {0x25B6}},  // ▶
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xC3(", {0xFFFD, '('}},  // missing continuation
        {"\xFF"
         "A",
         {0xFFFD, 'A'}},
        {"\xC0\x80", {0xFFFD}},      // overlong NUL
        {"\xED\xA0\x80", {0xFFFD}},  // a surrogate
        {"\xE2\x96", {0xFFFD}},      // cut at the end
    };
    run([&] {
        for (const Case& c : cases) {
            std::vector<uint32_t> letters;
            uint32_t i = 0;
            while (c.text[i]) letters.push_back(lv_text_utf8_next(c.text, &i));
            EXPECT_EQ(letters, c.letters) << c.text;
        }
        TestDisplay& d = make_display(20, 7, LV_COLOR_FORMAT_L8);
        // Letters the font lacks take no room; Ж is in the test font.
        lv_obj_t* label = make_label(lv_display_get_screen_active(d.disp), "\xD0\x96?\xC3(A");
        // Only Ж and A take room, 4 pixels each. '?', the replacement letter and '(' add nothing.
        EXPECT_EQ(lv_obj_get_width(label), 8);
        refresh(d);
        lv_area_t area = {0, 0, 19, 6};
        EXPECT_EQ(picture(d, area), reference("\xD0\x96"
                                              "A",
                                              20, 7));
    });
}

TEST(LvglLabel, StaticTextKeepsTheCallersBuffer) {
    run([] {
        TestDisplay& d = make_display(20, 7, LV_COLOR_FORMAT_L8);
        lv_obj_t* label = make_label(lv_display_get_screen_active(d.disp), "A");
        // Static because a label set with set_text_static keeps pointing at this buffer.
        static char buffer[8] = "AB";
        lv_label_set_text_static(label, buffer);
        EXPECT_EQ(lv_label_get_text(label), buffer);
        EXPECT_EQ(lv_obj_get_width(label), 8);
        buffer[2] = 'C';
        buffer[3] = '\0';
        // Setting the same pointer again makes the label re-measure the edited text: "ABC" is 12
        // pixels wide.
        lv_label_set_text_static(label, buffer);
        EXPECT_EQ(lv_obj_get_width(label), 12);
        refresh(d);
        lv_area_t area = {0, 0, 19, 6};
        EXPECT_EQ(picture(d, area), reference("ABC", 20, 7));
        // A copied text leaves the buffer alone.
        lv_label_set_text(label, buffer);
        EXPECT_NE(lv_label_get_text(label), buffer);
        // "%d%%" with 44 formats to "44%".
        lv_label_set_text_fmt(label, "%d%%", 44);
        EXPECT_STREQ(lv_label_get_text(label), "44%");
        lv_obj_delete(label);
        EXPECT_STREQ(buffer, "ABC");
    });
}

// A and V advance 4 pixels each, and the AV pair is 1 narrower, giving 7. VA has no pair, giving
// 8. A letter space of 2 between the two letters gives 7 + 2 = 9. '#' is not in the test font and
// has width 0.
TEST(LvglLabel, KerningPairsNarrowTheAdvance) {
    run([] {
        lv_point_t size;
        lv_text_get_size(&size, "AV", &lv_test_font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(size.x, 7);
        lv_text_get_size(&size, "VA", &lv_test_font, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(size.x, 8);
        lv_text_get_size(&size, "AV", &lv_test_font, 2, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(size.x, 9);
        EXPECT_EQ(lv_font_get_glyph_width(&lv_test_font, 'A', 'V'), 3);
        EXPECT_EQ(lv_font_get_glyph_width(&lv_test_font, 'A', 'B'), 4);
        EXPECT_EQ(lv_font_get_glyph_width(&lv_test_font, '#', 0), 0);
    });
}
