// Host board: the RTC's register model.
//
// The calendar counts in virtual time from RTCCLK, the clock the RCC's
// backup-domain control gives the RTC (RTCSEL, RTCEN; 32768 Hz from a
// ready LSE); without it the calendar stands still. RTCCLK is
// divided by PREDIV_A + 1 into the sub-second counter (SSR, counting down
// from PREDIV_S) and by PREDIV_S + 1 more into calendar seconds. Counting
// is folded in lazily, on every access and whenever the battery-backed
// domain is saved: a stretch counts when the calendar ran at its start, so
// a clock started or stopped elsewhere (the LSE in the RCC) takes effect
// from the next access of the RTC on.
//
// Write protection: every register ignores writes while the power
// controller protects the backup domain (PWR DBPR DBP clear). Besides,
// after a system reset the registers the key protects
// ignore writes until 0xCA then 0x53 are written to WPR; any other value
// written there protects them again, and 0xCA starts the sequence anew. TR, DR and PRER take writes only in
// initialisation mode once INITF is set, two RTCCLK periods after INIT was
// set (never without RTCCLK); the calendar stands still while INIT is set,
// and setting the time starts a new second. Changing the prescalers
// restarts their counts.
//
// Shadow registers: unless BYPSHAD is set, TR, DR and SSR read copies that
// the RTC refreshes every two RTCCLK periods, setting RSF at each copy.
// Reading TR or SSR holds the copy until DR is read. RSF is cleared by
// writing 0 to it (a protected write), and by the hardware in
// initialisation mode and while BYPSHAD is set. The copies, RSF, INIT and
// the key sequence are lost on a system reset; every other register lives
// in the battery-backed domain (backup_domain.h).
//
// All registers are accessed by words. The alarms, the wake-up timer, time
// stamps, calibration, the 12-hour format and the shift and daylight-saving
// operations are not modelled: their registers hold what is written.
#include "models.h"

#include <span>

#include <core/check.h>
#include <host_port.h>
#include <stm32u5/regs/rtc.h>

#include "backup_domain.h"
#include "bus.h"
#include "peripheral_model.h"
#include "pwr_model.h"
#include "rcc_model.h"
#include "rtc_calendar.h"

namespace {

using namespace stm32u5;

constexpr uint64_t kNsPerSecond = 1'000'000'000ull;
constexpr uint64_t kInitPeriods = 2;    // INIT set to INITF
constexpr uint64_t kShadowPeriods = 2;  // one shadow copy to the next

constexpr uint32_t kTr = rtc::kPeripheral.offset("TR");
constexpr uint32_t kDr = rtc::kPeripheral.offset("DR");
constexpr uint32_t kSsr = rtc::kPeripheral.offset("SSR");
constexpr uint32_t kIcsr = rtc::kPeripheral.offset("ICSR");
constexpr uint32_t kPrer = rtc::kPeripheral.offset("PRER");
constexpr uint32_t kCr = rtc::kPeripheral.offset("CR");
constexpr uint32_t kWpr = rtc::kPeripheral.offset("WPR");

constexpr RegField kInit = rtc::kPeripheral.field("ICSR", "INIT");
constexpr RegField kInitf = rtc::kPeripheral.field("ICSR", "INITF");
constexpr RegField kRsf = rtc::kPeripheral.field("ICSR", "RSF");
constexpr RegField kInits = rtc::kPeripheral.field("ICSR", "INITS");
constexpr RegField kBypshad = rtc::kPeripheral.field("CR", "BYPSHAD");
constexpr RegField kPredivS = rtc::kPeripheral.field("PRER", "PREDIV_S");
constexpr RegField kPredivA = rtc::kPeripheral.field("PRER", "PREDIV_A");
constexpr RegField kYu = rtc::kPeripheral.field("DR", "YU");
constexpr RegField kYt = rtc::kPeripheral.field("DR", "YT");

constexpr uint32_t kKey1 = 0xCA;
constexpr uint32_t kKey2 = 0x53;

// Registers the key protects (the key register itself, the privilege and
// security configuration and the status registers are not).
constexpr uint32_t kProtected[] = {
    kTr,
    kDr,
    kIcsr,
    kPrer,
    rtc::kPeripheral.offset("WUTR"),
    kCr,
    rtc::kPeripheral.offset("CALR"),
    rtc::kPeripheral.offset("SHIFTR"),
    rtc::kPeripheral.offset("ALRMAR"),
    rtc::kPeripheral.offset("ALRMASSR"),
    rtc::kPeripheral.offset("ALRMBR"),
    rtc::kPeripheral.offset("ALRMBSSR"),
    rtc::kPeripheral.offset("ALRABINR"),
    rtc::kPeripheral.offset("ALRBBINR"),
};

constexpr uint32_t all_fields(std::span<const RegField> fields) {
    uint32_t mask = 0;
    for (const RegField& field : fields) mask |= field.mask();
    return mask;
}
constexpr uint32_t kTrWritable = all_fields(rtc::kTrFields);
constexpr uint32_t kDrWritable = all_fields(rtc::kDrFields);

class RtcModel {
public:
    RtcModel() : file_(rtc::kPeripheral, {}, this) {}

    void power_on() {
        chip_bus_map(
            "RTC", rtc::kBase, 0x400,
            [](uint32_t offset, uint32_t width, void* context) {
                return static_cast<RtcModel*>(context)->read(offset, width);
            },
            [](uint32_t offset, uint32_t value, uint32_t width, void* context) {
                static_cast<RtcModel*>(context)->write(offset, value, width);
            },
            this);
        chip_backup_domain_attach(save, load, this);
        rcc_model_on_reset(RCC_MODEL_BACKUP_DOMAIN, domain_reset, this);
        system_reset(false);
    }

private:
    ChipRegisterFile& regs() { return file_.file(); }
    uint32_t stored(uint32_t offset) { return regs().stored(offset); }
    void set(uint32_t offset, uint32_t value) { regs().hw_write(offset, 0xFFFFFFFFu, value); }

    // The clock the RCC gives the RTC.
    static uint32_t rtcclk_hz() { return rcc_model_rtc_hz(); }

    bool in_init() { return kInit.get(stored(kIcsr)) != 0; }
    bool bypass() { return kBypshad.get(stored(kCr)) != 0; }
    bool unlocked() const { return key_step_ == 2; }

    // Whole RTCCLK periods from `since` to now (none without the clock).
    static uint64_t periods_since(uint64_t since) {
        const uint64_t hz = rtcclk_hz();
        const uint64_t now = host_time_now_ns();
        if (hz == 0 || now < since) return 0;
        return static_cast<uint64_t>(static_cast<unsigned __int128>(now - since) * hz / kNsPerSecond);
    }

    // The shadow copies' slot: they fall every two periods.
    static uint64_t copy_slot() {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(host_time_now_ns()) * rtcclk_hz() /
                                     (kShadowPeriods * kNsPerSecond));
    }

    // Folds the time since the last count into the calendar, at the rate of
    // the stretch's start.
    void count() {
        const uint64_t now = host_time_now_ns();
        const uint64_t elapsed = now - counted_ns_;
        const uint64_t hz = counting_hz_;
        counted_ns_ = now;
        counting_hz_ = in_init() ? 0 : rtcclk_hz();
        if (hz == 0 || elapsed == 0) return;

        const unsigned __int128 units = static_cast<unsigned __int128>(elapsed) * hz + fraction_;
        const uint64_t periods = static_cast<uint64_t>(units / kNsPerSecond);
        fraction_ = static_cast<uint64_t>(units % kNsPerSecond);

        ChipBackupDomain& domain = chip_backup_domain();
        const uint32_t prer = stored(kPrer);
        const uint64_t async_div = kPredivA.get(prer) + 1ull;
        const uint64_t sync_div = kPredivS.get(prer) + 1ull;
        const uint64_t pending = domain.rtc_prescaler_periods + periods;
        domain.rtc_prescaler_periods = static_cast<uint32_t>(pending % async_div);
        const uint64_t ticks = pending / async_div;
        if (ticks == 0) return;

        // Sub-second ticks since the second began (SSR counts down).
        const uint32_t ss = stored(kSsr);
        const uint64_t position = (ss < sync_div ? sync_div - 1 - ss : 0) + ticks;
        uint32_t tr = stored(kTr);
        uint32_t dr = stored(kDr);
        rtc_calendar_add_seconds(&tr, &dr, position / sync_div);
        set(kTr, tr);
        set(kDr, dr);
        set(kSsr, static_cast<uint32_t>(sync_div - 1 - position % sync_div));
    }

    // Every two periods the calendar is copied to the shadow registers,
    // unless they are bypassed or held, or the calendar is being set.
    void copy_shadow() {
        if (bypass() || in_init() || held_ || rtcclk_hz() == 0) return;
        const uint64_t slot = copy_slot();
        if (slot <= copy_slot_) return;
        copy_slot_ = slot;
        shadow_tr_ = stored(kTr);
        shadow_dr_ = stored(kDr);
        shadow_ssr_ = stored(kSsr);
        rsf_ = true;
    }

    bool init_ready() { return in_init() && periods_since(init_ns_) >= kInitPeriods; }

    uint32_t icsr() {
        uint32_t value = regs().read(kIcsr) & ~(kInitf.mask() | kRsf.mask() | kInits.mask());
        if (init_ready()) value |= kInitf.mask();
        if (rsf_ && !bypass() && !in_init()) value |= kRsf.mask();
        // a calendar whose year is not 00 was initialised
        const uint32_t dr = stored(kDr);
        if (kYu.get(dr) != 0 || kYt.get(dr) != 0) value |= kInits.mask();
        return value;
    }

    // The registers are read by words.
    uint32_t read(uint32_t offset, uint32_t width) {
        vorn_check(width == 4);
        count();
        copy_shadow();
        switch (offset) {
            case kTr:
            case kSsr:
                if (bypass()) return stored(offset);
                // holds the copy until DR is read
                held_ = true;
                return offset == kTr ? shadow_tr_ : shadow_ssr_;
            case kDr:
                if (bypass()) return stored(kDr);
                held_ = false;
                return shadow_dr_;
            case kIcsr: return icsr();
            default: return regs().read(offset, width);
        }
    }

    void write_key(uint32_t value) {
        const uint32_t key = value & 0xFFu;
        if (key == kKey1) {
            key_step_ = 1;
        } else if (key_step_ == 1 && key == kKey2) {
            key_step_ = 2;
        } else {
            key_step_ = 0;
        }
    }

    static bool is_protected(uint32_t offset) {
        for (uint32_t entry : kProtected) {
            if (entry == offset) return true;
        }
        return false;
    }

    void write_icsr(uint32_t value) {
        const bool was_init = in_init();
        // RSF is cleared by writing 0; a 1 leaves it.
        if (!kRsf.get(value)) {
            rsf_ = false;
            copy_slot_ = copy_slot();
        }
        regs().write(kIcsr, value & ~kRsf.mask());
        const bool init = in_init();
        if (init && !was_init) {
            init_ns_ = host_time_now_ns();
            rsf_ = false;
        } else if (!init && was_init) {
            copy_slot_ = copy_slot();
        }
    }

    // Restarts the prescalers' counts: a new second.
    void restart_second() {
        set(kSsr, kPredivS.get(stored(kPrer)));
        chip_backup_domain().rtc_prescaler_periods = 0;
        fraction_ = 0;
    }

    void write(uint32_t offset, uint32_t value, uint32_t width) {
        vorn_check(width == 4);
        count();
        // the backup domain's protection first, then the key's
        if (!pwr_model_backup_writable()) return;
        if (offset == kWpr) {
            write_key(value);
            return;
        }
        if (is_protected(offset) && !unlocked()) return;
        switch (offset) {
            case kTr:
            case kDr:
                if (!init_ready()) return;
                regs().hw_write(offset, offset == kTr ? kTrWritable : kDrWritable, value);
                if (offset == kTr) restart_second();
                break;
            case kPrer:
                if (!init_ready()) return;
                regs().write(kPrer, value);
                restart_second();
                break;
            case kIcsr: write_icsr(value); break;
            case kCr: {
                const bool was_bypass = bypass();
                regs().write(kCr, value);
                if (bypass()) rsf_ = false;
                if (was_bypass && !bypass()) copy_slot_ = copy_slot();
                break;
            }
            default: regs().write(offset, value, width); break;
        }
        counting_hz_ = in_init() ? 0 : rtcclk_hz();
        store();
        chip_backup_domain_changed();
    }

    // The registers into the battery-backed domain.
    void store() {
        ChipBackupDomain& domain = chip_backup_domain();
        for (const RegDef& reg : rtc::kPeripheral.registers) domain.rtc[reg.offset / 4] = stored(reg.offset);
    }

    // What a system reset clears; the rest comes from the domain.
    void system_reset(bool kept) {
        key_step_ = 0;
        held_ = false;
        rsf_ = false;
        init_ns_ = 0;
        shadow_tr_ = shadow_dr_ = shadow_ssr_ = 0;
        fraction_ = 0;
        counted_ns_ = host_time_now_ns();
        ChipBackupDomain& domain = chip_backup_domain();
        if (kept) {
            for (const RegDef& reg : rtc::kPeripheral.registers) set(reg.offset, domain.rtc[reg.offset / 4]);
        } else {
            regs().reset();
            domain.rtc_prescaler_periods = 0;
        }
        regs().hw_clear(kIcsr, kInit.mask());
        counting_hz_ = rtcclk_hz();
        copy_slot_ = copy_slot();
        store();
    }

    static void save(void* context) {
        auto* model = static_cast<RtcModel*>(context);
        model->count();
        model->store();
    }

    // A reset of the backup domain: the registers at their reset values.
    static void domain_reset(void* context) {
        auto* model = static_cast<RtcModel*>(context);
        model->system_reset(false);
        chip_backup_domain_changed();
    }

    static void load(bool kept, void* context) { static_cast<RtcModel*>(context)->system_reset(kept); }

    ChipPeripheralFile file_;
    // Lost on a system reset.
    int key_step_ = 0;  // keys written in order: 2 lifts the protection
    uint64_t init_ns_ = 0;
    bool rsf_ = false;
    uint64_t copy_slot_ = 0;  // the slot of the last shadow copy
    bool held_ = false;       // TR or SSR read, DR not yet
    uint32_t shadow_tr_ = 0;
    uint32_t shadow_dr_ = 0;
    uint32_t shadow_ssr_ = 0;
    // Where the counting stands: the time, RTCCLK's rate since then, and
    // the part of a period not yet counted (in Hz times ns).
    uint64_t counted_ns_ = 0;
    uint64_t counting_hz_ = 0;
    uint64_t fraction_ = 0;
};

}  // namespace

void rtc_model_power_on(void) {
    static RtcModel model;
    model.power_on();
}
