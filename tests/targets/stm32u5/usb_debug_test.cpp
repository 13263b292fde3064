// The USB set-up and the debug bits on the host board's models.
#include <hal/bus.h>
#include <hal/clock.h>
#include <hal/cortex.h>
#include <hal/gpio.h>
#include <hal/usb.h>

#include <host_gpio.h>

#include <chip/otg_model.h>
#include <chip/rcc_model.h>
#include <chip/system_models.h>

#include <gtest/gtest.h>

#include <scenario.h>

#include "driver_support.h"
#include "host_port.h"

using core_test::run_scenario;
using driver_test::field_of;
using namespace stm32u5;

namespace {

// Register addresses and fields are resolved from the register tables at compile time. The tests
// below read the models' register values through them.
constexpr uint32_t kPwrSvmcr = pwr::kPeripheral.address("SVMCR");
constexpr uint32_t kPwrVosr = pwr::kPeripheral.address("VOSR");
constexpr RegField kUsv = pwr::kPeripheral.field("SVMCR", "USV");
constexpr RegField kUsbPwrEn = pwr::kPeripheral.field("VOSR", "USBPWREN");
constexpr RegField kUsbBoostEn = pwr::kPeripheral.field("VOSR", "USBBOOSTEN");
constexpr RegField kUsbBoostRdy = pwr::kPeripheral.field("VOSR", "USBBOOSTRDY");
constexpr RegField kPhyEn = syscfg::kPeripheral.field("OTGHSPHYCR", "EN");
constexpr RegField kPhyClkSel = syscfg::kPeripheral.field("OTGHSPHYCR", "CLKSEL");
constexpr RegField kVbden = otg::kPeripheral.field("GCCFG", "VBDEN");
constexpr RegField kDbgStop = dbgmcu::kPeripheral.field("CR", "DBG_STOP");
constexpr RegField kDbgStandby = dbgmcu::kPeripheral.field("CR", "DBG_STANDBY");

TEST(Stm32u5Usb, SetUpReachesClocksPhySupplyAndCore) {
    // The early clock, bus and resource set-up runs before run_scenario and outside it, in this
    // order.
    driver_test::map_flash_acr_if_missing();
    vorn_hal_clock_init_early();
    vorn_hal_bus_init_early();
    vorn_hal_resources_init_early();
    bool booster_ready = false;
    run_scenario([&] {
        vorn_hal_clock_init();
        vorn_hal_usb_init();
        // The booster-ready bit is sampled inside the scenario after a busy wait of 100'000 ns
        // (100 µs), and is only checked after the scenario returns.
        host_time_busy_wait_ns(100'000);
        booster_ready = field_of(kPwrVosr, kUsbBoostRdy) != 0;
    });
    // The controller and its PHY take their 16 MHz from the crystal.
    EXPECT_EQ(rcc_model_otghs_kernel_hz(), 16000000u);
    // CLKSEL and EN are both decoded from the model's current OTG HS PHY control register value.
    EXPECT_EQ(kPhyClkSel.get(syscfg_model_otghsphycr()), 3u);
    EXPECT_EQ(kPhyEn.get(syscfg_model_otghsphycr()), 1u);
    for (const GpioPin* pin : {&gpio_usb_dm, &gpio_usb_dp}) {
        EXPECT_EQ(host_gpio_get_mode(pin), GpioModeAltFunctionPushPull);
        EXPECT_EQ(host_gpio_get_alt_fn(pin), GpioAltFn10);
    }
    EXPECT_TRUE(vorn_hal_bus_is_enabled(VornHalBusOTG_HS));
    EXPECT_TRUE(vorn_hal_bus_is_enabled(VornHalBusUSBPHY));
    EXPECT_EQ(field_of(kPwrSvmcr, kUsv), 1u);
    EXPECT_EQ(field_of(kPwrVosr, kUsbPwrEn), 1u);
    EXPECT_EQ(field_of(kPwrVosr, kUsbBoostEn), 1u);
    EXPECT_TRUE(booster_ready);
    const uint32_t gccfg = otg_model_gccfg();
    EXPECT_EQ(kVbden.get(gccfg), 0u);
    // The masked value is compared with both bits, so each bit must be set. A value with either
    // bit alone fails.
    EXPECT_EQ(gccfg & (otg::kGccfgVbvalExtOverride | otg::kGccfgVbvalOverrideValue),
              otg::kGccfgVbvalExtOverride | otg::kGccfgVbvalOverrideValue);
}

TEST(Stm32u5Debug, LowPowerDebugBitsFollowEnableAndDisable) {
    // Only DBG_STOP and DBG_STANDBY are looked at. The other CR bits may hold anything after
    // either call.
    const uint32_t both = kDbgStop.mask() | kDbgStandby.mask();
    vorn_hal_debug_enable();
    EXPECT_EQ(dbgmcu_model_cr() & both, both);
    vorn_hal_debug_disable();
    EXPECT_EQ(dbgmcu_model_cr() & both, 0u);
}

}  // namespace
