// Streams: byte sequences with a cursor, reached through a table of
// operations, so that readers need not care whether bytes come straight
// from a file or through a cache.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

typedef enum {
    StreamDirectionForward = 0,
    StreamDirectionBackward = 1,
} StreamDirection;

// Writes the bytes to be inserted into `stream`.
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

// Context of stream_write_data_cb: a plain buffer to insert.
typedef struct {
    const uint8_t* data;
    size_t size;
} StreamWriteData;

// The operations of every stream.
void stream_free(Stream* stream);
bool stream_eof(Stream* stream);
// Makes the stream empty.
void stream_clean(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
// Deletes `delete_size` bytes at the cursor and inserts there what
// `write_callback` (may be NULL) writes; the cursor ends after the insert.
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

// stream_seek(stream, 0, StreamOffsetFromStart).
bool stream_rewind(Stream* stream);

// Reads one line into `result`: carriage returns are dropped, the line feed
// that ends the line is kept and the cursor stands after it. True when the
// line is not empty (false at the end of the stream).
bool stream_read_line(Stream* stream, VornString* result);

// Moves the cursor onto the next `c` forward (the character under the
// cursor is not a candidate) or backward (the character just before the
// cursor is the first candidate). On a miss the cursor stays and the result
// is false.
bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction);

// Copies up to `size` bytes in 512-byte chunks; a short chunk is neither
// written nor counted. Returns the bytes copied.
size_t stream_copy(Stream* from, Stream* to, size_t size);

// A StreamWriteCB writing the StreamWriteData given as context.
bool stream_write_data_cb(Stream* stream, const void* context);

#ifdef __cplusplus
}
#endif
