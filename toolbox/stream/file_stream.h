// File stream: a stream over one open storage file.
#pragma once

#include "stream.h"

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

// A file stream with its own storage File (storage must not be NULL).
Stream* file_stream_alloc(Storage* storage);

// Open and close the stream's file (the storage client's semantics).
// The stream must be a file stream.
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);

#ifdef __cplusplus
}
#endif
