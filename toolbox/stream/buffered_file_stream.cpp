/*
 * Puts a StreamCache in front of a file stream and exposes the pair as a Stream through
 * buffered_file_stream_vtable. The sync_pending flag picks the mode. When it is false, the cache
 * holds bytes already read, and the file's cursor stands after them. When it is true, the cache
 * holds written bytes that belong at the file's cursor. Operations that reach the file directly
 * settle the cache first, by flushing or by seeking back over unread bytes, so that the file's
 * cursor matches the logical position.
 */
#include "buffered_file_stream.h"

#include "file_stream.h"
#include "stream_cache.h"
#include "stream_i.h"

#include <core/check.h>

#include <stdlib.h>

struct BufferedFileStream {
    Stream stream_base;
    Stream* file_stream;
    StreamCache* cache;
    // True while the cache holds written bytes not yet in the file.
    bool sync_pending;
};

extern const StreamVTable buffered_file_stream_vtable;

namespace {

BufferedFileStream* buffered_of(Stream* stream) {
    vorn_check(stream != nullptr);
    vorn_check(stream->vtable == &buffered_file_stream_vtable);
    return reinterpret_cast<BufferedFileStream*>(stream);
}

// Clamps to the int32 range that stream_seek takes.
int32_t narrow(int64_t offset) {
    if (offset < INT32_MIN) return INT32_MIN;
    if (offset > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(offset);
}

// Read mode: gives back the cached bytes after the cache cursor, so that
// the file's cursor stands at the logical position.
bool buffered_unread(BufferedFileStream* stream) {
    StreamCache* cache = stream->cache;
    if (stream_cache_size(cache) == 0) return true;
    if (!stream_cache_at_end(cache)) {
        // Example: 1024 cached bytes with the cache cursor at 300 leave the file 724 bytes past
        // the logical position, so it seeks back 724.
        const int64_t back = static_cast<int64_t>(stream_cache_size(cache) - stream_cache_pos(cache));
        if (!stream_seek(stream->file_stream, narrow(-back), StreamOffsetFromCurrent)) return false;
    }
    stream_cache_drop(cache);
    return true;
}

// Write mode: writes the cache to the file and leaves the file's cursor at
// the logical position; back to read mode with an empty cache.
bool buffered_flush(BufferedFileStream* stream) {
    StreamCache* cache = stream->cache;
    bool result = stream_cache_flush(cache, stream->file_stream);
    // Computed before the drop. After all data_size bytes are written the file stands at the
    // cache's end, so it moves back over the bytes after the cache cursor, which a backward seek
    // may have left.
    const int64_t back = static_cast<int64_t>(stream_cache_size(cache) - stream_cache_pos(cache));
    stream_cache_drop(cache);
    if (result && back > 0) result = stream_seek(stream->file_stream, narrow(-back), StreamOffsetFromCurrent);
    stream->sync_pending = false;
    return result;
}

// Pending writes to the file, or cached reads given back.
bool buffered_settle(BufferedFileStream* stream) {
    return stream->sync_pending ? buffered_flush(stream) : buffered_unread(stream);
}

void buffered_free(Stream* base) {
    BufferedFileStream* stream = buffered_of(base);
    if (stream->sync_pending) buffered_flush(stream);
    stream_free(stream->file_stream);
    stream_cache_free(stream->cache);
    free(stream);
}

size_t buffered_tell(Stream* base) {
    BufferedFileStream* stream = buffered_of(base);
    const size_t file_position = stream_tell(stream->file_stream);
    const size_t cache_position = stream_cache_pos(stream->cache);
    // In write mode the file's cursor stands at the start of the cache. In read mode it stands at
    // the cache's end, hence the subtraction.
    if (stream->sync_pending) return file_position + cache_position;
    return file_position - stream_cache_size(stream->cache) + cache_position;
}

size_t buffered_size(Stream* base) {
    BufferedFileStream* stream = buffered_of(base);
    const size_t file_size = stream_size(stream->file_stream);
    if (!stream->sync_pending) return file_size;
    const size_t file_position = stream_tell(stream->file_stream);
    const size_t remaining = file_size > file_position ? file_size - file_position : 0;
    const size_t cached = stream_cache_size(stream->cache);
    // Pending bytes that reach past the file's end grow the size. With a 100-byte file, cursor 90
    // and 30 cached bytes, the size is 120; with 5 cached bytes it stays 100.
    return remaining < cached ? file_position + cached : file_size;
}

bool buffered_eof(Stream* base) {
    BufferedFileStream* stream = buffered_of(base);
    if (!stream->sync_pending) return stream_eof(stream->file_stream) && stream_cache_at_end(stream->cache);
    return buffered_tell(base) == buffered_size(base);
}

void buffered_clean(Stream* base) {
    BufferedFileStream* stream = buffered_of(base);
    stream->sync_pending = false;
    // Pending writes are discarded, not flushed, because the file is emptied anyway.
    stream_cache_drop(stream->cache);
    stream_clean(stream->file_stream);
}

bool buffered_seek(Stream* base, int32_t offset, StreamOffset offset_type) {
    BufferedFileStream* stream = buffered_of(base);
    int64_t file_offset = offset;
    if (offset_type == StreamOffsetFromCurrent) {
        // The move happens inside the cache first. Only the part the cache cannot absorb goes to
        // the file, and a zero remainder means the cursor stayed within cached bytes.
        file_offset = stream_cache_seek(stream->cache, offset);
        if (file_offset == 0) return true;
        // In read mode the file's cursor stands after the cached bytes; in
        // write mode the flush below leaves it at the start of the cache,
        // where the cache cursor now stands after a backward move.
        if (file_offset < 0 && !stream->sync_pending) {
            file_offset -= static_cast<int64_t>(stream_cache_size(stream->cache));
        }
    }
    if (stream->sync_pending) {
        if (!buffered_flush(stream)) return false;
    } else {
        stream_cache_drop(stream->cache);
    }
    // FromStart and FromEnd offsets reach the file unchanged, once the cache is flushed or
    // dropped.
    return stream_seek(stream->file_stream, narrow(file_offset), offset_type);
}

size_t buffered_read(Stream* base, uint8_t* data, size_t size) {
    BufferedFileStream* stream = buffered_of(base);
    size_t delivered = 0;
    while (size > 0) {
        const size_t taken = stream_cache_read(stream->cache, data + delivered, size);
        delivered += taken;
        size -= taken;
        if (size == 0) break;
        // Reading past pending writes flushes them first, so the fill reads the file bytes that
        // follow them.
        if (stream->sync_pending && !buffered_flush(stream)) break;
        // A fill of zero bytes ends the read short.
        if (stream_cache_fill(stream->cache, stream->file_stream) == 0) break;
    }
    return delivered;
}

size_t buffered_write(Stream* base, const uint8_t* data, size_t size) {
    BufferedFileStream* stream = buffered_of(base);
    // Switching to write mode first puts the file's cursor at the logical position. If that seek
    // fails, nothing is taken.
    if (!stream->sync_pending && !buffered_unread(stream)) return 0;
    size_t taken_total = 0;
    while (size > 0) {
        // Set on each pass because buffered_flush clears it after a full cache.
        stream->sync_pending = true;
        const size_t taken = stream_cache_write(stream->cache, data + taken_total, size);
        taken_total += taken;
        size -= taken;
        if (size == 0) break;
        // the cache is full
        if (!buffered_flush(stream)) break;
    }
    return taken_total;
}

bool buffered_delete_and_insert(Stream* base, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    BufferedFileStream* stream = buffered_of(base);
    // The file stream works on the file's own cursor and contents, so the cache is settled first.
    if (!buffered_settle(stream)) return false;
    return stream_delete_and_insert(stream->file_stream, delete_size, write_callback, context);
}

}  // namespace

const StreamVTable buffered_file_stream_vtable = {
    .free = buffered_free,
    .eof = buffered_eof,
    .clean = buffered_clean,
    .seek = buffered_seek,
    .tell = buffered_tell,
    .size = buffered_size,
    .write = buffered_write,
    .read = buffered_read,
    .delete_and_insert = buffered_delete_and_insert,
};

Stream* buffered_file_stream_alloc(Storage* storage) {
    BufferedFileStream* stream = static_cast<BufferedFileStream*>(calloc(1, sizeof(BufferedFileStream)));
    stream->stream_base.vtable = &buffered_file_stream_vtable;
    stream->file_stream = file_stream_alloc(storage);
    stream->cache = stream_cache_alloc();
    stream->sync_pending = false;
    return &stream->stream_base;
}

bool buffered_file_stream_open(Stream* base, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    BufferedFileStream* stream = buffered_of(base);
    return file_stream_open(stream->file_stream, path, access_mode, open_mode);
}

bool buffered_file_stream_close(Stream* base) {
    BufferedFileStream* stream = buffered_of(base);
    if (!buffered_settle(stream)) return false;
    return file_stream_close(stream->file_stream);
}

bool buffered_file_stream_sync(Stream* base) {
    BufferedFileStream* stream = buffered_of(base);
    if (!stream->sync_pending) return true;
    return buffered_flush(stream);
}
