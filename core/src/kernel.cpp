// Kernel state queries, tick time and delays.
#include <core/kernel.h>

#include <core/check.h>
#include <hal/cortex.h>

#include "corvane_kernel.h"

extern "C" {

bool vorn_kernel_is_irq_or_masked(void) {
    // Before the scheduler starts, only running inside an exception counts. Masked interrupts
    // count only afterwards.
    if (xPortIsInsideInterrupt() == pdTRUE) return true;
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED && xPortInterruptsDisabled() == pdTRUE;
}

bool vorn_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t vorn_get_tick(void) {
    // The ISR-safe tick read is used whenever the plain one is not allowed.
    return vorn_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t vorn_ms_to_ticks(uint32_t milliseconds) {
    // One tick is taken to be one millisecond, so the conversion is the identity.
    return milliseconds;
}

void vorn_delay_tick(uint32_t ticks) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    // The idle task must never block.
    vorn_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void vorn_delay_ms(uint32_t milliseconds) {
    if (!vorn_kernel_is_irq_or_masked() && vorn_kernel_is_running()) {
        uint32_t ticks = milliseconds;
        // One extra tick ensures at least the requested time passes, since the current tick is
        // already partly gone. For example, 5 ms becomes 6 ticks. Values from 0xFFFFFFFE up are
        // left as they are so the addition cannot wrap, and 0 only yields.
        if (milliseconds > 0 && milliseconds < 0xFFFFFFFEu) ticks = milliseconds + 1;
        vorn_delay_tick(ticks);
    } else if (milliseconds > 0) {
        // Where blocking is not allowed, this busy-waits in 1 ms steps.
        for (uint32_t i = 0; i < milliseconds; i++) {
            vorn_delay_us(1000);
        }
    }
}

void vorn_delay_us(uint32_t microseconds) {
    vorn_hal_cortex_delay_us(microseconds);
}

}  // extern "C"
