// Buffered file stream: a file stream behind a 1024-byte cache.
//
// Read mode: the cache holds the bytes just before the file's cursor.
// Write mode (writes pending): the cache holds bytes that belong at the
// file's cursor and after it.
#pragma once

#include "stream.h"

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

Stream* buffered_file_stream_alloc(Storage* storage);

// The stream must be a buffered file stream.
bool buffered_file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

// Flushes pending writes (or gives back unread cached bytes) and closes the
// file. When the flush fails the file stays open and the result is false.
bool buffered_file_stream_close(Stream* stream);

// Writes pending bytes to the file; true when nothing was pending.
bool buffered_file_stream_sync(Stream* stream);

#ifdef __cplusplus
}
#endif
