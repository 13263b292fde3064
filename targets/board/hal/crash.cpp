// STM32U5 board: the processor's part of the crash routine, its entry
// (saving the caller's registers) and its halt.
#include <core/check.h>
#include <hal/cortex.h>

// Entered by `bl` with the message in r12: saves r0-r11 and lr as the caller
// left them, then the message, and writes the report.
extern "C" __attribute__((naked, noreturn)) void __vorn_crash_implementation(void) {
    __asm__ volatile(
        "cpsid i\n"
        "push {r12}\n"
        "movw r12, #:lower16:__vorn_check_registers\n"
        "movt r12, #:upper16:__vorn_check_registers\n"
        "stmia r12!, {r0-r11, lr}\n"
        "pop {r0}\n"
        "movw r1, #:lower16:__vorn_check_message\n"
        "movt r1, #:upper16:__vorn_check_message\n"
        "str r0, [r1]\n"
        "b __vorn_crash_report\n");
}

// The crash routine's last step: r0-r11 get the caller's values back (for
// the debugger), then the processor waits for ever with interrupts disabled;
// with a debugger attached it stops on a breakpoint first, on every round.
extern "C" void vorn_hal_cortex_halt(bool debugger_attached) {
    register uint32_t with_debugger __asm__("r0") = debugger_attached ? 1u : 0u;
    __asm__ volatile(
        "cbnz r0, 2f\n"
        "movw r12, #:lower16:__vorn_check_registers\n"
        "movt r12, #:upper16:__vorn_check_registers\n"
        "ldmia r12, {r0-r11}\n"
        "1:\n"
        "wfi\n"
        "b 1b\n"
        "2:\n"
        "movw r12, #:lower16:__vorn_check_registers\n"
        "movt r12, #:upper16:__vorn_check_registers\n"
        "ldmia r12, {r0-r11}\n"
        "3:\n"
        "bkpt #0\n"
        "wfi\n"
        "b 3b\n"
        :
        : "r"(with_debugger)
        : "memory");
    __builtin_unreachable();
}
