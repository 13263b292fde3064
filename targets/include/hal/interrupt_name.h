// Hardware layer: names of interrupt sources, for crash reports.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The name of the interrupt behind an active exception number (interrupt
// line + 16), or NULL when it has none.
const char* vorn_hal_interrupt_get_name(uint32_t exception_number);

#ifdef __cplusplus
}
#endif
