/*
 * Implements the Stream operations over one storage File, passing most calls straight to the
 * storage client. Seeks are checked against the file size before they reach storage.
 * Delete-and-insert rebuilds the contents through a scratch file: it copies the whole new content
 * out, copies it back over the original and then truncates.
 */
#include "file_stream.h"

#include "stream_i.h"

#include <core/check.h>

#include <stdlib.h>

namespace {

constexpr const char kScratchDir[] = "/ext";
constexpr const char kScratchName[] = ".scratch";
constexpr const char kScratchExtension[] = ".pad";
constexpr uint8_t kScratchNameMax = 255;

}  // namespace

struct FileStream {
    Stream stream_base;
    // Allocates this stream's File and, in delete-and-insert, the scratch file.
    Storage* storage;
    File* file;
};

extern const StreamVTable file_stream_vtable;

namespace {

FileStream* file_stream_of(Stream* stream) {
    vorn_check(stream != nullptr);
    vorn_check(stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void file_stream_free(Stream* stream) {
    FileStream* file_stream = file_stream_of(stream);
    storage_file_free(file_stream->file);
    free(file_stream);
}

bool file_stream_eof(Stream* stream) {
    return storage_file_eof(file_stream_of(stream)->file);
}

bool file_stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    const int64_t size = static_cast<int64_t>(storage_file_size(file));
    int64_t target = -1;
    switch (offset_type) {
        case StreamOffsetFromStart: target = offset; break;
        case StreamOffsetFromEnd: target = size + offset; break;
        case StreamOffsetFromCurrent: target = static_cast<int64_t>(storage_file_tell(file)) + offset; break;
        default: break;  // an unknown kind is an invalid target
    }
    // A target before the start or past the end is not passed on. The cursor goes to the nearest
    // end and the result is false: with size 100, FromEnd +5 leaves the cursor at 100.
    if (target < 0) {
        storage_file_seek(file, 0, true);
        return false;
    }
    if (target > size) {
        storage_file_seek(file, static_cast<uint32_t>(size), true);
        return false;
    }
    return storage_file_seek(file, static_cast<uint32_t>(target), true);
}

void file_stream_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    // Truncation cuts at the cursor, so the seek to 0 comes first.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

size_t file_stream_tell(Stream* stream) {
    return static_cast<size_t>(storage_file_tell(file_stream_of(stream)->file));
}

size_t file_stream_size(Stream* stream) {
    return static_cast<size_t>(storage_file_size(file_stream_of(stream)->file));
}

size_t file_stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t file_stream_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

// Rewrites the file through a scratch file: the bytes before the cursor,
// the inserted bytes, the bytes after the deleted ones.
bool file_stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback,
                                   const void* context) {
    FileStream* file_stream = file_stream_of(stream);
    Storage* storage = file_stream->storage;

    VornString* scratch_name = vorn_string_alloc();
    // Asks storage for an unused name in the scratch directory, at most 255 characters. The path
    // below is built from that name.
    storage_get_next_filename(storage, kScratchDir, kScratchName, kScratchExtension, scratch_name, kScratchNameMax);
    VornString* scratch_path = vorn_string_alloc_printf("/ext/%s.pad", vorn_string_get_cstr(scratch_name));
    Stream* scratch = file_stream_alloc(storage);

    bool result = false;
    do {
        if (!file_stream_open(scratch, vorn_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW)) break;

        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        if (!stream_rewind(stream)) break;
        // The bytes before the cursor go into the scratch file first.
        if (stream_copy(stream, scratch, position) != position) break;

        size_t remaining = size > position ? size - position : 0;
        // The delete is clamped to the bytes after the cursor. With size 100, position 90 and
        // delete_size 30, 10 bytes are deleted and none remain to copy.
        const size_t deleted = delete_size < remaining ? delete_size : remaining;
        remaining -= deleted;

        if (write_callback != nullptr && !write_callback(scratch, context)) break;

        // The final cursor: the copied prefix plus whatever the callback wrote.
        const size_t new_position = stream_tell(scratch);
        // After the prefix copy the source cursor stands at position, so skipping the deleted
        // bytes lands on the tail.
        if (!stream_seek(stream, static_cast<int32_t>(deleted), StreamOffsetFromCurrent)) break;
        if (stream_copy(stream, scratch, remaining) != remaining) break;

        // Copies the scratch content back from the start. The truncate then cuts at the cursor,
        // which removes old bytes beyond the new length when the content shrank.
        if (!stream_rewind(stream) || !stream_rewind(scratch)) break;
        const size_t scratch_size = stream_size(scratch);
        if (stream_copy(scratch, stream, scratch_size) != scratch_size) break;
        if (!storage_file_truncate(file_stream->file)) break;
        // Each earlier step breaks out with result still false.
        result = stream_seek(stream, static_cast<int32_t>(new_position), StreamOffsetFromStart);
    } while (false);

    // Runs after success and failure alike, so the scratch file is removed either way.
    stream_free(scratch);
    storage_common_remove(storage, vorn_string_get_cstr(scratch_path));
    vorn_string_free(scratch_path);
    vorn_string_free(scratch_name);
    return result;
}

}  // namespace

const StreamVTable file_stream_vtable = {
    .free = file_stream_free,
    .eof = file_stream_eof,
    .clean = file_stream_clean,
    .seek = file_stream_seek,
    .tell = file_stream_tell,
    .size = file_stream_size,
    .write = file_stream_write,
    .read = file_stream_read,
    .delete_and_insert = file_stream_delete_and_insert,
};

Stream* file_stream_alloc(Storage* storage) {
    vorn_check(storage != nullptr);
    FileStream* file_stream = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    file_stream->stream_base.vtable = &file_stream_vtable;
    file_stream->storage = storage;
    file_stream->file = storage_file_alloc(storage);
    return &file_stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_of(stream)->file);
}
