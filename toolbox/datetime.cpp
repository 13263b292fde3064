/*
 * Converts a calendar date to seconds since 1970 by adding whole years, then whole months of the
 * given year, then days, hours, minutes and seconds, applying the Gregorian leap rule to each
 * year.
 */
#include "datetime.h"

#include <core/check.h>

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr uint32_t kSecondsPerCommonYear = 31536000;
constexpr uint32_t kSecondsPerLeapYear = 31622400;
constexpr uint16_t kEpochYear = 1970;

}  // namespace

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_is_leap_year(uint16_t year) {
    // 1900 is common, while 2000 and 1972 are leap years.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint32_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    vorn_check(datetime != nullptr);
    uint32_t timestamp = 0;
    // For 1972-03-01 00:00:00, the years 1970 and 1971 give 63072000, January and leap February
    // add 60 days (5184000), and day 1 adds nothing: 68256000.
    for (uint16_t year = kEpochYear; year < datetime->year; year++) {
        timestamp += datetime_is_leap_year(year) ? kSecondsPerLeapYear : kSecondsPerCommonYear;
    }
    const uint8_t leap = datetime_is_leap_year(datetime->year) ? 1 : 0;
    // months outside 1-12 add no whole months rather than read past the table
    for (uint8_t month = 1; month < datetime->month && month <= 12; month++) {
        timestamp += datetime_days_per_month[leap][month - 1] * kSecondsPerDay;
    }
    timestamp += (static_cast<uint32_t>(datetime->day) - 1) * kSecondsPerDay;
    timestamp +=
        static_cast<uint32_t>(datetime->hour) * 3600 + static_cast<uint32_t>(datetime->minute) * 60 + datetime->second;
    return timestamp;
}
