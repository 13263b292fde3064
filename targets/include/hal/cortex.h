// Hardware layer: processor core services (cycle-counter delays and
// timeouts, system reset, the jump into another image, debug control,
// halting).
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

// Where vorn_hal_cortex_jump goes: the chip's system-memory boot loader
// (0x0BF90000), an image at the start of SRAM (0x20000000) or at the start
// of flash (0x08000000).
typedef enum {
    VornHalCortexJumpDFU = 0,
    VornHalCortexJumpSRAM = 1,
    VornHalCortexJumpFlash = 2,
} VornHalCortexJumpType;

// Trace and cycle counter on (counter at 0), flash prefetch on, instruction
// cache on in direct-mapped mode.
void vorn_hal_cortex_init_early(void);

// Busy-waits `us` microseconds. Fatal unless us < 0xFFFFFFFF / cycles per us.
void vorn_hal_cortex_delay_us(uint32_t us);

// Cycles per microsecond of the core clock.
uint32_t vorn_hal_cortex_instructions_per_microsecond(void);

VornHalCortexTimer vorn_hal_cortex_timer_get(uint32_t timeout_us);
// Expired once the cycle counter has advanced by the timer's value since it
// was taken (wrapping arithmetic: one wrap of the counter is fine). A 0 us
// timer is expired at once.
bool vorn_hal_cortex_timer_is_expired(VornHalCortexTimer cortex_timer);
// A polling loop's timeout check: whether `timer` expired; when not, the
// loop's pause before it polls again (nothing on the chip; the host board
// spends the time to the next change its models can make in one step).
// For loops that only wait for a peripheral's flag.
bool vorn_hal_cortex_timer_poll(VornHalCortexTimer timer);

// The largest timeout vorn_hal_cortex_delay_us and vorn_hal_cortex_timer_get
// accept: one less than 0xFFFFFFFF / cycles per us.
uint32_t vorn_hal_cortex_max_timeout_us(void);

// Resets the system through the core (priority grouping kept). Never
// returns.
void vorn_hal_cortex_system_reset(void) __attribute__((noreturn));

// Leaves this image for the one `type` names: interrupts off, SysTick off,
// interrupt lines 0-159 disabled and cleared, the USB Type-C dead-battery
// disable bit cleared, instruction cache off, vector table, masks and
// CONTROL reset, then the target's stack pointer and reset vector. Fatal
// ("Invalid parameter") for any other type; "Jump failed" should the branch
// come back. Never returns.
void vorn_hal_cortex_jump(VornHalCortexJumpType type) __attribute__((noreturn));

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
