// Storage: result codes, access and open modes, and entry information shared
// by clients, the service and its back-ends.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result of a file-system operation (8 bits).
typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

// Access mode (8 bits); bit 1 is the write bit.
typedef enum : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

// Open mode (8-bit bit set).
typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode;

typedef enum {
    FSF_DIRECTORY = 1 << 0,
} FS_Flags;

typedef struct {
    uint8_t flags;  // bit 0: directory
    uint64_t size;  // bytes
} FileInfo;

// Bit 0 of the entry's flags.
bool file_info_is_dir(const FileInfo* file_info);

#ifdef __cplusplus
}

static_assert(sizeof(FS_Error) == 1 && sizeof(FS_AccessMode) == 1 && sizeof(FS_OpenMode) == 1);
#endif
