// Host board: the core's system timer (SysTick, 0xE000E010). The host port
// delivers the kernel's tick itself; the model holds what the driver
// programmed, counts VAL down at the clock RCC gives it, and checks that an
// interrupting SysTick ticks at the kernel's rate.
#pragma once

#include <stdbool.h>
#include <stdint.h>

uint32_t systick_model_reload(void);
bool systick_model_enabled(void);
bool systick_model_interrupt_enabled(void);
// The counter's clock in Hz (HCLK, or HCLK / 8 with CLKSOURCE 0).
uint32_t systick_model_clock_hz(void);
// (reload + 1) counts of the counter's clock, in ns (0 when it has none).
uint64_t systick_model_period_ns(void);
