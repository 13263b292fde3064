// The processor's fault exceptions: a diagnosis from the fault status
// registers on the log output, then the crash routine.
#include <core/check.h>
#include <core/log.h>

#include <stm32u5/core.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/cortex.h>

namespace {

using namespace stm32u5::cortex;
using stm32u5::RegField;

// Until these enable bits are set, MemManage, BusFault and UsageFault escalate to HardFault, whose
// handler here crashes without a diagnosis.
constexpr uint32_t kShcsr = kScb.address("SHCSR");
constexpr uint32_t kShcsrFaultsEnabled = kScb.field("SHCSR", "MEMFAULTENA").mask() |
                                         kScb.field("SHCSR", "BUSFAULTENA").mask() |
                                         kScb.field("SHCSR", "USGFAULTENA").mask();
// CFSR holds the mem-manage, bus and usage fault status together. Each handler reads it once and
// tests only its own fields.
constexpr uint32_t kCfsr = kScb.address("CFSR");
// MMFAR and BFAR hold a meaningful address only while MMARVALID or BFARVALID is set, so the
// handlers check those flags first.
constexpr uint32_t kMmfar = kScb.address("MMFAR");
constexpr uint32_t kBfar = kScb.address("BFAR");
// The first megabyte is guarded against null pointers.
constexpr uint32_t kNullRegionEnd = 0x100000u;

// A CFSR field paired with the text printed when that field is set.
struct FaultBit {
    RegField field;
    const char* line;
};

// The table order is the print order.
constexpr FaultBit kMemFaultBits[] = {
    {kScb.field("CFSR", "MLSPERR"), " - lazy stacking for exception entry"},
    {kScb.field("CFSR", "MSTKERR"), " - stacking for exception entry"},
    {kScb.field("CFSR", "MUNSTKERR"), " - unstacking for exception return"},
    {kScb.field("CFSR", "DACCVIOL"), " - data access violation"},
    {kScb.field("CFSR", "IACCVIOL"), " - instruction access violation"},
};
constexpr RegField kMmarValid = kScb.field("CFSR", "MMARVALID");

constexpr FaultBit kBusFaultBits[] = {
    {kScb.field("CFSR", "LSPERR"), " - lazy stacking for exception entry"},
    {kScb.field("CFSR", "STKERR"), " - stacking for exception entry"},
    {kScb.field("CFSR", "UNSTKERR"), " - unstacking for exception return"},
    {kScb.field("CFSR", "IMPRECISERR"), " - imprecise data access"},
    {kScb.field("CFSR", "PRECISERR"), " - precise data access"},
    {kScb.field("CFSR", "IBUSERR"), " - instruction"},
};
constexpr RegField kBfarValid = kScb.field("CFSR", "BFARVALID");

constexpr FaultBit kUsageFaultBits[] = {
    {kScb.field("CFSR", "DIVBYZERO"), " - division by zero"},
    {kScb.field("CFSR", "UNALIGNED"), " - unaligned access"},
    {kScb.field("CFSR", "STKOF"), " - stack overflow"},
    {kScb.field("CFSR", "NOCP"), " - no coprocessor"},
    {kScb.field("CFSR", "INVPC"), " - invalid PC"},
    {kScb.field("CFSR", "INVSTATE"), " - invalid state"},
    {kScb.field("CFSR", "UNDEFINSTR"), " - undefined instruction"},
};

// ANSI colour codes: put_title switches to red, and each handler writes kColourReset when its
// diagnosis is done.
constexpr char kRed[] = "\033[0;31m";
constexpr char kColourReset[] = "\033[0m";

bool is_set(uint32_t cfsr, RegField field) {
    return field.get(cfsr) != 0;
}

// Prints one line for each set field, in table order; N is taken from the array size.
template <size_t N>
void put_bits(uint32_t cfsr, const FaultBit (&bits)[N]) {
    for (const FaultBit& entry : bits) {
        if (!is_set(cfsr, entry.field)) continue;
        vorn_log_puts(entry.line);
        vorn_log_puts("\r\n");
    }
}

// Starts on a fresh line and leaves red in effect for the lines that follow.
void put_title(const char* title) {
    vorn_log_puts("\r\n");
    vorn_log_puts(kRed);
    vorn_log_puts(title);
    vorn_log_puts("\r\n");
}

void put_address(uint32_t address) {
    vorn_log_puts(" -- at 0x");
    vorn_log_puthex32(address);
    vorn_log_puts("\r\n");
}

}  // namespace

namespace cm33 {

// This must run before the three fault handlers below can be reached; otherwise those faults
// arrive as HardFault.
void enable_fault_exceptions() {
    chip_reg_set(kShcsr, kShcsrFaultsEnabled);
}

}  // namespace cm33

extern "C" {

void MemManage_Handler(void) {
    // CFSR is only read, never cleared, since the crash follows.
    const uint32_t cfsr = chip_reg_read(kCfsr);
    put_title("Mem fault:");
    put_bits(cfsr, kMemFaultBits);
    if (is_set(cfsr, kMmarValid)) {
        const uint32_t address = chip_reg_read(kMmfar);
        put_address(address);
        // An address below 1 MiB, such as 0x10, is reported as a null dereference; anything higher
        // is reported as an MPU fault.
        vorn_log_puts(address < kNullRegionEnd ? " -- NULL pointer dereference"
                                               : " -- MPU fault, possibly stack overflow");
    }
    vorn_log_puts(kColourReset);
    vorn_log_puts("\r\n");
    vorn_crash("MemManage");
}

void BusFault_Handler(void) {
    const uint32_t cfsr = chip_reg_read(kCfsr);
    put_title("Bus fault:");
    put_bits(cfsr, kBusFaultBits);
    if (is_set(cfsr, kBfarValid)) {
        const uint32_t address = chip_reg_read(kBfar);
        put_address(address);
        // Only an address of exactly 0 is called a null dereference here, unlike the 1 MiB region
        // used for mem faults.
        if (address == 0) vorn_log_puts(" -- NULL pointer dereference");
    }
    vorn_log_puts(kColourReset);
    vorn_log_puts("\r\n");
    vorn_crash("BusFault");
}

void UsageFault_Handler(void) {
    const uint32_t cfsr = chip_reg_read(kCfsr);
    put_title("Usage fault");
    put_bits(cfsr, kUsageFaultBits);
    vorn_log_puts(kColourReset);
    vorn_crash("UsageFault");
}

void HardFault_Handler(void) {
    // A HardFault gets no diagnosis, only the crash.
    vorn_crash("HardFault");
}

// start_cycle_counter sets MON_EN, which enables this exception; the empty handler returns, so the
// interrupted code resumes.
void DebugMon_Handler(void) {}

}  // extern "C"
