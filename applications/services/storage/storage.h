// Storage client API.
//
// Every file access goes through these functions. Each call becomes a
// request for the storage service thread and blocks the caller until the
// service has carried it out; none may be called from the storage service
// thread itself. Paths are absolute: "/ext" (main volume), "/bkp" (backup
// volume), and the per-application aliases "/data" and "/assets".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <core/pubsub.h>
#include <core/string.h>

#include "filesystem_api_defines.h"
#include "storage_sd_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_STORAGE "storage"

#define STORAGE_EXT_PATH_PREFIX "/ext"
#define STORAGE_BKP_PATH_PREFIX "/bkp"
#define STORAGE_APP_DATA_PATH_PREFIX "/data"
#define STORAGE_APP_ASSETS_PATH_PREFIX "/assets"

typedef struct Storage Storage;

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

// Client handle of a file or directory; allocated by storage_file_alloc and
// owned by the client.
typedef struct {
    uint32_t file_id;           // identity of the service's open-file entry
    uint8_t type;               // FileType
    uint8_t error_id;           // FS_Error of the last operation
    int32_t internal_error_id;  // back-end result code of the last back-end call
    Storage* storage;
} File;

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

typedef struct {
    uint8_t type;  // StorageEventType
} StorageEvent;

// Handles.
File* storage_file_alloc(Storage* storage);
void storage_file_free(File* file);

// Files.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool storage_file_close(File* file);
size_t storage_file_read(File* file, void* buff, size_t bytes_to_read);
size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write);
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_eof(File* file);
bool storage_file_truncate(File* file);

// Directories.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

// Handle state (no request).
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_error_get_desc(FS_Error error_id);

// Paths.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
FS_Error storage_common_remove(Storage* storage, const char* path);
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// The volume that holds `path` ("/ext", "/bkp" or an alias) and its card:
// file system, size and free room, cluster size, label, card identity.
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_simply_mkdir(Storage* storage, const char* path);

// First free name "<filename>[<n>]" of "<dirname>/<filename>[<n>]<fileextension>"
// into `nextfilename` (without the extension).
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               VornString* nextfilename, uint8_t max_len);

// Hub of StorageEvent messages (file and directory closes).
VornPubSub* storage_get_pubsub(Storage* storage);

#ifdef __cplusplus
}
#endif
