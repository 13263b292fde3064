// The version record. Build-time texts come from the header the build writes
// from the source tree on every build (core/version_info.cmake).

#include <core/version.h>

#include <corvane_version_info.h>

#ifndef CORVANE_HW_TARGET
// Fallbacks used when the generated header leaves these undefined.
#define CORVANE_HW_TARGET 1
#endif
#ifndef CORVANE_FIRMWARE_ORIGIN
#define CORVANE_FIRMWARE_ORIGIN "Corvane"
#endif
#ifndef CORVANE_GIT_ORIGIN
#define CORVANE_GIT_ORIGIN "unknown"
#endif

namespace {

constexpr const char* kVersionText = "unknown (RAM)";

// One constant record; version_get hands out its address, and the getters read from it.
constexpr Version version = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = CORVANE_GIT_HASH,
    .git_branch = CORVANE_GIT_BRANCH,
    .build_date = CORVANE_BUILD_DATE,
    .version = kVersionText,
    .target = CORVANE_HW_TARGET,
    .build_is_dirty = CORVANE_BUILD_DIRTY != 0,
    .firmware_origin = CORVANE_FIRMWARE_ORIGIN,
    .git_origin = CORVANE_GIT_ORIGIN,
};

}  // namespace

const Version* version_get(void) {
    return &version;
}

// A null record falls back to the build-time text itself. The other getters do the same, except
// the dirty flag, which reads false.
const char* version_get_githash(const Version* v) {
    return v ? v->git_hash : CORVANE_GIT_HASH;
}

const char* version_get_gitbranch(const Version* v) {
    return v ? v->git_branch : CORVANE_GIT_BRANCH;
}

// Always "0", whatever record is passed.
const char* version_get_gitbranchnum(const Version* v) {
    (void)v;
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return v ? v->build_date : CORVANE_BUILD_DATE;
}

const char* version_get_version(const Version* v) {
    return v ? v->version : kVersionText;
}

uint8_t version_get_target(const Version* v) {
    return v ? v->target : CORVANE_HW_TARGET;
}

// With no record the result is false, not the build's dirty flag.
bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : false;
}

const char* version_get_firmware_origin(const Version* v) {
    return v ? v->firmware_origin : CORVANE_FIRMWARE_ORIGIN;
}

const char* version_get_git_origin(const Version* v) {
    return v ? v->git_origin : CORVANE_GIT_ORIGIN;
}
