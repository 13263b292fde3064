// Storage service internals: the record, the volumes, their open-file lists
// and the back-end operation table.
#pragma once

#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/string.h>

#include "storage.h"
#include "storage_message.h"
#include "storage_sd_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STORAGE_QUEUE_SIZE 8u
#define STORAGE_PATH_RESERVE 256u

typedef enum {
    ST_BKP = 0,  // backup volume, "/bkp"
    ST_EXT = 1,  // main volume, "/ext"
    ST_MAX = 2,  // no volume
} StorageType;

typedef enum {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

typedef struct StorageData StorageData;

// Where a path's entry is recorded on its volume, as the back-end resolves
// it: the same for every name of one file or directory.
typedef struct {
    bool known;  // false: the path names no entry (yet), or it could not be resolved
    uint32_t directory;
    uint32_t entry;
} StorageEntryId;

// Entry of a volume's open-file list.
typedef struct StorageFile {
    File* file;
    void* file_data;   // the back-end's object, owned by the back-end
    VornString* path;  // aliased client path
    StorageEntryId id;
    VornThreadId owner;  // the thread that opened it
    struct StorageFile* next;
} StorageFile;

// Back-end operation table; every operation but equivalent_path receives the
// volume as its context.
typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
    bool (*const close)(void* ctx, File* file);
    uint32_t (*const read)(void* ctx, File* file, void* buff, uint32_t bytes_to_read);
    uint32_t (*const write)(void* ctx, File* file, const void* buff, uint32_t bytes_to_write);
    bool (*const seek)(void* ctx, File* file, uint32_t offset, bool from_start);
    uint64_t (*const tell)(void* ctx, File* file);
    bool (*const truncate)(void* ctx, File* file);
    uint64_t (*const size)(void* ctx, File* file);
    bool (*const sync)(void* ctx, File* file);
    bool (*const eof)(void* ctx, File* file);
} FS_File_Api;

typedef struct {
    bool (*const open)(void* ctx, File* file, const char* path);
    bool (*const close)(void* ctx, File* file);
    bool (*const read)(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
    bool (*const rewind)(void* ctx, File* file);
} FS_Dir_Api;

typedef struct {
    FS_Error (*const stat)(void* ctx, const char* path, FileInfo* fileinfo);
    FS_Error (*const remove)(void* ctx, const char* path);
    FS_Error (*const mkdir)(void* ctx, const char* path);
    FS_Error (*const fs_info)(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
    bool (*const equivalent_path)(const char* path1, const char* path2);
    // Where the entry `path` names is recorded; `id->known` is false when
    // there is none.
    void (*const locate)(void* ctx, const char* path, StorageEntryId* id);
} FS_Common_Api;

typedef struct {
    FS_Error (*const mount)(void* ctx);
    FS_Error (*const unmount)(void* ctx);
    FS_Error (*const format)(void* ctx);
    FS_Error (*const info)(void* ctx, SDInfo* info);
    const char* (*const prefix)(void* ctx);
} FS_Storage_Api;

typedef struct {
    const FS_File_Api file;
    const FS_Dir_Api dir;
    const FS_Common_Api common;
    const FS_Storage_Api storage;
} FS_Api;

typedef struct {
    void (*tick)(StorageData* storage);
} StorageApi;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    // The entry of the last handle looked up: a request finds its handle's
    // entry once, and the back-end's lookups for the same request take it
    // from here.
    StorageFile* found;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    VornMessageQueue* message_queue;
    StorageData storage[ST_MAX];
    VornPubSub* pubsub;
    VornString* path_aliased;
    VornString* path_storage;
};

// Volumes (storage_glue.cpp).
void storage_data_init(StorageData* storage);
StorageStatus storage_data_status(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
void storage_data_timestamp(StorageData* storage);
uint32_t storage_data_get_timestamp(StorageData* storage);

// Open-file lists (storage_glue.cpp).
StorageFile* storage_file_add(StorageData* storage, File* file, const VornString* path, const StorageEntryId* id,
                              VornThreadId owner);
bool storage_file_remove(StorageData* storage, File* file);
bool storage_has_file(const File* file, StorageData* storage);
// Whether the entry `id` (or, when an identity is not known, the spelling
// `path`) is held by an open file or directory of the volume: the entry
// that holds it, or null.
const StorageFile* storage_path_already_open(const VornString* path, const StorageEntryId* id,
                                             const StorageData* storage);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);

// Service (storage.cpp, storage_processing.cpp).
int32_t storage_srv(void* p);
Storage* storage_app_alloc(void);
void storage_process_message(Storage* app, StorageMessage* message);
// CommonFSInfo without a request: aliases `fs_path` for `thread_id`, looks
// the volume up, reports its read-only flag and asks its back-end.
FS_Error storage_process_common_fs_info(Storage* app, const char* fs_path, VornThreadId thread_id,
                                        uint64_t* total_space, uint64_t* free_space, bool* is_read_only);

// Descriptor table of the POSIX-style file layer (storage_posix.cpp).
void storage_posix_init(Storage* storage);

#ifdef __cplusplus
}
#endif
