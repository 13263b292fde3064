// The updater service: creates the update task, builds the screens that
// show its progress (stage and percentage as text on the back display, a
// bar with the percentage on the front display), starts the task and keeps
// its thread alive in an event loop.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

int32_t updater_srv(void* arg);

Updater* updater_alloc(const char* arg);
// Stops observing the task and frees it (joining its thread), then the
// screens and the rest.
void updater_free(Updater* updater);
// The update task's observer: redraws both screens under the GUI lock.
void updater_task_on_progress(const char* status, uint8_t percent, bool failed, void* context);

#ifdef __cplusplus
}
#endif
