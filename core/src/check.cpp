// The crash routine: writes the crash report on the log and halts.
#include <core/check.h>

#include <core/log.h>
#include <core/memmgr.h>
#include <hal/cortex.h>
#include <hal/interrupt_name.h>

#include "deadlock_i.h"
#include "corvane_kernel.h"

namespace {
// The message of a deadlock report (vApplicationKernelDeadlock): the
// blocked tasks take the place of the context and the registers.
const char* const kDeadlockMessage = reinterpret_cast<const char*>(3);
}  // namespace

extern "C" {

const char* volatile __vorn_check_message = nullptr;
volatile uint32_t __vorn_check_registers[13] = {};

__attribute__((weak)) void vorn_crash_handler(void) {
    vorn_log_puts("No additional crash handler defined.\r\n");
}

void vApplicationKernelAssert(const char* file, int line) {
    (void)file;
    (void)line;
    vorn_crash("FreeRTOS Assert");
}

// A kernel failure it describes itself (a call that would block before the
// scheduler starts).
void vApplicationKernelFatal(const char* message) {
    vorn_crash(message);
}

// Every task is blocked for ever (found by the host port): the report says
// so and lists what each task waits on.
void vApplicationKernelDeadlock(void) {
    vorn_crash(kDeadlockMessage);
}

// The standard library's assertion function: the report's message is the
// text of the failed expression.
#if defined(__GLIBC__)
void __assert_fail(const char* expression, const char* file, unsigned int line, const char* function) noexcept
    __attribute__((noreturn));
void __assert_fail(const char* expression, const char* file, unsigned int line, const char* function) noexcept {
    (void)file;
    (void)line;
    (void)function;
    vorn_crash(expression);
}
#else
void __assert_func(const char* file, int line, const char* function, const char* expression) __attribute__((noreturn));
void __assert_func(const char* file, int line, const char* function, const char* expression) {
    (void)file;
    (void)line;
    (void)function;
    vorn_crash(expression);
}
#endif

}  // extern "C"

namespace {

volatile bool crashing = false;

const char* message_text(const char* message) {
    if (message == nullptr) return "Fatal Error";
    if (message == VORN_CRASH_MESSAGE_ASSERT) return "vorn_assert failed";
    if (message == VORN_CRASH_MESSAGE_CHECK) return "vorn_check failed";
    return message;
}

void put_context_name(bool isr, uint32_t exception_number) {
    if (isr) {
        vorn_log_puts("[ISR ");
        const char* name = vorn_hal_interrupt_get_name(exception_number);
        if (name != nullptr) {
            vorn_log_puts(name);
        } else {
            vorn_log_putu32(exception_number);
        }
        vorn_log_puts("] ");
        return;
    }

    TaskHandle_t task = xTaskGetCurrentOrFirstTaskHandle();
    if (task == nullptr) {
        vorn_log_puts("[main] ");
    } else {
        vorn_log_puts("[");
        vorn_log_puts(pcTaskGetName(task));
        vorn_log_puts("] ");
    }
}

// The last step belongs to the board: on the device r0-r11 get the
// caller's values back and the processor waits for a debugger; the host
// board ends the process with status 2.
[[noreturn]] void halt(bool debugger) {
    vorn_hal_cortex_halt(debugger);
}

}  // namespace

// Runs with interrupts disabled once the message and registers are saved.
extern "C" __attribute__((used)) void __vorn_crash_report(void) {
    if (crashing) {
        // A fault while reporting: nothing more can be said safely.
        halt(vorn_hal_cortex_is_debugger_attached());
    }
    crashing = true;

    uint32_t exception_number = uxPortActiveInterrupt();
    bool isr = exception_number != 0;
    const bool deadlock = __vorn_check_message == kDeadlockMessage;

    vorn_log_puts("\r\n\033[0;31m[CRASH]");
    if (deadlock) {
        // No code location is at fault: what each task waits on is the
        // report.
        vorn_log_puts("[deadlock] Every task is blocked for ever");
        vorn_deadlock_put_tasks();
    } else {
        put_context_name(isr, exception_number);
        vorn_log_puts(message_text(__vorn_check_message));

        for (uint32_t i = 0; i < 12; i++) {
            vorn_log_puts("\r\n\tr");
            vorn_log_putu32(i);
            vorn_log_puts(" : ");
            vorn_log_puthex32(__vorn_check_registers[i]);
        }
        vorn_log_puts("\r\n\tlr : ");
        vorn_log_puthex32(__vorn_check_registers[12]);
    }

    if (!isr && !deadlock) {
        // No task yet (start-up on the main stack): there is no task stack
        // to measure.
        TaskHandle_t task = xTaskGetCurrentOrFirstTaskHandle();
        uint32_t unused_bytes = task ? uxTaskGetStackHighWaterMark(task) * 4u : 0u;
        vorn_log_puts("\r\n\tstack watermark: ");
        vorn_log_putu32(unused_bytes);
    }

    size_t total = 0;
    size_t free_bytes = 0;
    size_t minimum_ever_free = 0;
    memmgr_get_crash_figures(&total, &free_bytes, &minimum_ever_free);
    vorn_log_puts("\r\n\t     heap total: ");
    vorn_log_putu32(static_cast<uint32_t>(total));
    vorn_log_puts("\r\n\t      heap free: ");
    vorn_log_putu32(static_cast<uint32_t>(free_bytes));
    vorn_log_puts("\r\n\t heap watermark: ");
    vorn_log_putu32(static_cast<uint32_t>(minimum_ever_free));
    vorn_log_puts("\r\n\n");

    vorn_crash_handler();

    bool debugger = vorn_hal_cortex_is_debugger_attached();
    vorn_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    vorn_log_puts("\033[0m\r\n");
    vorn_hal_debug_enable();
    halt(debugger);
}
