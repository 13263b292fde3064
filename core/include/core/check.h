// Fatal checks and the crash routine.
//
// A broken precondition stops the whole system: the crash routine writes a
// report on the log (context, message, registers, stack and heap figures)
// and halts the processor.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Marker messages the crash routine turns into text.
#define VORN_CRASH_MESSAGE_ASSERT ((const char*)1)
#define VORN_CRASH_MESSAGE_CHECK ((const char*)2)

// State saved by the crash routine: the message and r0-r11, lr.
extern const char* volatile __vorn_check_message;
extern volatile uint32_t __vorn_check_registers[13];

// The crash routine. The message arrives in r12 on the device so that r0-r11
// and lr show the caller's values; never returns.
void __vorn_crash_implementation(void) __attribute__((noreturn));

// Called by the crash routine after the register and heap dump; a product
// may replace it (weak default).
void vorn_crash_handler(void);

// The report itself: written from the saved message and registers, then the
// board halts. The board's crash entry (__vorn_crash_implementation) calls
// it with interrupts disabled once it has saved them.
void __vorn_crash_report(void) __attribute__((noreturn));

#if defined(__arm__)
#define __vorn_crash(message)                                            \
    do {                                                                 \
        __asm__ volatile("mov r12, %0\n\tbl __vorn_crash_implementation" \
                         :                                               \
                         : "r"((const char*)(message))                   \
                         : "r12", "lr", "memory");                       \
        __builtin_unreachable();                                         \
    } while (0)
#else
// Off the device the message is handed over as an argument.
void __vorn_crash_with_message(const char* message) __attribute__((noreturn));
#define __vorn_crash(message) __vorn_crash_with_message((const char*)(message))
#endif

// Crash with `message`, or "Fatal Error" for NULL.
#define vorn_crash(message) __vorn_crash(message)

// Crash with "vorn_check failed" when the condition is false.
#define vorn_check(condition)                                     \
    do {                                                          \
        if (!(condition)) __vorn_crash(VORN_CRASH_MESSAGE_CHECK); \
    } while (0)

// Crash with "vorn_assert failed" when the condition is false. Always on.
#define vorn_assert(condition)                                     \
    do {                                                           \
        if (!(condition)) __vorn_crash(VORN_CRASH_MESSAGE_ASSERT); \
    } while (0)

#ifdef __cplusplus
}
#endif
