// Host board: the version record the board finds in the image.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Version Version;

// Makes the board report `record` as the image's version record, as if an
// image with that record had been loaded (NULL: the running image's own).
// The record must outlive its use.
void host_version_set_record(const Version* record);

#ifdef __cplusplus
}
#endif
