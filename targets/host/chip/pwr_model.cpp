// Host board: the power controller. A new core voltage range (VOSR VOS)
// reports ready (VOSRDY, SVMSR ACTVOS and ACTVOSRDY) after the regulator
// settled; the booster and the USB booster report ready after theirs; the
// regulator choice (CR3 REGSEL) shows in SVMSR REGS once the switch is
// done. Every other register holds what is written.
#include "pwr_model.h"

#include <stm32u5/regs/pwr.h>

#include "models.h"
#include "peripheral_model.h"
#include "host_port.h"

namespace {

using stm32u5::RegField;
using stm32u5::pwr::kPeripheral;

// Delays are in nanoseconds, the unit of host_time_now_ns.
constexpr uint64_t kUs = 1000;
constexpr uint64_t kVoltageSettleNs = 40 * kUs;
constexpr uint64_t kBoosterSettleNs = 20 * kUs;
constexpr uint64_t kRegulatorSwitchNs = 30 * kUs;

constexpr uint32_t kCr3 = kPeripheral.offset("CR3");
constexpr uint32_t kVosr = kPeripheral.offset("VOSR");
constexpr uint32_t kDbpr = kPeripheral.offset("DBPR");
constexpr uint32_t kSvmsr = kPeripheral.offset("SVMSR");
constexpr RegField kRegsel = kPeripheral.field("CR3", "REGSEL");
constexpr RegField kVos = kPeripheral.field("VOSR", "VOS");
constexpr RegField kVosRdy = kPeripheral.field("VOSR", "VOSRDY");
constexpr RegField kBoostEn = kPeripheral.field("VOSR", "BOOSTEN");
constexpr RegField kBoostRdy = kPeripheral.field("VOSR", "BOOSTRDY");
constexpr RegField kUsbBoostEn = kPeripheral.field("VOSR", "USBBOOSTEN");
constexpr RegField kUsbBoostRdy = kPeripheral.field("VOSR", "USBBOOSTRDY");
constexpr RegField kDbp = kPeripheral.field("DBPR", "DBP");
constexpr RegField kRegs = kPeripheral.field("SVMSR", "REGS");
constexpr RegField kActVos = kPeripheral.field("SVMSR", "ACTVOS");
constexpr RegField kActVosRdy = kPeripheral.field("SVMSR", "ACTVOSRDY");

// Something that settles: its ready bits clear at a change and follow
// after `delay_ns`, computed by `settle` from the registers then.
struct Settling {
    // Counted from the latest triggering write.
    uint64_t delay_ns;
    void (*settle)();
    // The host event id of a pending settle, 0 when none; start and power-on cancel through it.
    uint32_t event = 0;
};

// Declared ahead because kOverrides names them.
void on_vos(uint32_t, void*);
void on_booster(uint32_t, void*);
void on_usb_booster(uint32_t, void*);
void on_regsel(uint32_t, void*);

// Only the fields whose writes begin a settling get callbacks. The ready bits keep the map's
// access and change only through hw_set and hw_clear.
constexpr ChipFieldOverride kOverrides[] = {
    {"CR3", "REGSEL", ChipFieldAccess::kReadWrite, nullptr, on_regsel},
    {"VOSR", "VOS", ChipFieldAccess::kReadWrite, nullptr, on_vos},
    {"VOSR", "BOOSTEN", ChipFieldAccess::kReadWrite, nullptr, on_booster},
    {"VOSR", "USBBOOSTEN", ChipFieldAccess::kReadWrite, nullptr, on_usb_booster},
};

// The function-local static builds the file on first use, after kOverrides is initialised.
ChipRegisterFile& regs() {
    static ChipPeripheralFile file{kPeripheral, kOverrides, nullptr};
    return file.file();
}

// VOS is read when the delay ends, so ACTVOS shows only the last range written. Example: VOS
// written 3 at t gives VOSRDY, ACTVOS 3 and ACTVOSRDY at t + 40 us.
Settling voltage{kVoltageSettleNs, [] {
                     const uint32_t vos = kVos.get(regs().stored(kVosr));
                     regs().hw_set(kVosr, kVosRdy.mask());
                     regs().hw_write(kSvmsr, kActVos.mask() | kActVosRdy.mask(),
                                     kActVos.shifted(vos) | kActVosRdy.mask());
                 }};
// The ready bit is set only if the enable still holds when the delay ends.
Settling booster{kBoosterSettleNs, [] {
                     if (kBoostEn.get(regs().stored(kVosr))) regs().hw_set(kVosr, kBoostRdy.mask());
                 }};
Settling usb_booster{kBoosterSettleNs, [] {
                         if (kUsbBoostEn.get(regs().stored(kVosr))) regs().hw_set(kVosr, kUsbBoostRdy.mask());
                     }};
// Nothing is cleared at the write, so REGS keeps the previous choice until the switch time has
// passed.
Settling regulator{kRegulatorSwitchNs,
                   [] { regs().hw_write(kSvmsr, kRegs.mask(), kRegs.shifted(kRegsel.get(regs().stored(kCr3)))); }};

// Cancelling first restarts the full delay on each write: writes at t and t + 10 us settle at t +
// 10 us + delay_ns.
void start(Settling& settling) {
    if (settling.event != 0) host_event_cancel(settling.event);
    settling.event = host_event_schedule(
        host_time_now_ns() + settling.delay_ns,
        [](void* context) {
            auto* s = static_cast<Settling*>(context);
            // Zeroed before settle runs, so a later start does not cancel an event that has
            // already fired.
            s->event = 0;
            s->settle();
        },
        &settling);
}

// ACTVOS keeps the previous range until the new one settles.
void on_vos(uint32_t, void*) {
    regs().hw_clear(kVosr, kVosRdy.mask());
    regs().hw_clear(kSvmsr, kActVosRdy.mask());
    start(voltage);
}

void on_booster(uint32_t, void*) {
    regs().hw_clear(kVosr, kBoostRdy.mask());
    start(booster);
}

void on_usb_booster(uint32_t, void*) {
    regs().hw_clear(kVosr, kUsbBoostRdy.mask());
    start(usb_booster);
}

void on_regsel(uint32_t, void*) {
    start(regulator);
}

}  // namespace

// Pending settles are cancelled before the reset, so none of them sets ready bits in the fresh
// registers.
void pwr_model_power_on(void) {
    for (Settling* s : {&voltage, &booster, &usb_booster, &regulator}) {
        if (s->event != 0) host_event_cancel(s->event);
        s->event = 0;
    }
    regs().reset();
    regs().map(kPeripheral.base, 0x400);
}

bool pwr_model_backup_writable(void) {
    return kDbp.get(regs().stored(kDbpr)) != 0;
}
