// The host board's resets and hardware target: the microcontroller reset
// ends the run, the co-processor's lines (the pins PA4 and PC7) follow the
// device's sequence in virtual time, and the image belongs to the board it
// was built for.
#include <gtest/gtest.h>

#include <hal/gpio.h>
#include <hal/power.h>
#include <hal/version.h>
#include <host_gpio.h>
#include <host_power.h>
#include <host_version.h>

#include <core/version.h>

#include <unistd.h>

#include <vector>

#include "host_port.h"
#include "scenario.h"

using core_test::run_scenario;

namespace {

constexpr uint64_t kMs = 1'000'000;
// Releasing a pin is its configuration: a few register accesses of a
// microsecond each.
constexpr uint64_t kReleaseNs = 20'000;

struct LineChange {
    uint64_t time_ns;
    bool reset_high;
    bool boot_high;
};

void record_lines(bool reset_high, bool boot_high, void* context) {
    static_cast<std::vector<LineChange>*>(context)->push_back({host_time_now_ns(), reset_high, boot_high});
}

TEST(HostCoprocessorReset, LinesFollowTheSequenceInVirtualTime) {
    struct Expected {
        uint64_t after_ms;  // since the call: at least this, and a tick more per delay at most
        bool reset_high;
        bool boot_high;
    };
    struct Case {
        bool to_dfu;
        std::vector<Expected> changes;
        uint64_t duration_ms;
    };
    // Released lines read high: driving them high changes nothing, the
    // release after a normal reset neither.
    const Case cases[] = {
        {false, {{0, false, true}, {20, true, true}}, 20},
        {true, {{0, true, false}, {0, false, false}, {20, true, false}, {170, true, true}}, 170},
    };
    std::vector<LineChange> changes;
    host_power_set_coprocessor_lines_sink(record_lines, &changes);
    run_scenario([&] {
        vorn_hal_resources_init_early();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.to_dfu ? "into the boot loader" : "normal");
            changes.clear();
            const uint64_t start = host_time_now_ns();
            vorn_hal_power_reset_917(c.to_dfu);
            const uint64_t duration = host_time_now_ns() - start;
            EXPECT_GE(duration, c.duration_ms * kMs);
            EXPECT_LE(duration, (c.duration_ms + 2) * kMs);
            ASSERT_EQ(changes.size(), c.changes.size());
            uint64_t previous = start;
            for (size_t i = 0; i < changes.size(); i++) {
                SCOPED_TRACE(i);
                EXPECT_EQ(changes[i].reset_high, c.changes[i].reset_high);
                EXPECT_EQ(changes[i].boot_high, c.changes[i].boot_high);
                EXPECT_GE(changes[i].time_ns - start, c.changes[i].after_ms * kMs);
                EXPECT_LE(changes[i].time_ns - start, (c.changes[i].after_ms + 2) * kMs);
                EXPECT_GE(changes[i].time_ns, previous);
                previous = changes[i].time_ns;
            }
            // Released at the end.
            EXPECT_EQ(host_gpio_get_mode(&gpio_917_rst), GpioModeAnalog);
            EXPECT_EQ(host_gpio_get_mode(&gpio_917_swo), GpioModeAnalog);
        }
        // the reset pulse itself: 20 ms of the kernel's delay
        const uint64_t pulse = changes[2].time_ns - changes[1].time_ns;
        EXPECT_GE(pulse, 20 * kMs);
        EXPECT_LE(pulse, 21 * kMs);
        // the boot loader starts: 150 ms more with boot-select low
        const uint64_t boot_hold = changes[3].time_ns - changes[2].time_ns;
        EXPECT_GE(boot_hold, 150 * kMs);
        EXPECT_LE(boot_hold, 151 * kMs + kReleaseNs);
        EXPECT_TRUE(vorn_hal_power_sleep_available());
    });
    host_power_set_coprocessor_lines_sink(nullptr, nullptr);
}

using HostResetDeathTest = ::testing::Test;

TEST_F(HostResetDeathTest, ResetEndsTheRun) {
    // through the handler
    EXPECT_EXIT(
        {
            static int status = 42;
            host_power_set_reset_handler([](void* context) { _exit(*static_cast<int*>(context)); }, &status);
            vorn_hal_power_reset();
        },
        ::testing::ExitedWithCode(42), "^$");
    // without one, or with one that returns: "reset" and status 0
    EXPECT_EXIT(vorn_hal_power_reset(), ::testing::ExitedWithCode(0), "^reset\n$");
    EXPECT_EXIT(
        {
            host_power_set_reset_handler([](void*) {}, nullptr);
            vorn_hal_power_reset();
        },
        ::testing::ExitedWithCode(0), "^reset\n$");
}

TEST(HostVersion, TheImageBelongsToTheBoardItWasBuiltFor) {
    EXPECT_EQ(vorn_hal_version_get_hw_target(), 7);
    EXPECT_EQ(version_get_target(vorn_hal_version_get_firmware_version()), 7);
    EXPECT_TRUE(vorn_hal_version_do_i_belong_here());

    Version other = *version_get();
    other.target = 3;
    host_version_set_record(&other);
    EXPECT_EQ(vorn_hal_version_get_firmware_version(), &other);
    EXPECT_EQ(vorn_hal_version_get_hw_target(), 3);
    EXPECT_FALSE(vorn_hal_version_do_i_belong_here());

    host_version_set_record(nullptr);
    EXPECT_TRUE(vorn_hal_version_do_i_belong_here());
}

}  // namespace
