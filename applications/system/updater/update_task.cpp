// The update task: stages and their weights, the progress rule, the error
// texts, the manifest read at the start, and the worker thread's life.

#include "update_task.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/power.h>
#include <hal/version.h>

#include <stdlib.h>

#include <array>

#include "update_task_i.h"

namespace {

constexpr const char* kTag = "UpdWorker";

// Reading the manifest reports these stage progress values; a failure stops
// at the last one, which selects the error text.
constexpr uint8_t kManifestProgressBoard = 13;
constexpr uint8_t kManifestProgressLoad = 20;
constexpr uint8_t kManifestProgressGroups = 50;
constexpr uint8_t kManifestProgressDfu = 60;
constexpr uint8_t kManifestProgress917 = 70;
constexpr uint8_t kManifestProgressRadio = 80;
constexpr uint8_t kManifestProgressResources = 80;
constexpr uint8_t kManifestProgressDone = 100;

// Waiting after a successful update before the reset, so that the last
// report reaches the screens.
constexpr uint32_t kResetDelayMs = 10;

// Indexed directly by stage value, so the order must follow UpdateTaskStageEnum; the array size is
// pinned to UpdateTaskStageMAX, and the 14 texts fill it exactly, with index 0 ("...") shown for
// the initial UpdateTaskStageProgress state.
constexpr std::array<const char*, UpdateTaskStageMAX> kStageDescriptions = {
    "...",
    "Loading update manifest",
    "Checking DFU file",
    "Writing flash",
    "Validating flash",
    "Writing 917 Radio FW",
    "Installing 917 Radio FW",
    "Writing 917 FW",
    "Installing 917 FW",
    "Cleaning up files",
    "Cleaning up folders",
    "Extracting resources",
    "Restarting...",
    "Error",
};

// One row of the error lookup: a failure in `stage` whose last stage progress lies in the
// inclusive range percent_min..percent_max gets `descr`.
struct UpdateTaskErrorDetail {
    uint8_t stage;
    uint8_t percent_min;
    uint8_t percent_max;
    const char* descr;
};

// First match in table order wins.
constexpr UpdateTaskErrorDetail update_task_error_detail[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStage917Write, 0, 100, "917 FW write: error"},
    {UpdateTaskStage917Install, 0, 10, "917 FW write: error"},
    {UpdateTaskStage917RadioWrite, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStage917RadioInstall, 0, 10, "Failed to start C2"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
    {UpdateTaskStageResourcesFileCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesDirCleanup, 0, 100, "SD I/O error"},
    {UpdateTaskStageResourcesFileUnpack, 0, 100, "SD I/O error"},
};
// Pins the table at 19 rows, so adding or removing a row forces this count to be updated too.
static_assert(std::size(update_task_error_detail) == 19);

// Misc is 0, so Misc stages (0, 12 and 13) never match any group set and never add points; `stage`
// must be below UpdateTaskStageMAX.
bool update_task_stage_in_groups(uint8_t stage, UpdateTaskStageGroup groups) {
    return (update_task_stage_progress[stage].group & groups) != 0;
}

// Sum of the weights of the stages [0, end) that the update performs.
uint32_t update_task_points_before(UpdateTaskStageGroup groups, uint8_t end) {
    // Example: groups Prepare|Firmware|Resources with end 3 adds stage 1 (5) and stage 2 (20),
    // giving 25; stage 0 is Misc and skipped.
    uint32_t points = 0;
    for (uint8_t stage = 0; stage < end; stage++) {
        if (update_task_stage_in_groups(stage, groups)) points += update_task_stage_progress[stage].weight;
    }
    return points;
}

// Reports with UpdateTaskStageProgress, so the stage stays ReadManifest and only stage_progress
// moves; that value is what a later failure uses to pick its error text.
void update_task_report_manifest(UpdateTask* update_task, uint8_t progress) {
    update_task_set_progress(update_task, UpdateTaskStageProgress, progress);
}

}  // namespace

// Rows follow the stage enum order. A full update (all groups) totals
// 5+20+20+5+240+90+45+15+5+5+18 = 468 points; the Misc rows weigh nothing because they belong to
// no group.
const UpdateTaskStageGroupMap update_task_stage_progress[UpdateTaskStageMAX] = {
    {UpdateTaskStageGroupMisc, 0},      {UpdateTaskStageGroupPrepare, 5},   {UpdateTaskStageGroupFirmware, 20},
    {UpdateTaskStageGroupFirmware, 20}, {UpdateTaskStageGroupFirmware, 5},  {UpdateTaskStageGroup917Radio, 240},
    {UpdateTaskStageGroup917Radio, 90}, {UpdateTaskStageGroup917, 45},      {UpdateTaskStageGroup917, 15},
    {UpdateTaskStageGroupResources, 5}, {UpdateTaskStageGroupResources, 5}, {UpdateTaskStageGroupResources, 18},
    {UpdateTaskStageGroupMisc, 1},      {UpdateTaskStageGroupMisc, 1},
};

const char* update_task_stage_descr(UpdateTaskStage stage) {
    return stage < UpdateTaskStageMAX ? kStageDescriptions[stage] : "";
}

// Linear scan in table order, with both range ends inclusive; a stage and percent that no row
// covers falls through to "Unknown error".
const char* update_task_get_error_message(UpdateTaskStage stage, uint8_t percent) {
    for (const UpdateTaskErrorDetail& detail : update_task_error_detail) {
        if (detail.stage == stage && detail.percent_min <= percent && percent <= detail.percent_max) {
            return detail.descr;
        }
    }
    return "Unknown error";
}

// The state starts at stage 0 with no groups, so reports before the manifest is parsed show an
// overall progress of 1 (total points are 0). The storage record opened here is closed in
// update_task_free.
UpdateTask* update_task_alloc(void) {
    UpdateTask* update_task = static_cast<UpdateTask*>(malloc(sizeof(UpdateTask)));
    update_task->state.stage = UpdateTaskStageProgress;
    update_task->state.overall_progress = 0;
    update_task->state.stage_progress = 0;
    update_task->state.status = vorn_string_alloc();
    update_task->state.groups = UpdateTaskStageGroupMisc;
    update_task->state.total_progress_points = 0;
    update_task->state.completed_stages_points = 0;
    update_task->config = update_config_alloc();
    update_task->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    update_task->file = storage_file_alloc(update_task->storage);
    update_task->status_change_cb = nullptr;
    update_task->status_change_cb_state = nullptr;

    update_task->thread = vorn_thread_alloc_ex(UPDATE_TASK_WORKER_NAME, UPDATE_TASK_WORKER_STACK_SIZE,
                                               update_task_worker_general, update_task);
    // The state callback gets this task as context; it is what resets the device after a
    // successful run.
    vorn_thread_set_state_callback(update_task->thread, update_task_worker_thread_cb);
    vorn_thread_set_state_context(update_task->thread, update_task);
    return update_task;
}

void update_task_free(UpdateTask* update_task) {
    vorn_check(update_task);
    // The join comes first so the worker no longer touches the file, config or status string when
    // they are freed below.
    vorn_thread_join(update_task->thread);
    vorn_thread_free(update_task->thread);
    update_task_close_file(update_task);
    storage_file_free(update_task->file);
    update_config_free(update_task->config);
    vorn_string_free(update_task->state.status);
    vorn_record_close(RECORD_STORAGE);
    free(update_task);
}

void update_task_set_progress_cb(UpdateTask* update_task, updateProgressCb cb, void* state) {
    vorn_check(update_task);
    update_task->status_change_cb = cb;
    update_task->status_change_cb_state = state;
}

void update_task_start(UpdateTask* update_task) {
    vorn_check(update_task);
    // Starting a task whose thread is already running fails this check.
    vorn_check(!update_task_is_running(update_task));
    vorn_thread_start(update_task->thread);
}

bool update_task_is_running(UpdateTask* update_task) {
    vorn_check(update_task);
    // Only the Running state counts, so a thread that has not started yet or has already stopped
    // reads as false.
    return vorn_thread_get_state(update_task->thread) == VornThreadStateRunning;
}

const UpdateTaskState* update_task_get_state(UpdateTask* update_task) {
    vorn_check(update_task);
    // Returns the live state, not a copy; its fields change as the worker reports.
    return &update_task->state;
}

void update_task_set_progress(UpdateTask* update_task, UpdateTaskStage stage, uint8_t progress) {
    vorn_check(update_task);
    vorn_check(stage < UpdateTaskStageMAX);
    UpdateTaskState* state = &update_task->state;

    // A plain progress report leaves stage, status text and completed points alone and only
    // updates stage_progress before the overall percent is recomputed.
    if (stage == UpdateTaskStageProgress) {
        state->stage_progress = progress;
    } else {
        VORN_LOG_I(kTag, "Stage %d, progress %d", stage, progress);
        if (stage <= UpdateTaskStageCompleted) {
            vorn_string_set_str(state->status, update_task_stage_descr(stage));
        } else {
            // a second error report keeps the first one's text
            if (state->stage > UpdateTaskStageCompleted) return;
            // Uses the stage and stage_progress held before the switch to Error, so the text names
            // where the failure happened, followed by the code line "#[stage-percent]".
            vorn_string_printf(state->status, "%s\n#[%d-%d]",
                               update_task_get_error_message(state->stage, state->stage_progress), state->stage,
                               state->stage_progress);
        }
        state->stage = stage;
        // Completed and Error keep the completed points of the last working stage, and the block
        // at 258 then leaves the overall percent where it was.
        if (stage <= UpdateTaskStageResourcesFileUnpack) {
            state->completed_stages_points = update_task_points_before(state->groups, stage);
        }
        if (stage <= UpdateTaskStageCompleted) state->stage_progress = progress;
    }

    // Before the manifest sets total_progress_points, any report shows 1 %, and this also keeps
    // the division below from dividing by zero.
    if (state->total_progress_points == 0) {
        state->overall_progress = 1;
    } else if (stage <= UpdateTaskStageResourcesFileUnpack) {
        // Example: groups Prepare|Firmware|Resources give 78 points. FlashWrite at 50 % gives
        // stage points 50*20/100 = 10, completed 25, overall (25+10)*100/78 = 44. With
        // UpdateTaskStageProgress, the current stage's weight is used.
        const uint32_t stage_points = uint32_t{progress} * update_task_stage_progress[state->stage].weight / 100;
        const uint32_t overall = (state->completed_stages_points + stage_points) * 100 / state->total_progress_points;
        // A progress value above 100 (uint8 allows 255) can push the sum past the total, so the
        // result is capped at 100.
        state->overall_progress = static_cast<uint8_t>(overall > 100 ? 100 : overall);
    }

    if (update_task->status_change_cb) {
        // `failed` is true once the stage is Error, so an observer sees each later report as a
        // failure too.
        update_task->status_change_cb(vorn_string_get_cstr(state->status), state->overall_progress,
                                      state->stage > UpdateTaskStageCompleted, update_task->status_change_cb_state);
    }
}

UpdateTaskStageGroup update_task_get_task_groups(UpdateTask* update_task) {
    vorn_check(update_task);
    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    // Prepare is always included; each manifest path that is not empty adds its group.
    UpdateTaskStageGroup groups = UpdateTaskStageGroupPrepare;
    if (!vorn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPathDfu))) {
        groups |= UpdateTaskStageGroupFirmware;
    }
    if (!vorn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPath917))) {
        groups |= UpdateTaskStageGroup917;
    }
    if (!vorn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPath917Radio))) {
        groups |= UpdateTaskStageGroup917Radio;
    }
    if (!vorn_string_empty(updater_manifest_get_path(manifest, UpdateManifestPathResources))) {
        groups |= UpdateTaskStageGroupResources;
    }
    return groups;
}

bool update_task_parse_manifest(UpdateTask* update_task) {
    vorn_check(update_task);
    UpdateTaskState* state = &update_task->state;
    // Resets all progress accounting so that parsing again starts from zero; the ReadManifest
    // report below then stores 0 completed points, because the groups are still Misc.
    state->stage_progress = 0;
    state->overall_progress = 0;
    state->total_progress_points = 0;
    state->completed_stages_points = 0;
    state->groups = UpdateTaskStageGroupMisc;
    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);

    update_task_report_manifest(update_task, kManifestProgressBoard);
    // Every early return leaves stage_progress at the last checkpoint reported, which is how the
    // failure's error text is selected.
    if (!vorn_hal_version_do_i_belong_here()) return false;

    VornString* manifest_path = vorn_string_alloc();
    const bool pointer_read = update_config_read_pointer_file(update_task->storage, manifest_path);
    bool loaded = false;
    if (pointer_read) {
        update_task_report_manifest(update_task, kManifestProgressLoad);
        loaded =
            update_config_load(update_task->config, vorn_string_get_cstr(manifest_path)) == UpdateConfigValidationOK;
    }
    // Freed on both paths before the load result is checked, so a failed pointer read or a failed
    // load does not leak it.
    vorn_string_free(manifest_path);
    if (!loaded) return false;

    update_task_report_manifest(update_task, kManifestProgressGroups);
    state->groups = update_task_get_task_groups(update_task);
    // Total over all stages, which counts only the groups just derived.
    state->total_progress_points = update_task_points_before(state->groups, UpdateTaskStageMAX);

    const UpdateManifest* manifest = update_config_get_manifest(update_task->config);
    struct {
        uint8_t progress;
        UpdateTaskStageGroup group;
        UpdateManifestPath path;
    } const checks[] = {
        {kManifestProgressDfu, UpdateTaskStageGroupFirmware, UpdateManifestPathDfu},
        {kManifestProgress917, UpdateTaskStageGroup917, UpdateManifestPath917},
        {kManifestProgressRadio, UpdateTaskStageGroup917Radio, UpdateManifestPath917Radio},
        {kManifestProgressResources, UpdateTaskStageGroupResources, UpdateManifestPathResources},
    };
    for (const auto& check : checks) {
        // Progress is reported before each check, so a missing file fails at that check's value;
        // groups not in this update still report but skip the file check.
        update_task_report_manifest(update_task, check.progress);
        if ((state->groups & check.group) &&
            !update_task_check_file_exists(update_task, updater_manifest_get_path(manifest, check.path))) {
            return false;
        }
    }

    update_task_report_manifest(update_task, kManifestProgressDone);
    return true;
}

bool update_task_open_file(UpdateTask* update_task, const VornString* filename) {
    vorn_check(update_task);
    vorn_check(filename);
    // Only one File object is kept, so any file still open is closed before reuse; the open is
    // read-only and fails if the file does not exist.
    update_task_close_file(update_task);
    VORN_LOG_I(kTag, "Opening file: %s", vorn_string_get_cstr(filename));
    if (storage_file_open(update_task->file, vorn_string_get_cstr(filename), FSAM_READ, FSOM_OPEN_EXISTING)) {
        return true;
    }
    VORN_LOG_E(kTag, "Failed to open '%s': %s", vorn_string_get_cstr(filename),
               storage_error_get_desc(storage_file_get_error(update_task->file)));
    return false;
}

void update_task_close_file(UpdateTask* update_task) {
    vorn_check(update_task);
    // Does nothing when no file is open, so it can be called before every open and again at free.
    if (storage_file_is_open(update_task->file)) storage_file_close(update_task->file);
}

bool update_task_check_file_exists(UpdateTask* update_task, const VornString* filename) {
    vorn_check(update_task);
    vorn_check(filename);
    return storage_file_exists(update_task->storage, vorn_string_get_cstr(filename));
}

void update_task_worker_thread_cb(VornThread* thread, VornThreadState state, void* context) {
    (void)context;
    // Resets only when the worker has stopped with return code 0; a failed run (return -1) leaves
    // the device running with the error on screen.
    if (state == VornThreadStateStopped && vorn_thread_get_return_code(thread) == 0) {
        vorn_delay_ms(kResetDelayMs);
        vorn_hal_power_reset();
    }
}
