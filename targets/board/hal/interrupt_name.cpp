// Names of interrupt sources for crash reports. The device keeps no names
// of its lines: a report shows the exception number.
#include <hal/interrupt_name.h>

extern "C" const char* vorn_hal_interrupt_get_name(uint32_t exception_number) {
    (void)exception_number;
    return nullptr;
}
