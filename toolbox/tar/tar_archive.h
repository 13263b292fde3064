// Tar (ustar) archives on the storage: plain, or compressed with heatshrink
// (LZSS) behind a 7-byte header; unpacking into a folder with an entry
// filter, a file name converter and read progress.
//
// Entry names are taken as relative to the destination: leading slashes are
// dropped, and an entry whose name holds a "." or ".." component (with "/"
// or "\" as separator) is refused: nothing is written for it and the unpack
// fails, so no archive can write outside the destination folder.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <core/string.h>
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarArchive TarArchive;

typedef enum {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
} TarOpenMode;

// Filter: false skips the entry.
typedef bool (*tar_unpack_file_cb)(const char* name, bool is_directory, void* context);

// May rewrite a file entry's name in place before it is joined to the
// destination.
typedef void (*TarArchiveNameConverter)(VornString* name);

// The context of one unpack run.
typedef struct {
    TarArchive* archive;
    const char* work_dir;  // destination folder
    TarArchiveNameConverter converter;
} TarArchiveDirectoryOpParams;

TarArchive* tar_archive_alloc(Storage* storage);

// Closes the archive if it is open, then frees it.
void tar_archive_free(TarArchive* archive);

// Opens `path`: TarOpenModeRead (an existing plain archive),
// TarOpenModeWrite (creates or empties the file; no entries can be added),
// TarOpenModeReadHeatshrink (an existing compressed archive). False for
// another mode, a file that cannot be opened, a compressed archive whose
// header is not there, or an archive that is open already.
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

void tar_archive_set_file_callback(TarArchive* archive, tar_unpack_file_cb callback, void* context);

// Unpacks every directory and regular file into `destination` (other entry
// types and the root entry "/" are skipped). True when the end of the
// archive was reached without a failure.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination, TarArchiveNameConverter converter);

// What a check of a whole archive found.
typedef struct {
    uint32_t files;        // regular file entries
    uint32_t directories;  // directory entries, the destination itself not counted
    uint64_t file_bytes;   // data bytes of the regular files
    // Room the unpack takes on a volume with the check's cluster size: each
    // file rounded up to whole clusters, a cluster per directory, and the
    // directory entries the names need.
    uint64_t needed_bytes;
} TarArchiveCheck;

// Reads the whole archive without writing anything, as unpacking it into
// `destination` would: every header and its checksum, every entry's data
// within the archive (a compressed stream is decoded as far as the end of
// the archive), every name (refused as unpacking refuses it, or when it
// would overwrite the archive itself). `cluster_size` (bytes; 0 for none)
// rounds the room figure. True when the archive is whole; the first fault
// is logged at error level.
bool tar_archive_check(TarArchive* archive, const char* destination, uint32_t cluster_size, TarArchiveCheck* result);

// processed := the position in the archive file, total := its size (bytes
// of the file, compressed ones in compressed mode); either may be null.
// False for an archive opened for writing or not open.
bool tar_archive_get_read_progress(TarArchive* archive, int32_t* processed, int32_t* total);

#ifdef __cplusplus
}
#endif
