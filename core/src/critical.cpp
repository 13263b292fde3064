// Critical sections for threads, interrupt handlers and start-up code.
#include <core/critical.h>

#include <core/kernel.h>

#include "corvane_kernel.h"

extern "C" {

// Chooses one of three mechanisms and records the choice in the returned info so exit undoes the
// same one. Inside an interrupt, or with interrupts already off, it raises BASEPRI and saves the
// old mask so nesting restores it. Once the kernel runs it uses the kernel's critical section.
// Before that it simply disables interrupts.
__VornCriticalInfo __vorn_critical_enter(void) {
    __VornCriticalInfo info = {};
    info.from_isr = xPortIsInsideInterrupt() == pdTRUE || xPortInterruptsDisabled() == pdTRUE;
    info.kernel_running = vorn_kernel_is_running();

    if (info.from_isr) {
        info.isrm = ulPortRaiseBASEPRI();
    } else if (info.kernel_running) {
        taskENTER_CRITICAL();
    } else {
        taskDISABLE_INTERRUPTS();
    }
    return info;
}

// `info` must be the value returned by the matching enter call.
void __vorn_critical_exit(__VornCriticalInfo info) {
    if (info.from_isr) {
        vPortSetBASEPRI(info.isrm);
    } else if (info.kernel_running) {
        taskEXIT_CRITICAL();
    } else {
        taskENABLE_INTERRUPTS();
    }
}

}  // extern "C"
