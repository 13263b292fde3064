// Names of interrupt sources for crash reports. The device's interrupt
// dispatch table is not part of this image yet, so no source has a name and
// a report shows the exception number.
#include <hal/interrupt_name.h>

extern "C" const char* vorn_hal_interrupt_get_name(uint32_t exception_number) {
    (void)exception_number;
    return nullptr;
}
