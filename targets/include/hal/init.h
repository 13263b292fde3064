// Hardware layer: initialisation order of the board's modules.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Before any thread exists, on the main stack.
void vorn_hal_init_early(void);

// Undoes vorn_hal_init_early's clock, bus, DMA, pin, I2C and RTC set-up,
// in the reverse order.
void vorn_hal_deinit_early(void);

// On the "Init" thread, once the scheduler runs.
void vorn_hal_init(void);

#ifdef __cplusplus
}
#endif
