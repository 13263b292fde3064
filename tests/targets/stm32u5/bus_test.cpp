// The bus clocks on the host board's RCC model: a peripheral without its
// clock, or held in reset, reads 0 and ignores writes, and a reset puts it
// back to its reset values; the driver's fatal checks.
#include <hal/bus.h>

#include <gtest/gtest.h>

#include <scenario.h>

#include <functional>
#include <string>

#include "driver_support.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;
using namespace stm32u5;

namespace {

// SYSCFG (APB3) and the generator (AHB2): registers whose reset values are
// not 0.
constexpr uint32_t kSyscfgFpuimr = syscfg::kPeripheral.address("FPUIMR");
// The register's documented non-zero reset value lets a read tell a live, clocked register apart
// from one that is gated off and reads 0.
constexpr uint32_t kFpuimrReset = syscfg::kPeripheral.reg("FPUIMR").reset;
constexpr uint32_t kRngHtcr = rng::kPeripheral.address("HTCR");
constexpr uint32_t kHtcrReset = rng::kPeripheral.reg("HTCR").reset;

// The two peripherals start differently: the generator is out of reset with its clock off, while
// SYSCFG is also held in reset, so both paths from "reads 0" to "reads its reset value" are
// covered.
TEST(Stm32u5Bus, PeripheralWithoutItsClockOrInResetReadsZeroAndIgnoresWrites) {
    struct Seen {
        uint32_t before_enable, after_enable, written, held_in_reset, after_reset, after_disable;
    };
    Seen syscfg{}, rng{};
    // The early bus step runs before the scenario so the RCC starts from its initial enable and
    // reset state.
    vorn_hal_bus_init_early();
    run_scenario([&] {
        // The AHB generator starts without its clock.
        rng.before_enable = chip_reg_read(kRngHtcr);
        // This write lands while the clock is off, so the next read shows the reset value rather
        // than 0x1234.
        chip_reg_write(kRngHtcr, 0x1234);
        vorn_hal_bus_enable(VornHalBusRNG);
        rng.after_enable = chip_reg_read(kRngHtcr);
        chip_reg_write(kRngHtcr, 0x1234);
        rng.written = chip_reg_read(kRngHtcr);
        vorn_hal_bus_disable(VornHalBusRNG);
        rng.after_disable = chip_reg_read(kRngHtcr);

        // The APB controller starts in reset with its clock off.
        syscfg.before_enable = chip_reg_read(kSyscfgFpuimr);
        chip_reg_write(kSyscfgFpuimr, 0x3);
        vorn_hal_bus_enable(VornHalBusSYSCFG);
        syscfg.after_enable = chip_reg_read(kSyscfgFpuimr);
        chip_reg_write(kSyscfgFpuimr, 0x3);
        syscfg.written = chip_reg_read(kSyscfgFpuimr);
        // SYSCFG was written to 0x3 just before; after the reset pulse it must read its reset
        // value again, with the clock still on.
        vorn_hal_bus_reset(VornHalBusSYSCFG);
        syscfg.after_reset = chip_reg_read(kSyscfgFpuimr);
        vorn_hal_bus_disable(VornHalBusSYSCFG);
        syscfg.after_disable = chip_reg_read(kSyscfgFpuimr);
        // Held in reset with its clock on: still nothing reaches it.
        chip_reg_set(rcc::kPeripheral.address("APB3ENR"), rcc::kPeripheral.field("APB3ENR", "SYSCFGEN").mask());
        chip_reg_write(kSyscfgFpuimr, 0x3);
        syscfg.held_in_reset = chip_reg_read(kSyscfgFpuimr);
    });
    EXPECT_EQ(rng.before_enable, 0u);
    EXPECT_EQ(rng.after_enable, kHtcrReset);
    EXPECT_EQ(rng.written, 0x1234u);
    EXPECT_EQ(rng.after_disable, 0u);
    EXPECT_EQ(syscfg.before_enable, 0u);
    EXPECT_EQ(syscfg.after_enable, kFpuimrReset);
    EXPECT_EQ(syscfg.written, 0x3u);
    EXPECT_EQ(syscfg.after_reset, kFpuimrReset);
    EXPECT_EQ(syscfg.after_disable, 0u);
    EXPECT_EQ(syscfg.held_in_reset, 0u);
}

// After the deinit step, APB peripherals on two different buses must both be clocked and out of
// reset, and SYSCFG must show its reset value.
TEST(Stm32u5Bus, DeinitLeavesEveryApbPeripheralClockedAndOutOfReset) {
    uint32_t fpuimr = 0;
    bool enabled = false;
    run_scenario([&] {
        vorn_hal_bus_init_early();
        vorn_hal_bus_deinit_early();
        fpuimr = chip_reg_read(kSyscfgFpuimr);
        enabled = vorn_hal_bus_is_enabled(VornHalBusSYSCFG) && vorn_hal_bus_is_enabled(VornHalBusSPI1);
    });
    EXPECT_EQ(fpuimr, kFpuimrReset);
    EXPECT_TRUE(enabled);
}

// Each call breaks a precondition of the driver and must end the scenario through vorn_check with
// exit code 2.
TEST(Stm32u5Bus, MisuseIsFatal) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"enabling an APB peripheral twice",
         [] {
             vorn_hal_bus_enable(VornHalBusSYSCFG);
             vorn_hal_bus_enable(VornHalBusSYSCFG);
         }},
        {"enabling an APB peripheral that is not in reset",
         [] {
             // Deinit takes SPI1 out of reset and clocks it; clearing only its enable bit then
             // leaves it unclocked but not in reset, which enable refuses.
             vorn_hal_bus_deinit_early();
             chip_reg_clear(rcc::kPeripheral.address("APB2ENR"), rcc::kPeripheral.field("APB2ENR", "SPI1EN").mask());
             vorn_hal_bus_enable(VornHalBusSPI1);
         }},
        {"disabling an APB peripheral that is not enabled", [] { vorn_hal_bus_disable(VornHalBusSPI1); }},
        {"resetting an APB peripheral that is not enabled", [] { vorn_hal_bus_reset(VornHalBusI2C1); }},
        {"enabling identifier 100", [] { vorn_hal_bus_enable(VornHalBusMax); }},
        {"disabling identifier 100", [] { vorn_hal_bus_disable(VornHalBusMax); }},
        {"resetting identifier 100", [] { vorn_hal_bus_reset(VornHalBusMax); }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(crash_in_scenario([&] {
                        // Each death case starts the bus from its early state inside its own
                        // child, so no case depends on another's leftovers.
                        vorn_hal_bus_init_early();
                        c.call();
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"))
            << c.name;
    }
}

// Identifiers up to 99 without a bit of their own, and AHB peripherals
// enabled again, are no misuse.
TEST(Stm32u5Bus, IdentifierWithoutABitAndAhbTwiceDoNothing) {
    bool rng_enabled = false;
    bool spare_enabled = true;
    run_scenario([&] {
        vorn_hal_bus_init_early();
        // The identifier just below VornHalBusMax has no enable bit, so enable, disable and reset
        // do nothing and it still reads as not enabled.
        const auto spare = static_cast<VornHalBus>(VornHalBusMax - 1);
        vorn_hal_bus_enable(spare);
        vorn_hal_bus_disable(spare);
        vorn_hal_bus_reset(spare);
        spare_enabled = vorn_hal_bus_is_enabled(spare);
        vorn_hal_bus_enable(VornHalBusRNG);
        // A second enable of an AHB peripheral is accepted, unlike the APB case above that is
        // fatal.
        vorn_hal_bus_enable(VornHalBusRNG);
        rng_enabled = vorn_hal_bus_is_enabled(VornHalBusRNG);
    });
    EXPECT_FALSE(spare_enabled);
    EXPECT_TRUE(rng_enabled);
}

}  // namespace
