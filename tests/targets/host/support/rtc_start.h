// The real-time clock brought up as the board's initialisation order does
// (bus clocks, the RTC's early step, then its initialisation), for tests of
// code that reads the calendar.
#pragma once

#include <hal/bus.h>
#include <hal/rtc.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/rcc.h>

#include "chip/backup_domain.h"

namespace host_test {

// The LSE running and selected for the RTC, in the RCC's register file and
// in the battery-backed domain (the plain RCC register file does not start
// oscillators).
inline void select_running_lse() {
    namespace rcc = stm32u5::rcc;
    const uint32_t bits = rcc::kPeripheral.field("BDCR", "RTCSEL").shifted(1) |
                          rcc::kPeripheral.field("BDCR", "LSEON").mask() |
                          rcc::kPeripheral.field("BDCR", "RTCEN").mask();
    chip_reg_write(rcc::kPeripheral.address("BDCR"), bits);
    chip_backup_domain().rcc_bdcr = bits | rcc::kPeripheral.field("BDCR", "LSERDY").mask();
}

inline void start_rtc() {
    select_running_lse();
    vorn_hal_bus_init_early();
    vorn_hal_rtc_init_early();
    vorn_hal_rtc_init();
}

}  // namespace host_test
