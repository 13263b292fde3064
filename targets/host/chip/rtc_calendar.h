// Host board: the RTC's calendar counter, on the BCD time and date
// registers as the chip holds them (24-hour time; years 00 to 99, every
// fourth one a leap year, 99 rolling over to 00).
#pragma once

#include <stdint.h>

// The calendar `seconds` later: `tr` and `dr` hold the time and date
// register values (the weekday counts 1 to 7; a weekday of 0 stays 0).
void rtc_calendar_add_seconds(uint32_t* tr, uint32_t* dr, uint64_t seconds);
