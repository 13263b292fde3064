// The real-time clock brought up as the board's initialisation order does,
// for tests of code that reads the calendar: bus clocks, the RTC's early
// step; then, as the clock start-up does before the RTC's initialisation,
// the backup domain's write protection lifted; then the initialisation.
#pragma once

#include <hal/bus.h>
#include <hal/rtc.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/pwr.h>

namespace host_test {

inline void start_rtc() {
    namespace pwr = stm32u5::pwr;
    vorn_hal_bus_init_early();
    vorn_hal_rtc_init_early();
    if (!vorn_hal_bus_is_enabled(VornHalBusPWR)) vorn_hal_bus_enable(VornHalBusPWR);
    chip_reg_set(pwr::kPeripheral.address("DBPR"), pwr::kPeripheral.field("DBPR", "DBP").mask());
    vorn_hal_rtc_init();
}

}  // namespace host_test
