// The real-time clock brought up as the board's initialisation order does
// (bus clocks, the RTC's early step, then its initialisation), for tests of
// code that reads the calendar.
#pragma once

#include <hal/bus.h>
#include <hal/rtc.h>

namespace host_test {

inline void start_rtc() {
    vorn_hal_bus_init_early();
    vorn_hal_rtc_init_early();
    vorn_hal_rtc_init();
}

}  // namespace host_test
