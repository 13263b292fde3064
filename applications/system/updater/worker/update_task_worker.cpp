// The update worker: the body of the update task's thread. Reads the
// manifest, writes and verifies the internal flash, updates the wireless
// co-processor, replaces the card's resources, and ends with Completed or
// Error. Every step reports its stage and progress, so the moment of a
// failure selects its error text.

#include <core/check.h>
#include <core/log.h>
#include <hal/flash.h>
#include <hal/power.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update_lib/dfu_file.h>
#include <toolbox/update_lib/resource_manifest.h>

#include <string.h>

#include "../update_task_i.h"
#include "sl_updater.h"

namespace {

constexpr const char* kTag = "UpdateTask";

// The co-processor update is tried this many times. Attempt n passes n - 1 as the speed row, so
// only rows 0, 1 and 2 of the six-row speed table are ever used, from fastest to slower.
constexpr int kCoprocessorAttempts = 3;
// Passed to sl_updater_run as the install wait for the radio stack image (use_stack_image true).
// The application image gets the shorter wait below.
constexpr uint8_t kStackInstallTimeoutSeconds = 30;
constexpr uint8_t kAppInstallTimeoutSeconds = 15;

// Stage progress reported when the DFU file's layout is invalid: it selects
// the "DFU file read error" text.
constexpr uint8_t kDfuLayoutErrorProgress = 97;

// Every resource path is this root joined with a manifest entry's name, and the archive unpacks
// under it too.
constexpr const char* kResourcesRoot = "/ext";
// The previous installation's resource manifest. Its presence decides whether there is anything to
// clean up before unpacking.
constexpr const char* kResourcesManifest = "/ext/Manifest";

// Context for the tar file callback: which task to report progress on, and which archive to read
// progress from. handle_resources keeps it on its stack for the length of the unpack.
struct TarUnpackProgress {
    UpdateTask* update_task;
    TarArchive* archive;
};

// Page address is the flash base plus page times page size. With a 4096-byte page, page 3 lies
// 12288 bytes above the base. The page is widened before the multiply so the product is computed
// in uintptr_t.
uintptr_t update_task_page_address(uint8_t page) {
    return vorn_hal_flash_get_base() + uintptr_t{page} * vorn_hal_flash_get_page_size();
}

bool update_task_flash_program_page(uint8_t page, const uint8_t* block, uint16_t length) {
    VORN_LOG_D(kTag, "Programming flash page %u at address 0x%08X with update block of length %u", page,
               static_cast<unsigned>(update_task_page_address(page)), length);
    vorn_hal_flash_program_page(page, block, length);
    // The write pass never fails here. A page that did not take the data is caught later by the
    // compare pass that update_task_write_dfu runs with update_task_flash_compare_page.
    return true;
}

bool update_task_flash_compare_page(uint8_t page, const uint8_t* block, uint16_t length) {
    const uintptr_t address = update_task_page_address(page);
    VORN_LOG_D(kTag, "Comparing flash page %u at address 0x%08X with update block of length %u", page,
               static_cast<unsigned>(address), length);
    // Reads the flash directly through its mapped address and compares exactly `length` bytes, so
    // a short last block only checks the bytes it carries.
    return memcmp(reinterpret_cast<const void*>(address), block, length) == 0;
}

// The walk checks an element's first address and its end (first + size):
// both must lie in the region the updater may write, its end included.
bool check_address_boundaries(size_t address) {
    const uintptr_t base = vorn_hal_flash_get_base();
    const uintptr_t free_end = vorn_hal_flash_get_free_end_address();
    VORN_LOG_D(kTag, "Checking address 0x%08X against boundaries: 0x%08X - 0x%08X", static_cast<unsigned>(address),
               static_cast<unsigned>(base), static_cast<unsigned>(free_end));
    // Both bounds are inclusive, so an element whose end equals the free end address is accepted.
    return base <= address && address <= free_end;
}

// Adapts the DFU and CRC progress signature to the task: every percent goes to the generic
// Progress stage, keeping the stage already set.
void update_task_file_progress(uint8_t percent, void* context) {
    update_task_set_progress(static_cast<UpdateTask*>(context), UpdateTaskStageProgress, percent);
}

void update_task_sl_updater_progress_callback(SlUpdaterProgressPhase phase, uint8_t percent, void* context) {
    UpdateTask* update_task = static_cast<UpdateTask*>(context);
    // Upload percents go straight through. The awaiting-install phase ignores its percent and
    // moves the current write stage to its matching install stage at 0; in any other stage it
    // reports nothing.
    if (phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING) {
        update_task_set_progress(update_task, UpdateTaskStageProgress, percent);
    } else if (update_task->state.stage == UpdateTaskStage917RadioWrite) {
        update_task_set_progress(update_task, UpdateTaskStage917RadioInstall, 0);
    } else if (update_task->state.stage == UpdateTaskStage917Write) {
        update_task_set_progress(update_task, UpdateTaskStage917Install, 0);
    }
}

// Called once per unpacked entry. It ignores the entry itself and reports the archive's overall
// read position.
bool update_task_resource_unpack_cb(const char* name, bool is_directory, void* context) {
    (void)name;
    (void)is_directory;
    TarUnpackProgress* unpack = static_cast<TarUnpackProgress*>(context);
    int32_t processed = 0;
    int32_t total = 0;
    tar_archive_get_read_progress(unpack->archive, &processed, &total);
    // in 64 bits: archives beyond 21 MiB would overflow the product
    update_task_set_progress(unpack->update_task, UpdateTaskStageProgress,
                             static_cast<uint8_t>(int64_t{processed} * 100 / (int64_t{total} + 1)));
    return true;
}

const VornString* update_task_manifest_path(UpdateTask* update_task, UpdateManifestPath path) {
    return updater_manifest_get_path(update_config_get_manifest(update_task->config), path);
}

// Removes every entry of one type, reporting the share done before each;
// true when the entry was removed.
bool update_task_remove_entry(UpdateTask* update_task, const ResourceManifestEntry* entry, uint32_t done,
                              uint32_t count, const char* log_format, VornString* path) {
    // Reports progress before removing. count is one more than the number of entries, so with 4
    // files (count 5) the reports are 0, 20, 40 and 60, and 100 is never reached here.
    update_task_set_progress(update_task, UpdateTaskStageProgress, static_cast<uint8_t>(done * 100 / count));
    path_concat(kResourcesRoot, vorn_string_get_cstr(entry->name), path);
    VORN_LOG_D(kTag, log_format, vorn_string_get_cstr(path));
    const FS_Error error = storage_common_remove(update_task->storage, vorn_string_get_cstr(path));
    // FSE_EXIST is not logged as a failure, but it still returns false, so that entry is not
    // counted as removed.
    if (error != FSE_OK && error != FSE_EXIST) {
        VORN_LOG_E(kTag, "%s remove failed, cause %s", vorn_string_get_cstr(path), storage_error_get_desc(error));
    }
    return error == FSE_OK;
}

// Removes what the open manifest lists: files forwards, then folders
// backwards. The file clean-up stage has been reported.
void update_task_cleanup_listed(UpdateTask* update_task, ResourceManifestReader* reader) {
    // both counts start at 1, so that an empty manifest divides by 1
    uint32_t file_count = 1;
    uint32_t dir_count = 1;
    const ResourceManifestEntry* entry;
    // Rewinds first because the reader may already have been walked, for example by
    // update_task_cleanup_room during the resource check.
    resource_manifest_rewind(reader);
    while ((entry = resource_manifest_reader_next(reader)) != nullptr) {
        if (entry->type == ResourceManifestEntryTypeFile) file_count++;
        if (entry->type == ResourceManifestEntryTypeDirectory) dir_count++;
    }
    // The second rewind lets the file pass start again from the first entry after the counting
    // pass.
    resource_manifest_rewind(reader);

    VornString* path = vorn_string_alloc();
    uint32_t done = 0;
    uint32_t removed = 0;
    while ((entry = resource_manifest_reader_next(reader)) != nullptr) {
        if (entry->type != ResourceManifestEntryTypeFile) continue;
        if (update_task_remove_entry(update_task, entry, done++, file_count, "Removing %s", path)) removed++;
    }
    VORN_LOG_I(kTag, "Removed %lu of %lu files listed in %s", static_cast<unsigned long>(removed),
               static_cast<unsigned long>(file_count - 1), kResourcesManifest);

    // folders deepest first: the manifest lists a folder before its content
    update_task_set_progress(update_task, UpdateTaskStageResourcesDirCleanup, 0);
    done = 0;
    removed = 0;
    // Has no rewind: it depends on the file pass having left the reader at its end, and walks back
    // from there toward the first entry.
    while ((entry = resource_manifest_reader_previous(reader)) != nullptr) {
        if (entry->type != ResourceManifestEntryTypeDirectory) continue;
        if (update_task_remove_entry(update_task, entry, done++, dir_count, "Removing folder %s", path)) removed++;
    }
    VORN_LOG_I(kTag, "Removed %lu of %lu folders listed in %s", static_cast<unsigned long>(removed),
               static_cast<unsigned long>(dir_count - 1), kResourcesManifest);
    // One path buffer serves every removal through update_task_remove_entry and is freed once
    // here.
    vorn_string_free(path);
}

// Rounds up to a whole number of units: 5000 with a unit of 4096 gives 8192. A unit of 0 returns
// the value unchanged.
uint64_t round_up(uint64_t value, uint64_t unit) {
    return unit == 0 ? value : (value + unit - 1) / unit * unit;
}

// Room the clean-up will give back: the listed files that are on the card,
// each rounded up to whole clusters. Folders are not counted.
uint64_t update_task_cleanup_room(UpdateTask* update_task, ResourceManifestReader* reader, uint32_t cluster_size) {
    uint64_t room = 0;
    VornString* path = vorn_string_alloc();
    const ResourceManifestEntry* entry;
    resource_manifest_rewind(reader);
    while ((entry = resource_manifest_reader_next(reader)) != nullptr) {
        if (entry->type != ResourceManifestEntryTypeFile) continue;
        path_concat(kResourcesRoot, vorn_string_get_cstr(entry->name), path);
        FileInfo info;
        // Files that are missing, that cannot be stat'ed, or that turn out to be folders add
        // nothing. Only room that really exists is counted.
        if (storage_common_stat(update_task->storage, vorn_string_get_cstr(path), &info) == FSE_OK &&
            !file_info_is_dir(&info)) {
            room += round_up(info.size, cluster_size);
        }
    }
    // Leaves the reader rewound for update_task_cleanup_listed, which rewinds on its own as well.
    resource_manifest_rewind(reader);
    vorn_string_free(path);
    return room;
}

// The new resources are known good before the old ones go: the whole
// archive reads back, and its files fit in the room the card will have
// after the clean-up. `reader` is the previous installation's manifest, or
// null when there is none.
bool update_task_check_resources(UpdateTask* update_task, TarArchive* archive, ResourceManifestReader* reader) {
    SDInfo info;
    const FS_Error error = storage_sd_info(update_task->storage, kResourcesRoot, &info);
    if (error != FSE_OK) {
        VORN_LOG_E(kTag, "Cannot read the card's free room: %s", storage_error_get_desc(error));
        return false;
    }
    // The multiplication treats cluster_size as a count of sectors. For example, 8 sectors of 512
    // bytes give 4096-byte clusters, and that size is handed to the archive check and to the room
    // estimate.
    const uint32_t cluster_size = uint32_t{info.cluster_size} * info.sector_size;

    TarArchiveCheck check;
    // Fills the file, folder and byte counts for the log below, plus needed_bytes for the room
    // test. A failed check returns before anything is removed.
    if (!tar_archive_check(archive, kResourcesRoot, cluster_size, &check)) {
        VORN_LOG_E(kTag, "The resources archive is damaged; the installed resources are kept");
        return false;
    }
    // kb_free is in KiB. It is widened to 64 bits before the multiply so large cards do not
    // overflow.
    const uint64_t free_room = uint64_t{info.kb_free} * 1024;
    const uint64_t cleanup_room = reader != nullptr ? update_task_cleanup_room(update_task, reader, cluster_size) : 0;
    VORN_LOG_I(
        kTag, "Resources: %lu files, %lu folders, %llu bytes; %llu bytes needed, %llu free, %llu freed by the clean-up",
        static_cast<unsigned long>(check.files), static_cast<unsigned long>(check.directories),
        static_cast<unsigned long long>(check.file_bytes), static_cast<unsigned long long>(check.needed_bytes),
        static_cast<unsigned long long>(free_room), static_cast<unsigned long long>(cleanup_room));
    // The card passes when its free room plus the room the clean-up gives back covers the need.
    // For example, needing 9 MB with 4 MB free and 6 MB to be cleaned up passes.
    if (check.needed_bytes > free_room + cleanup_room) {
        VORN_LOG_E(kTag,
                   "Not enough room on the card for the resources: %llu bytes needed, %llu available; the installed "
                   "resources are kept",
                   static_cast<unsigned long long>(check.needed_bytes),
                   static_cast<unsigned long long>(free_room + cleanup_room));
        return false;
    }
    return true;
}

}  // namespace

bool update_task_write_dfu(UpdateTask* update_task) {
    update_task_set_progress(update_task, UpdateTaskStageValidateDFUImage, 0);
    if (!update_task_open_file(update_task, update_task_manifest_path(update_task, UpdateManifestPathDfu))) {
        return false;
    }
    // A CRC failure returns during ValidateDFUImage, with the CRC pass's own progress still
    // standing.
    if (!dfu_file_validate_crc(update_task->file, update_task_file_progress, update_task)) return false;

    const uint8_t targets = dfu_file_validate_headers(update_task->file, &qel_dfu_params);
    VORN_LOG_I(kTag, "DFU targets: %u", targets);
    // A file with no valid target headers fails before any flash operation.
    if (targets == 0) return false;

    // One callback set serves all three passes. It keeps the writer, the progress reporter, and
    // the bounds check applied to each element.
    const DfuUpdateTask program = {
        .task_cb = update_task_flash_program_page,
        .progress_cb = update_task_file_progress,
        .address_cb = check_address_boundaries,
        .context = update_task,
    };
    // every target and element is known to fit before the first page is
    // erased; a file that does not is a read error, not a CRC mismatch
    if (!dfu_file_validate_targets(&program, update_task->file, targets)) {
        VORN_LOG_E(kTag, "DFU file layout is invalid");
        // Overrides the validation progress so the Error stage that follows shows the read-error
        // text.
        update_task_set_progress(update_task, UpdateTaskStageProgress, kDfuLayoutErrorProgress);
        return false;
    }

    update_task_set_progress(update_task, UpdateTaskStageFlashWrite, 0);
    // Reaching this point means the layout pass accepted every target, so pages are written only
    // for a file that fits.
    if (!dfu_file_process_targets(&program, update_task->file, targets)) return false;

    update_task_set_progress(update_task, UpdateTaskStageFlashValidate, 0);
    // The copy swaps only the page callback, so the compare pass keeps the same progress reporting
    // and bounds check as the write.
    DfuUpdateTask compare = program;
    compare.task_cb = update_task_flash_compare_page;
    return dfu_file_process_targets(&compare, update_task->file, targets);
}

bool update_task_write_917(UpdateTask* update_task, bool use_stack_image) {
    const char* label = use_stack_image ? "917 NWP" : "917 FW";
    const VornString* path =
        update_task_manifest_path(update_task, use_stack_image ? UpdateManifestPath917Radio : UpdateManifestPath917);
    const UpdateTaskStage stage = use_stack_image ? UpdateTaskStage917RadioWrite : UpdateTaskStage917Write;
    const uint8_t install_timeout = use_stack_image ? kStackInstallTimeoutSeconds : kAppInstallTimeoutSeconds;

    VORN_LOG_I(kTag, "Starting %s update from: %s", label, vorn_string_get_cstr(path));
    update_task_set_progress(update_task, stage, 0);

    // One updater serves all attempts and is freed after the loop, whatever the outcome.
    SlUpdater* sl_updater = sl_updater_alloc();
    sl_updater_set_progress_callback(sl_updater, update_task_sl_updater_progress_callback, update_task);
    bool success = false;
    for (int attempt = 1; attempt <= kCoprocessorAttempts; attempt++) {
        const int baud_throttle = attempt - 1;
        VORN_LOG_I(kTag, "Attempt %d/%d for %s update (baud_throttle_ratio: %d)", attempt, kCoprocessorAttempts, label,
                   baud_throttle);
        // Each attempt opens the image by path again and moves one row slower in the speed table.
        // A true result ends the loop early.
        if (sl_updater_run(sl_updater, vorn_string_get_cstr(path), use_stack_image, install_timeout,
                           static_cast<uint8_t>(baud_throttle))) {
            VORN_LOG_I(kTag, "%s flashed", label);
            success = true;
            break;
        }
        VORN_LOG_W(kTag, "%s update attempt %d failed", label, attempt);
        if (attempt == kCoprocessorAttempts) VORN_LOG_E(kTag, "%s update failed after all retries", label);
    }
    sl_updater_free(sl_updater);

    // 100 is reported only on success. A failure leaves whatever stage and percent the last
    // attempt reached.
    if (success) update_task_set_progress(update_task, stage, 100);
    return success;
}

// Clean-up without an archive check: it removes what the old manifest lists and only logs when
// there is no manifest.
void update_task_cleanup_resources(UpdateTask* update_task) {
    ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
    VORN_LOG_D(kTag, "Cleaning up old manifest");
    if (resource_manifest_reader_open(reader, kResourcesManifest)) {
        update_task_set_progress(update_task, UpdateTaskStageResourcesFileCleanup, 0);
        update_task_cleanup_listed(update_task, reader);
    } else {
        VORN_LOG_W(kTag, "No existing manifest");
    }
    resource_manifest_reader_free(reader);
}

bool update_task_handle_resources(UpdateTask* update_task) {
    TarArchive* archive = tar_archive_alloc(update_task->storage);
    bool success = true;
    // When the resources group is not selected, the function returns true without touching the
    // card. The archive is still allocated and freed.
    if (update_task->state.groups & UpdateTaskStageGroupResources) {
        const char* archive_path =
            vorn_string_get_cstr(update_task_manifest_path(update_task, UpdateManifestPathResources));
        success = tar_archive_open(archive, archive_path, TarOpenModeRead);
        if (!success) VORN_LOG_E(kTag, "Failed to open the resources archive %s", archive_path);
        if (success) {
            // The archive is checked in the first stage that follows: the
            // file clean-up when there is an installation to remove, else
            // the unpack; nothing is removed before the check passed.
            ResourceManifestReader* reader = resource_manifest_reader_alloc(update_task->storage);
            VORN_LOG_D(kTag, "Cleaning up old manifest");
            const bool has_manifest = resource_manifest_reader_open(reader, kResourcesManifest);
            if (!has_manifest) VORN_LOG_W(kTag, "No existing manifest");
            update_task_set_progress(
                update_task, has_manifest ? UpdateTaskStageResourcesFileCleanup : UpdateTaskStageResourcesFileUnpack,
                0);
            // Without an old manifest, null is passed, so the room estimate counts only the card's
            // free space.
            success = update_task_check_resources(update_task, archive, has_manifest ? reader : nullptr);
            if (success && has_manifest) {
                // Old files and folders are removed only once the check has passed. After that the
                // stage moves to unpack.
                update_task_cleanup_listed(update_task, reader);
                update_task_set_progress(update_task, UpdateTaskStageResourcesFileUnpack, 0);
            }
            resource_manifest_reader_free(reader);
        }
        if (success) {
            TarUnpackProgress progress = {update_task, archive};
            tar_archive_set_file_callback(archive, update_task_resource_unpack_cb, &progress);
            // Progress points into this block's stack frame, which stays alive for the whole
            // unpack call.
            success = tar_archive_unpack_to(archive, kResourcesRoot, nullptr);
        }
    }
    // Freed on every path, including an open failure.
    tar_archive_free(archive);
    return success;
}

int32_t update_task_worker_general(void* context) {
    UpdateTask* update_task = static_cast<UpdateTask*>(context);
    vorn_check(update_task);

    update_task_set_progress(update_task, UpdateTaskStageReadManifest, 0);
    bool success = update_task_parse_manifest(update_task);
    // The groups are read once after parsing. Each step below runs only when its group is selected
    // and every earlier step succeeded, so the first failure skips the rest.
    const UpdateTaskStageGroup groups = update_task->state.groups;
    if (success && (groups & UpdateTaskStageGroupFirmware)) success = update_task_write_dfu(update_task);
    // The radio stack image is written before the application image.
    if (success && (groups & UpdateTaskStageGroup917Radio)) success = update_task_write_917(update_task, true);
    if (success && (groups & UpdateTaskStageGroup917)) success = update_task_write_917(update_task, false);
    if (success && (groups & UpdateTaskStageGroupResources)) success = update_task_handle_resources(update_task);
    // Completed is reported only after every selected step succeeded.
    if (success) update_task_set_progress(update_task, UpdateTaskStageCompleted, 100);

    // the co-processor leaves its boot loader whatever happened
    vorn_hal_power_reset_917(false);

    if (success) return 0;
    // The Error stage is reported after the co-processor reset. The stage and percent left by the
    // failing step stay in state until this call replaces them.
    update_task_set_progress(update_task, UpdateTaskStageError, 0);
    return -1;
}
