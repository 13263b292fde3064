/*
 * Finds and loads an update manifest, then decides whether this device accepts it.
 * update_config_read_pointer_file reads the manifest's path from a fixed pointer file. An
 * UpdateConfig holds the storage record, one reusable file handle and the parsed manifest.
 * update_config_load opens and parses the manifest, prefixes its paths with the manifest's folder,
 * and then checks the manifest version, the hardware target and the stage file's CRC-32. Callers
 * allocate, load, read the manifest through update_config_get_manifest, and free.
 */
#include "update_config.h"

#include <toolbox/crc32.h>
#include <toolbox/path.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <hal/version.h>

#include <stdlib.h>

constexpr const char kTag[] = "Updater";

// file is a single handle reused first for the manifest and then for the stage file; each use
// closes it before the next open.
struct UpdateConfig {
    Storage* storage;
    File* file;
    UpdateManifest* config;
};

bool update_config_read_pointer_file(Storage* storage, VornString* manifest_path_output) {
    vorn_check(storage != nullptr);
    vorn_check(manifest_path_output != nullptr);
    File* file = storage_file_alloc(storage);
    // The output is reset first, so every failure leaves it empty.
    vorn_string_reset(manifest_path_output);
    VORN_LOG_D(kTag, "Reading ptr: %s", UPDATE_CONFIG_POINTER_PATH);

    bool result = false;
    if (!storage_file_open(file, UPDATE_CONFIG_POINTER_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VORN_LOG_E(kTag, "Ptr open failed: %s, Err: %s", UPDATE_CONFIG_POINTER_PATH,
                   storage_error_get_desc(storage_file_get_error(file)));
    } else {
        // The zeroed 256-byte buffer and the explicit terminator end the string at the bytes read;
        // a longer pointer file is cut at 255 bytes.
        char buffer[UPDATE_CONFIG_POINTER_MAX + 1] = {};
        const size_t read = storage_file_read(file, buffer, UPDATE_CONFIG_POINTER_MAX);
        const FS_Error error = storage_file_get_error(file);
        // An empty pointer file counts as a failure, the same as a read error.
        if (error != FSE_OK || read == 0) {
            VORN_LOG_E(kTag, "Ptr read failed: %s, Bytes: %d", storage_error_get_desc(error), static_cast<int>(read));
        } else {
            buffer[read] = '\0';
            vorn_string_set_str(manifest_path_output, buffer);
            VORN_LOG_D(kTag, "Update path read: '%s'", vorn_string_get_cstr(manifest_path_output));
            result = true;
        }
    }
    // The handle is closed only when it is open, and it is freed on every path.
    if (storage_file_is_open(file)) storage_file_close(file);
    storage_file_free(file);
    return result;
}

UpdateConfig* update_config_alloc(void) {
    UpdateConfig* config = static_cast<UpdateConfig*>(calloc(1, sizeof(UpdateConfig)));
    // The storage record opened here is closed in update_config_free, so each alloc needs exactly
    // one free.
    config->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    config->file = storage_file_alloc(config->storage);
    config->config = updater_manifest_alloc();
    return config;
}

void update_config_free(UpdateConfig* config) {
    vorn_check(config != nullptr);
    updater_manifest_free(config->config);
    storage_file_free(config->file);
    vorn_record_close(RECORD_STORAGE);
    free(config);
}

const UpdateManifest* update_config_get_manifest(const UpdateConfig* config) {
    vorn_check(config != nullptr);
    return config->config;
}

namespace {

// The checks run in a fixed order (manifest version, hardware target, then stage file), and the
// first failure is returned.
UpdateConfigValidation check_manifest(UpdateConfig* config) {
    UpdateManifest* manifest = config->config;
    const uint32_t version = updater_manifest_get_version(manifest);
    if (version != UPDATE_CONFIG_MANIFEST_VERSION) {
        VORN_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu",
                   static_cast<int>(UPDATE_CONFIG_MANIFEST_VERSION), static_cast<unsigned long>(version));
        return UpdateConfigValidationOutdatedManifestVersion;
    }

    const uint8_t device_target = vorn_hal_version_get_hw_target();
    if (updater_manifest_get_target(manifest) != device_target) {
        VORN_LOG_E(kTag, "Target mismatch: manifest for '%u', device is '%u'",
                   static_cast<unsigned>(updater_manifest_get_target(manifest)), static_cast<unsigned>(device_target));
        return UpdateConfigValidationTargetMismatch;
    }

    const VornString* stage_path = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    if (vorn_string_empty(stage_path)) {
        VORN_LOG_E(kTag, "Stage path is empty in manifest");
        return UpdateConfigValidationStageMissing;
    }
    // As with the manifest, the handle is closed even when the open fails.
    if (!storage_file_open(config->file, vorn_string_get_cstr(stage_path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(config->file);
        VORN_LOG_E(kTag, "Failed to open stage file %s", vorn_string_get_cstr(stage_path));
        return UpdateConfigValidationStageMissing;
    }
    // The stage CRC is computed without a progress callback and compared directly with the value
    // stored in the manifest, not with a residue.
    const uint32_t crc = crc32_calc_file(config->file, nullptr, nullptr);
    storage_file_close(config->file);
    const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
    if (crc != expected) {
        VORN_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", vorn_string_get_cstr(stage_path),
                   static_cast<unsigned long>(expected), static_cast<unsigned long>(crc));
        return UpdateConfigValidationStageIntegrityError;
    }
    return UpdateConfigValidationOK;
}

}  // namespace

UpdateConfigValidation update_config_load(UpdateConfig* config, const char* update_manifest_path) {
    vorn_check(config != nullptr);
    vorn_check(update_manifest_path != nullptr);
    VornString* folder = vorn_string_alloc();
    // folder is the manifest's directory. For "/ext/u/m.fuf" it is "/ext/u", which turns the
    // manifest's paths into full ones.
    path_extract_dirname(update_manifest_path, folder);

    UpdateConfigValidation result = UpdateConfigValidationOK;
    if (!storage_file_open(config->file, update_manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // a failed open leaves the handle marked open
        storage_file_close(config->file);
        VORN_LOG_E(kTag, "Failed to open manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestPathInvalid;
    } else if (!updater_manifest_init_from_file(config->config, config->file)) {
        storage_file_close(config->file);
        VORN_LOG_E(kTag, "Failed to read manifest '%s'", update_manifest_path);
        result = UpdateConfigValidationManifestInvalid;
    } else {
        storage_file_close(config->file);
        // Paths are prefixed before check_manifest so that the stage file is opened by its full
        // path.
        updater_manifest_prefix_paths(config->config, vorn_string_get_cstr(folder));
        VORN_LOG_I(kTag, "Updater stage from manifest: %s",
                   vorn_string_get_cstr(updater_manifest_get_path(config->config, UpdateManifestPathStage)));
        result = check_manifest(config);
    }
    // folder is freed whatever the outcome.
    vorn_string_free(folder);
    return result;
}
