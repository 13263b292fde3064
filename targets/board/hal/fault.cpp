// The processor's fault exceptions: a diagnosis from the fault status
// registers on the log output, then the crash routine.
#include <core/check.h>
#include <core/log.h>

#include "board_chip.h"

namespace {

constexpr uintptr_t kShcsr = 0xE000ED24u;
// With these bits set, memory, bus and usage faults reach their own handlers below instead of
// HardFault_Handler.
constexpr uint32_t kShcsrFaultsEnabled = (1u << 16) | (1u << 17) | (1u << 18);  // mem, bus, usage
constexpr uintptr_t kCfsr = 0xE000ED28u;
constexpr uintptr_t kMmfar = 0xE000ED34u;
constexpr uintptr_t kBfar = 0xE000ED38u;
// 1 MiB, the size of the MPU's null-pointer guard.
constexpr uint32_t kNullRegionEnd = 0x100000u;

struct FaultBit {
    uint32_t bit;
    const char* line;
};

// Bit numbers within CFSR: the memory byte is bits 0-7, bus faults bits 8-15 and usage faults bits
// 16-31. Each table prints one line per set bit, in table order.
constexpr FaultBit kMemFaultBits[] = {
    {5, " - lazy stacking for exception entry"}, {4, " - stacking for exception entry"},
    {3, " - unstacking for exception return"},   {1, " - data access violation"},
    {0, " - instruction access violation"},
};
// MMFAR holds a valid address only when this bit is set.
constexpr uint32_t kMmarValid = 7;

constexpr FaultBit kBusFaultBits[] = {
    {13, " - lazy stacking for exception entry"},
    {12, " - stacking for exception entry"},
    {11, " - unstacking for exception return"},
    {10, " - imprecise data access"},
    {9, " - precise data access"},
    {8, " - instruction"},
};
constexpr uint32_t kBfarValid = 15;

constexpr FaultBit kUsageFaultBits[] = {
    {25, " - division by zero"},      {24, " - unaligned access"}, {20, " - stack overflow"},
    {19, " - no coprocessor"},        {18, " - invalid PC"},       {17, " - invalid state"},
    {16, " - undefined instruction"},
};

bool is_set(uint32_t cfsr, uint32_t bit) {
    return (cfsr >> bit) & 1u;
}

template <size_t N>
void put_bits(uint32_t cfsr, const FaultBit (&bits)[N]) {
    for (const FaultBit& entry : bits) {
        if (!is_set(cfsr, entry.bit)) continue;
        vorn_log_puts(entry.line);
        vorn_log_puts("\r\n");
    }
}

void put_address(uint32_t address) {
    vorn_log_puts(" -- at 0x");
    vorn_log_puthex32(address);
    vorn_log_puts("\r\n");
}

}  // namespace

extern "C" {

void board_faults_init(void) {
    board_reg(kShcsr) = board_reg(kShcsr) | kShcsrFaultsEnabled;
}

void MemManage_Handler(void) {
    // CFSR is read once, so every line below describes the same snapshot.
    const uint32_t cfsr = board_reg(kCfsr);
    vorn_log_puts("\r\n\033[0;31mMem fault:\r\n");
    put_bits(cfsr, kMemFaultBits);
    if (is_set(cfsr, kMmarValid)) {
        const uint32_t address = board_reg(kMmfar);
        put_address(address);
        // An address below 1 MiB lies in the null guard, so it is reported as a null dereference;
        // any higher address is blamed on another MPU region.
        vorn_log_puts(address < kNullRegionEnd ? " -- NULL pointer dereference"
                                               : " -- MPU fault, possibly stack overflow");
    }
    vorn_log_puts("\033[0m\r\n");
    vorn_crash("MemManage");
}

void BusFault_Handler(void) {
    const uint32_t cfsr = board_reg(kCfsr);
    vorn_log_puts("\r\n\033[0;31mBus fault:\r\n");
    put_bits(cfsr, kBusFaultBits);
    if (is_set(cfsr, kBfarValid)) {
        const uint32_t address = board_reg(kBfar);
        put_address(address);
        // Only address 0 itself is flagged, unlike the 1 MiB range used for memory faults.
        if (address == 0) vorn_log_puts(" -- NULL pointer dereference");
    }
    vorn_log_puts("\033[0m\r\n");
    vorn_crash("BusFault");
}

void UsageFault_Handler(void) {
    const uint32_t cfsr = board_reg(kCfsr);
    vorn_log_puts("\r\n\033[0;31mUsage fault\r\n");
    put_bits(cfsr, kUsageFaultBits);
    vorn_log_puts("\033[0m");
    vorn_crash("UsageFault");
}

void HardFault_Handler(void) {
    // Crashes with no diagnosis printed first.
    vorn_crash("HardFault");
}

// Empty, so debug monitor events, enabled by MON_EN in the cortex early init, return at once.
void DebugMon_Handler(void) {}

}  // extern "C"
