// The update pointer file and the loading of the manifest it points to,
// with the acceptance checks (manifest version, hardware target, CRC-32 of
// the updater stage file).
#pragma once

#include <stdbool.h>

#include <core/string.h>
#include <storage/storage.h>

#include "update_manifest.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_CONFIG_POINTER_PATH "/ext/.sys_update.txt"
#define UPDATE_CONFIG_POINTER_MAX 255u
#define UPDATE_CONFIG_MANIFEST_VERSION 1u

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecifiedError = 10,
} UpdateConfigValidation;

typedef struct UpdateConfig UpdateConfig;

// Reads the manifest path (the pointer file's first 255 bytes, verbatim).
bool update_config_read_pointer_file(Storage* storage, VornString* manifest_path_output);

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);

// Loads the manifest, prefixes its paths with the manifest's folder and runs
// the checks in order; the first failure decides the result.
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* update_manifest_path);

const UpdateManifest* update_config_get_manifest(const UpdateConfig* config);

#ifdef __cplusplus
}
#endif
