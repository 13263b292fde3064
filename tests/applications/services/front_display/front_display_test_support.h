// Front display tests: the service on the host board (its panel model and
// transport) with the storage service, a stand-in for the power service's
// battery report, frames and the panel's image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "front_display_i.h"
#include "storage_test_support.h"

namespace front_display_test {

// Where "/data/config.json" of the service (app id "front_display") lies.
constexpr const char kConfigFile[] = "/ext/apps_data/front_display/config.json";

// What the stand-in power service answers to the battery-ready question,
// and how often it was asked.
void set_battery_ready(bool ready);
uint32_t battery_questions();

class FrontDisplayFixture : public ::testing::Test {
protected:
    void TearDown() override;

    // A fresh card whose configuration file holds `config` (null: no file).
    void insert_card_with_config(const char* config);
    // Runs `body` on a scenario thread with the storage service, the
    // stand-in power record and the front display service started.
    void run(const std::function<void(FrontDisplaySrv*, Storage*)>& body);

    storage_test::ScratchDir dir;
    bool card = false;
    std::string config_text;
    bool has_config = false;
};

// A frame (blue, green, red per pixel) from a function of the pixel.
using PixelFn = std::function<void(uint32_t x, uint32_t y, uint8_t* bgr)>;
std::vector<uint8_t> make_frame(const PixelFn& pixel);
// Every level 0..255 in every colour, spread over the panel.
std::vector<uint8_t> gradient_frame(uint32_t seed = 0);

// The panel's image now (red, green, blue per pixel).
std::vector<uint8_t> panel_image();
// The panel shows `frame` at full brightness: each colour within one level
// of the frame's, or within the levels the gamma table cannot tell apart.
::testing::AssertionResult panel_shows(const std::vector<uint8_t>& frame);

// Lets virtual time pass.
void settle(uint32_t ms = 20);

// The integer under `key` in the configuration file, or -1.
int config_number(Storage* storage, const char* key);

}  // namespace front_display_test
