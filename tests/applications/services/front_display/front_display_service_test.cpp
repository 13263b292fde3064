// The front display service on the host board: start-up with the panel
// configuration, ten warm-up frames and the scan switched on; frames drawn
// coming out of the panel model; the send order while a transfer runs;
// brightness; the panel supply going away and coming back.
#include <gtest/gtest.h>

#include <hal/gpio.h>

#include "front_display_test_support.h"
#include "host_front_panel.h"
#include "host_gpio.h"
#include "scenario.h"

using namespace front_display_test;
using namespace storage_test;

namespace {

constexpr uint32_t kLatchesPerFrame = 384;

HostFrontPanelStats panel_stats() {
    HostFrontPanelStats stats;
    host_front_panel_get_stats(&stats);
    return stats;
}

std::vector<uint8_t> white_frame() {
    return make_frame([](uint32_t, uint32_t, uint8_t* bgr) { bgr[0] = bgr[1] = bgr[2] = 255; });
}

void supply(bool level) {
    host_gpio_set_input(&gpio_front_display_power_en, level);
}

class FrontDisplayService : public FrontDisplayFixture {};

}  // namespace

// Start-up with the battery ready: the configuration in every chip, ten
// black frames with a Vsync each, an eleventh that switches the scan lines
// on, and a black panel.
TEST_F(FrontDisplayService, StartsWithConfigurationWarmUpAndScan) {
    run([&](FrontDisplaySrv* service, Storage*) {
        EXPECT_TRUE(service->enabled);
        EXPECT_FALSE(service->send_in_progress);
        EXPECT_EQ(battery_questions(), 1u);
        EXPECT_TRUE(log_has_line('I', "FrontDisplaySrv", "Front Display Service started")) << log_text();

        const HostFrontPanelStats stats = panel_stats();
        EXPECT_TRUE(stats.powered);
        EXPECT_TRUE(stats.operating);
        EXPECT_EQ(stats.unknown_commands, 0u);
        EXPECT_EQ(stats.preactive_count, 5u);
        const uint16_t cfg2[3] = {0x7FFF, 0x73FF, 0x5FFF};
        for (uint32_t chip = 0; chip < 9; chip++) {
            EXPECT_EQ(stats.config[chip][0], 0x1730) << chip;
            EXPECT_EQ(stats.config[chip][1], cfg2[chip % 3]) << chip;
            EXPECT_EQ(stats.config[chip][2], 0x41F7) << chip;
            EXPECT_EQ(stats.config[chip][3], 0x4001) << chip;
        }
        EXPECT_EQ(stats.vsyncs_before_scan, 10u);
        EXPECT_EQ(stats.latches_before_scan, 11 * kLatchesPerFrame);
        EXPECT_EQ(stats.vsync_count, 10u);
        EXPECT_EQ(stats.lit_columns, 24u);
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 0));

        // the panel's pins as the port, the timers and the scan port use them
        struct PinCase {
            const GpioPin* pin;
            GpioAltFn alt_fn;
        };
        for (const PinCase& c :
             {PinCase{&gpio_front_display_sdi_ospi_d0, GpioAltFn10},
              PinCase{&gpio_front_display_le_ospi_d1, GpioAltFn10},
              PinCase{&gpio_front_display_dclk_ospi_clk, GpioAltFn10}, PinCase{&gpio_front_display_gclk, GpioAltFn3},
              PinCase{&gpio_front_display_scan_latch, GpioAltFn2}, PinCase{&gpio_front_display_scan_clk, GpioAltFn5},
              PinCase{&gpio_front_display_scan_sdi, GpioAltFn3}}) {
            EXPECT_EQ(host_gpio_get_mode(c.pin), GpioModeAltFunctionPushPull);
            EXPECT_EQ(host_gpio_get_alt_fn(c.pin), c.alt_fn);
        }
        EXPECT_TRUE(host_gpio_get_output(&gpio_front_display_power_en));
        EXPECT_EQ(host_gpio_get_pull(&gpio_front_display_power_en), GpioPullUp);
    });
}

// Round trip: what is drawn comes out of the panel model, at full
// brightness within one level of the frame.
TEST_F(FrontDisplayService, DrawnFramesComeOutOfThePanel) {
    insert_card_with_config("{\"brightness\": 100}");
    run([&](FrontDisplaySrv* service, Storage*) {
        EXPECT_EQ(front_display_get_brightness_setting(service), 100);
        for (uint32_t seed : {0u, 77u, 200u}) {
            const std::vector<uint8_t> frame = gradient_frame(seed);
            const uint32_t changes = host_front_panel_change_count();
            front_display_draw(service, frame.data());
            settle();
            EXPECT_TRUE(panel_shows(frame)) << "seed " << seed;
            EXPECT_EQ(host_front_panel_change_count(), changes + 1);
            EXPECT_FALSE(service->send_in_progress);
        }
        EXPECT_EQ(panel_stats().latch_count, (11 + 3) * kLatchesPerFrame);
    });
}

// Frames drawn while a transfer runs wait for its end; then only the latest
// goes out.
TEST_F(FrontDisplayService, DrawsDuringATransferSendOnlyTheLatest) {
    insert_card_with_config("{\"brightness\": 100}");
    run([&](FrontDisplaySrv* service, Storage*) {
        const std::vector<uint8_t> frames[] = {gradient_frame(1), gradient_frame(2), gradient_frame(3)};
        for (const std::vector<uint8_t>& frame : frames) front_display_draw(service, frame.data());
        EXPECT_TRUE(service->send_in_progress);
        EXPECT_TRUE(service->need_update);
        settle();
        EXPECT_TRUE(panel_shows(frames[2]));
        EXPECT_FALSE(service->need_update);
        // the first frame and the last one
        EXPECT_EQ(panel_stats().latch_count, (11 + 2) * kLatchesPerFrame);
    });
}

// The brightness comes from the file; a new one is stored and re-sends the
// last frame with the new gamma table.
TEST_F(FrontDisplayService, BrightnessFromFileAndOnRequest) {
    insert_card_with_config("{\"brightness\": 50, \"locale\": 1}");
    run([&](FrontDisplaySrv* service, Storage* storage) {
        const std::vector<uint8_t> white = white_frame();
        front_display_draw(service, white.data());
        settle();
        // half the PWM scale: 255 * 0.5^0.35
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 200));

        front_display_set_brightness(service, 100);
        settle();
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 255));
        EXPECT_EQ(front_display_get_brightness_setting(service), 100);
        EXPECT_EQ(config_number(storage, "brightness"), 100);
        EXPECT_EQ(config_number(storage, "locale"), 1);

        // automatic: 25 % in the dark
        front_display_set_brightness(service, FRONT_DISPLAY_BRIGHTNESS_AUTO);
        settle();
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 157));
        EXPECT_EQ(config_number(storage, "brightness"), 255);
    });
}

// Without a card the setting is automatic: the light level sets it (a
// LightSensor message re-sends the frame); a request still takes effect.
TEST_F(FrontDisplayService, BrightnessWithoutCard) {
    run([&](FrontDisplaySrv* service, Storage*) {
        EXPECT_EQ(front_display_get_brightness_setting(service), FRONT_DISPLAY_BRIGHTNESS_AUTO);
        const std::vector<uint8_t> white = white_frame();
        front_display_draw(service, white.data());
        settle();
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 157));

        // level 4: 37 %
        FrontDisplayMessage light = {};
        light.type = FrontDisplayMessageTypeLightSensor;
        light.brightness = 4;
        ASSERT_EQ(vorn_message_queue_put(service->message_queue, &light, VornWaitForever), VornStatusOk);
        settle();
        EXPECT_EQ(service->sensor_level, 4u);
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 180));
        front_display_set_brightness(service, 100);
        settle();
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 255));
        EXPECT_TRUE(log_has_line('W', "FrontDisplaySrv", "Failed to store brightness"));
    });
}

// A file value outside 0..100 is no percentage: the panel runs at most at
// full brightness (it does not wrap around to a dim setting).
TEST_F(FrontDisplayService, OutOfRangeBrightnessIsFull) {
    insert_card_with_config("{\"brightness\": 300}");
    run([&](FrontDisplaySrv* service, Storage*) {
        const std::vector<uint8_t> white = white_frame();
        front_display_draw(service, white.data());
        settle();
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 255));
    });
}

// Without a ready battery the display stays stopped and keeps what is
// drawn; the supply pin coming back (an edge up) starts it and shows the
// frame.
TEST_F(FrontDisplayService, StoppedUntilTheSupplyComesBack) {
    set_battery_ready(false);
    insert_card_with_config("{\"brightness\": 100}");
    run([&](FrontDisplaySrv* service, Storage*) {
        EXPECT_FALSE(service->enabled);
        EXPECT_TRUE(panel_stats().powered);
        EXPECT_EQ(panel_stats().preactive_count, 0u);
        const std::vector<uint8_t> frame = gradient_frame(5);
        front_display_draw(service, frame.data());
        settle();
        EXPECT_TRUE(service->need_update);
        EXPECT_EQ(host_front_panel_change_count(), 0u);

        // a drop while stopped has nothing to stop
        supply(false);
        settle();
        EXPECT_FALSE(service->enabled);
        supply(true);
        settle(200);
        EXPECT_TRUE(service->enabled);
        EXPECT_TRUE(panel_shows(frame));
        EXPECT_EQ(panel_stats().vsyncs_before_scan, 10u);
    });
}

// A supply drop stops the display (scan off, channels given back); its
// return power-cycles the panel, restarts it and shows the last frame again.
TEST_F(FrontDisplayService, SupplyDropStopsAndReturnRestarts) {
    insert_card_with_config("{\"brightness\": 100}");
    run([&](FrontDisplaySrv* service, Storage*) {
        const std::vector<uint8_t> frame = gradient_frame(9);
        front_display_draw(service, frame.data());
        settle();
        ASSERT_TRUE(panel_shows(frame));

        supply(false);
        settle();
        EXPECT_FALSE(service->enabled);
        EXPECT_FALSE(service->send_in_progress);
        EXPECT_EQ(panel_stats().lit_columns, 0u);
        EXPECT_EQ(panel_image(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 0));
        // drawn while stopped: kept for later
        const std::vector<uint8_t> later = gradient_frame(10);
        front_display_draw(service, later.data());

        supply(true);
        settle(200);
        EXPECT_TRUE(service->enabled);
        const HostFrontPanelStats stats = panel_stats();
        // the power cycle cleared the chips: a fresh start-up
        EXPECT_EQ(stats.vsyncs_before_scan, 10u);
        EXPECT_EQ(stats.latches_before_scan, 11 * kLatchesPerFrame);
        EXPECT_EQ(stats.latch_count, 12 * kLatchesPerFrame);
        EXPECT_TRUE(panel_shows(later));
    });
}

namespace {

struct NullCase {
    const char* name;
    bool null_instance;
};

void PrintTo(const NullCase& c, std::ostream* os) {
    *os << c.name;
}

class FrontDisplayNullArguments : public ::testing::TestWithParam<NullCase> {};

}  // namespace

TEST_P(FrontDisplayNullArguments, DrawStopsTheSystem) {
    const NullCase& c = GetParam();
    static uint8_t frame[FRONT_DISPLAY_FRAME_BUFFER_SIZE];
    static int not_a_service;
    FrontDisplaySrv* instance = c.null_instance ? nullptr : reinterpret_cast<FrontDisplaySrv*>(&not_a_service);
    const uint8_t* buffer = c.null_instance ? frame : nullptr;
    EXPECT_DEATH(core_test::crash_in_scenario([&] { front_display_draw(instance, buffer); }), "vorn_check failed");
}

INSTANTIATE_TEST_SUITE_P(FrontDisplayService, FrontDisplayNullArguments,
                         ::testing::Values(NullCase{"Instance", true}, NullCase{"Frame", false}),
                         [](const ::testing::TestParamInfo<NullCase>& info) { return info.param.name; });
