// The real-time clock: the RTC in the battery-backed domain, clocked by the
// 32.768 kHz crystal (LSE), its calendar in BCD, and backup register 0 of
// the tamper block as the marker of a calendar that was set.
#include <hal/rtc.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <hal/bus.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>
#include <toolbox/datetime.h>

namespace {

using namespace stm32u5;

constexpr const char* kTag = "VornHalRtc";

// Backup-domain control of the RCC and the power controller's
// backup-domain write protection.
constexpr uint32_t kRccBdcr = rcc::kPeripheral.address("BDCR");
constexpr RegField kLseOn = rcc::kPeripheral.field("BDCR", "LSEON");
constexpr RegField kLseReady = rcc::kPeripheral.field("BDCR", "LSERDY");
constexpr RegField kLseDrive = rcc::kPeripheral.field("BDCR", "LSEDRV");
constexpr RegField kRtcSel = rcc::kPeripheral.field("BDCR", "RTCSEL");
constexpr RegField kRtcEnable = rcc::kPeripheral.field("BDCR", "RTCEN");
constexpr RegField kBackupReset = rcc::kPeripheral.field("BDCR", "BDRST");
constexpr uint32_t kRtcSelLse = 1;
constexpr uint32_t kLseDriveLowest = 0;
constexpr uint32_t kRccApb3Smenr = rcc::kPeripheral.address("APB3SMENR");
constexpr RegField kRtcApbSleepEnable = rcc::kPeripheral.field("APB3SMENR", "RTCAPBSMEN");
constexpr uint32_t kPwrDbpr = pwr::kPeripheral.address("DBPR");
constexpr RegField kBackupWritable = pwr::kPeripheral.field("DBPR", "DBP");

constexpr uint32_t kTr = rtc::kPeripheral.address("TR");
constexpr uint32_t kDr = rtc::kPeripheral.address("DR");
constexpr uint32_t kIcsr = rtc::kPeripheral.address("ICSR");
constexpr uint32_t kPrer = rtc::kPeripheral.address("PRER");
constexpr uint32_t kCr = rtc::kPeripheral.address("CR");
constexpr uint32_t kRtcPrivcr = rtc::kPeripheral.address("PRIVCR");
constexpr uint32_t kRtcSeccfgr = rtc::kPeripheral.address("SECCFGR");
constexpr uint32_t kWpr = rtc::kPeripheral.address("WPR");
constexpr RegField kInit = rtc::kPeripheral.field("ICSR", "INIT");
constexpr RegField kInitReady = rtc::kPeripheral.field("ICSR", "INITF");
constexpr RegField kSynchronised = rtc::kPeripheral.field("ICSR", "RSF");
constexpr RegField kPredivS = rtc::kPeripheral.field("PRER", "PREDIV_S");
constexpr RegField kPredivA = rtc::kPeripheral.field("PRER", "PREDIV_A");
constexpr RegField kFormat12h = rtc::kPeripheral.field("CR", "FMT");
constexpr RegField kBypassShadow = rtc::kPeripheral.field("CR", "BYPSHAD");
constexpr uint32_t kWprKey1 = 0xCA;
constexpr uint32_t kWprKey2 = 0x53;
constexpr uint32_t kWprLock = 0xFF;

// 32768 Hz / (127 + 1) / (255 + 1) = 1 Hz.
constexpr uint32_t kPrescalerAsync = 127;
constexpr uint32_t kPrescalerSync = 255;

constexpr RegField kSecondUnits = rtc::kPeripheral.field("TR", "SU");
constexpr RegField kSecondTens = rtc::kPeripheral.field("TR", "ST");
constexpr RegField kMinuteUnits = rtc::kPeripheral.field("TR", "MNU");
constexpr RegField kMinuteTens = rtc::kPeripheral.field("TR", "MNT");
constexpr RegField kHourUnits = rtc::kPeripheral.field("TR", "HU");
constexpr RegField kHourTens = rtc::kPeripheral.field("TR", "HT");
constexpr RegField kDayUnits = rtc::kPeripheral.field("DR", "DU");
constexpr RegField kDayTens = rtc::kPeripheral.field("DR", "DT");
constexpr RegField kMonthUnits = rtc::kPeripheral.field("DR", "MU");
constexpr RegField kMonthTens = rtc::kPeripheral.field("DR", "MT");
constexpr RegField kWeekday = rtc::kPeripheral.field("DR", "WDU");
constexpr RegField kYearUnits = rtc::kPeripheral.field("DR", "YU");
constexpr RegField kYearTens = rtc::kPeripheral.field("DR", "YT");

constexpr uint32_t kTampPrivcr = tamp::kPeripheral.address("PRIVCR");
constexpr uint32_t kTampSeccfgr = tamp::kPeripheral.address("SECCFGR");
constexpr uint32_t kMarkerRegister = tamp::kPeripheral.address_at("BKP#R", 0);

// 2025-01-01 00:00:00, a Wednesday.
constexpr DateTime kDefaultDateTime = {
    .hour = 0, .minute = 0, .second = 0, .day = 1, .month = 1, .year = 2025, .weekday = 3};

// The calendar registers count from year 2000.
constexpr uint16_t kBaseYear = 2000;

// Two BCD digit fields of a register as a number.
uint8_t bcd_get(uint32_t reg, RegField tens, RegField units) {
    return static_cast<uint8_t>(tens.get(reg) * 10 + units.get(reg));
}

// A number below 100 into two BCD digit fields.
uint32_t bcd_put(uint32_t value, RegField tens, RegField units) {
    return tens.shifted(value / 10) | units.shifted(value % 10);
}

void write_protection_unlock() {
    chip_reg_write(kWpr, kWprKey1);
    chip_reg_write(kWpr, kWprKey2);
}

void write_protection_lock() {
    chip_reg_write(kWpr, kWprLock);
}

// Stops the calendar for an update; the write protection must be lifted.
void init_mode_enter() {
    chip_reg_set(kIcsr, kInit.mask());
    chip_reg_wait_set(kIcsr, kInitReady.mask());
}

void init_mode_exit() {
    chip_reg_clear(kIcsr, kInit.mask());
}

uint32_t rtc_clock_source() {
    return kRtcSel.get(chip_reg_read(kRccBdcr));
}

}  // namespace

void vorn_hal_rtc_init_early(void) {
    if (rtc_clock_source() != kRtcSelLse) vorn_hal_rtc_start_clock_and_switch();
    vorn_hal_rtc_clock_enable();
}

void vorn_hal_rtc_deinit_early(void) {}

void vorn_hal_rtc_clock_enable(void) {
    chip_reg_set(kRccBdcr, kRtcEnable.mask());
    vorn_hal_bus_enable(VornHalBusRTCAPB);
    chip_reg_set(kRccApb3Smenr, kRtcApbSleepEnable.mask());
}

void vorn_hal_rtc_start_clock_and_switch(void) {
    if (rtc_clock_source() == kRtcSelLse) return;

    const bool power_clock_was_off = !vorn_hal_bus_is_enabled(VornHalBusPWR);
    if (power_clock_was_off) vorn_hal_bus_enable(VornHalBusPWR);

    chip_reg_set(kPwrDbpr, kBackupWritable.mask());
    chip_reg_wait_set(kPwrDbpr, kBackupWritable.mask());

    // A domain that never ran from the LSE starts from its reset state.
    chip_reg_set(kRccBdcr, kBackupReset.mask());
    chip_reg_clear(kRccBdcr, kBackupReset.mask());

    chip_reg_modify(kRccBdcr, kLseDrive.mask(), kLseDrive.shifted(kLseDriveLowest));
    chip_reg_set(kRccBdcr, kLseOn.mask());
    chip_reg_wait_set(kRccBdcr, kLseReady.mask());
    chip_reg_modify(kRccBdcr, kRtcSel.mask(), kRtcSel.shifted(kRtcSelLse));

    if (power_clock_was_off) vorn_hal_bus_disable(VornHalBusPWR);
}

void vorn_hal_rtc_init(void) {
    write_protection_unlock();
    init_mode_enter();
    chip_reg_clear(kCr, kFormat12h.mask());
    // The two prescalers in two writes, the synchronous one first.
    chip_reg_modify(kPrer, kPredivS.mask(), kPredivS.shifted(kPrescalerSync));
    chip_reg_modify(kPrer, kPredivA.mask(), kPredivA.shifted(kPrescalerAsync));
    init_mode_exit();
    write_protection_lock();
    // Initialisation mode cleared the copies of the calendar (and after a
    // reset there were none): the calendar reads right only once the next
    // copy is made.
    vorn_hal_rtc_sync_shadow();

    chip_reg_write(kRtcPrivcr, 0);
    chip_reg_write(kRtcSeccfgr, 0);
    chip_reg_write(kTampPrivcr, 0);
    chip_reg_write(kTampSeccfgr, 0);

    if (chip_reg_read(kMarkerRegister) != VORN_HAL_RTC_MARKER) {
        chip_reg_write(kMarkerRegister, VORN_HAL_RTC_MARKER);
        vorn_hal_rtc_set_datetime(&kDefaultDateTime);
    }

    VORN_LOG_I(kTag, "Init OK");
}

void vorn_hal_rtc_get_datetime(DateTime* datetime) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(datetime != nullptr);

    uint32_t time;
    uint32_t date;
    {
        VornCriticalSection critical;
        // Reading the time holds the date's shadow until the date is read.
        time = chip_reg_read(kTr);
        date = chip_reg_read(kDr);
    }
    datetime->second = bcd_get(time, kSecondTens, kSecondUnits);
    datetime->minute = bcd_get(time, kMinuteTens, kMinuteUnits);
    datetime->hour = bcd_get(time, kHourTens, kHourUnits);
    datetime->day = bcd_get(date, kDayTens, kDayUnits);
    datetime->month = bcd_get(date, kMonthTens, kMonthUnits);
    datetime->year = static_cast<uint16_t>(kBaseYear + bcd_get(date, kYearTens, kYearUnits));
    datetime->weekday = static_cast<uint8_t>(kWeekday.get(date));
}

void vorn_hal_rtc_set_datetime(const DateTime* datetime) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(datetime != nullptr);

    const uint32_t time = bcd_put(datetime->hour, kHourTens, kHourUnits) |
                          bcd_put(datetime->minute, kMinuteTens, kMinuteUnits) |
                          bcd_put(datetime->second, kSecondTens, kSecondUnits);
    const uint32_t date = bcd_put(static_cast<uint32_t>(datetime->year - kBaseYear) % 100, kYearTens, kYearUnits) |
                          bcd_put(datetime->month, kMonthTens, kMonthUnits) |
                          bcd_put(datetime->day, kDayTens, kDayUnits) | kWeekday.shifted(datetime->weekday);

    VornCriticalSection critical;
    write_protection_unlock();
    init_mode_enter();
    chip_reg_write(kTr, time);  // PM clear: 24-hour
    chip_reg_write(kDr, date);
    init_mode_exit();
    write_protection_lock();
    vorn_hal_rtc_sync_shadow();
}

void vorn_hal_rtc_sync_shadow(void) {
    if (kBypassShadow.get(chip_reg_read(kCr))) return;
    // The synchronisation flag is write-protected like the rest of its
    // register: without the keys, clearing it would be ignored and the
    // wait below would end on the previous copy.
    write_protection_unlock();
    chip_reg_clear(kIcsr, kSynchronised.mask());
    write_protection_lock();
    chip_reg_wait_set(kIcsr, kSynchronised.mask());
}

uint32_t vorn_hal_rtc_get_timestamp(void) {
    DateTime datetime;
    vorn_hal_rtc_get_datetime(&datetime);
    return datetime_datetime_to_timestamp(&datetime);
}
