// The co-processor model behind the board's reset operation: the reset and
// boot-select lines, driven by vorn_hal_power_reset_917 with the device's
// sequence, start the boot loader or the silent application.
#include <gtest/gtest.h>

#include <hal/gpio.h>
#include <hal/power.h>
#include <host_coprocessor.h>
#include <host_power.h>

#include <core/kernel.h>

#include <string>

#include "coprocessor_client.h"
#include "scenario.h"

using core_test::run_scenario;

namespace {

TEST(HostCoprocessorResetLines, BootSelectLowStartsTheLoaderAndHighTheApplication) {
    host_coprocessor_reset();
    host_power_set_coprocessor_lines_sink(host_coprocessor_lines, nullptr);
    bool prompted = false;
    uint32_t loader_rate = 0;
    std::string after_normal_reset;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        host_test::CoprocessorClient client;
        client.open();
        vorn_hal_power_reset_917(true);
        prompted = client.wait_for("Enter 'U'");
        loader_rate = host_coprocessor_baud_rate();
        vorn_hal_power_reset_917(false);
        client.received().clear();
        client.send("U");
        vorn_delay_ms(500);
        after_normal_reset = client.received();
    });
    host_power_set_coprocessor_lines_sink(nullptr, nullptr);
    EXPECT_TRUE(prompted);
    EXPECT_EQ(loader_rate, 115200u);
    EXPECT_EQ(host_coprocessor_attempt_count(), 1u);
    EXPECT_TRUE(after_normal_reset.empty());
    EXPECT_EQ(host_coprocessor_baud_rate(), 0u);
}

}  // namespace
