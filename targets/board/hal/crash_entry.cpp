// The crash routine's entry: saves the caller's registers. The halt
// belongs to the chip layer.
#include <core/check.h>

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
