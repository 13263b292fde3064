// The hardware layer's start-up order on the host board: the modules that
// report themselves ready do so in the order of vorn_hal_init_early and
// vorn_hal_init, and the clock tree is up once it returns.
#include <hal/clock.h>
#include <hal/init.h>

#include <chip/rcc_model.h>

#include <gtest/gtest.h>

#include <scenario.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "driver_support.h"

using core_test::LogCapture;
using core_test::run_scenario;

namespace {

// The tags of the "Init OK" lines, in the order logged.
std::vector<std::string> init_ok_tags(const std::string& log) {
    static const std::regex kLine(R"(\[I\]\[([A-Za-z0-9]+)\][^\n]*Init OK)");
    std::vector<std::string> tags;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), kLine); it != std::sregex_iterator(); ++it) {
        tags.push_back((*it)[1]);
    }
    return tags;
}

TEST(Stm32u5Init, ModulesStartInTheirOrder) {
    driver_test::map_flash_acr_if_missing();
    LogCapture log;
    vorn_hal_init_early();
    run_scenario([] { vorn_hal_init(); });
    // The modules that report themselves, in start-up order (others may
    // report too, anywhere).
    const std::vector<std::string> expected = {"VornHalOs",        "MPU",          "VornHalClock",
                                               "VornHalNvm",       "VornHalSDMMC", "VornHalInterrupt",
                                               "VornHalSpiConfig", "VornHalI2c"};
    std::vector<std::string> seen;
    for (const std::string& tag : init_ok_tags(log.text())) {
        if (std::find(expected.begin(), expected.end(), tag) != expected.end()) seen.push_back(tag);
    }
    EXPECT_EQ(seen, expected) << log.text();
    EXPECT_EQ(rcc_model_sysclk_hz(), 160000000u);
    EXPECT_EQ(vorn_hal_clock_get_core_freq(), 160000000u);
}

}  // namespace
