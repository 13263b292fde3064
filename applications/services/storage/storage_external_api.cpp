// Storage client API: every call becomes one request for the storage
// service thread and blocks the caller until the service has carried it out.
#include "storage_i.h"

#include <core/api_lock.h>
#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/thread.h>

#include <hal/image.h>

#include <stdlib.h>
#include <string.h>

constexpr const char kTag[] = "StorageApi";

namespace {

constexpr size_t kMaxChunk = 0xFFFF;  // byte counts travel as 16-bit values
// Bit of the event flag that storage_close_event_callback sets on each file or directory close,
// and that storage_open_waiting waits on.
constexpr uint32_t kCloseSeen = 1;

// Trace lines show pointers as distances from the image base, so that they
// read the same from run to run.
const void* trace_ptr(const void* pointer) {
    return (const void*)((uintptr_t)pointer - vorn_hal_image_base());
}

// file_id holds the 32-bit identity the service gave the handle's open-file entry. Subtracting the
// image base in 32-bit arithmetic makes it read like trace_ptr's output; a handle never opened
// shows the zero it was allocated with.
const void* trace_id(uint32_t file_id) {
    return (const void*)(uintptr_t)(uint32_t)(file_id - (uint32_t)vorn_hal_image_base());
}

void storage_send_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data) {
    // The lock starts locked and the service unlocks it once it has filled `return_data`. So the
    // wait below returns only after the request is done, and then frees the lock.
    VornApiLock lock = vorn_api_lock_alloc_locked();
    // `data` and `return_data` point into the caller's stack frame; that holds up only because
    // this function does not return before the service unlocks.
    StorageMessage message = {lock, command, data, return_data};
    // Waits forever for room in the queue; any other status stops the program through vorn_check.
    vorn_check(vorn_message_queue_put(storage->message_queue, &message, VornWaitForever) == VornStatusOk);
    vorn_api_lock_wait_unlock_and_free(lock);
}

// One request: the record zero-filled, then written by `fill`; returns what
// the service answered.
template <typename Fill>
SAReturn storage_request(Storage* storage, StorageCommand command, Fill fill) {
    SAData data;
    // Zero-filling makes every field that a command's `fill` leaves out read as zero or null, such
    // as `held_by_caller` in requests that carry none.
    memset(&data, 0, sizeof(data));
    fill(data);
    SAReturn ret = {};
    storage_send_request(storage, command, &data, &ret);
    return ret;
}

Storage* storage_of(File* file) {
    // Every handle call passes through these checks first, so a null handle or a handle without a
    // storage stops the program before any request is sent.
    vorn_check(file != nullptr);
    vorn_check(file->storage != nullptr);
    return file->storage;
}

// A request whose record is the handle alone.
SAReturn storage_file_request(File* file, StorageCommand command) {
    return storage_request(storage_of(file), command, [&](SAData& data) { data.file.file = file; });
}

// The open requests; `held_by_caller` is set when the path is held by a
// handle of the calling thread.
bool storage_file_open_request(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode,
                               bool* held_by_caller) {
    Storage* storage = storage_of(file);
    // The type is set before the service answers. So even a failed open leaves the handle counted
    // as open, and storage_file_free still sends it a close.
    file->type = FileTypeOpenFile;
    const SAReturn ret = storage_request(storage, StorageCommandFileOpen, [&](SAData& data) {
        data.fopen.file = file;
        data.fopen.path = path;
        data.fopen.access_mode = (uint8_t)access_mode;
        data.fopen.open_mode = (uint8_t)open_mode;
        // The service uses this thread to turn "/data" and "/assets" into the calling
        // application's folders, and records it as the owner of the new entry.
        data.fopen.thread_id = vorn_thread_get_current_id();
        data.fopen.held_by_caller = held_by_caller;
    });
    return ret.bool_value;
}

// Both modes are unused; the parameters exist so the function fits the `request` pointer type of
// storage_open_waiting.
bool storage_dir_open_request(File* file, const char* path, FS_AccessMode, FS_OpenMode, bool* held_by_caller) {
    Storage* storage = storage_of(file);
    file->type = FileTypeOpenDir;
    const SAReturn ret = storage_request(storage, StorageCommandDirOpen, [&](SAData& data) {
        data.dopen.file = file;
        data.dopen.path = path;
        data.dopen.thread_id = vorn_thread_get_current_id();
        data.dopen.held_by_caller = held_by_caller;
    });
    return ret.bool_value;
}

void storage_close_event_callback(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    // Any close of any file or directory on any volume sets the bit, not only a close of the path
    // being waited for; the waiter simply tries again.
    if (event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        vorn_event_flag_set(static_cast<VornEventFlag*>(context), kCloseSeen);
    }
}

// Opens, and while the path is held by another thread's handle waits for a
// close anywhere and tries again. The subscription exists before the first
// attempt, so a close between a refusal and the wait is not lost. A path
// held by the calling thread itself fails at once: the close it would wait
// for could only come from the thread that waits. The trace line names the
// handle's `kind` ("File" or "Dir").
bool storage_open_waiting(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode,
                          bool (*request)(File*, const char*, FS_AccessMode, FS_OpenMode, bool*), const char* kind) {
    Storage* storage = storage_of(file);
    VornEventFlag* closed = vorn_event_flag_alloc();
    VornPubSubSubscription* subscription =
        vorn_pubsub_subscribe(storage_get_pubsub(storage), storage_close_event_callback, closed);

    bool result;
    while (true) {
        // Reset before each attempt, since the service only ever sets it to true.
        bool held_by_caller = false;
        result = request(file, path, access_mode, open_mode, &held_by_caller);
        // Only FSE_ALREADY_OPEN leads to a wait; success and every other error end the loop, with
        // the handle's error as the service left it.
        if (result || file->error_id != FSE_ALREADY_OPEN) break;
        if (held_by_caller) {
            VORN_LOG_E(kTag, "Cannot open '%s': this thread already holds it open", path);
            break;
        }
        // Blocks with no timeout. A close that came after subscribing but before this wait has
        // already set the bit, so the wait returns at once and the open is tried again.
        vorn_event_flag_wait(closed, kCloseSeen, VornFlagWaitAny, VornWaitForever);
    }

    // Unsubscribed on every way out of the loop, and before the flag the callback writes to is
    // freed.
    vorn_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
    vorn_event_flag_free(closed);
    // Logged whether or not the open succeeded.
    VORN_LOG_T(kTag, "%s %p - %p open (%s)", kind, trace_ptr(file), trace_id(file->file_id), path);
    return result;
}

// Closes a file or a directory (`kind` as above); the handle is closed
// whatever the service answered.
bool storage_close(File* file, StorageCommand command, const char* kind) {
    // The request goes out first and the type is reset only afterwards, so the service still sees
    // the handle with the open type that storage_file_volume checks.
    bool result = storage_file_request(file, command).bool_value;
    VORN_LOG_T(kTag, "%s %p - %p closed", kind, trace_ptr(file), trace_id(file->file_id));
    file->type = FileTypeClosed;
    return result;
}

uint16_t storage_file_read_request(File* file, void* buff, uint16_t bytes_to_read) {
    // A zero-byte read sends no request and leaves the handle's error as it was.
    if (bytes_to_read == 0) return 0;
    const SAReturn ret = storage_request(storage_of(file), StorageCommandFileRead, [&](SAData& data) {
        data.fread.file = file;
        data.fread.buff = buff;
        data.fread.bytes_to_read = bytes_to_read;
    });
    return ret.uint16_value;
}

uint16_t storage_file_write_request(File* file, const void* buff, uint16_t bytes_to_write) {
    // As for reads: zero bytes send no request and leave the handle's error untouched.
    if (bytes_to_write == 0) return 0;
    const SAReturn ret = storage_request(storage_of(file), StorageCommandFileWrite, [&](SAData& data) {
        data.fwrite.file = file;
        data.fwrite.buff = buff;
        data.fwrite.bytes_to_write = bytes_to_write;
    });
    return ret.uint16_value;
}

// Reads or writes `size` bytes in requests of at most kMaxChunk bytes; stops
// at the first request that fails or moves fewer bytes than it asked for.
template <typename Byte, typename Request>
size_t storage_file_in_chunks(File* file, Byte* position, size_t size, Request request) {
    // Called only for its null checks, so a bad handle stops the program before any request.
    storage_of(file);
    size_t total = 0;
    while (true) {
        const size_t remaining = size - total;
        // Example: 70000 bytes go as a 65535-byte request and then a 4465-byte one. For `size` 0,
        // one zero-byte call is made, which sends nothing, and the loop ends on total == size.
        const uint16_t chunk = (uint16_t)(remaining < kMaxChunk ? remaining : kMaxChunk);
        const uint16_t done = request(file, position, chunk);
        total += done;
        position += done;
        // A short transfer ends the loop even with no error set, for example at end of file, so
        // the returned total is the only count of bytes moved.
        if (file->error_id != FSE_OK || done < chunk || total == size) break;
    }
    return total;
}

FS_Error storage_path_request(Storage* storage, StorageCommand command, const char* path) {
    vorn_check(storage != nullptr);
    const SAReturn ret = storage_request(storage, command, [&](SAData& data) {
        data.path.path = path;
        data.path.thread_id = vorn_thread_get_current_id();
    });
    return ret.error_value;
}

}  // namespace

// ---- Handles ----

extern "C" File* storage_file_alloc(Storage* storage) {
    vorn_check(storage != nullptr);
    // The block is zeroed before the fields below are set, so file_id and error_id start at zero.
    File* file = static_cast<File*>(malloc(sizeof(File)));
    memset(file, 0, sizeof(File));
    file->type = FileTypeClosed;
    file->storage = storage;
    VORN_LOG_T(kTag, "File/Dir %p alloc", trace_ptr(file));
    return file;
}

extern "C" void storage_file_free(File* file) {
    vorn_check(file != nullptr);
    // An open handle is closed first, with the directory or file close chosen from its type, so
    // its service entry is removed before the memory is released.
    if (storage_file_is_open(file)) {
        if (storage_file_is_dir(file)) {
            storage_dir_close(file);
        } else {
            storage_file_close(file);
        }
    }
    VORN_LOG_T(kTag, "File/Dir %p free", trace_ptr(file));
    free(file);
}

// ---- Files ----

extern "C" bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_open_waiting(file, path, access_mode, open_mode, storage_file_open_request, "File");
}

extern "C" bool storage_file_close(File* file) {
    return storage_close(file, StorageCommandFileClose, "File");
}

extern "C" size_t storage_file_read(File* file, void* buff, size_t bytes_to_read) {
    // Passed as a byte pointer so the chunk loop can advance it by the count each request moved.
    return storage_file_in_chunks(file, static_cast<uint8_t*>(buff), bytes_to_read, storage_file_read_request);
}

extern "C" size_t storage_file_write(File* file, const void* buff, size_t bytes_to_write) {
    return storage_file_in_chunks(file, static_cast<const uint8_t*>(buff), bytes_to_write, storage_file_write_request);
}

extern "C" bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    const SAReturn ret = storage_request(storage_of(file), StorageCommandFileSeek, [&](SAData& data) {
        data.fseek.file = file;
        data.fseek.offset = offset;
        data.fseek.from_start = from_start;
    });
    return ret.bool_value;
}

extern "C" uint64_t storage_file_tell(File* file) {
    return storage_file_request(file, StorageCommandFileTell).uint64_value;
}

extern "C" uint64_t storage_file_size(File* file) {
    return storage_file_request(file, StorageCommandFileSize).uint64_value;
}

extern "C" bool storage_file_eof(File* file) {
    return storage_file_request(file, StorageCommandFileEof).bool_value;
}

extern "C" bool storage_file_truncate(File* file) {
    return storage_file_request(file, StorageCommandFileTruncate).bool_value;
}

// ---- Directories ----

extern "C" bool storage_dir_open(File* file, const char* path) {
    // Directories are always opened for reading an existing entry; storage_dir_open_request
    // ignores both modes anyway.
    return storage_open_waiting(file, path, FSAM_READ, FSOM_OPEN_EXISTING, storage_dir_open_request, "Dir");
}

extern "C" bool storage_dir_close(File* file) {
    return storage_close(file, StorageCommandDirClose, "Dir");
}

extern "C" bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // `name_length` is the size of the caller's `name` buffer; both buffers are handed to the
    // back-end's dir.read as they are.
    const SAReturn ret = storage_request(storage_of(file), StorageCommandDirRead, [&](SAData& data) {
        data.dread.file = file;
        data.dread.fileinfo = fileinfo;
        data.dread.name = name;
        data.dread.name_length = name_length;
    });
    return ret.bool_value;
}

// ---- Handle state ----

extern "C" bool storage_file_is_open(File* file) {
    vorn_check(file != nullptr);
    // Reflects only the type this API keeps in the handle; no request is sent.
    return file->type != FileTypeClosed;
}

extern "C" bool storage_file_is_dir(File* file) {
    vorn_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

extern "C" FS_Error storage_file_get_error(File* file) {
    vorn_check(file != nullptr);
    // The error the service last stored in the handle; calls that send no request, like a
    // zero-byte read, leave it unchanged.
    return (FS_Error)file->error_id;
}

extern "C" const char* storage_error_get_desc(FS_Error error_id) {
    // Values outside the listed cases fall through to the text below.
    switch (error_id) {
        case FSE_OK: return "OK";
        case FSE_NOT_READY: return "filesystem not ready";
        case FSE_EXIST: return "file/dir already exist";
        case FSE_NOT_EXIST: return "file/dir not exist";
        case FSE_INVALID_PARAMETER: return "invalid parameter";
        case FSE_DENIED: return "access denied";
        case FSE_INVALID_NAME: return "invalid name/path";
        case FSE_INTERNAL: return "internal error";
        case FSE_NOT_IMPLEMENTED: return "function not implemented";
        case FSE_ALREADY_OPEN: return "file is already open";
    }
    return "unknown error";
}

extern "C" bool file_info_is_dir(const FileInfo* file_info) {
    vorn_check(file_info != nullptr);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

// ---- Paths ----

extern "C" FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    vorn_check(storage != nullptr);
    // `fileinfo` may be null, as storage_get_next_filename passes it; it reaches the back-end's
    // stat unchanged.
    const SAReturn ret = storage_request(storage, StorageCommandCommonStat, [&](SAData& data) {
        data.cstat.path = path;
        data.cstat.fileinfo = fileinfo;
        data.cstat.thread_id = vorn_thread_get_current_id();
    });
    return ret.error_value;
}

extern "C" FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    vorn_check(storage != nullptr);
    vorn_check(info != nullptr);
    const SAReturn ret = storage_request(storage, StorageCommandSDInfo, [&](SAData& data) {
        data.sdinfo.path = path;
        data.sdinfo.info = info;
        data.sdinfo.thread_id = vorn_thread_get_current_id();
    });
    return ret.error_value;
}

extern "C" FS_Error storage_common_remove(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonRemove, path);
}

extern "C" FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return storage_path_request(storage, StorageCommandCommonMkDir, path);
}

extern "C" bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo fileinfo;
    // A directory at `path` counts as not existing, as does any stat error.
    return storage_common_stat(storage, path, &fileinfo) == FSE_OK && !file_info_is_dir(&fileinfo);
}

extern "C" bool storage_simply_mkdir(Storage* storage, const char* path) {
    FS_Error result = storage_common_mkdir(storage, path);
    // FSE_EXIST counts as success, whatever kind of entry is already there.
    return result == FSE_OK || result == FSE_EXIST;
}

extern "C" void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                                          const char* fileextension, VornString* nextfilename, uint8_t max_len) {
    // Example: with dirname "/ext/logs", filename "run" and extension ".txt", if run.txt and
    // run1.txt exist the loop stops at run2.txt and `nextfilename` becomes "run2".
    VornString* candidate = vorn_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint16_t number = 0;
    // Stat is asked with null file info; only its error matters, and FSE_OK means the name is
    // taken.
    while (storage_common_stat(storage, vorn_string_get_cstr(candidate), nullptr) == FSE_OK) {
        number++;
        vorn_string_printf(candidate, "%s/%s%d%s", dirname, filename, (int)number, fileextension);
    }
    // The number is appended only when `max_len` exceeds the length of `filename`. Otherwise, and
    // when the first name was free, the plain filename is returned without its extension.
    if (number != 0 && max_len > strlen(filename)) {
        vorn_string_printf(nextfilename, "%s%d", filename, (int)number);
    } else {
        vorn_string_set_str(nextfilename, filename);
    }
    vorn_string_free(candidate);
}

extern "C" VornPubSub* storage_get_pubsub(Storage* storage) {
    vorn_check(storage != nullptr);
    return storage->pubsub;
}
