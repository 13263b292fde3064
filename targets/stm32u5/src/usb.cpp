// The USB high-speed controller's set-up: kernel clock and PHY reference
// from the 16 MHz crystal, D- and D+ on their alternate function, bus
// clocks, USB supply, and the VBUS-valid signal forced (VBUS is not
// sensed on this board).
#include <hal/usb.h>

#include <hal/bus.h>
#include <hal/gpio.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

namespace {

using namespace stm32u5;

constexpr uint32_t kOtgHsSelHse = 0;
constexpr uint32_t kPhyClock16MHz = 3;

// Each register address and field is resolved by name in a constant expression, so the lookups
// cost nothing at run time and the call sites only combine masks and shifted values.
constexpr uint32_t kRccCcipr2 = rcc::kPeripheral.address("CCIPR2");
constexpr RegField kOtgHsSel = rcc::kPeripheral.field("CCIPR2", "OTGHSSEL");
constexpr uint32_t kSyscfgPhycr = syscfg::kPeripheral.address("OTGHSPHYCR");
constexpr RegField kPhyClkSel = syscfg::kPeripheral.field("OTGHSPHYCR", "CLKSEL");
constexpr RegField kPhyEn = syscfg::kPeripheral.field("OTGHSPHYCR", "EN");
constexpr uint32_t kPwrSvmcr = pwr::kPeripheral.address("SVMCR");
constexpr uint32_t kPwrVosr = pwr::kPeripheral.address("VOSR");
constexpr RegField kUsv = pwr::kPeripheral.field("SVMCR", "USV");
constexpr RegField kUsbPwrEn = pwr::kPeripheral.field("VOSR", "USBPWREN");
constexpr RegField kUsbBoostEn = pwr::kPeripheral.field("VOSR", "USBBOOSTEN");
constexpr uint32_t kOtgGccfg = otg::kPeripheral.address("GCCFG");
constexpr RegField kVbden = otg::kPeripheral.field("GCCFG", "VBDEN");

}  // namespace

extern "C" void vorn_hal_usb_init(void) {
    // The kernel clock source and the PHY's reference selection are written with
    // read-modify-writes before the PHY enable bit is set, so the PHY is switched on with its
    // reference already chosen. Other bits in CCIPR2 and OTGHSPHYCR are left untouched.
    chip_reg_modify(kRccCcipr2, kOtgHsSel.mask(), kOtgHsSel.shifted(kOtgHsSelHse));
    chip_reg_modify(kSyscfgPhycr, kPhyClkSel.mask(), kPhyClkSel.shifted(kPhyClock16MHz));
    chip_reg_set(kSyscfgPhycr, kPhyEn.mask());

    // Both data lines get the same settings: alternate function 10, no pull resistor and high
    // speed.
    vorn_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);
    vorn_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, GpioAltFn10);

    vorn_hal_bus_enable(VornHalBusOTG_HS);
    vorn_hal_bus_enable(VornHalBusUSBPHY);

    // USV, USBPWREN and USBBOOSTEN are only ever set here, never cleared. The two VOSR bits go in
    // one write.
    chip_reg_set(kPwrSvmcr, kUsv.mask());
    chip_reg_set(kPwrVosr, kUsbPwrEn.mask() | kUsbBoostEn.mask());

    // The mask covers VBDEN and both override bits, but the value holds only the two override
    // bits. The write therefore clears VBDEN, turning VBUS detection off, and sets the override
    // bits so the core sees VBUS as valid.
    chip_reg_modify(kOtgGccfg, kVbden.mask() | otg::kGccfgVbvalExtOverride | otg::kGccfgVbvalOverrideValue,
                    otg::kGccfgVbvalExtOverride | otg::kGccfgVbvalOverrideValue);
}
