// Kernel state queries, tick time and delays.
#pragma once

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// In an exception; or, once the scheduler has started, with interrupts
// masked. False before the scheduler starts.
bool vorn_kernel_is_irq_or_masked(void);

// The scheduler is running (started and not suspended).
bool vorn_kernel_is_running(void);

// The kernel tick count (1 ms per tick); wraps at 2^32.
uint32_t vorn_get_tick(void);

uint32_t vorn_ms_to_ticks(uint32_t milliseconds);

// Blocks the calling thread for `ticks`; 0 yields. Fatal from interrupts,
// masked code and the kernel's idle task.
void vorn_delay_tick(uint32_t ticks);

// At least `milliseconds` whole milliseconds: blocks on a thread, busy-waits
// elsewhere (interrupts, masked code, before the scheduler starts).
void vorn_delay_ms(uint32_t milliseconds);

// Busy-wait on the cycle counter.
void vorn_delay_us(uint32_t microseconds);

#ifdef __cplusplus
}
#endif
