// Host board: interrupt names from the simulated interrupt controller.
#include <hal/interrupt_name.h>

#include "host_port.h"

extern "C" const char* vorn_hal_interrupt_get_name(uint32_t exception_number) {
    if (exception_number < 16 || exception_number - 16 >= HOST_IRQ_COUNT) return nullptr;
    return host_irq_get_name(exception_number - 16);
}
