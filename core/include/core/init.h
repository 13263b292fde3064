// Runtime start-up: initialisation before any thread exists, the scheduler
// start, and the background work of the "Init" thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reaper queue, log and record registry. Must precede every thread, log and
// record operation; fatal in an interrupt or after the scheduler started.
void vorn_init(void);

// Starts the kernel scheduler. Returns only when the scheduler ends, which
// the caller treats as fatal on the device.
void vorn_run(void);

// The thread reaper loop; never returns.
void vorn_background(void) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif
