/*
 * Implements the storage client functions over a map from path to byte vector, with no folders.
 * Each File from storage_file_alloc is tracked by its address in a second map, with an Entry that
 * holds its path, cursor and write permission. Every call first looks the handle up and aborts on
 * one that was never allocated or was already freed. A handle reaches file data only while it is
 * open and its path still exists, so a file removed or reset under an open handle then reads,
 * writes and seeks as nothing.
 */
#include "ram_storage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace {

// Per-handle state; path is copied at open, and position may exceed the data size when another
// handle shrinks the same file.
struct Entry {
    std::string path;
    uint64_t position = 0;
    bool writable = false;
};

// files owns the contents by path; handles owns one Entry per live File, keyed by its address.
struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<const File*, std::unique_ptr<Entry>> handles;
};

// A function-local static, so the maps exist whenever the storage functions are first called.
State& state() {
    static State instance;
    return instance;
}

// The Storage record is opaque to clients; any unique address does.
alignas(8) char storage_record;

// Aborts on null, and on unknown or freed handles.
Entry* entry_of(File* file) {
    if (file == nullptr) std::abort();
    auto found = state().handles.find(file);
    if (found == state().handles.end()) std::abort();  // a handle that was never allocated
    return found->second.get();
}

// Null when the handle is not open or its path no longer exists.
std::vector<uint8_t>* data_of(File* file) {
    Entry* entry = entry_of(file);
    if (file->type != FileTypeOpenFile) return nullptr;
    auto found = state().files.find(entry->path);
    return found == state().files.end() ? nullptr : &found->second;
}

}  // namespace

namespace ram_storage {

Storage* storage() {
    return reinterpret_cast<Storage*>(&storage_record);
}

void reset() {
    state().files.clear();
}

void put_file(const std::string& path, const std::vector<uint8_t>& data) {
    state().files[path] = data;
}

size_t live_handles() {
    return state().handles.size();
}

}  // namespace ram_storage

// The File is zero-filled and registered before it is returned; only its storage pointer is set
// here.
File* storage_file_alloc(Storage* storage) {
    if (storage == nullptr) std::abort();
    File* file = static_cast<File*>(calloc(1, sizeof(File)));
    file->storage = storage;
    state().handles[file] = std::make_unique<Entry>();
    return file;
}

void storage_file_free(File* file) {
    // Validates the handle before erasing, so a double free aborts; erasing destroys its Entry.
    entry_of(file);
    state().handles.erase(file);
    free(file);
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    Entry* entry = entry_of(file);
    // The handle is marked open before the error checks, so it counts as open even after a failed
    // open.
    file->type = FileTypeOpenFile;
    entry->path = path;
    entry->position = 0;
    entry->writable = (access_mode & FSAM_WRITE) != 0;
    auto& files = state().files;
    const bool exists = files.count(path) != 0;
    file->error_id = FSE_OK;
    if ((open_mode & FSOM_OPEN_EXISTING) && !exists) file->error_id = FSE_NOT_EXIST;
    // This check follows the existence check, so its error wins when both apply.
    if ((open_mode & FSOM_CREATE_NEW) && exists) file->error_id = FSE_EXIST;
    if (file->error_id != FSE_OK) return false;
    // A missing file is created empty, and FSOM_CREATE_ALWAYS empties an existing one. With append
    // on a 10-byte file the cursor starts at 10.
    if (!exists || (open_mode & FSOM_CREATE_ALWAYS)) files[path].clear();
    if (open_mode & FSOM_OPEN_APPEND) entry->position = files[path].size();
    return true;
}

bool storage_file_close(File* file) {
    entry_of(file);
    const bool was_open = file->type == FileTypeOpenFile;
    file->type = FileTypeClosed;
    // Closing a handle that is not open returns false with FSE_INVALID_PARAMETER, but still leaves
    // it closed.
    file->error_id = was_open ? FSE_OK : FSE_INVALID_PARAMETER;
    return was_open;
}

size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    std::vector<uint8_t>* data = data_of(file);
    if (data == nullptr) return 0;
    Entry* entry = entry_of(file);
    // Computed in 64 bits and floored at zero. For example, with 10 bytes at position 8, a request
    // for 5 returns 2, and a cursor past the end returns 0.
    const uint64_t available = data->size() > entry->position ? data->size() - entry->position : 0;
    const size_t count = bytes_to_read < available ? bytes_to_read : static_cast<size_t>(available);
    if (count > 0) memcpy(buff, data->data() + entry->position, count);
    entry->position += count;
    return count;
}

size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    std::vector<uint8_t>* data = data_of(file);
    Entry* entry = entry_of(file);
    // Writing through a closed or read-only handle sets FSE_DENIED and writes nothing.
    if (data == nullptr || !entry->writable) {
        file->error_id = FSE_DENIED;
        return 0;
    }
    // A cursor past the end zero-fills the gap before the new bytes.
    if (data->size() < entry->position + bytes_to_write) data->resize(entry->position + bytes_to_write);
    if (bytes_to_write > 0) memcpy(data->data() + entry->position, buff, bytes_to_write);
    entry->position += bytes_to_write;
    return bytes_to_write;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    std::vector<uint8_t>* data = data_of(file);
    if (data == nullptr) return false;
    Entry* entry = entry_of(file);
    // The offset is unsigned, so a relative seek only moves forward. At position 90 of 100 bytes,
    // +20 stops at 100.
    const uint64_t target = from_start ? offset : entry->position + offset;
    // a read-only file does not grow: the cursor stops at the end
    entry->position = target < data->size() ? target : data->size();
    return true;
}

uint64_t storage_file_tell(File* file) {
    return data_of(file) ? entry_of(file)->position : 0;
}

uint64_t storage_file_size(File* file) {
    std::vector<uint8_t>* data = data_of(file);
    return data ? data->size() : 0;
}

// A handle that is not open reports 0 for both, so it counts as at end.
bool storage_file_eof(File* file) {
    return storage_file_tell(file) == storage_file_size(file);
}

bool storage_file_truncate(File* file) {
    std::vector<uint8_t>* data = data_of(file);
    if (data == nullptr) return false;
    // Cuts the file at the cursor, which then equals the new size.
    data->resize(entry_of(file)->position);
    return true;
}

bool storage_file_is_open(File* file) {
    entry_of(file);
    return file->type != FileTypeClosed;
}

FS_Error storage_file_get_error(File* file) {
    entry_of(file);
    return static_cast<FS_Error>(file->error_id);
}

const char* storage_error_get_desc(FS_Error error_id) {
    return error_id == FSE_OK ? "OK" : "error";
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    // Only files are known here; a folder recorded by a harness reports FSE_NOT_EXIST, and flags
    // are always 0.
    auto found = state().files.find(path);
    if (found == state().files.end()) return FSE_NOT_EXIST;
    if (fileinfo != nullptr) {
        fileinfo->flags = 0;
        fileinfo->size = found->second.size();
    }
    return FSE_OK;
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return state().files.erase(path) ? FSE_OK : FSE_NOT_EXIST;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename, const char* fileextension,
                               VornString* nextfilename, uint8_t max_len) {
    // dirname, fileextension and max_len are ignored: the next name is the requested one
    // unchanged.
    vorn_string_set_str(nextfilename, filename);
}
