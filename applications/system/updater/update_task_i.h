// The update task's inside, shared by the task and its worker.
#pragma once

#include "update_task.h"

#include <core/thread.h>
#include <storage/storage.h>
#include <toolbox/update_lib/update_config.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_TASK_WORKER_NAME "UpdateWorker"
#define UPDATE_TASK_WORKER_STACK_SIZE 5120u

struct UpdateTask {
    UpdateTaskState state;
    UpdateConfig* config;
    VornThread* thread;
    Storage* storage;
    File* file;
    updateProgressCb status_change_cb;
    void* status_change_cb_state;
};

// Moves the task to `stage` (or only sets the stage progress with
// UpdateTaskStageProgress), recomputes the overall progress and calls the
// observer.
void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress);
// Reads the pointer file and the manifest and derives the groups to run.
bool update_task_parse_manifest(UpdateTask* update_task);
UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task);
bool update_task_open_file(UpdateTask* update_task, const VornString* filename);
void update_task_close_file(UpdateTask* update_task);
bool update_task_check_file_exists(UpdateTask* update_task, const VornString* filename);

// The worker thread's body: 0 on success, -1 on failure.
int32_t update_task_worker_general(void* context);
// Resets the device once the worker has stopped after a successful update.
void update_task_worker_thread_cb(VornThread* thread, VornThreadState state, void* context);

bool update_task_write_dfu(UpdateTask* update_task);
bool update_task_write_917(UpdateTask* update_task, bool use_stack_image);
bool update_task_handle_resources(UpdateTask* update_task);
void update_task_cleanup_resources(UpdateTask* update_task);

#ifdef __cplusplus
}
#endif
