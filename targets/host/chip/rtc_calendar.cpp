/*
 * Advances the BCD time and date register values by a number of seconds. The time fields are
 * decoded to seconds since midnight, the seconds are added, and the sum is split into whole days
 * and a new time of day. Those days then step the date one at a time through month and year
 * rollovers, while the weekday, if set, moves on modulo 7. The get and put helpers convert between
 * a tens/units BCD field pair and a binary number.
 */
#include "rtc_calendar.h"

#include <stm32u5/regs/rtc.h>

namespace {

using namespace stm32u5;

constexpr RegField kSu = rtc::kPeripheral.field("TR", "SU");
constexpr RegField kSt = rtc::kPeripheral.field("TR", "ST");
constexpr RegField kMnu = rtc::kPeripheral.field("TR", "MNU");
constexpr RegField kMnt = rtc::kPeripheral.field("TR", "MNT");
constexpr RegField kHu = rtc::kPeripheral.field("TR", "HU");
constexpr RegField kHt = rtc::kPeripheral.field("TR", "HT");
constexpr RegField kDu = rtc::kPeripheral.field("DR", "DU");
constexpr RegField kDt = rtc::kPeripheral.field("DR", "DT");
constexpr RegField kMu = rtc::kPeripheral.field("DR", "MU");
constexpr RegField kMt = rtc::kPeripheral.field("DR", "MT");
constexpr RegField kWdu = rtc::kPeripheral.field("DR", "WDU");
constexpr RegField kYu = rtc::kPeripheral.field("DR", "YU");
constexpr RegField kYt = rtc::kPeripheral.field("DR", "YT");

constexpr uint64_t kSecondsPerDay = 86400;
constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Decodes a BCD pair as tens times ten plus units: tens 2 and units 3 give 23.
uint32_t get(uint32_t reg, RegField tens, RegField units) {
    return tens.get(reg) * 10 + units.get(reg);
}

// Encodes a binary value into the pair: 59 gives tens 5 and units 9.
uint32_t put(uint32_t value, RegField tens, RegField units) {
    return tens.shifted(value / 10) | units.shifted(value % 10);
}

uint32_t month_days(uint32_t year, uint32_t month) {
    // A month outside 1 to 12 counts as 31 days; the stepping loop below still ends, since it
    // resets the month after 12.
    if (month < 1 || month > 12) return 31;
    if (month == 2 && year % 4 == 0) return 29;
    return kMonthDays[month - 1];
}

}  // namespace

void rtc_calendar_add_seconds(uint32_t* tr, uint32_t* dr, uint64_t seconds) {
    if (seconds == 0) return;
    const uint64_t time_of_day =
        get(*tr, kHt, kHu) * 3600ull + get(*tr, kMnt, kMnu) * 60ull + get(*tr, kSt, kSu) + seconds;
    // For example, 23:59:30 plus 45 seconds gives 86415, which is 1 day and 15 seconds, so the
    // time becomes 00:00:15.
    const uint64_t days = time_of_day / kSecondsPerDay;
    const uint32_t rest = static_cast<uint32_t>(time_of_day % kSecondsPerDay);
    *tr = put(rest / 3600, kHt, kHu) | put(rest / 60 % 60, kMnt, kMnu) | put(rest % 60, kSt, kSu);
    if (days == 0) return;

    uint32_t year = get(*dr, kYt, kYu);
    uint32_t month = get(*dr, kMt, kMu);
    uint32_t day = get(*dr, kDt, kDu);
    uint32_t weekday = kWdu.get(*dr);
    // Weekdays run 1 to 7: weekday 7 plus one day gives (6 + 1) % 7 + 1 = 1.
    if (weekday != 0) weekday = static_cast<uint32_t>((weekday - 1 + days) % 7) + 1;
    // The loop steps once per day, so its cost grows with the number of days.
    for (uint64_t i = 0; i < days; i++) {
        if (++day <= month_days(year, month)) continue;
        day = 1;
        if (++month <= 12) continue;
        month = 1;
        year = (year + 1) % 100;
    }
    *dr = put(year, kYt, kYu) | put(month, kMt, kMu) | put(day, kDt, kDu) | kWdu.shifted(weekday);
}
