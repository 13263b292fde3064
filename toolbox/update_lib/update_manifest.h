// The update manifest: a JSON object naming the files of an update package.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/string.h>
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t version;
    uint32_t updater_stage_crc32;
    VornString* updater_stage;
    VornString* updater_resources;
    VornString* updater_sil_fw;
    VornString* updater_sil_radio_fw;
    VornString* updater_dfu;
    VornString* update_name;
    uint8_t target;
} UpdateManifest;

// The five path fields, in prefixing order.
typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

// Manifests above this size are refused: the whole file is held in memory.
#define UPDATE_MANIFEST_SIZE_MAX (64u * 1024u)

UpdateManifest* updater_manifest_alloc(void);
// NULL is ignored.
void updater_manifest_free(UpdateManifest* manifest);

// Reads the whole file from its current position and decodes it.
bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file);
// Parses `size` bytes of JSON text. On a parse failure the record is left
// unchanged; otherwise every field is overwritten (missing keys give 0 or
// an empty string).
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json, size_t size);

// Joins every non-empty path field to `prefix` (update_name is no path).
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
uint8_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
// NULL for a selector outside UpdateManifestPath.
const VornString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path);

#ifdef __cplusplus
}
#endif
