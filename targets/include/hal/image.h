// Hardware layer: where this image lives in memory.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Base address of the running image (on the device the address of its
// interrupt vector table, the start of SRAM). Diagnostics print pointers as
// distances from it.
uintptr_t vorn_hal_image_base(void);

#ifdef __cplusplus
}
#endif
