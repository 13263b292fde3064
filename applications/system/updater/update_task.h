// The update task: one update run on its own worker thread, with its stages,
// their weights and groups, the progress every step reports, and the error
// text a failure leaves on the screens.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UpdateTaskStageProgress = 0,  // same stage, new stage progress
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageValidateDFUImage = 2,
    UpdateTaskStageFlashWrite = 3,
    UpdateTaskStageFlashValidate = 4,
    UpdateTaskStage917RadioWrite = 5,
    UpdateTaskStage917RadioInstall = 6,
    UpdateTaskStage917Write = 7,
    UpdateTaskStage917Install = 8,
    UpdateTaskStageResourcesFileCleanup = 9,
    UpdateTaskStageResourcesDirCleanup = 10,
    UpdateTaskStageResourcesFileUnpack = 11,
    UpdateTaskStageCompleted = 12,
    UpdateTaskStageError = 13,
    UpdateTaskStageMAX = 14,
} UpdateTaskStageEnum;
typedef uint8_t UpdateTaskStage;

// Bit set of the groups an update performs.
typedef enum {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPrepare = 2,
    UpdateTaskStageGroupFirmware = 4,
    UpdateTaskStageGroup917Radio = 8,
    UpdateTaskStageGroup917 = 16,
    UpdateTaskStageGroupResources = 32,
} UpdateTaskStageGroupEnum;
typedef uint8_t UpdateTaskStageGroup;

typedef struct {
    UpdateTaskStageGroup group;
    uint8_t weight;
} UpdateTaskStageGroupMap;

// Group and weight of every stage, indexed by stage.
extern const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX];

typedef struct {
    UpdateTaskStage stage;
    uint8_t overall_progress;
    uint8_t stage_progress;
    VornString* status;
    UpdateTaskStageGroup groups;
    uint32_t total_progress_points;
    uint32_t completed_stages_points;
} UpdateTaskState;

typedef struct UpdateTask UpdateTask;

// Observer of the task: status text, overall percent, whether it failed.
typedef void (*updateProgressCb)(const char* status, uint8_t progress, bool failed, void* context);

UpdateTask* update_task_alloc(void);
// Joins the worker thread, then frees everything the task owns.
void update_task_free(UpdateTask* update_task);
void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state);
void update_task_start(UpdateTask* update_task);
bool update_task_is_running(UpdateTask* update_task);
const UpdateTaskState* update_task_get_state(UpdateTask* update_task);

// The description text of a stage ("" for stages out of range).
const char* update_task_stage_descr(UpdateTaskStage stage);
// The error text for a failure in `stage` at `percent`.
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent);

#ifdef __cplusplus
}
#endif
