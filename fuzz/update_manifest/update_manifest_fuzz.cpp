// Fuzz harness for the update manifest: the input is the manifest file.
// It is decoded from memory and from a file, and its paths are prefixed; a
// crash, a sanitizer report or a field that is not a terminated string
// aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <toolbox/update_lib/update_manifest.h>

#include "fuzz_seeds.h"
#include "ram_storage.h"

namespace {

void check_fields(const UpdateManifest* manifest) {
    // Iterates the path enum from its first to its last named value as integers. Every field must
    // exist and end within its reported size.
    for (int path = UpdateManifestPathStage; path <= UpdateManifestPathDfu; path++) {
        const VornString* field = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(path));
        if (field == nullptr) std::abort();
        if (strlen(vorn_string_get_cstr(field)) > vorn_string_size(field)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UpdateManifest* manifest = updater_manifest_alloc();
    // Memory decoding is skipped for an empty input, while the file decode below still runs on an
    // empty file.
    if (size > 0) {
        if (updater_manifest_init_from_memory(manifest, data, size)) {
            check_fields(manifest);
            // Fields are checked again after prefixing, since the prefix lengthens every path.
            updater_manifest_prefix_paths(manifest, "/ext/update/pkg/");
            check_fields(manifest);
        }
    }

    // The file decode reuses the same manifest, so it starts from whatever the memory decode left
    // in it.
    ram_storage::reset();
    ram_storage::put_file("/ext/update.json", std::vector<uint8_t>(data, data + size));
    File* file = storage_file_alloc(ram_storage::storage());
    if (storage_file_open(file, "/ext/update.json", FSAM_READ, FSOM_OPEN_EXISTING) &&
        updater_manifest_init_from_file(manifest, file)) {
        check_fields(manifest);
    }
    // The handle is freed without a close; the storage tracks only allocation.
    storage_file_free(file);
    updater_manifest_free(manifest);
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    // The texts cover a full manifest, odd key case and value types, a top-level array, escapes
    // that include an escaped NUL inside a value, and an empty file.
    const char* texts[] = {
        R"({"version": 1, "target": 1, "updater_stage": "stage.bin", "updater_stage_crc32": 3735928559,
            "updater_resources": "resources.tar", "updater_sil_fw": "m4.rps", "updater_sil_radio_fw": "nwp.rps",
            "updater_dfu": "/firmware.dfu/", "update_name": "Update \u00e9 \"1\""})",
        R"({"VERSION": 1e3, "Target": -1, "updater_stage": null, "x": [1, {"y": [true, false, null]}]})",
        R"([{"version": 1}, "updater_dfu", 1.5e308, -0.0])",
        "{\"updater_dfu\": \"a\\/b\\\\c\\u0000d\"}",
        "",
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* text : texts) seeds.emplace_back(text, text + strlen(text));
    return seeds;
}
