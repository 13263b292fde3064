/*
 * Dispatches each Stream operation through the stream's vtable and builds helpers on top: line
 * reading, character search, copying and an insert callback. The helpers use only seek, tell, read
 * and write, so they behave the same over a plain or a buffered file stream. They read in 32- or
 * 512-byte chunks, then seek back over any bytes read past the point where they stop.
 */
#include "stream_i.h"

#include <core/check.h>

#include <stdlib.h>

namespace {

constexpr size_t kSearchChunk = 32;
constexpr size_t kCopyChunk = 512;

const StreamVTable* vtable_of(Stream* stream) {
    vorn_check(stream != nullptr);
    return stream->vtable;
}

bool seek_forward_to_char(Stream* stream, char c) {
    // The byte under the cursor is skipped. If this step fails, the search counts as a miss.
    if (!stream_seek(stream, 1, StreamOffsetFromCurrent)) return false;
    uint8_t chunk[kSearchChunk];
    while (true) {
        const size_t read = stream_read(stream, chunk, sizeof(chunk));
        for (size_t i = 0; i < read; i++) {
            if (chunk[i] == static_cast<uint8_t>(c)) {
                // After the read the cursor stands past the chunk, so moving by i - read lands on
                // the match: with 32 bytes read and a match at 5, the seek is -27.
                return stream_seek(stream, static_cast<int32_t>(i) - static_cast<int32_t>(read),
                                   StreamOffsetFromCurrent);
            }
        }
        // A short read means the end came without a match.
        if (read < sizeof(chunk)) return false;
    }
}

bool seek_backward_to_char(Stream* stream, char c) {
    size_t anchor = stream_tell(stream);
    if (anchor == 0) return false;
    uint8_t chunk[kSearchChunk];
    while (true) {
        // Scans chunks that end at the anchor, each from its last byte, so the nearest match
        // before the start wins.
        const size_t wanted = anchor < kSearchChunk ? anchor : kSearchChunk;
        anchor -= wanted;
        vorn_check(stream_seek(stream, static_cast<int32_t>(anchor), StreamOffsetFromStart));
        const size_t read = stream_read(stream, chunk, wanted);
        for (size_t i = read; i > 0; i--) {
            if (chunk[i - 1] == static_cast<uint8_t>(c)) {
                vorn_check(stream_seek(stream, static_cast<int32_t>(anchor + i - 1), StreamOffsetFromStart));
                return true;
            }
        }
        // A chunk shorter than 32 bytes means offset 0 was reached.
        if (wanted < kSearchChunk) return false;
    }
}

}  // namespace

void stream_free(Stream* stream) {
    vtable_of(stream)->free(stream);
}

bool stream_eof(Stream* stream) {
    return vtable_of(stream)->eof(stream);
}

void stream_clean(Stream* stream) {
    vtable_of(stream)->clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return vtable_of(stream)->seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return vtable_of(stream)->tell(stream);
}

size_t stream_size(Stream* stream) {
    return vtable_of(stream)->size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return vtable_of(stream)->write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return vtable_of(stream)->read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    return vtable_of(stream)->delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

bool stream_read_line(Stream* stream, VornString* result) {
    vorn_check(stream != nullptr);
    vorn_check(result != nullptr);
    vorn_string_reset(result);
    uint8_t chunk[kSearchChunk];
    while (true) {
        const size_t read = stream_read(stream, chunk, sizeof(chunk));
        if (read == 0) break;
        for (size_t i = 0; i < read; i++) {
            if (chunk[i] == '\n') {
                // leave the cursor just after the line feed
                if (stream_seek(stream, static_cast<int32_t>(i) - static_cast<int32_t>(read) + 1,
                                StreamOffsetFromCurrent)) {
                    vorn_string_push_back(result, '\n');
                }
                return !vorn_string_empty(result);
            }
            // Carriage returns are dropped anywhere in the line, not only before a line feed.
            if (chunk[i] != '\r') vorn_string_push_back(result, static_cast<char>(chunk[i]));
        }
    }
    return !vorn_string_empty(result);
}

bool stream_seek_to_char(Stream* stream, char c, StreamDirection direction) {
    vorn_check(stream != nullptr);
    const size_t origin = stream_tell(stream);
    bool found = false;
    if (direction == StreamDirectionForward) {
        found = seek_forward_to_char(stream, c);
    } else if (direction == StreamDirectionBackward) {
        found = seek_backward_to_char(stream, c);
    }
    // The helpers may have moved the cursor, so a miss puts it back at origin. An unknown
    // direction also ends here as a miss.
    if (!found) stream_seek(stream, static_cast<int32_t>(origin), StreamOffsetFromStart);
    return found;
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    vorn_check(from != nullptr);
    vorn_check(to != nullptr);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(kCopyChunk));
    size_t total = 0;
    while (total < size) {
        const size_t chunk = size - total < kCopyChunk ? size - total : kCopyChunk;
        // A short read stops the copy before that chunk is written, so the total counts only whole
        // chunks.
        if (stream_read(from, buffer, chunk) != chunk) break;
        if (stream_write(to, buffer, chunk) != chunk) break;
        total += chunk;
    }
    free(buffer);
    return total;
}

bool stream_write_data_cb(Stream* stream, const void* context) {
    vorn_check(context != nullptr);
    const StreamWriteData* write_data = static_cast<const StreamWriteData*>(context);
    // True only when every byte was written.
    return stream_write(stream, write_data->data, write_data->size) == write_data->size;
}
