// The resources manifest: one line per installed file or folder, walked
// forwards (files) and backwards (folders, deepest first).
//
//   V:<version>   T:<timestamp>   D:<folder>   F:<md5, 32 hex>:<size>:<path>
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <core/string.h>
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    ResourceManifestEntryTypeUnknown = 0,
    ResourceManifestEntryTypeVersion = 1,
    ResourceManifestEntryTypeTimestamp = 2,
    ResourceManifestEntryTypeDirectory = 3,
    ResourceManifestEntryTypeFile = 4,
} ResourceManifestEntryType;

typedef struct {
    ResourceManifestEntryType type;
    VornString* name;
    uint32_t size;     // files only
    uint8_t hash[16];  // files only
} ResourceManifestEntry;

typedef struct ResourceManifestReader ResourceManifestReader;

ResourceManifestReader* resource_manifest_reader_alloc(Storage* storage);
void resource_manifest_reader_free(ResourceManifestReader* reader);

// Opens an existing file for reading.
bool resource_manifest_reader_open(ResourceManifestReader* reader, const char* filename);

// The entry of the next accepted line, or NULL at the end of the file (or
// at a file line whose size field is not a number). The entry stays valid
// until the next step.
ResourceManifestEntry* resource_manifest_reader_next(ResourceManifestReader* reader);

// The entry of the accepted line before the one just read (the last one
// when the reader stands at the end), or NULL at the start.
ResourceManifestEntry* resource_manifest_reader_previous(ResourceManifestReader* reader);

bool resource_manifest_rewind(ResourceManifestReader* reader);

#ifdef __cplusplus
}
#endif
