// The buffered file stream's cache (private to it).
#pragma once

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STREAM_CACHE_SIZE 1024u

typedef struct {
    uint8_t data[STREAM_CACHE_SIZE];
    size_t data_size;  // valid bytes in data
    size_t position;   // cursor inside data; position <= data_size
} StreamCache;

StreamCache* stream_cache_alloc(void);
void stream_cache_free(StreamCache* cache);
// Empties the cache: size and position 0.
void stream_cache_drop(StreamCache* cache);
bool stream_cache_at_end(StreamCache* cache);
size_t stream_cache_size(StreamCache* cache);
size_t stream_cache_pos(StreamCache* cache);
// Replaces the contents by one read of up to STREAM_CACHE_SIZE bytes from
// `stream`, position 0. Returns the bytes read.
size_t stream_cache_fill(StreamCache* cache, Stream* stream);
// Writes the valid bytes to `stream`; true when all were written.
bool stream_cache_flush(StreamCache* cache, Stream* stream);
// Takes up to `size` bytes from the position on.
size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size);
// Puts up to `size` bytes at the position (as many as fit); the valid size
// grows to cover the position.
size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size);
// Moves the position by `offset`, clamped to the valid bytes; returns the
// part of the offset not absorbed.
int32_t stream_cache_seek(StreamCache* cache, int32_t offset);

#ifdef __cplusplus
}
#endif
