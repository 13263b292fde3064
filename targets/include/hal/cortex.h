// Hardware layer: processor core services (cycle-counter delays, debug
// control, halting).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t start;
    uint32_t value;
} VornHalCortexTimer;

void vorn_hal_cortex_init_early(void);

// Busy-waits `us` microseconds. Fatal unless us < 0xFFFFFFFF / cycles per us.
void vorn_hal_cortex_delay_us(uint32_t us);

// Cycles per microsecond of the core clock.
uint32_t vorn_hal_cortex_instructions_per_microsecond(void);

VornHalCortexTimer vorn_hal_cortex_timer_get(uint32_t timeout_us);
bool vorn_hal_cortex_timer_is_expired(VornHalCortexTimer cortex_timer);

// Keeps the debug connection alive in low-power modes / stops doing so.
void vorn_hal_debug_enable(void);
void vorn_hal_debug_disable(void);

// Whether a debugger is attached (the core's debug-enable status bit).
bool vorn_hal_cortex_is_debugger_attached(void);

// The crash routine's last step: stops for good, with a breakpoint first
// when a debugger is attached; interrupts stay disabled. Never returns. On
// the device it first gives r0-r11 the values the crash routine saved; the
// host board ends the process with status 2.
void vorn_hal_cortex_halt(bool debugger_attached) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
