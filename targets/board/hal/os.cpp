// The kernel's OS hooks: the system tick and the start-up line.
#include <hal/os.h>

#include <core/log.h>

#include "cm33_port.h"
#include "corvane_kernel.h"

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

}  // extern "C"
