// The host board's SPI bus (lock, chip select, the controller's modes on the
// wire, fatal checks) and the SSD1320 panel model behind it (commands,
// window and addressing, remap, offset and start line, FR pulses, the
// panel's picture and its change count).
#include <gtest/gtest.h>

#include <core/kernel.h>
#include <hal/gpio.h>
#include <hal/spi.h>
#include <host_back_panel.h>
#include <host_gpio.h>
#include <host_port.h>
#include <host_spi.h>
// the host controller's enable and start, for a handle of the test's own
#include <hal/spi_controller.h>
#include <models/ssd1320_model.h>

#include <atomic>
#include <initializer_list>
#include <vector>

#include "scenario.h"

namespace {

using core_test::crash_in_scenario;
using core_test::run_scenario;

VornHalSpiBusHandle* const kPanel = &vorn_hal_spi_bus_handle_back_display;

// One transfer to the panel: commands (data/command low) or pixel data.
void send(bool data, std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> buffer(bytes);
    vorn_hal_gpio_write(&gpio_back_display_dc, data);
    vorn_hal_spi_acquire(kPanel);
    vorn_hal_spi_bus_tx(kPanel, buffer.data(), buffer.size(), 100);
    vorn_hal_spi_release(kPanel);
}

// The bus and the panel wired up, the panel's pins driven, its supply on.
void set_up_panel() {
    vorn_hal_resources_init_early();
    vorn_hal_spi_config_init_early();
    vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
    vorn_hal_gpio_init_simple(&gpio_back_display_vcc_en, GpioModeOutputPushPull);
    vorn_hal_gpio_write(&gpio_back_display_vcc_en, true);
}

void run_with_panel(const std::function<void()>& body) {
    run_scenario([&] {
        set_up_panel();
        body();
    });
}

// ---- the bus ----

TEST(HostSpiDeathTest, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
    };
    static const uint8_t byte = 0;
    const Case cases[] = {
        {"transmit without holding the bus", [] { vorn_hal_spi_bus_tx(kPanel, &byte, 1, 100); }},
        {"release without holding it", [] { vorn_hal_spi_release(kPanel); }},
        {"transmit nothing",
         [] {
             vorn_hal_spi_acquire(kPanel);
             vorn_hal_spi_bus_tx(kPanel, &byte, 0, 100);
         }},
        {"transmit from no buffer",
         [] {
             vorn_hal_spi_acquire(kPanel);
             vorn_hal_spi_bus_tx(kPanel, nullptr, 1, 100);
         }},
        {"receive on a transmit-only link",
         [] {
             uint8_t in = 0;
             vorn_hal_spi_acquire(kPanel);
             vorn_hal_spi_bus_rx(kPanel, &in, 1, 100);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(crash_in_scenario([&] {
                        vorn_hal_spi_config_init_early();
                        c.body();
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"))
            << c.name;
    }
}

// A second handle on SPI1 with the panel's chip select and its own preset.
VornHalSpiBusCfg test_preset;
void test_handle_event(VornHalSpiBusHandle* handle, VornHalSpiBusHandleEvent event) {
    SpiRegs* spi = handle->bus->spi;
    if (event == VornHalSpiBusHandleEventActivate) {
        vorn_hal_spi_bus_set_config(spi, &test_preset);
        spi_controller_enable(spi, true);
        spi_controller_start_master(spi);
        vorn_hal_gpio_write(handle->cs, false);
    } else if (event == VornHalSpiBusHandleEventDeactivate) {
        vorn_hal_gpio_write(handle->cs, true);
        spi_controller_enable(spi, false);
    }
}
VornHalSpiBusHandle test_handle = {&vorn_hal_spi_bus_1,         test_handle_event,           nullptr,
                                   &gpio_back_display_spi_sdin, &gpio_back_display_spi_sclk, &gpio_back_display_cs};

TEST(HostSpi, ClockModeAndBitOrderDecideWhatThePanelReads) {
    struct Case {
        const char* name;
        uint32_t polarity, phase, bit_order;
        uint8_t contrast;  // what the panel takes from 0x81 0x12
        uint64_t unreadable;
    };
    const Case cases[] = {
        {"mode 3", VORN_HAL_SPI_POLARITY_HIGH, VORN_HAL_SPI_PHASE_2EDGE, VORN_HAL_SPI_MSB_FIRST, 0x12, 0},
        {"mode 0", VORN_HAL_SPI_POLARITY_LOW, VORN_HAL_SPI_PHASE_1EDGE, VORN_HAL_SPI_MSB_FIRST, 0x12, 0},
        {"mode 1", VORN_HAL_SPI_POLARITY_LOW, VORN_HAL_SPI_PHASE_2EDGE, VORN_HAL_SPI_MSB_FIRST, 0x7F, 2},
        {"mode 2", VORN_HAL_SPI_POLARITY_HIGH, VORN_HAL_SPI_PHASE_1EDGE, VORN_HAL_SPI_MSB_FIRST, 0x7F, 2},
        // 0x81 reads the same backwards; 0x12 arrives as 0x48
        {"least significant bit first", VORN_HAL_SPI_POLARITY_HIGH, VORN_HAL_SPI_PHASE_2EDGE, VORN_HAL_SPI_LSB_FIRST,
         0x48, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                test_preset = vorn_hal_spi_preset_back_display;
                test_preset.clk_polarity = c.polarity;
                test_preset.clk_phase = c.phase;
                test_preset.bit_order = c.bit_order;
                uint8_t contrast = 0;
                uint64_t unreadable = 0;
                run_with_panel([&] {
                    const uint8_t command[] = {0x81, 0x12};
                    vorn_hal_gpio_write(&gpio_back_display_dc, false);
                    vorn_hal_spi_acquire(&test_handle);
                    vorn_hal_spi_bus_tx(&test_handle, command, sizeof(command), 100);
                    vorn_hal_spi_release(&test_handle);
                    contrast = ssd1320_model_contrast();
                    unreadable = ssd1320_model_counters().unreadable_bytes;
                });
                exit(contrast == c.contrast && unreadable == c.unreadable ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(HostSpi, ChipSelectIsLowOnlyWhileTheHandleHoldsTheBus) {
    std::vector<bool> levels;
    run_with_panel([&] {
        levels.push_back(host_gpio_get_output(&gpio_back_display_cs));
        vorn_hal_spi_acquire(kPanel);
        levels.push_back(host_gpio_get_output(&gpio_back_display_cs));
        vorn_hal_spi_release(kPanel);
        levels.push_back(host_gpio_get_output(&gpio_back_display_cs));
        // bytes clocked while chip select is high do not reach the panel
    });
    EXPECT_EQ(levels, (std::vector<bool>{true, false, true}));
}

// ---- the panel model ----

// The board's settings: 80 lines, offset 120, segment remap, normal COM
// direction, start line 0, horizontal addressing, display on.
void board_settings() {
    send(false, {0xA8, 0x4F, 0xD3, 0x78, 0xA1, 0xC0, 0xA2, 0x00, 0x20, 0x00, 0xAF});
}

struct Spot {
    int x;
    int y;
    bool operator==(const Spot&) const = default;
};

// Where the lit pixels of the panel are.
std::vector<Spot> lit_pixels() {
    HostBackPanelPicture picture;
    host_back_panel_snapshot(&picture);
    std::vector<Spot> spots;
    for (int y = 0; y < static_cast<int>(HOST_BACK_PANEL_HEIGHT); y++) {
        for (int x = 0; x < static_cast<int>(HOST_BACK_PANEL_WIDTH); x++) {
            if (picture.grey[y][x] != 0) spots.push_back({x, y});
        }
    }
    return spots;
}

TEST(HostBackPanel, RemapOffsetAndStartLinePlaceRamOnThePanel) {
    struct Case {
        const char* name;
        std::vector<uint8_t> commands;  // after the board's settings
        std::vector<Spot> expected;     // where RAM pixel (3, row 5) shows
    };
    const Case cases[] = {
        {"board settings", {}, {{3, 5}}},
        {"no segment remap", {0xA0}, {{156, 5}}},
        {"COM direction reversed", {0xC8}, {{3, 74}}},
        {"offset two lines more", {0xD3, 0x7A}, {{3, 3}}},
        {"start line 2", {0xA2, 0x02}, {{3, 3}}},
        // the panel's rows sit on COM40 … COM119: with no offset, RAM row 5
        // is scanned on COM5, which the panel does not have
        {"no offset", {0xD3, 0x00}, {}},
        {"display off", {0xAE}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                std::vector<Spot> spots;
                run_with_panel([&] {
                    board_settings();
                    if (!c.commands.empty()) {
                        vorn_hal_gpio_write(&gpio_back_display_dc, false);
                        vorn_hal_spi_acquire(kPanel);
                        vorn_hal_spi_bus_tx(kPanel, c.commands.data(), c.commands.size(), 100);
                        vorn_hal_spi_release(kPanel);
                    }
                    // column address 1 holds pixels 2 (low nibble) and 3
                    send(false, {0x21, 0x01, 0x01, 0x22, 0x05, 0x05});
                    send(true, {0xF0});
                    spots = lit_pixels();
                });
                exit(spots == c.expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(HostBackPanel, WindowAndAddressingModeOrderTheDataBytes) {
    std::vector<uint8_t> horizontal, vertical;
    run_with_panel([&] {
        board_settings();
        // columns 2 … 3 (pixels 4 … 7), rows 10 … 11; bytes 1, 2, 3, 4 and a
        // fifth that wraps to the window's start
        send(false, {0x21, 0x02, 0x03, 0x22, 0x0A, 0x0B});
        send(true, {0x11, 0x22, 0x33, 0x44, 0x55});
        for (uint32_t row : {10u, 11u}) {
            for (uint32_t x : {4u, 6u}) horizontal.push_back(ssd1320_model_ram_pixel(x, row));
        }
        send(false, {0x20, 0x01, 0x21, 0x02, 0x03, 0x22, 0x0A, 0x0B});
        send(true, {0x11, 0x22, 0x33, 0x44});
        for (uint32_t row : {10u, 11u}) {
            for (uint32_t x : {4u, 6u}) vertical.push_back(ssd1320_model_ram_pixel(x, row));
        }
    });
    // horizontal: across the row first; the fifth byte overwrote the first
    EXPECT_EQ(horizontal, (std::vector<uint8_t>{0x5, 0x2, 0x3, 0x4}));
    // vertical: down the column first
    EXPECT_EQ(vertical, (std::vector<uint8_t>{0x1, 0x3, 0x2, 0x4}));
}

std::atomic<uint32_t> fr_interrupts{0};
void count_fr(void* context) {
    (void)context;
    fr_interrupts++;
}

TEST(HostBackPanel, FrPulsesRaiseTheFrameInterruptWhileTheDisplayIsOn) {
    uint64_t pulses_before_on = 0;
    uint64_t pulses = 0;
    uint64_t period_ns = 0;
    uint32_t interrupts = 0;
    run_with_panel([&] {
        vorn_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRise);
        vorn_hal_gpio_add_int_callback(&gpio_back_display_fr, count_fr, nullptr);
        vorn_delay_ms(100);
        pulses_before_on = ssd1320_model_counters().fr_pulses;
        // the board's clock and pre-charge settings, 80 lines, display on
        send(false, {0xD5, 0x22, 0xD9, 0x42});
        board_settings();
        period_ns = ssd1320_model_frame_period_ns();
        vorn_delay_ms(1000);
        pulses = ssd1320_model_counters().fr_pulses;
        interrupts = fr_interrupts;
    });
    EXPECT_EQ(pulses_before_on, 0u);
    ASSERT_GT(period_ns, 0u);
    // one pulse per frame period, each one a rising edge on the pin
    EXPECT_EQ(pulses, 1000000000ull / period_ns);
    EXPECT_EQ(interrupts, pulses);
}

void count_change(void* context) {
    (*static_cast<uint32_t*>(context))++;
}

TEST(HostBackPanel, ChangesAreCountedWhenWhatThePanelShowsChanges) {
    std::vector<uint32_t> counts;
    uint32_t callbacks = 0;
    run_with_panel([&] {
        host_back_panel_set_change_callback(count_change, &callbacks);
        const uint32_t start = host_back_panel_change_count();
        board_settings();  // lit: black
        counts.push_back(host_back_panel_change_count() - start);
        send(false, {0x21, 0x00, 0x00, 0x22, 0x00, 0x00});
        send(true, {0x77});  // a pixel lights
        counts.push_back(host_back_panel_change_count() - start);
        send(false, {0x21, 0x00, 0x00, 0x22, 0x00, 0x00});
        send(true, {0x77});  // the same again
        counts.push_back(host_back_panel_change_count() - start);
        vorn_hal_gpio_write(&gpio_back_display_vcc_en, false);  // supply off: dark
        counts.push_back(host_back_panel_change_count() - start);
        host_back_panel_set_change_callback(nullptr, nullptr);
    });
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 2, 3}));
    EXPECT_EQ(callbacks, 3u);
}

}  // namespace
