// Cortex-M33 port of the kernel (no security extension, single-precision
// FPU with lazy stacking). The board's vector table routes three exceptions
// here:
//   SVCall  -> vPortSVCHandler     (starts the first task)
//   PendSV  -> vPortPendSVHandler  (context switch, lowest priority)
//   SysTick -> the board's handler, which calls xPortSysTickHandler() once
//              the scheduler has started (vorn_hal_os_tick).
//
// Interrupt priorities use the NVIC's upper 4 bits (16 levels). Critical
// sections raise BASEPRI to the maximum syscall priority (level 5): handlers
// at levels 5..15 are masked and may call the FromISR API; levels 0..4 are
// never masked by the kernel and must not call it.
#pragma once

#include <stdint.h>

#include "corvane_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PORT_NVIC_PRIORITY_BITS 4u
#define PORT_MAX_SYSCALL_PRIORITY 5u
#define PORT_LOWEST_PRIORITY 15u
#define PORT_MAX_SYSCALL_BASEPRI (PORT_MAX_SYSCALL_PRIORITY << (8u - PORT_NVIC_PRIORITY_BITS))

void vPortSVCHandler(void);
void vPortPendSVHandler(void);
void xPortSysTickHandler(void);

// Core clock for the SysTick reload (clock / 1000 - 1) programmed when the
// first task starts. 0 leaves SysTick as the board configured it. The default
// is 0: on this board the clock layer programs SysTick itself. Ticks and
// interrupt yields that come before the first task runs are ignored.
void vPortSetCoreClockHz(uint32_t hz);

#ifdef __cplusplus
}
#endif
