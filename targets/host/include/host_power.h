// Host board: what the reset operations of the hardware layer reach.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called with the levels of the co-processor's reset (active low) and
// boot-select lines whenever either changes. A released pin reads high (the
// co-processor's pull-ups).
typedef void (*HostCoprocessorLinesSink)(bool reset_high, bool boot_high, void* context);
void host_power_set_coprocessor_lines_sink(HostCoprocessorLinesSink sink, void* context);

// Called by the microcontroller reset; the handler ends the run (it must not
// return; without a handler the process exits with a "reset" line on
// standard error and status 0).
typedef void (*HostResetHandler)(void* context);
void host_power_set_reset_handler(HostResetHandler handler, void* context);

// The microcontroller's system reset as the board sees it (the core's
// reset request): the handler, then the end of the run.
void host_power_system_reset(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
