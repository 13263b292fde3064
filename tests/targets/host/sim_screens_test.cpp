// The simulator's pictures of the panels: the back panel's picture as its
// model shows it, the half-block rendering of the live view, and the PNG
// files of --screens.
#include <gtest/gtest.h>

#include <hal/gpio.h>
#include <hal/spi.h>
#include <host_back_panel.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scenario.h"
#include "scratch_dir.h"
#include "screens.h"

namespace {

sim::PanelPicture picture_of(uint32_t width, uint32_t height, std::vector<uint8_t> rgb) {
    sim::PanelPicture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb = std::move(rgb);
    return picture;
}

TEST(SimScreens, HalfBlocksShowTwoRowsPerCellAndRepeatNoColour) {
    struct Case {
        const char* name;
        sim::PanelPicture picture;
        uint32_t shrink;
        std::string expected;
    };
    const std::string block = "\u2580";
    const Case cases[] = {
        // two columns of the same colours: one colour sequence
        {"same colours", picture_of(2, 2, {10, 20, 30, 10, 20, 30, 40, 50, 60, 40, 50, 60}), 1,
         "\033[38;2;10;20;30;48;2;40;50;60m" + block + block + "\033[0m\n"},
        // an odd last row: the lower half is black
        {"odd height", picture_of(1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}), 1,
         "\033[38;2;1;2;3;48;2;4;5;6m" + block + "\033[0m\n\033[38;2;7;8;9;48;2;0;0;0m" + block + "\033[0m\n"},
        // 2 × 2 squares averaged into one pixel
        {"shrunk",
         picture_of(2, 4, {0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, 100, 0, 0, 100, 0, 0, 100, 0, 0, 100, 0, 0}), 2,
         "\033[38;2;6;6;6;48;2;100;0;0m" + block + "\033[0m\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::render_half_blocks(c.picture, c.shrink), c.expected) << c.name;
    }
}

TEST(SimScreens, LedsAreRoundDotsOnBlack) {
    // one red LED, eight times larger: a round dot, black around it
    const sim::PanelPicture dot = sim::led_dots(picture_of(1, 1, {200, 0, 0}), 8);
    ASSERT_EQ(dot.width, 8u);
    ASSERT_EQ(dot.height, 8u);
    const std::string expected_rows[] = {"        ", "  xxxx  ", " xxxxxx ", " xxxxxx ",
                                         " xxxxxx ", " xxxxxx ", "  xxxx  ", "        "};
    for (uint32_t y = 0; y < 8; y++) {
        std::string row;
        for (uint32_t x = 0; x < 8; x++) {
            const uint8_t* pixel = &dot.rgb[(y * 8 + x) * 3];
            row += pixel[0] == 200 && pixel[1] == 0 && pixel[2] == 0 ? 'x' : pixel[0] == 0 ? ' ' : '?';
        }
        EXPECT_EQ(row, expected_rows[y]) << "row " << y;
    }
}

uint32_t be32(const std::string& bytes, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

TEST(SimScreens, BackPanelPictureFollowsTheModelAndGoesToAPng) {
    host_test::ScratchDir dir;
    const std::string folder = dir.path("shots/deeper");
    std::filesystem::create_directories(folder);
    sim::PanelPicture picture;
    core_test::run_scenario([&] {
        vorn_hal_resources_init_early();
        vorn_hal_spi_config_init_early();
        sim::screens_start("test", folder.c_str(), false);
        // supply on, the board's geometry, one pixel at full level
        vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        vorn_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
        vorn_hal_gpio_write(&gpio_back_display_vcc_en, true);
        const uint8_t commands[] = {0xA8, 0x4F, 0xD3, 0x78, 0xA1, 0xAF, 0x21, 0x00, 0x00, 0x22, 0x00, 0x00};
        const uint8_t pixel = 0x0F;
        VornHalSpiBusHandle* handle = &vorn_hal_spi_bus_handle_back_display;
        vorn_hal_gpio_write(&gpio_back_display_dc, false);
        vorn_hal_spi_acquire(handle);
        vorn_hal_spi_bus_tx(handle, commands, sizeof(commands), 100);
        vorn_hal_spi_release(handle);
        vorn_hal_gpio_write(&gpio_back_display_dc, true);
        vorn_hal_spi_acquire(handle);
        vorn_hal_spi_bus_tx(handle, &pixel, 1, 100);
        vorn_hal_spi_release(handle);
        picture = sim::back_panel_picture();
        sim::screens_finish();
    });
    ASSERT_EQ(picture.width, 160u);
    ASSERT_EQ(picture.height, 80u);
    EXPECT_EQ(picture.rgb[0], 255);
    EXPECT_EQ(picture.rgb[3], 0);  // the second pixel (high nibble) is black

    std::ifstream file(folder + "/back.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // four times the panel in each direction
    EXPECT_EQ(be32(png, 16), 640u);
    EXPECT_EQ(be32(png, 20), 320u);
}

}  // namespace
