// The updater service: creates the update task, starts it and keeps its
// thread alive in an event loop; every progress report of the task is
// logged (the screens come with the GUI).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Updater Updater;

int32_t updater_srv(void* arg);

Updater* updater_alloc(const char* arg);
void updater_free(Updater* updater);
// The update task's observer.
void updater_task_on_progress(const char* status, uint8_t percent, bool failed, void* context);

#ifdef __cplusplus
}
#endif
