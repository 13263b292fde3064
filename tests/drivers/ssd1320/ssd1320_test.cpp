// The SSD1320 driver: power-up with the board's init table, the table
// interpreter and its fatal checks, frames, contrast and sleep, as the
// panel model receives them over the back display's SPI bus.
#include <gtest/gtest.h>

#include <core/kernel.h>
#include <hal/gpio.h>
#include <hal/spi.h>
#include <host_back_panel.h>
#include <host_gpio.h>
#include <host_port.h>
#include <host_spi.h>
#include <models/ssd1320_model.h>
#include <ssd1320/ssd1320.h>

#include <array>
#include <vector>

#include "scenario.h"

namespace {

using core_test::crash_in_scenario;
using core_test::run_scenario;

// Converts millisecond waits to the nanosecond clock that host_time_now_ns reports, e.g. 16 ms is
// 16,000,000 ns.
constexpr uint64_t kNsPerMs = 1000000;

// A scenario with the board's SPI bus and the panel wired up, as the early
// hardware start-up leaves them.
void run_with_panel(const std::function<void()>& body) {
    // The two early initialisers run in this order before body, so every driver call in a test
    // finds the SPI bus and the panel pins already set up.
    run_scenario([&] {
        vorn_hal_resources_init_early();
        vorn_hal_spi_config_init_early();
        body();
    });
}

// The model copies the parameters it last received with `command` into a 16-byte buffer and
// returns their count; only that many are kept, so a three-parameter setting compares exactly
// against a three-element list.
std::vector<uint8_t> setting(uint8_t command) {
    std::array<uint8_t, 16> parameters{};
    const size_t size = ssd1320_model_setting(command, parameters.data(), parameters.size());
    return std::vector<uint8_t>(parameters.begin(), parameters.begin() + size);
}

// A packed frame whose pixel (x, y) has level (x + 3y) mod 16.
std::vector<uint8_t> ramp_frame() {
    // Each byte packs two neighbouring pixels, the even x in the low nibble and x+1 in the high
    // nibble, and byte i starts at pixel 2i of a 160-wide raster; e.g. i = 85 gives x = 10, y = 1,
    // levels 13 and 14, and the byte 0xED.
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE);
    for (uint32_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
        const uint32_t x = (2 * i) % 160;
        const uint32_t y = (2 * i) / 160;
        frame[i] = static_cast<uint8_t>(((x + 3 * y) % 16) | (((x + 1 + 3 * y) % 16) << 4));
    }
    return frame;
}

// Every observation is read inside the scenario into captured locals, and the assertions run after
// run_with_panel returns.
TEST(Ssd1320Driver, InitBringsThePanelUpClearedAndLit) {
    uint64_t elapsed_ns = 0;
    Ssd1320ModelCounters counters{};
    bool vcc = false;
    bool display_on = false;
    uint8_t contrast = 0;
    std::vector<uint8_t> grey_levels, clock, multiplex, offset, controller;
    // Starts true and is ANDed with each pixel test, so a single nonzero pixel leaves it false.
    bool ram_clear = true;
    HostSpiState spi{};
    bool cs = false;
    run_with_panel([&] {
        const uint64_t start = host_time_now_ns();
        ssd1320_init();
        elapsed_ns = host_time_now_ns() - start;
        counters = ssd1320_model_counters();
        vcc = ssd1320_model_vcc();
        display_on = ssd1320_model_display_on();
        contrast = ssd1320_model_contrast();
        grey_levels = setting(0xBE);
        clock = setting(0xD5);
        multiplex = setting(0xA8);
        offset = setting(0xD3);
        controller = setting(0xD8);
        // Covers all 160 rows of the model's RAM, not only the 80 rows that the drawing test
        // checks.
        for (uint32_t row = 0; row < 160; row++) {
            for (uint32_t x = 0; x < 160; x++) ram_clear = ram_clear && ssd1320_model_ram_pixel(x, row) == 0;
        }
        host_spi_get_state(&vorn_hal_spi_bus_1, &spi);
        cs = host_gpio_get_output(&gpio_back_display_cs);
    });
    EXPECT_TRUE(vcc);
    EXPECT_TRUE(display_on);
    EXPECT_EQ(contrast, 0x27);
    EXPECT_EQ(grey_levels, (std::vector<uint8_t>{0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A,
                                                 0x31, 0x38, 0x3F}));
    EXPECT_EQ(clock, std::vector<uint8_t>{0x22});
    EXPECT_EQ(multiplex, std::vector<uint8_t>{0x4F});
    EXPECT_EQ(offset, std::vector<uint8_t>{0x78});
    EXPECT_EQ(controller, (std::vector<uint8_t>{0xD5, 0xF0, 0x21}));
    // 18 table records, the window command, display on
    EXPECT_EQ(counters.commands, 18u + 2u + 1u);
    EXPECT_EQ(counters.unknown_commands, 0u);
    EXPECT_EQ(counters.unreadable_bytes, 0u);
    EXPECT_EQ(counters.bytes_without_cs, 0u);
    // Init sends exactly one frame of data bytes; together with ram_clear, this shows the RAM is
    // cleared by a full-frame write.
    EXPECT_EQ(counters.data_bytes, SSD1320_FRAME_SIZE);
    EXPECT_TRUE(ram_clear);
    // the waits of the power-up: 1 ms, 5 ms after the supply, 10 ms after
    // display on
    EXPECT_GE(elapsed_ns, 16 * kNsPerMs);
    // the bus is given back: chip select high, controller off and unclocked,
    // configured as the back display's preset says (mode 3, master,
    // transmit only, software select)
    EXPECT_TRUE(cs);
    EXPECT_FALSE(spi.clock_on);
    EXPECT_FALSE(spi.enabled);
    EXPECT_EQ(spi.cfg2, VORN_HAL_SPI_MODE_MASTER | VORN_HAL_SPI_SIMPLEX_TX | VORN_HAL_SPI_POLARITY_HIGH |
                            VORN_HAL_SPI_PHASE_2EDGE | VORN_HAL_SPI_NSS_SOFT);
    EXPECT_EQ(spi.cfg1, VORN_HAL_SPI_DATA_WIDTH_8BIT);
}

// Traced through the table: length 0 and command 0xAF; the marker 0xFE and 7, a wait; length 1,
// command 0x81 and parameter 0x55; length 3, command 0xD8 and three parameters; 0xFF ends the
// table, so the two bytes after it must not change the result.
TEST(Ssd1320Driver, TableRecordsAndWaitsAreCarriedOut) {
    // display on, a wait of 7 ms, contrast 0x55, a three-parameter setting
    const uint8_t table[] = {0x00, 0xAF, 0xFE, 0x07, 0x01, 0x81, 0x55, 0x03,
                             0xD8, 0x01, 0x02, 0x03, 0xFF, 0x00, 0xAE};  // after the end: never read
    uint64_t elapsed_ns = 0;
    bool display_on = false;
    uint8_t contrast = 0;
    std::vector<uint8_t> controller;
    run_with_panel([&] {
        const uint64_t start = host_time_now_ns();
        ssd1320_send_init_sequence(table, sizeof(table));
        elapsed_ns = host_time_now_ns() - start;
        display_on = ssd1320_model_display_on();
        contrast = ssd1320_model_contrast();
        controller = setting(0xD8);
    });
    EXPECT_TRUE(display_on);
    EXPECT_EQ(contrast, 0x55);
    EXPECT_EQ(controller, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
    // A lower bound only, since the 7 ms wait may overrun.
    EXPECT_GE(elapsed_ns, 7 * kNsPerMs);
}

// Each case must end the process with exit code 2 and the check-failure line. Lengths 16 and 253
// are rejected, a table that ends without 0xFF fails, as does a record that claims more parameters
// than remain, a wait marker with no time byte, and an empty table.
TEST(Ssd1320DriverDeathTest, BadTablesAreFatal) {
    struct Case {
        const char* name;
        std::vector<uint8_t> table;
    };
    const Case cases[] = {
        {"length 16", {0x10, 0x81, 0x00, 0xFF}},     {"length 253", {0xFD, 0x81, 0x00, 0xFF}}, {"no end", {0x00, 0xAF}},
        {"record past the end", {0x02, 0x81, 0x10}}, {"wait without its time", {0xFE}},        {"empty", {}},
    };
    for (const Case& c : cases) {
        // The process is set up the same way run_with_panel sets it up, but inside
        // crash_in_scenario, which the death test expects to exit.
        EXPECT_EXIT(crash_in_scenario([&] {
                        vorn_hal_resources_init_early();
                        vorn_hal_spi_config_init_early();
                        ssd1320_send_init_sequence(c.table.data(), c.table.size());
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"))
            << c.name;
    }
}

TEST(Ssd1320Driver, FrameLandsInRamAndOnThePanel) {
    const std::vector<uint8_t> frame = ramp_frame();
    bool ram_matches = true;
    HostBackPanelPicture picture{};
    uint64_t data_bytes = 0;
    bool cleared = true;
    run_with_panel([&] {
        ssd1320_init();
        // Subtracting the count taken after init isolates the bytes sent by ssd1320_draw from the
        // frame that init already sent.
        const uint64_t before = ssd1320_model_counters().data_bytes;
        ssd1320_draw(frame.data());
        data_bytes = ssd1320_model_counters().data_bytes - before;
        for (uint32_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
            const uint32_t x = (2 * i) % 160;
            const uint32_t y = (2 * i) / 160;
            // Checks both nibbles of every byte against the RAM pixels the model decoded, low
            // nibble to even x and high nibble to odd x.
            ram_matches = ram_matches && ssd1320_model_ram_pixel(x, y) == (frame[i] & 0x0F) &&
                          ssd1320_model_ram_pixel(x + 1, y) == (frame[i] >> 4);
        }
        // The snapshot is taken before ssd1320_clear, so the picture still holds the ramp.
        host_back_panel_snapshot(&picture);
        ssd1320_clear();
        for (uint32_t y = 0; y < 80; y++) {
            for (uint32_t x = 0; x < 160; x++) cleared = cleared && ssd1320_model_ram_pixel(x, y) == 0;
        }
    });
    EXPECT_EQ(data_bytes, SSD1320_FRAME_SIZE);
    EXPECT_TRUE(ram_matches);
    ASSERT_TRUE(picture.lit);
    // ASSERT stops at the first mismatch instead of reporting up to 12,800 pixels.
    for (uint32_t y = 0; y < 80; y++) {
        for (uint32_t x = 0; x < 160; x++) {
            // Levels 0..15 map to grey 0..255 by ×17; e.g. x = 10, y = 1 gives level 13 and grey
            // 221.
            ASSERT_EQ(picture.grey[y][x], ((x + 3 * y) % 16) * 17) << x << "," << y;
        }
    }
    EXPECT_TRUE(cleared);
}

TEST(Ssd1320Driver, ContrastAndSleepReachThePanel) {
    uint8_t contrast = 0;
    bool asleep_dark = false;
    uint64_t pulses_asleep = 0;
    bool awake_lit = false;
    uint64_t pulses_awake = 0;
    run_with_panel([&] {
        ssd1320_init();
        // The model is expected to report the value passed in, unchanged.
        ssd1320_set_contrast(99);
        contrast = ssd1320_model_contrast();

        ssd1320_sleep_mode(true);
        HostBackPanelPicture picture;
        host_back_panel_snapshot(&picture);
        asleep_dark = !picture.lit && !ssd1320_model_display_on();
        // Frame pulses are counted over 100 ms of delay: the count must stay at zero while asleep
        // and rise after waking.
        uint64_t before = ssd1320_model_counters().fr_pulses;
        vorn_delay_ms(100);
        pulses_asleep = ssd1320_model_counters().fr_pulses - before;

        ssd1320_sleep_mode(false);
        host_back_panel_snapshot(&picture);
        awake_lit = picture.lit;
        before = ssd1320_model_counters().fr_pulses;
        vorn_delay_ms(100);
        pulses_awake = ssd1320_model_counters().fr_pulses - before;
    });
    EXPECT_EQ(contrast, 99);
    EXPECT_TRUE(asleep_dark);
    EXPECT_EQ(pulses_asleep, 0u);  // the panel does not refresh while asleep
    EXPECT_TRUE(awake_lit);
    EXPECT_GT(pulses_awake, 0u);
}

}  // namespace
