// The real-time clock on the host board: the driver over the RTC and tamper
// models, the calendar in virtual time, the battery-backed domain across
// resets and in the board's settings file, and the RTC model's write
// protection, initialisation mode and shadow registers on their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <core/kernel.h>
#include <core/log.h>
#include <hal/bus.h>
#include <hal/nvm.h>
#include <hal/rtc.h>
#include <host_nvm.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>
#include <toolbox/datetime.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "chip/backup_domain.h"
#include "host_port.h"
#include "rtc_start.h"
#include "scenario.h"
#include "scratch_dir.h"

using core_test::crash_in_scenario;
using core_test::LogCapture;
using core_test::run_in_isr;
using core_test::run_scenario;
using host_test::ScratchDir;
using host_test::start_rtc;
using namespace stm32u5;

namespace {

constexpr uint32_t kDefaultTimestamp = 1735689600u;  // 2025-01-01 00:00:00
// Used by copy_slot to turn virtual nanoseconds into RTCCLK periods, and by init_mode_after for
// its 10 ms polling limit (kNsPerS / 100).
constexpr uint64_t kNsPerS = 1'000'000'000ull;

// Each address and field is looked up by register and field name in the chip's peripheral
// descriptions, at compile time because every one of these is constexpr.
constexpr uint32_t kBdcr = rcc::kPeripheral.address("BDCR");
constexpr RegField kLseOn = rcc::kPeripheral.field("BDCR", "LSEON");
constexpr RegField kLseDrv = rcc::kPeripheral.field("BDCR", "LSEDRV");
constexpr RegField kRtcSel = rcc::kPeripheral.field("BDCR", "RTCSEL");
constexpr RegField kRtcEn = rcc::kPeripheral.field("BDCR", "RTCEN");
constexpr uint32_t kDbpr = pwr::kPeripheral.address("DBPR");
constexpr uint32_t kTr = rtc::kPeripheral.address("TR");
constexpr uint32_t kDr = rtc::kPeripheral.address("DR");
constexpr uint32_t kIcsr = rtc::kPeripheral.address("ICSR");
constexpr uint32_t kPrer = rtc::kPeripheral.address("PRER");
constexpr uint32_t kCr = rtc::kPeripheral.address("CR");
constexpr uint32_t kWpr = rtc::kPeripheral.address("WPR");
constexpr uint32_t kRtcPrivcr = rtc::kPeripheral.address("PRIVCR");
constexpr uint32_t kRtcSeccfgr = rtc::kPeripheral.address("SECCFGR");
constexpr uint32_t kTampPrivcr = tamp::kPeripheral.address("PRIVCR");
constexpr uint32_t kTampSeccfgr = tamp::kPeripheral.address("SECCFGR");
// BKP0R is where the driver keeps VORN_HAL_RTC_MARKER once the calendar is set; BKP31R is a spare
// register the tests fill to see whether the domain survived.
constexpr uint32_t kBkp0 = tamp::kPeripheral.address_at("BKP#R", 0);
constexpr uint32_t kBkp31 = tamp::kPeripheral.address_at("BKP#R", 31);
// Single-bit masks, so they can be ORed into or tested against a whole register value.
constexpr uint32_t kInit = rtc::kPeripheral.field("ICSR", "INIT").mask();
constexpr uint32_t kInitf = rtc::kPeripheral.field("ICSR", "INITF").mask();
constexpr uint32_t kRsf = rtc::kPeripheral.field("ICSR", "RSF").mask();
constexpr uint32_t kBypshad = rtc::kPeripheral.field("CR", "BYPSHAD").mask();

// Zero-initialised so that every field has a known value even before the driver fills it; returned
// by value so tests can pass it straight to text().
DateTime read_calendar() {
    DateTime now{};
    vorn_hal_rtc_get_datetime(&now);
    return now;
}

// Gives the calendar as one comparable string, for example "2025-01-01 00:00:00 wd3", so a failing
// EXPECT_EQ shows both dates in full; 48 bytes hold the longest possible output.
std::string text(const DateTime& d) {
    char buffer[48];
    snprintf(buffer, sizeof(buffer), "%04u-%02u-%02u %02u:%02u:%02u wd%u", d.year, d.month, d.day, d.hour, d.minute,
             d.second, d.weekday);
    return buffer;
}

// Waits in virtual time through the kernel's delay. The product is 32-bit, so it stays correct
// only up to 4,294,967 s; the longest wait used here, one day, is 86,400,000 ms.
void sleep_s(uint32_t seconds) {
    vorn_delay_ms(seconds * 1000);
}

// The number of shadow copies (every two RTCCLK periods) up to `ns`.
uint64_t copy_slot(uint64_t ns) {
    // Counts RTCCLK periods at 32,768 Hz and halves them. For example, 61,035 ns gives 1 period
    // and so 0 copies, while 61,036 ns gives 2 periods and 1 copy. The 128-bit product is needed
    // because ns * 32768 overflows 64 bits beyond about 5.6e14 ns, or 6.5 days.
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * 32768 / kNsPerS / 2);
}

// A missing file leaves the stream failed, so the two iterators compare equal and the result is
// empty.
std::vector<char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On a fresh chip start_rtc finds no marker, so the driver writes the default date and then sets
// the marker. Weekday 3 is the Wednesday of 2025-01-01, and a full day later it becomes 4.
TEST(HalRtc, FirstStartSetsTheDefaultDateAndCountsInVirtualTime) {
    LogCapture log;
    run_scenario([] {
        start_rtc();
        EXPECT_EQ(text(read_calendar()), "2025-01-01 00:00:00 wd3");
        EXPECT_EQ(vorn_hal_rtc_get_timestamp(), kDefaultTimestamp);
        EXPECT_EQ(chip_reg_read(kBkp0), VORN_HAL_RTC_MARKER);

        sleep_s(61);
        EXPECT_EQ(vorn_hal_rtc_get_timestamp(), kDefaultTimestamp + 61);
        EXPECT_EQ(text(read_calendar()), "2025-01-01 00:01:01 wd3");
        sleep_s(24 * 3600);
        EXPECT_EQ(text(read_calendar()), "2025-01-02 00:01:01 wd4");
    });
    // The info line the driver logs once start-up succeeds must appear in the captured output
    // exactly as shown, colour escape included.
    EXPECT_NE(log.text().find("[I][VornHalRtc] \x1b[0mInit OK\r\n"), std::string::npos) << log.text();
}

// PREDIV_A 127 and PREDIV_S 255 divide the 32,768 Hz RTCCLK by (127+1)*(255+1) = 32,768, which
// gives the calendar a 1 Hz tick; FMT clear means a 24-hour clock.
TEST(HalRtc, InitSetsTheFormatAndPrescalersAndLiftsTheRestrictions) {
    const uint32_t kFmt = rtc::kPeripheral.field("CR", "FMT").mask();
    const RegField kPredivA = rtc::kPeripheral.field("PRER", "PREDIV_A");
    const RegField kPredivS = rtc::kPeripheral.field("PRER", "PREDIV_S");
    run_scenario([&] {
        start_rtc();
        // what an earlier program left: privileged and secure parts, a
        // 12-hour clock on other prescalers
        const uint32_t restricted[] = {0x0000E00Fu, 0x0000E00Fu, 0xE0008000u, 0xC0FF80FFu};
        const uint32_t restrictions[] = {kRtcPrivcr, kRtcSeccfgr, kTampPrivcr, kTampSeccfgr};
        for (size_t i = 0; i < std::size(restrictions); i++) chip_reg_write(restrictions[i], restricted[i]);
        // The key pair 0xCA then 0x53 lifts write protection; without it the INIT request and the
        // writes below would be dropped.
        chip_reg_write(kWpr, 0xCA);
        chip_reg_write(kWpr, 0x53);
        chip_reg_write(kIcsr, kInit);
        // Each register read advances virtual time, so this busy wait ends once INITF comes up.
        while (!(chip_reg_read(kIcsr) & kInitf)) {}
        chip_reg_write(kCr, kFmt);
        chip_reg_write(kPrer, kPredivA.shifted(3) | kPredivS.shifted(7));
        chip_reg_write(kIcsr, 0);
        // Any key other than the expected next one protects the registers again.
        chip_reg_write(kWpr, 0xFF);
        for (size_t i = 0; i < std::size(restrictions); i++) {
            // Checks that the restrictive setup really took hold, so the expectations after
            // vorn_hal_rtc_init test the driver and not a setup that failed.
            ASSERT_EQ(chip_reg_read(restrictions[i]), restricted[i]) << i;
        }
        ASSERT_EQ(chip_reg_read(kPrer), kPredivA.shifted(3) | kPredivS.shifted(7));

        vorn_hal_rtc_init();
        for (uint32_t address : restrictions) EXPECT_EQ(chip_reg_read(address), 0u) << std::hex << address;
        EXPECT_EQ(kPredivA.get(chip_reg_read(kPrer)), 127u);
        EXPECT_EQ(kPredivS.get(chip_reg_read(kPrer)), 255u);
        EXPECT_EQ(chip_reg_read(kCr) & kFmt, 0u);
        // protected again, the calendar running
        EXPECT_EQ(chip_reg_read(kIcsr) & (kInit | kInitf), 0u);
        // No keys were written, so the INIT request must be ignored; that proves the driver
        // protected the registers again.
        chip_reg_write(kIcsr, kInit);
        EXPECT_EQ(chip_reg_read(kIcsr) & kInit, 0u);
    });
}

// Runs `body` in a process of its own (a chip with a cold backup domain)
// and expects it to return true.
void in_a_new_process(const std::function<bool()>& body) {
    // EXPECT_EXIT runs the block in a child process. Failed expectations there do not reach the
    // parent's results, so the body's verdict travels as exit status 0 or 1. stderr is flushed by
    // hand because _exit skips stdio buffers, and the empty pattern accepts any output.
    EXPECT_EXIT(
        {
            bool ok = false;
            core_test::log_to_stderr();
            run_scenario([&] { ok = body(); });
            fflush(stderr);
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each pass gets its own process, so the backup domain starts cold both times.
TEST(HalRtc, ClockStartResetsTheDomainSelectsTheLseAndLeavesThePowerClockAsItFoundIt) {
    constexpr uint32_t kBkp5 = tamp::kPeripheral.address_at("BKP#R", 5);
    for (bool power_clock_on : {false, true}) {
        SCOPED_TRACE(power_clock_on);
        in_a_new_process([power_clock_on] {
            // a domain an earlier program used with the RTC on the LSI
            vorn_hal_bus_init_early();
            vorn_hal_bus_enable(VornHalBusPWR);
            vorn_hal_bus_enable(VornHalBusRTCAPB);
            chip_reg_write(kDbpr, 1u);
            // RTCSEL 2 with RTCEN set stands for an RTC left running on another clock source;
            // BKP5R is written so the test can tell whether the domain was reset.
            chip_reg_write(kBdcr, kRtcSel.shifted(2) | kRtcEn.mask());
            chip_reg_write(kBkp5, 0x1234);
            EXPECT_EQ(chip_reg_read(kBkp5), 0x1234u);
            chip_reg_write(kDbpr, 0);
            vorn_hal_bus_init_early();
            if (!power_clock_on) vorn_hal_bus_disable(VornHalBusPWR);

            // Must reset the domain (BKP5R reads 0 again), select the LSE (RTCSEL 1) with LSEON
            // set and LSEDRV 0, and enable the RTC, while putting the PWR bus clock back as it
            // was.
            vorn_hal_rtc_init_early();
            EXPECT_EQ(chip_reg_read(kBkp5), 0u);
            const uint32_t bdcr = chip_reg_read(kBdcr);
            EXPECT_EQ(kRtcSel.get(bdcr), 1u);
            EXPECT_TRUE(kLseOn.get(bdcr));
            EXPECT_EQ(kLseDrv.get(bdcr), 0u);
            EXPECT_TRUE(kRtcEn.get(bdcr));
            EXPECT_TRUE(vorn_hal_bus_is_enabled(VornHalBusRTCAPB));
            EXPECT_EQ(vorn_hal_bus_is_enabled(VornHalBusPWR), power_clock_on);
            // DBPR is read through the PWR clock, so that clock is turned on before checking that
            // DBP was left set.
            if (!power_clock_on) vorn_hal_bus_enable(VornHalBusPWR);
            EXPECT_EQ(chip_reg_read(kDbpr) & 1u, 1u);
            return !::testing::Test::HasFailure();
        });
    }
}

// A system reset of the chip: the battery-backed domain kept (through the
// settings file when there is one), everything else started again.
void reset_chip() {
    chip_backup_domain_system_reset();
}

// With the marker kept, 23:59:50 on 2024-02-28 plus 10 s rolls into the leap day, and 5.5 s after
// the reset the calendar shows 00:00:05, the half second not yet counted. Without the marker
// start_rtc starts from the default date instead.
TEST(HalRtc, ResetKeepsARunningCalendarOnlyWithItsMarker) {
    struct Case {
        const char* name;
        bool clear_marker;
        const char* after_reset;
    };
    const Case cases[] = {
        // 10 s before the reset, 5.5 s after it: the leap day begins
        {"marker kept", false, "2024-02-29 00:00:05 wd4"},
        {"marker lost", true, "2025-01-01 00:00:05 wd3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string settings = dir.path("settings.bin");
        // Set in the parent before the fork, so the child inherits the settings file path; each
        // case gets a fresh directory.
        host_nvm_set_file(settings.c_str());
        in_a_new_process([&c] {
            start_rtc();
            const DateTime set = {
                .hour = 23, .minute = 59, .second = 50, .day = 28, .month = 2, .year = 2024, .weekday = 3};
            vorn_hal_rtc_set_datetime(&set);
            sleep_s(10);
            // Clearing BKP0R erases the marker while the rest of the running domain stays as it
            // is.
            if (c.clear_marker) chip_reg_write(kBkp0, 0);
            reset_chip();
            start_rtc();
            vorn_delay_ms(5500);
            EXPECT_EQ(text(read_calendar()), c.after_reset);
            return !::testing::Test::HasFailure();
        });
    }
}

TEST(HalRtc, SettingsFileKeepsTheDomainBesideTheBackupSram) {
    ScratchDir dir;
    const std::string settings = dir.path("settings.bin");
    host_nvm_set_file(settings.c_str());
    run_scenario([] {
        vorn_hal_nvm_init_early();
        vorn_hal_nvm_set_locale(7);
        start_rtc();
        // The domain is written between two settings changes, so the last settings write must not
        // overwrite the saved domain, and the domain must not hide the later locale of 8.
        chip_reg_write(kBkp31, 0x5EED);
        // a settings change after the domain's: both stay
        vorn_hal_nvm_set_locale(8);
        reset_chip();
        start_rtc();
        EXPECT_EQ(chip_reg_read(kBkp31), 0x5EEDu);
        EXPECT_EQ(chip_reg_read(kBkp0), VORN_HAL_RTC_MARKER);
        vorn_hal_nvm_init_early();
        EXPECT_EQ(vorn_hal_nvm_get_locale(), 8u);
    });
    // the settings block first, where older files have it
    const std::vector<char> bytes = file_bytes(settings);
    // At least the block's size, because the domain is kept in the same file after it; memcpy
    // avoids reading a packed struct through a misaligned pointer.
    ASSERT_GE(bytes.size(), sizeof(NvmData));
    NvmData block;
    memcpy(&block, bytes.data(), sizeof(block));
    EXPECT_EQ(block.magic, VORN_HAL_NVM_MAGIC);
    EXPECT_EQ(block.locale, 8u);
}

TEST(HalRtc, NextRunWithTheSameSettingsFileIsTheNextBoot) {
    ScratchDir dir;
    const std::string settings = dir.path("settings.bin");
    // a first run: the calendar set, 90 s on, the program ends
    EXPECT_EXIT(
        {
            host_nvm_set_file(settings.c_str());
            run_scenario([] {
                start_rtc();
                const DateTime set = {
                    .hour = 8, .minute = 0, .second = 0, .day = 17, .month = 12, .year = 2026, .weekday = 4};
                vorn_hal_rtc_set_datetime(&set);
                // 90.5 s after 08:00:00 the calendar shows 08:01:30, and that is what the second
                // run must see when it starts.
                vorn_delay_ms(90'500);
            });
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // the next: the calendar goes on from where the first run ended
    host_nvm_set_file(settings.c_str());
    run_scenario([] {
        start_rtc();
        EXPECT_EQ(text(read_calendar()), "2026-12-17 08:01:30 wd4");
    });
}

// Google Test runs suites whose names end in DeathTest before the others, so no threads exist yet
// when the death tests fork.
class HalRtcDeathTest : public ::testing::Test {};

TEST_F(HalRtcDeathTest, CalendarCallsFromAnInterruptOrWithoutADateStop) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because every case lambda captures nothing.
        void (*call)();
        const char* report;
    };
    const Case cases[] = {
        {"get from an interrupt",
         [] {
             run_in_isr([] {
                 DateTime now;
                 vorn_hal_rtc_get_datetime(&now);
             });
         },
         "[CRASH][ISR TestIrq] vorn_check failed\r\n"},
        {"set from an interrupt",
         [] {
             run_in_isr([] {
                 const DateTime when = {
                     .hour = 1, .minute = 2, .second = 3, .day = 4, .month = 5, .year = 2026, .weekday = 1};
                 vorn_hal_rtc_set_datetime(&when);
             });
         },
         "[CRASH][ISR TestIrq] vorn_check failed\r\n"},
        {"timestamp from an interrupt", [] { run_in_isr([] { vorn_hal_rtc_get_timestamp(); }); },
         "[CRASH][ISR TestIrq] vorn_check failed\r\n"},
        {"get without a date", [] { vorn_hal_rtc_get_datetime(nullptr); }, "[CRASH][Test] vorn_check failed\r\n"},
        {"set without a date", [] { vorn_hal_rtc_set_datetime(nullptr); }, "[CRASH][Test] vorn_check failed\r\n"},
    };
    for (const Case& c : cases) {
        // Each case crashes in a child of its own. Exit code 2 and the report's context, the ISR
        // name or the test thread, show which check failed and where.
        EXPECT_EXIT(crash_in_scenario([&c] {
                        start_rtc();
                        c.call();
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr(c.report))
            << c.name;
    }
}

// The cases cover the wrap from 2099 to 2000, February 28 in a year with no leap day, the end of a
// 30-day month, and a zero wait in which the value just set must read back unchanged.
TEST(HalRtc, SetDateTimeRoundTripsAndTheCalendarCarriesOn) {
    struct Case {
        DateTime set;
        uint32_t later_s;
        const char* later;
    };
    const Case cases[] = {
        {{.hour = 23, .minute = 59, .second = 59, .day = 31, .month = 12, .year = 2099, .weekday = 4},
         1,
         "2000-01-01 00:00:00 wd5"},
        {{.hour = 23, .minute = 59, .second = 58, .day = 28, .month = 2, .year = 2023, .weekday = 2},
         2,
         "2023-03-01 00:00:00 wd3"},
        {{.hour = 12, .minute = 0, .second = 0, .day = 30, .month = 4, .year = 2030, .weekday = 2},
         12 * 3600,
         "2030-05-01 00:00:00 wd3"},
        {{.hour = 9, .minute = 8, .second = 7, .day = 6, .month = 5, .year = 2000, .weekday = 6},
         0,
         "2000-05-06 09:08:07 wd6"},
    };
    run_scenario([&] {
        start_rtc();
        for (const Case& c : cases) {
            SCOPED_TRACE(text(c.set));
            vorn_hal_rtc_set_datetime(&c.set);
            EXPECT_EQ(text(read_calendar()), text(c.set));
            // The driver's timestamp must agree with the toolbox conversion of the same date.
            EXPECT_EQ(vorn_hal_rtc_get_timestamp(), datetime_datetime_to_timestamp(&c.set));
            sleep_s(c.later_s);
            EXPECT_EQ(text(read_calendar()), c.later);
            // the driver left the registers protected
            chip_reg_write(kIcsr, kInit);
            EXPECT_EQ(chip_reg_read(kIcsr) & kInit, 0u);
        }
    });
}

// ---- The model on its own, driven register by register ----

// Lifts the protection with `keys`, then asks for initialisation mode and
// reports whether the RTC entered it.
bool init_mode_after(const std::vector<uint32_t>& keys) {
    for (uint32_t key : keys) chip_reg_write(kWpr, key);
    chip_reg_write(kIcsr, chip_reg_read(kIcsr) | kInit);
    const uint64_t deadline = host_time_now_ns() + kNsPerS / 100;
    while (host_time_now_ns() < deadline) {
        if (chip_reg_read(kIcsr) & kInitf) break;
    }
    const bool entered = (chip_reg_read(kIcsr) & kInitf) != 0;
    chip_reg_write(kWpr, 0xCA);
    chip_reg_write(kWpr, 0x53);
    chip_reg_write(kIcsr, chip_reg_read(kIcsr) & ~kInit);
    chip_reg_write(kWpr, 0xFF);
    return entered;
}

TEST(RtcModel, OnlyTheKeySequenceLiftsTheWriteProtection) {
    struct Case {
        std::vector<uint32_t> keys;
        bool unlocked;
    };
    // Keys are checked one write at a time, and any write that is not the expected next key breaks
    // the sequence; that is why 0xCA, 0x00, 0x53 fails.
    const Case cases[] = {
        {{0xCA, 0x53}, true},        {{}, false},
        {{0x53, 0xCA}, false},       {{0xCA, 0x54}, false},
        {{0xCA, 0x00, 0x53}, false}, {{0xCA, 0x53, 0xFF}, false},
        {{0xCA, 0x53, 0x12}, false},                              // any wrong key protects again
        {{0x12, 0xCA, 0x53}, true},  {{0xCA, 0xCA, 0x53}, true},  // 0xCA starts the sequence again
    };
    run_scenario([&] {
        start_rtc();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.keys));
            EXPECT_EQ(init_mode_after(c.keys), c.unlocked);
        }
    });
}

TEST(RtcModel, AWrongKeyLeavesTheCalendarAsItRuns) {
    run_scenario([] {
        start_rtc();
        const uint32_t before = vorn_hal_rtc_get_timestamp();
        // a driver with a wrong second key writes a new time and date
        chip_reg_write(kWpr, 0xCA);
        // The wrong second key keeps protection, so the INIT request and the time and date writes
        // that follow are all dropped.
        chip_reg_write(kWpr, 0x35);
        chip_reg_write(kIcsr, kInit);
        sleep_s(1);
        chip_reg_write(kTr, 0x00123456);
        chip_reg_write(kDr, 0x00301231);
        chip_reg_write(kIcsr, 0);
        chip_reg_write(kWpr, 0xFF);
        sleep_s(1);
        // Two sleeps of one second each, so the untouched calendar has advanced exactly two
        // seconds.
        EXPECT_EQ(vorn_hal_rtc_get_timestamp(), before + 2);
    });
}

TEST(RtcModel, CalendarTakesWritesOnlyOnceInitialisationModeIsReady) {
    run_scenario([] {
        start_rtc();
        chip_reg_write(kWpr, 0xCA);
        chip_reg_write(kWpr, 0x53);
        // outside initialisation mode: ignored
        chip_reg_write(kTr, 0x00123456);
        chip_reg_write(kIcsr, kInit);
        // INITF two RTCCLK periods (61 us) later, not at once
        const uint64_t start = host_time_now_ns();
        EXPECT_EQ(chip_reg_read(kIcsr) & kInitf, 0u);
        chip_reg_write(kTr, 0x00123456);
        while (!(chip_reg_read(kIcsr) & kInitf)) {}
        EXPECT_GE(host_time_now_ns() - start, 61'035u);
        EXPECT_LE(host_time_now_ns() - start, 61'035u + HOST_TIME_READ_COST_NS);
        chip_reg_write(kCr, kBypshad);  // the calendar itself, no shadow
        // Both earlier writes were dropped, so the calendar still holds the default midnight of a
        // few microseconds ago.
        EXPECT_EQ(chip_reg_read(kTr), 0u);
        chip_reg_write(kTr, 0x00123456);
        EXPECT_EQ(chip_reg_read(kTr), 0x00123456u);
        // stands still in initialisation mode
        sleep_s(3);
        EXPECT_EQ(chip_reg_read(kTr), 0x00123456u);
        chip_reg_write(kIcsr, 0);
        sleep_s(3);
        // Three seconds after leaving initialisation mode, the seconds field has counted on by
        // three from the value written.
        EXPECT_EQ(chip_reg_read(kTr), 0x00123459u);
        chip_reg_write(kWpr, 0xFF);
    });
}

TEST(RtcModel, ShadowRegistersFollowTheCopiesAndRsf) {
    run_scenario([] {
        start_rtc();
        // RSF set by the copies; clearing it is a protected write
        EXPECT_NE(chip_reg_read(kIcsr) & kRsf, 0u);
        // Without the keys the clearing write is ignored, so RSF stays set.
        chip_reg_write(kIcsr, 0);
        EXPECT_NE(chip_reg_read(kIcsr) & kRsf, 0u);
        chip_reg_write(kWpr, 0xCA);
        chip_reg_write(kWpr, 0x53);
        chip_reg_write(kIcsr, 0);
        chip_reg_write(kWpr, 0xFF);
        const uint64_t cleared = host_time_now_ns();
        EXPECT_EQ(chip_reg_read(kIcsr) & kRsf, 0u);
        while (!(chip_reg_read(kIcsr) & kRsf)) {}
        // the next copy: at most two RTCCLK periods
        EXPECT_LE(host_time_now_ns() - cleared, 61'035u + HOST_TIME_READ_COST_NS);

        // reading the time holds the date's copy until the date is read
        const DateTime evening = {
            .hour = 23, .minute = 59, .second = 59, .day = 9, .month = 9, .year = 2029, .weekday = 7};
        vorn_hal_rtc_set_datetime(&evening);
        // The time is read a second before midnight and the date only after midnight has passed,
        // yet the date read still matches the time read; the reads after it show the new day.
        const uint32_t time = chip_reg_read(kTr);
        sleep_s(1);
        const uint32_t date = chip_reg_read(kDr);
        EXPECT_EQ(time, 0x00235959u);
        EXPECT_EQ(date, 0x0029E909u);
        EXPECT_EQ(chip_reg_read(kTr), 0x00000000u);
        EXPECT_EQ(chip_reg_read(kDr), 0x00292910u);  // Monday the 10th (weekday 1)
    });
}

TEST(RtcModel, BackupDomainProtectionAndResetReachTheRtcAndTamper) {
    constexpr uint32_t kDbp = 1u;
    const uint32_t kBdrst = rcc::kPeripheral.field("BDCR", "BDRST").mask();
    run_scenario([&] {
        start_rtc();
        vorn_hal_bus_enable(VornHalBusPWR);
        chip_reg_write(kBkp31, 0x5EED);
        chip_reg_write(kRtcPrivcr, 0x8000);

        // protected: neither block takes a write, not even the keys
        chip_reg_write(kDbpr, 0);
        chip_reg_write(kBkp31, 0x1234);
        chip_reg_write(kRtcPrivcr, 0);
        chip_reg_write(kWpr, 0xCA);
        chip_reg_write(kWpr, 0x53);
        chip_reg_write(kIcsr, kInit);
        EXPECT_EQ(chip_reg_read(kBkp31), 0x5EEDu);
        EXPECT_EQ(chip_reg_read(kRtcPrivcr), 0x8000u);
        EXPECT_EQ(chip_reg_read(kIcsr) & kInit, 0u);

        // the backup domain's reset: every register to its reset value
        chip_reg_write(kDbpr, kDbp);
        // Setting and then clearing BDRST is one domain reset: backup registers, RTC settings and
        // prescalers all return to their reset values.
        chip_reg_set(kBdcr, kBdrst);
        chip_reg_clear(kBdcr, kBdrst);
        EXPECT_EQ(chip_reg_read(kBkp31), 0u);
        EXPECT_EQ(chip_reg_read(kBkp0), 0u);
        EXPECT_EQ(chip_reg_read(kRtcPrivcr), 0u);
        EXPECT_EQ(chip_reg_read(kPrer), rtc::kPeripheral.reg("PRER").reset);
        // the calendar itself at its reset value
        chip_reg_write(kWpr, 0xCA);
        chip_reg_write(kWpr, 0x53);
        // BYPSHAD makes DR read the calendar itself, so the check sees the reset calendar rather
        // than a shadow copy made earlier.
        chip_reg_write(kCr, kBypshad);
        EXPECT_EQ(chip_reg_read(kDr), rtc::kPeripheral.reg("DR").reset);
    });
}

TEST(HalRtc, SyncShadowWaitsForAFreshCopy) {
    run_scenario([] {
        start_rtc();
        // a copy is made at every second RTCCLK edge: one must fall in the wait
        const uint64_t start = host_time_now_ns();
        vorn_hal_rtc_sync_shadow();
        const uint64_t end = host_time_now_ns();
        // Copies fall on every second RTCCLK edge, so a wait that saw a fresh one ends in a later
        // copy slot than it began in, at most one copy period plus eight reads later.
        EXPECT_GT(copy_slot(end), copy_slot(start));
        EXPECT_LE(end - start, 61'035u + 8 * HOST_TIME_READ_COST_NS);
        // bypassing the shadow registers: nothing to wait for
        chip_reg_write(kWpr, 0xCA);
        chip_reg_write(kWpr, 0x53);
        chip_reg_write(kCr, kBypshad);
        chip_reg_write(kWpr, 0xFF);
        const uint64_t bypass = host_time_now_ns();
        vorn_hal_rtc_sync_shadow();
        // With the shadow bypassed the call may return at once; the bound allows two reads.
        EXPECT_LE(host_time_now_ns() - bypass, 2 * HOST_TIME_READ_COST_NS);
    });
}

}  // namespace
