// Hardware layer: resets of the microcontroller and of the wireless
// co-processor.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Resets the microcontroller. Never returns.
void vorn_hal_power_reset(void) __attribute__((noreturn));
// Resets the co-processor: into its boot loader when `to_dfu` (boot-select
// held low through the reset and 150 ms after), else into normal operation.
void vorn_hal_power_reset_917(bool to_dfu);
// No insomnia request is active.
bool vorn_hal_power_sleep_available(void);

#ifdef __cplusplus
}
#endif
