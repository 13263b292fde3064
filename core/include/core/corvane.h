// System start-up on the "Init" thread: banner, boot mode and the launch of
// the services table.
#pragma once

#include <stdint.h>

#include <core/version.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CORVANE_INIT_THREAD_NAME "Init"
#define CORVANE_INIT_THREAD_STACK_SIZE 4096u

// The firmware's start-up on the main stack, as every board's main runs it:
// the runtime's initialisation, early hardware set-up, the "Init" thread and
// the scheduler. On the device it never returns; the host board returns
// when the run ends.
void corvane_main(void);

// Entry of the "Init" thread: hardware set-up, log port, corvane_init, then
// the thread reaper for ever.
int32_t init_task(void* context);

// Banner, boot mode, services, "Startup complete".
void corvane_init(void);

// Logs the banner of one version record ("No build info for ..." without).
void corvane_print_version(const char* target, const Version* version);

// Starts every service of the table that is built into this image.
void corvane_init_services(void);

#ifdef __cplusplus
}
#endif
