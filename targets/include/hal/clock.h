// Hardware layer: the clock tree. The chip starts on its 4 MHz reset
// oscillator; vorn_hal_clock_init brings the system, AHB and APB clocks to
// 160 MHz from PLL1 on the 16 MHz crystal.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Clocks whose frequency a driver asks for.
typedef enum {
    VornHalClockHwSAI1 = 0,  // the audio interface's kernel clock (PLL1 P)
} VornHalClockHw;

// Core clock taken as the reset oscillator's 4 MHz; SysTick counts 1 ms
// periods without interrupt.
void vorn_hal_clock_init_early(void);
// SysTick stopped.
void vorn_hal_clock_deinit_early(void);
// The whole clock tree (waits for every oscillator and PLL1), SysTick 1 ms
// with interrupt at the new core clock; logs "Init OK".
void vorn_hal_clock_init(void);

// The frequency of `hw` in Hz. Fatal unless PLL1 runs from the crystal with
// the configuration vorn_hal_clock_init gives it.
uint32_t vorn_hal_clock_get_freq(VornHalClockHw hw);

// The core clock in Hz (cycles per microsecond and the kernel tick follow
// it): 4 MHz until vorn_hal_clock_init, 160 MHz after.
uint32_t vorn_hal_clock_get_core_freq(void);

#ifdef __cplusplus
}
#endif
