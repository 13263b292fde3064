/*
 * Keeps a fixed 1024-byte buffer, a count of valid bytes and a cursor. Every call first checks
 * that position <= data_size <= STREAM_CACHE_SIZE. The buffered file stream fills and flushes it
 * against its file stream, and moves within it before it touches the file.
 */
#include "stream_cache.h"

#include <core/check.h>

#include <stdlib.h>
#include <string.h>

namespace {

void check_cache(const StreamCache* cache) {
    vorn_check(cache != nullptr);
    vorn_check(cache->position <= cache->data_size);
    vorn_check(cache->data_size <= STREAM_CACHE_SIZE);
}

}  // namespace

StreamCache* stream_cache_alloc(void) {
    return static_cast<StreamCache*>(calloc(1, sizeof(StreamCache)));
}

void stream_cache_free(StreamCache* cache) {
    check_cache(cache);
    free(cache);
}

void stream_cache_drop(StreamCache* cache) {
    check_cache(cache);
    cache->data_size = 0;
    cache->position = 0;
}

bool stream_cache_at_end(StreamCache* cache) {
    check_cache(cache);
    return cache->position == cache->data_size;
}

size_t stream_cache_size(StreamCache* cache) {
    check_cache(cache);
    return cache->data_size;
}

size_t stream_cache_pos(StreamCache* cache) {
    check_cache(cache);
    return cache->position;
}

size_t stream_cache_fill(StreamCache* cache, Stream* stream) {
    check_cache(cache);
    cache->data_size = stream_read(stream, cache->data, STREAM_CACHE_SIZE);
    cache->position = 0;
    return cache->data_size;
}

bool stream_cache_flush(StreamCache* cache, Stream* stream) {
    check_cache(cache);
    return stream_write(stream, cache->data, cache->data_size) == cache->data_size;
}

size_t stream_cache_read(StreamCache* cache, uint8_t* data, size_t size) {
    check_cache(cache);
    const size_t available = cache->data_size - cache->position;
    // Gives back fewer bytes than asked near the end, and zero when the cursor stands at
    // data_size.
    const size_t taken = size < available ? size : available;
    memcpy(data, cache->data + cache->position, taken);
    cache->position += taken;
    return taken;
}

size_t stream_cache_write(StreamCache* cache, const uint8_t* data, size_t size) {
    check_cache(cache);
    // Room is counted from the cursor, not from the valid size, because writing overwrites what
    // follows the cursor: a cursor at 1000 accepts 24 bytes.
    const size_t room = STREAM_CACHE_SIZE - cache->position;
    const size_t taken = size < room ? size : room;
    memcpy(cache->data + cache->position, data, taken);
    cache->position += taken;
    // A write that ends before data_size overwrites bytes without shrinking the valid size.
    if (cache->position > cache->data_size) cache->data_size = cache->position;
    return taken;
}

int32_t stream_cache_seek(StreamCache* cache, int32_t offset) {
    check_cache(cache);
    // The position may go back to 0 or forward to data_size. With position 10, size 50 and offset
    // -30, the cache absorbs -10 and returns -20.
    const int64_t lowest = -static_cast<int64_t>(cache->position);
    const int64_t highest = static_cast<int64_t>(cache->data_size - cache->position);
    int64_t absorbed = offset;
    if (absorbed < lowest) absorbed = lowest;
    if (absorbed > highest) absorbed = highest;
    cache->position = static_cast<size_t>(static_cast<int64_t>(cache->position) + absorbed);
    return static_cast<int32_t>(offset - absorbed);
}
