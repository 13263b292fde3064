/*
 * Decodes an update manifest from JSON into an UpdateManifest record and returns its fields.
 * updater_manifest_alloc must come first: it creates the six strings that the readers fill and
 * that updater_manifest_free releases. Reading a file loads it whole into a zero-terminated buffer
 * and passes it to updater_manifest_init_from_memory. That function checks nesting depth, parses
 * with cJSON and overwrites every field. updater_manifest_prefix_paths and
 * updater_manifest_get_path both reach the five path strings through path_field, so they see and
 * change the same strings.
 */
#include "update_manifest.h"

#include <toolbox/json_nesting.h>
#include <toolbox/path.h>

#include <core/check.h>

#include <cJSON.h>

#include <stdlib.h>

namespace {

// Unsigned 32-bit value of a JSON number: truncated, negative (and NaN)
// gives 0, beyond the range the largest value.
uint32_t to_uint32(double number) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also lands
    // here. For example, -2.5 and NaN give 0, and 7.9 gives 7.
    if (!(number > 0.0)) return 0;
    // The clamp must come before the cast, because converting a double outside the uint32_t range
    // is undefined behaviour; 5e9 gives UINT32_MAX.
    if (number >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(number);
}

// A missing key and a non-number value both read as 0, so a manifest without the key looks the
// same as one holding 0.
uint32_t read_uint32(const cJSON* root, const char* key) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    return cJSON_IsNumber(item) ? to_uint32(item->valuedouble) : 0;
}

// Resetting on a missing or non-string value means a reused record keeps no string from an earlier
// manifest.
void read_string(const cJSON* root, const char* key, VornString* out) {
    const cJSON* item = cJSON_GetObjectItem(root, key);
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        vorn_string_set_str(out, item->valuestring);
    } else {
        vorn_string_reset(out);
    }
}

// Returns the record's own string rather than a copy, so prefixing through it changes what
// updater_manifest_get_path returns. A selector outside the enum gives nullptr.
VornString* path_field(const UpdateManifest* manifest, UpdateManifestPath path) {
    switch (path) {
        case UpdateManifestPathStage: return manifest->updater_stage;
        case UpdateManifestPathResources: return manifest->updater_resources;
        case UpdateManifestPath917: return manifest->updater_sil_fw;
        case UpdateManifestPath917Radio: return manifest->updater_sil_radio_fw;
        case UpdateManifestPathDfu: return manifest->updater_dfu;
    }
    return nullptr;
}

}  // namespace

UpdateManifest* updater_manifest_alloc(void) {
    UpdateManifest* manifest = static_cast<UpdateManifest*>(calloc(1, sizeof(UpdateManifest)));
    if (manifest == nullptr) return nullptr;
    manifest->updater_stage = vorn_string_alloc();
    manifest->updater_resources = vorn_string_alloc();
    manifest->updater_sil_fw = vorn_string_alloc();
    manifest->updater_sil_radio_fw = vorn_string_alloc();
    manifest->updater_dfu = vorn_string_alloc();
    manifest->update_name = vorn_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    if (manifest == nullptr) return;
    vorn_string_free(manifest->updater_stage);
    vorn_string_free(manifest->updater_resources);
    vorn_string_free(manifest->updater_sil_fw);
    vorn_string_free(manifest->updater_sil_radio_fw);
    vorn_string_free(manifest->updater_dfu);
    vorn_string_free(manifest->update_name);
    free(manifest);
}

bool updater_manifest_init_from_file(UpdateManifest* manifest, File* file) {
    vorn_check(manifest != nullptr);
    vorn_check(file != nullptr);
    const uint64_t size = storage_file_size(file);
    // Empty files and files above the limit are refused before any allocation happens.
    if (size == 0 || size > UPDATE_MANIFEST_SIZE_MAX) return false;
    uint8_t* text = static_cast<uint8_t*>(malloc(size + 1));
    if (text == nullptr) return false;
    bool result = false;
    // A short read fails the call and leaves the record untouched, because parsing never starts.
    if (storage_file_read(file, text, size) == size) {
        text[size] = 0;
        result = updater_manifest_init_from_memory(manifest, text, size);
    }
    free(text);
    return result;
}

bool updater_manifest_init_from_memory(UpdateManifest* manifest, const uint8_t* json, size_t size) {
    vorn_check(manifest != nullptr);
    vorn_check(json != nullptr && size != 0);
    const char* text = reinterpret_cast<const char*>(json);
    // Nesting depth is checked on the raw text first, so over-deep input is refused before cJSON
    // builds a tree from it.
    if (!json_nesting_within(text, size, JSON_NESTING_MAX)) return false;
    cJSON* root = cJSON_ParseWithLength(text, size);
    if (root == nullptr) return false;

    // From here on every field is overwritten, whether or not its key is present.
    manifest->version = read_uint32(root, "version");
    const cJSON* target = cJSON_GetObjectItem(root, "target");
    // Only the low eight bits of the integer are kept, so 258 becomes 2; a non-number gives 0.
    manifest->target = cJSON_IsNumber(target) ? static_cast<uint8_t>(target->valueint & 0xFF) : 0;
    manifest->updater_stage_crc32 = read_uint32(root, "updater_stage_crc32");
    read_string(root, "updater_stage", manifest->updater_stage);
    read_string(root, "updater_resources", manifest->updater_resources);
    read_string(root, "updater_sil_fw", manifest->updater_sil_fw);
    read_string(root, "updater_sil_radio_fw", manifest->updater_sil_radio_fw);
    read_string(root, "updater_dfu", manifest->updater_dfu);
    read_string(root, "update_name", manifest->update_name);

    cJSON_Delete(root);
    return true;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    vorn_check(manifest != nullptr);
    vorn_check(prefix != nullptr);
    VornString* joined = vorn_string_alloc();
    // Covers all five path selectors in enum order, and update_name is not among them. Empty
    // fields stay empty instead of turning into the bare prefix. Each call joins again, so a
    // second call applies the prefix twice.
    for (int selector = UpdateManifestPathStage; selector <= UpdateManifestPathDfu; selector++) {
        VornString* field = path_field(manifest, static_cast<UpdateManifestPath>(selector));
        if (vorn_string_empty(field)) continue;
        path_concat(prefix, vorn_string_get_cstr(field), joined);
        vorn_string_set(field, joined);
    }
    vorn_string_free(joined);
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    vorn_check(manifest != nullptr);
    return manifest->version;
}

uint8_t updater_manifest_get_target(const UpdateManifest* manifest) {
    vorn_check(manifest != nullptr);
    return manifest->target;
}

uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    vorn_check(manifest != nullptr);
    return manifest->updater_stage_crc32;
}

const VornString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath path) {
    vorn_check(manifest != nullptr);
    return path_field(manifest, path);
}
