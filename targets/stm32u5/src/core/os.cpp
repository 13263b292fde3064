// The kernel's OS hooks: the start-up line, the system tick and the idle
// hook.
#include <hal/os.h>

#include <core/log.h>
#include <hal/power.h>

#include <stm32u5/core.h>

#include "corvane_kernel.h"

// The kernel port's tick entry (the Cortex-M33 port's SysTick handler).
extern "C" void xPortSysTickHandler(void);

extern "C" {

void vorn_hal_os_init(void) {
    VORN_LOG_I("VornHalOs", "Init OK");
}

void vorn_hal_os_tick(void) {
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

// The SysTick vector.
void VornSysTick_Handler(void) {
    vorn_hal_os_tick();
}

// The idle hook: while something keeps the system awake the processor only
// waits for the next interrupt; when sleep is available it returns at once.
// Nothing in this system holds the system awake, so the idle task keeps
// polling.
void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks) {
    (void)expected_idle_ticks;
    if (!vorn_hal_power_sleep_available()) board_core_wait_for_interrupt();
}

}  // extern "C"
