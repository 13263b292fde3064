// The random-number generator's driver on the host board's RNG model: values
// from the generator, recovery from a seed error (twelve values thrown
// away) and from a clock error.
#include <core/kernel.h>
#include <hal/bus.h>
#include <hal/clock.h>
#include <hal/random.h>

#include <chip/rng_model.h>

#include <gtest/gtest.h>

#include <scenario.h>

#include <set>

#include "driver_support.h"
#include "host_port.h"

using core_test::run_scenario;
using core_test::spawn_task;
using driver_test::field_of;
using namespace stm32u5;

namespace {

constexpr uint32_t kRccCr = rcc::kPeripheral.address("CR");
constexpr RegField kHsi48On = rcc::kPeripheral.field("CR", "HSI48ON");
constexpr uint32_t kRngCr = rng::kPeripheral.address("CR");
constexpr RegField kRngEn = rng::kPeripheral.field("CR", "RNGEN");

void early() {
    driver_test::map_flash_acr_if_missing();
    vorn_hal_clock_init_early();
    vorn_hal_bus_init_early();
}

TEST(Stm32u5Random, ValuesComeFromTheGeneratorOneAtATime) {
    early();
    std::set<uint32_t> values;
    bool generator_left_on = true;
    run_scenario([&] {
        vorn_hal_clock_init();
        vorn_hal_random_init();
        for (int i = 0; i < 16; i++) {
            values.insert(vorn_hal_random_get());
            generator_left_on = generator_left_on && field_of(kRngCr, kRngEn);
        }
    });
    EXPECT_EQ(values.size(), 16u);
    // One value seeds the C library's generator, then one per call.
    EXPECT_EQ(rng_model_delivered(), 17u);
    EXPECT_FALSE(generator_left_on);
    EXPECT_EQ(rng_model_discarded(), 0u);
    EXPECT_EQ(rng_model_clock_errors(), 0u);
}

TEST(Stm32u5Random, RecoversFromASeedError) {
    early();
    uint32_t value = 0;
    run_scenario([&] {
        vorn_hal_clock_init();
        vorn_hal_random_init();
        rng_model_inject_seed_error();
        value = vorn_hal_random_get();
    });
    EXPECT_EQ(rng_model_discarded(), 12u);
    EXPECT_EQ(rng_model_delivered(), 2u);
    EXPECT_NE(value, 0u);
}

// The generator's kernel clock stops while a value is awaited: the driver
// clears the clock error and keeps waiting, and gets its value once the
// clock runs again.
TEST(Stm32u5Random, WaitsOutAClockError) {
    early();
    bool got_during_error = false;
    bool got = false;
    uint32_t errors_seen = 0;
    run_scenario([&] {
        vorn_hal_clock_init();
        vorn_hal_random_init();
        chip_reg_clear(kRccCr, kHsi48On.mask());
        spawn_task(
            [&] {
                (void)vorn_hal_random_get();
                got = true;
            },
            "Reader", VornThreadPriorityLow);
        vorn_delay_ms(10);
        got_during_error = got;
        errors_seen = rng_model_clock_errors();
        chip_reg_set(kRccCr, kHsi48On.mask());
        vorn_delay_ms(10);
    });
    EXPECT_FALSE(got_during_error);
    EXPECT_GE(errors_seen, 1u);
    EXPECT_TRUE(got);
}

}  // namespace
