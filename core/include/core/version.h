// The version record built into the image.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VERSION_MAGIC 0xBE40u
#define VERSION_MAJOR 1u
#define VERSION_MINOR 1u

typedef struct Version {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
} Version;

// The image's own record.
const Version* version_get(void);

// Each returns the field of `version`, or the build-time value of the same
// field when `version` is NULL (false for the dirty flag).
const char* version_get_githash(const Version* version);
const char* version_get_gitbranch(const Version* version);
const char* version_get_gitbranchnum(const Version* version);  // always "0"
const char* version_get_builddate(const Version* version);
const char* version_get_version(const Version* version);
uint8_t version_get_target(const Version* version);
bool version_get_dirty_flag(const Version* version);
const char* version_get_firmware_origin(const Version* version);
const char* version_get_git_origin(const Version* version);

#ifdef __cplusplus
}
#endif
