// Processor core services: cycle-counter delays and timeouts, system reset
// and the jump into another image.
#include <hal/cortex.h>

#include <core/check.h>

#include "board_chip.h"

namespace {

// DEMCR's TRCENA powers the trace unit that holds the cycle counter, and MON_EN turns on the debug
// monitor exception.
constexpr uintptr_t kDemcr = 0xE000EDFCu;
constexpr uint32_t kDemcrTrcena = 1u << 24;
constexpr uintptr_t kDhcsr = 0xE000EDF0u;
constexpr uint32_t kDhcsrCDebugen = 1u << 0;
constexpr uint32_t kDemcrMonEn = 1u << 16;
constexpr uintptr_t kAircr = 0xE000ED0Cu;
// AIRCR ignores writes that lack this key in its upper half.
constexpr uint32_t kAircrVectKey = 0x05FAu << 16;
constexpr uint32_t kAircrPrigroupMask = 7u << 8;
constexpr uint32_t kAircrSysResetReq = 1u << 2;
constexpr uintptr_t kVtor = 0xE000ED08u;
constexpr uintptr_t kSysTickCtrl = 0xE000E010u;
constexpr uintptr_t kNvicIcer = 0xE000E180u;
constexpr uintptr_t kNvicIcpr = 0xE000E280u;
// Interrupt lines 0-159: the controller's first five banks.
constexpr uint32_t kJumpIrqBanks = 5;

constexpr uint32_t kJumpTargets[] = {
    0x0BF90000u,  // VornHalCortexJumpDFU: the system-memory boot loader
    0x20000000u,  // VornHalCortexJumpSRAM
    0x08000000u,  // VornHalCortexJumpFlash
};

// Integer division, so a core clock that is not a whole number of megahertz is rounded down.
uint32_t cycles_per_us() {
    return board_chip_core_clock_hz() / 1000000u;
}

// At a 160 MHz clock there are 160 cycles per microsecond, so us must stay below 4294967295 / 160
// = 26843545 for us * 160 to fit in 32 bits. max_timeout_us reports 26843544.
void check_timeout(uint32_t us) {
    vorn_check(us < 0xFFFFFFFFu / cycles_per_us());
}

}  // namespace

extern "C" {

void vorn_hal_cortex_init_early(void) {
    board_reg(kDemcr) = board_reg(kDemcr) | kDemcrTrcena | kDemcrMonEn;
    board_chip_cycle_counter_start();
    board_chip_caches_init();
}

uint32_t vorn_hal_cortex_instructions_per_microsecond(void) {
    return cycles_per_us();
}

uint32_t vorn_hal_cortex_max_timeout_us(void) {
    return 0xFFFFFFFFu / cycles_per_us() - 1u;
}

void vorn_hal_cortex_delay_us(uint32_t us) {
    check_timeout(us);
    const uint32_t start = board_chip_cycle_counter();
    const uint32_t cycles = us * cycles_per_us();
    // The unsigned subtraction stays correct across one wrap of the cycle counter.
    while (board_chip_cycle_counter() - start < cycles) {}
}

// Stores the start count and the length in cycles. is_expired uses the same wrap-safe subtraction.
VornHalCortexTimer vorn_hal_cortex_timer_get(uint32_t timeout_us) {
    check_timeout(timeout_us);
    return {board_chip_cycle_counter(), timeout_us * cycles_per_us()};
}

bool vorn_hal_cortex_timer_is_expired(VornHalCortexTimer cortex_timer) {
    return board_chip_cycle_counter() - cortex_timer.start >= cortex_timer.value;
}

void vorn_hal_cortex_system_reset(void) {
    __asm volatile("dsb" ::: "memory");
    // The priority grouping bits are kept while the reset is requested. The barrier before the
    // write makes pending memory writes complete first, and the loop waits for the reset.
    board_reg(kAircr) = kAircrVectKey | (board_reg(kAircr) & kAircrPrigroupMask) | kAircrSysResetReq;
    __asm volatile("dsb" ::: "memory");
    for (;;) {}
}

void vorn_hal_cortex_jump(VornHalCortexJumpType type) {
    if (static_cast<uint32_t>(type) >= sizeof(kJumpTargets) / sizeof(kJumpTargets[0])) {
        vorn_crash("Invalid parameter");
    }
    const uint32_t target = kJumpTargets[type];

    __asm volatile("cpsid i" ::: "memory");
    board_reg(kSysTickCtrl) = 0;
    for (uint32_t bank = 0; bank < kJumpIrqBanks; bank++) {
        board_reg(kNvicIcer + 4 * bank) = 0xFFFFFFFFu;
        board_reg(kNvicIcpr + 4 * bank) = 0xFFFFFFFFu;
    }
    board_chip_jump_prepare();
    board_reg(kVtor) = target;
    __asm volatile("dsb\n isb" ::: "memory");

    // Reads the first two words of the target's vector table: its initial stack pointer and its
    // entry address. BASEPRI and CONTROL are cleared (main stack, privileged) before MSP is
    // loaded. PRIMASK stays set from cpsid.
    const uint32_t stack = reinterpret_cast<volatile uint32_t*>(target)[0];
    const uint32_t entry = reinterpret_cast<volatile uint32_t*>(target)[1];
    __asm volatile(
        "mov r0, #0\n"
        "msr basepri, r0\n"
        "msr control, r0\n"
        "isb\n"
        "msr msp, %0\n"
        "blx %1\n"
        :
        : "r"(stack), "r"(entry)
        : "r0", "memory");
    // Reached only if the entered image returns.
    vorn_crash("Jump failed");
}

bool vorn_hal_cortex_is_debugger_attached(void) {
    return (board_reg(kDhcsr) & kDhcsrCDebugen) != 0;
}

}  // extern "C"
