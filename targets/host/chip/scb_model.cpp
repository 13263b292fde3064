// Host board: the SCB model.
#include "scb_model.h"

#include <core/check.h>

#include <stm32u5/regs/cortex.h>

#include "chip/bus.h"
#include "chip/models.h"
#include "chip/peripheral_model.h"
#include "chip/nvic_model.h"
#include "host_port.h"

namespace {

using namespace stm32u5::cortex;

constexpr ChipFieldAccess kRw = ChipFieldAccess::kReadWrite;
constexpr ChipFieldAccess kRo = ChipFieldAccess::kReadOnly;
constexpr ChipFieldAccess kW1c = ChipFieldAccess::kWriteOneToClear;
constexpr ChipFieldAccess kWo = ChipFieldAccess::kWriteOnly;

// Slots 0 to 15 of the vector table hold the core's own exceptions.
constexpr uint32_t kExceptionCount = 16;
// Interrupt line n is exception n + 16 in VECTACTIVE.
constexpr uint32_t kFirstLineException = 16;

uint32_t vectactive(void* context);
uint32_t vectkeystat(void* context);
void on_prigroup(uint32_t value, void* context);
void on_sysresetreq(uint32_t value, void* context);
void on_pendnmiset(uint32_t value, void* context);

// What the map cannot say: computed fields, the key, the fault status bits
// cleared by writing 1, the callbacks.
constexpr ChipFieldOverride kScbOverrides[] = {
    {"ICSR", "VECTACTIVE", kRo, vectactive},
    {"ICSR", "PENDNMISET", kRw, nullptr, on_pendnmiset},
    {"AIRCR", "SYSRESETREQ", kWo, nullptr, on_sysresetreq},
    {"AIRCR", "PRIGROUP", kRw, nullptr, on_prigroup},
    {"AIRCR", "VECTKEY", kRo, vectkeystat},
    {"CFSR", "IACCVIOL", kW1c},
    {"CFSR", "DACCVIOL", kW1c},
    {"CFSR", "MUNSTKERR", kW1c},
    {"CFSR", "MSTKERR", kW1c},
    {"CFSR", "MLSPERR", kW1c},
    {"CFSR", "MMARVALID", kW1c},
    {"CFSR", "IBUSERR", kW1c},
    {"CFSR", "PRECISERR", kW1c},
    {"CFSR", "IMPRECISERR", kW1c},
    {"CFSR", "UNSTKERR", kW1c},
    {"CFSR", "STKERR", kW1c},
    {"CFSR", "LSPERR", kW1c},
    {"CFSR", "BFARVALID", kW1c},
    {"CFSR", "UNDEFINSTR", kW1c},
    {"CFSR", "INVSTATE", kW1c},
    {"CFSR", "INVPC", kW1c},
    {"CFSR", "NOCP", kW1c},
    {"CFSR", "STKOF", kW1c},
    {"CFSR", "UNALIGNED", kW1c},
    {"CFSR", "DIVBYZERO", kW1c},
    {"HFSR", "VECTTBL", kW1c},
    {"HFSR", "FORCED", kW1c},
    {"HFSR", "DEBUGEVT", kW1c},
};

constexpr uint32_t kAircrOffset = kScb.offset("AIRCR");
constexpr stm32u5::RegField kAircrKey = kScb.field("AIRCR", "VECTKEY");
constexpr uint32_t kShcsrOffset = kScb.offset("SHCSR");
constexpr uint32_t kCfsrOffset = kScb.offset("CFSR");
constexpr uint32_t kHfsrForced = kScb.field("HFSR", "FORCED").mask();
constexpr uint32_t kMmfsr = 0x000000FFu;
constexpr uint32_t kBfsr = 0x0000FF00u;
constexpr uint32_t kUfsr = 0xFFFF0000u;
// The last register of each block: the size of its map.
constexpr uint32_t kScbSize = kScb.offset("CPACR") + 4;
constexpr uint32_t kFpuSize = kFpu.offset("FPCAR") + 4;

// The SCB block is served on the bus through scb_read and scb_write, while the FPU block maps
// itself. The vector table and reset hook come from the board. regs is bound to file's register
// file, so file must be declared before it.
struct Scb {
    ChipPeripheralFile file{kScb, kScbOverrides, nullptr};
    ChipRegisterFile& regs = file.file();
    ChipPeripheralFile fpu{kFpu, {}, nullptr};
    ScbVector vectors[kExceptionCount] = {};
    void (*reset)(void) = nullptr;
};

// Set by scb_model_power_on. Every bus callback and exported function uses it, so power-on must
// come first.
Scb* scb;

uint32_t vectactive(void* context) {
    (void)context;
    const int32_t line = host_irq_active();
    return line < 0 ? 0u : static_cast<uint32_t>(line) + kFirstLineException;
}

// Reads give the key's complement.
uint32_t vectkeystat(void* context) {
    (void)context;
    return 0xFA05u;
}

void on_prigroup(uint32_t value, void* context) {
    (void)context;
    // The grouping is applied by the NVIC model, which orders priorities with it.
    nvic_model_set_priority_grouping(value);
}

void on_sysresetreq(uint32_t value, void* context) {
    (void)context;
    // Writing 0 requests nothing; a request needs the board's reset hook, which is checked rather
    // than skipped.
    if (value == 0) return;
    vorn_check(scb->reset != nullptr);
    scb->reset();
}

void run_vector(uint32_t exception) {
    // Runs the handler synchronously; the exception must have a registered vector.
    vorn_check(exception < kExceptionCount && scb->vectors[exception] != nullptr);
    scb->vectors[exception]();
}

void on_pendnmiset(uint32_t value, void* context) {
    (void)context;
    if (value == 0) return;
    // PENDNMISET is cleared before the handler runs, so the handler reads it as 0.
    scb->regs.hw_clear(kScb.offset("ICSR"), kScb.field("ICSR", "PENDNMISET").mask());
    run_vector(kScbExceptionNmi);
}

uint32_t scb_read(uint32_t offset, uint32_t width, void* context) {
    (void)context;
    return scb->regs.read(offset, width);
}

// A write of AIRCR without the key in VECTKEY is ignored.
void scb_write(uint32_t offset, uint32_t value, uint32_t width, void* context) {
    (void)context;
    // Masking with ~3 also catches byte and halfword accesses inside AIRCR. Those are dropped, as
    // is a word whose VECTKEY is not the key.
    if ((offset & ~3u) == kAircrOffset && (width != 4 || kAircrKey.get(value) != kAircrVectKey)) return;
    scb->regs.write(offset, value, width);
}

}  // namespace

void scb_model_power_on(void) {
    static Scb instance;
    scb = &instance;
    chip_bus_map("SCB", kScb.base, kScbSize, scb_read, scb_write, nullptr);
    scb->fpu.map(kFpuSize);
}

extern "C" {

void scb_model_set_vector(uint32_t exception, ScbVector vector) {
    // Only the 16 system exception slots can be set.
    vorn_check(exception < kExceptionCount);
    scb->vectors[exception] = vector;
}

void scb_model_set_reset(void (*reset)(void)) {
    scb->reset = reset;
}

void scb_model_raise_fault(uint32_t status, uint32_t address) {
    uint32_t exception = 0;
    uint32_t enable = 0;
    // The kind is the first mask that holds every bit of status: 0x00000200 lies in kBfsr and
    // raises BusFault. A status of 0 counts as MemManage, and bits from two kinds fail the check.
    if ((status & ~kMmfsr) == 0) {
        exception = kScbExceptionMemManage;
        enable = kScb.field("SHCSR", "MEMFAULTENA").mask();
    } else if ((status & ~kBfsr) == 0) {
        exception = kScbExceptionBusFault;
        enable = kScb.field("SHCSR", "BUSFAULTENA").mask();
    } else {
        vorn_check((status & ~kUfsr) == 0);
        exception = kScbExceptionUsageFault;
        enable = kScb.field("SHCSR", "USGFAULTENA").mask();
    }
    // Bits accumulate with earlier ones until software clears them by writing 1.
    scb->regs.hw_set(kCfsrOffset, status);
    if (status & kScb.field("CFSR", "MMARVALID").mask()) scb->regs.hw_write(kScb.offset("MMFAR"), ~0u, address);
    if (status & kScb.field("CFSR", "BFARVALID").mask()) scb->regs.hw_write(kScb.offset("BFAR"), ~0u, address);
    // For example, a BusFault while BUSFAULTENA is clear sets HFSR FORCED and runs HardFault
    // instead.
    if ((scb->regs.stored(kShcsrOffset) & enable) == 0) {
        // Not enabled: escalated to HardFault.
        scb->regs.hw_set(kScb.offset("HFSR"), kHfsrForced);
        exception = kScbExceptionHardFault;
    }
    run_vector(exception);
}

void scb_model_raise_nmi(void) {
    // NMI has no enable bit, so its vector runs directly, with no status set.
    run_vector(kScbExceptionNmi);
}

}  // extern "C"
