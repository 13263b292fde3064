// The software renderer: rectangles with borders and radius, text at an
// offset, colour conversion to L8, and drawing queued on a canvas layer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test.h"

using namespace lvgl_test;

namespace {

// Green and red are distinct and neither is black, so classify can label every pixel
// unambiguously.
const lv_color_t kFill = lv_color_hex(0x00FF00);
const lv_color_t kLine = lv_color_hex(0xFF0000);

// 'F' fill, 'B' border, '.' untouched (zero), '?' anything else.
std::vector<std::string> classify(const lv_draw_buf_t* buf) {
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < buf->header.h; y++) {
        std::string row;
        for (uint32_t x = 0; x < buf->header.w; x++) {
            const uint8_t* px = buf->data + y * buf->header.stride + x * 3;
            lv_color_t c{px[0], px[1], px[2]};
            row += lv_color_eq(c, kFill)              ? 'F'
                   : lv_color_eq(c, kLine)            ? 'B'
                   : lv_color_eq(c, lv_color_black()) ? '.'
                                                      : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// Areas are inclusive: {1, 1, 6, 4} covers columns 1..6 and rows 1..4 of the 8 x 6 buffer.
TEST(LvglDraw, RectanglesArePixelExact) {
    struct Case {
        const char* name;
        bool fill;
        int32_t border_width;
        lv_border_side_t sides;
        int32_t radius;
        lv_area_t area;
        std::vector<std::string> expected;
    };
    // In the clipped case, x from -2 to 9 is cut to 0..7 and rows 3..8 to 3..5. The left, right
    // and bottom border lines fall outside, leaving one border row (3) over two fill rows.
    const Case cases[] = {
        {"fill and 1-pixel border",
         true,
         1,
         LV_BORDER_SIDE_FULL,
         0,
         {1, 1, 6, 4},
         {"........", ".BBBBBB.", ".BFFFFB.", ".BFFFFB.", ".BBBBBB.", "........"}},
        {"2-pixel border on top and left only, no fill",
         false,
         2,
         static_cast<lv_border_side_t>(LV_BORDER_SIDE_TOP | LV_BORDER_SIDE_LEFT),
         0,
         {1, 1, 6, 4},
         {"........", ".BBBBBB.", ".BBBBBB.", ".BB.....", ".BB.....", "........"}},
        {"bottom and right only",
         true,
         1,
         static_cast<lv_border_side_t>(LV_BORDER_SIDE_BOTTOM | LV_BORDER_SIDE_RIGHT),
         0,
         {0, 0, 3, 2},
         {"FFFB....", "FFFB....", "BBBB....", "........", "........", "........"}},
        {"radius 2, fill only",
         true,
         0,
         LV_BORDER_SIDE_FULL,
         2,
         {0, 0, 7, 5},
         {".FFFFFF.", "FFFFFFFF", "FFFFFFFF", "FFFFFFFF", "FFFFFFFF", ".FFFFFF."}},
        {"radius 2 with a border",
         true,
         1,
         LV_BORDER_SIDE_FULL,
         2,
         {0, 0, 7, 5},
         {".BBBBBB.", "BFFFFFFB", "BFFFFFFB", "BFFFFFFB", "BFFFFFFB", ".BBBBBB."}},
        {"clipped at the buffer's edges",
         true,
         1,
         LV_BORDER_SIDE_FULL,
         0,
         {-2, 3, 9, 8},
         {"........", "........", "........", "BBBBBBBB", "FFFFFFFF", "FFFFFFFF"}},
    };
    run([&] {
        for (const Case& c : cases) {
            lv_draw_buf_t* buf = lv_draw_buf_create(8, 6, LV_COLOR_FORMAT_RGB888, 0);
            lv_layer_t layer;
            lv_layer_init(&layer, buf);
            // Built from all-zero, as callers do.
            lv_draw_rect_dsc_t dsc{};
            dsc.opa = LV_OPA_COVER;
            dsc.border_color = kLine;
            dsc.border_width = c.border_width;
            dsc.border_opa = LV_OPA_COVER;
            dsc.border_side = c.sides;
            dsc.radius = c.radius;
            dsc.bg_color = kFill;
            dsc.bg_opa = c.fill ? LV_OPA_COVER : LV_OPA_TRANSP;
            lv_draw_rect(&layer, &dsc, &c.area);
            // Queued until the layer is finished.
            EXPECT_NE(layer.draw_task_head, nullptr) << c.name;
            // A newly created buffer reads as all zero, so nothing has been drawn before the
            // finish.
            EXPECT_EQ(classify(buf), std::vector<std::string>(6, "........")) << c.name;
            // Running the queued tasks empties the task list.
            lv_draw_layer_finish(&layer);
            EXPECT_EQ(layer.draw_task_head, nullptr);
            EXPECT_EQ(classify(buf), c.expected) << c.name;
            lv_draw_buf_destroy(buf);
        }
    });
}

TEST(LvglDraw, HalfOpaqueFillMixesWithWhatIsThere) {
    run([] {
        lv_draw_buf_t* buf = lv_draw_buf_create(2, 1, LV_COLOR_FORMAT_RGB888, 0);
        lv_draw_buf_t* grey = lv_draw_buf_create(2, 1, LV_COLOR_FORMAT_L8, 0);
        // The same two draws run on an RGB888 buffer and an L8 buffer, whose pixels are 3 bytes
        // and 1 byte.
        for (lv_draw_buf_t* b : {buf, grey}) {
            lv_layer_t layer;
            lv_layer_init(&layer, b);
            lv_draw_rect_dsc_t dsc;
            // The init defaults give an opaque background, which is why the first white draw
            // reaches 255.
            lv_draw_rect_dsc_init(&dsc);
            dsc.bg_color = lv_color_white();
            lv_area_t all = {0, 0, 1, 0};
            lv_draw_rect(&layer, &dsc, &all);
            dsc.bg_color = lv_color_black();
            dsc.bg_opa = LV_OPA_50;
            lv_area_t first = {0, 0, 0, 0};
            lv_draw_rect(&layer, &dsc, &first);
            lv_draw_layer_finish(&layer);
        }
        // 255 * (255 - 127) / 255 = 128.
        EXPECT_EQ(buf->data[0], 128);
        EXPECT_EQ(buf->data[1], 128);
        EXPECT_EQ(buf->data[2], 128);
        // Byte 3 is the first channel of the second pixel, which only the white fill reached.
        EXPECT_EQ(buf->data[3], 255);
        EXPECT_EQ(grey->data[0], 128);
        EXPECT_EQ(grey->data[1], 255);
        lv_draw_buf_destroy(buf);
        lv_draw_buf_destroy(grey);
    });
}

// The offset counts twice, once through the area origin and once through ofs_x/ofs_y. For example,
// x = 3, y = 2 puts the glyph at column 6 and row 2 + 2 + 1 = 5.
TEST(LvglDraw, TextOffsetIsAddedToTheAreaOrigin) {
    struct Case {
        int32_t x;
        int32_t y;
        int32_t first_column;
        int32_t first_row;
    };
    // The glyph box of the test font starts one row below the line top.
    const Case cases[] = {{0, 0, 0, 1}, {16, 0, 32, 1}, {3, 2, 6, 5}};
    run([&] {
        for (const Case& c : cases) {
            lv_draw_buf_t* buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
            lv_layer_t layer;
            lv_layer_init(&layer, buf);
            lv_draw_label_dsc_t dsc{};
            dsc.font = &lv_test_font;
            dsc.color = lv_color_white();
            dsc.opa = LV_OPA_COVER;
            dsc.ofs_x = c.x;
            dsc.ofs_y = c.y;
            std::string text = "8";
            dsc.text = text.c_str();
            dsc.text_length = static_cast<uint32_t>(text.size());
            lv_area_t area = {c.x, c.y, 71, 15};
            lv_draw_label(&layer, &dsc, &area);
            // The text was copied into the queue.
            text = "X";
            // The string was changed to "X" before the finish, yet an "8" is drawn.
            lv_draw_layer_finish(&layer);
            lv_area_t glyph = {c.first_column, c.first_row, c.first_column + 2, c.first_row + 4};
            EXPECT_EQ(picture(buf, glyph), (std::vector<std::string>{"###", "#.#", "###", "#.#", "###"})) << c.x;
            // Nothing else is lit.
            int lit = 0;
            // Only the first channel of each pixel is counted. The "8" glyph fills 3 x 5 = 15
            // pixels minus its 2 holes, giving 13.
            for (uint32_t i = 0; i < buf->data_size; i += 3) lit += buf->data[i] != 0;
            EXPECT_EQ(lit, 13) << c.x;
            lv_draw_buf_destroy(buf);
        }
    });
}

// Worked example for 0x008C14: (150 * 140 + 29 * 20) / 256 = 21580 / 256 = 84. The weights sum to
// 256, so greys keep their value (0xAA gives 170).
TEST(LvglDraw, ColoursConvertToL8ByLuminance) {
    struct Case {
        uint32_t hex;
        uint8_t l8;
    };
    // L = (77 R + 150 G + 29 B) / 256.
    const Case cases[] = {
        {0xFFFFFF, 255}, {0x000000, 0},   {0xFF0000, 76}, {0x00FF00, 149}, {0x0000FF, 28},
        {0xAAAAAA, 170}, {0x666666, 102}, {0x444444, 68}, {0x008C14, 84},  {0x8C000A, 43},
    };
    run([&] {
        // One pixel column per case.
        TestDisplay& d = make_display(static_cast<int32_t>(std::size(cases)), 1, LV_COLOR_FORMAT_L8);
        lv_obj_t* screen = lv_display_get_screen_active(d.disp);
        for (size_t i = 0; i < std::size(cases); i++) {
            // The same value is checked from lv_color_luminance and then from the rendered
            // display.
            EXPECT_EQ(lv_color_luminance(lv_color_hex(cases[i].hex)), cases[i].l8) << std::hex << cases[i].hex;
            lv_obj_t* px = lv_obj_create(screen);
            lv_obj_set_pos(px, static_cast<int32_t>(i), 0);
            lv_obj_set_size(px, 1, 1);
            lv_obj_set_style_bg_color(px, lv_color_hex(cases[i].hex), LV_PART_MAIN);
            lv_obj_set_style_bg_opa(px, LV_OPA_COVER, LV_PART_MAIN);
        }
        refresh(d);
        for (size_t i = 0; i < std::size(cases); i++) {
            EXPECT_EQ(d.l8(static_cast<int32_t>(i), 0), cases[i].l8) << std::hex << cases[i].hex;
        }
    });
}

TEST(LvglDraw, ColoursAreStoredBlueGreenRed) {
    run([] {
        lv_color_t c = lv_color_hex(0x123456);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
        // Three bytes with no alpha channel, stored lowest byte (blue) first.
        EXPECT_EQ(sizeof(lv_color_t), 3u);
        EXPECT_EQ(bytes[0], 0x56);
        EXPECT_EQ(bytes[1], 0x34);
        EXPECT_EQ(bytes[2], 0x12);
        EXPECT_TRUE(lv_color_eq(lv_color_white(), lv_color_hex(0xFFFFFF)));
        EXPECT_TRUE(lv_color_eq(lv_color_black(), lv_color_hex(0)));
    });
}

TEST(LvglDraw, DrawBufferCreateClearDestroy) {
    run([] {
        lv_draw_buf_t* buf = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
        EXPECT_EQ(buf->header.w, 72u);
        EXPECT_EQ(buf->header.h, 16u);
        // 72 pixels x 3 bytes = 216 per row, and 216 x 16 rows = 3456 bytes.
        EXPECT_EQ(buf->header.stride, 216u);
        EXPECT_EQ(buf->header.cf, LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(buf->data_size, 3456u);
        memset(buf->data, 0xFF, buf->data_size);
        // The area reaches past the 72 x 16 buffer. Clipped, it clears only pixels 70..71 of row
        // 15, while pixel 69 and row 14 keep their 0xFF.
        lv_area_t part = {70, 15, 80, 20};
        lv_draw_buf_clear(buf, &part);
        EXPECT_EQ(buf->data[15 * 216 + 70 * 3], 0);
        EXPECT_EQ(buf->data[15 * 216 + 71 * 3 + 2], 0);
        EXPECT_EQ(buf->data[15 * 216 + 69 * 3 + 2], 0xFF);
        EXPECT_EQ(buf->data[14 * 216 + 71 * 3], 0xFF);
        // A null area clears the whole buffer.
        lv_draw_buf_clear(buf, nullptr);
        for (uint32_t i = 0; i < buf->data_size; i++) ASSERT_EQ(buf->data[i], 0) << i;
        lv_draw_buf_destroy(buf);
    });
}

// Lines include both end points in either direction. The shallow line from (0, 1) to (7, 4) takes
// two pixels per row. Width 3 on the horizontal line covers rows 1..3 and extends one pixel past
// each end, to columns 0..7.
TEST(LvglDraw, LinesWalkFromEndToEnd) {
    struct Case {
        lv_point_t p1, p2;
        int32_t width;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{0, 0}, {7, 0}, 1, {"BBBBBBBB", "........", "........", "........", "........", "........"}},
        {{1, 5}, {1, 1}, 1, {"........", ".B......", ".B......", ".B......", ".B......", ".B......"}},
        {{0, 0}, {5, 5}, 1, {"B.......", ".B......", "..B.....", "...B....", "....B...", ".....B.."}},
        {{0, 1}, {7, 4}, 1, {"........", "BB......", "..BB....", "....BB..", "......BB", "........"}},
        {{1, 2}, {6, 2}, 3, {"........", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "........", "........"}},
    };
    run([&] {
        for (const Case& c : cases) {
            lv_draw_buf_t* buf = lv_draw_buf_create(8, 6, LV_COLOR_FORMAT_RGB888, 0);
            lv_layer_t layer;
            lv_layer_init(&layer, buf);
            lv_draw_line_dsc_t dsc;
            lv_draw_line_dsc_init(&dsc);
            dsc.p1 = c.p1;
            dsc.p2 = c.p2;
            dsc.width = c.width;
            dsc.color = kLine;
            lv_draw_line(&layer, &dsc);
            lv_draw_layer_finish(&layer);
            EXPECT_EQ(classify(buf), c.expected) << c.p1.x << "," << c.p1.y << " " << c.p2.x << "," << c.p2.y;
            lv_draw_buf_destroy(buf);
        }
    });
}
