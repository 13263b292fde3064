// Host board: the models of the core's debug control block (DHCSR, DEMCR)
// and of the DWT's cycle counter, at the architectural addresses.
//
// The cycle counter counts at the core clock in virtual time while DWT
// CTRL.CYCCNTENA is set and DEMCR.TRCENA powers the trace logic; it holds
// its value otherwise and wraps at 32 bits. DHCSR's C_DEBUGEN is the
// debugger's: software cannot set it, and a write without DBGKEY is
// ignored.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The core clock the counter counts at, in Hz (the clock tree's HCLK).
uint32_t host_chip_core_clock_hz(void);

// Test hook: a debugger attaches (C_DEBUGEN set) or leaves.
void dwt_model_attach_debugger(bool attached);

#ifdef __cplusplus
}
#endif
