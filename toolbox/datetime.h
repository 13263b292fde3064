// Calendar dates and Unix timestamps.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tagged so that the hardware layer's interface can name it without
// including the toolbox.
typedef struct DateTime {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;    // 1-31
    uint8_t month;  // 1-12
    uint16_t year;
    uint8_t weekday;
} DateTime;

// Month lengths of common ([0]) and leap ([1]) years.
extern const uint8_t datetime_days_per_month[2][12];

// The Gregorian rule.
bool datetime_is_leap_year(uint16_t year);

// Seconds since 1970-01-01 00:00:00 (32 bits).
uint32_t datetime_datetime_to_timestamp(const DateTime* datetime);

#ifdef __cplusplus
}
#endif
