// Storage service protocol: the queue element and the per-command records.
// Clients build the record on their own stack; the service reads and writes
// it while the client waits on the request's lock.
#pragma once

#include <core/api_lock.h>
#include <core/string.h>
#include <core/thread.h>

#include "storage.h"
#include "storage_sd_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// Open request: the service stores the outcome in the handle's error, and sets `*held_by_caller`
// only when the holding entry's owner is `thread_id`.
typedef struct {
    File* file;
    const char* path;
    uint8_t access_mode;  // FS_AccessMode
    uint8_t open_mode;    // FS_OpenMode
    VornThreadId thread_id;
    bool* held_by_caller;  // set when the path is held by a handle of the calling thread
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    // 16-bit in the record: storage_file_read splits larger reads into chunks of at most 0xFFFF
    // bytes, and writes are split the same way.
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    VornThreadId thread_id;
    bool* held_by_caller;  // as in SADataFOpen
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    // Written by the service: the volume's last change timestamp.
    uint32_t timestamp;
    VornThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    VornThreadId thread_id;
} SADataCStat;

// total_space, free_space and is_read_only are answers the service writes into this record.
typedef struct {
    const char* fs_path;
    uint64_t total_space;
    uint64_t free_space;
    bool is_read_only;
    VornThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    // Rewritten in place: a leading "/data" or "/assets" becomes the calling application's folder.
    VornString* path;
    VornThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    // When true, the answer is whether path2 is path1 or lies inside it.
    bool check_subdir;
    VornThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    const char* path;
    VornThreadId thread_id;
} SADataPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    SDInfo* info;
    VornThreadId thread_id;
} SAInfo;

typedef struct {
    bool readonly;
} SAReadOnly;

// One member per command. The service reads the member that matches StorageMessage's command, and
// the client zero-fills the rest.
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataPath path;
    SADataFile file;
    SAInfo sdinfo;
    SAReadOnly readonly;
} SAData;

// The member written depends on the command: bool for opens, closes and most handle calls, uint16
// for read and write counts, uint64 for tell and size, and the error for path and volume commands.
typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
} StorageCommand;

typedef struct {
    // Created locked by the client. The service unlocks it as its last step, and after that must
    // not touch `data` or `return_data`.
    VornApiLock lock;
    StorageCommand command;
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

#ifdef __cplusplus
}
#endif
