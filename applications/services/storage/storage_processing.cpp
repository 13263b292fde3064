// Storage service: carrying out one request.
//
// Paths are aliased ("/data", "/assets"), mapped to a volume by their
// four-byte prefix and rewritten for the volume's back-end; handles are
// mapped to a volume through the open-file lists.
#include "storage_i.h"
#include "storages/storage_ext.h"

#include <core/check.h>
#include <core/api_lock.h>
#include <core/pubsub.h>
#include <core/thread.h>

#include <string.h>

namespace {

// Length of the volume prefixes "/ext" and "/bkp". Both the volume lookup and the back-end path
// rewrite cut exactly this many characters.
constexpr size_t kPrefixLength = 4;
constexpr const char kAppDataAlias[] = STORAGE_APP_DATA_PATH_PREFIX;
constexpr const char kAppAssetsAlias[] = STORAGE_APP_ASSETS_PATH_PREFIX;
// The per-application folders live on the main volume; an alias is replaced by folder, "/",
// application id.
constexpr const char kAppDataFolder[] = STORAGE_EXT_PATH_PREFIX "/apps_data";
constexpr const char kAppAssetsFolder[] = STORAGE_EXT_PATH_PREFIX "/apps_assets";

StorageType storage_get_type_by_path(const VornString* path) {
    const char* text = vorn_string_get_cstr(path);
    // A path shorter than the prefix compares its terminator and names no
    // volume; the prefix must be the whole path or be followed by "/".
    StorageType type = ST_MAX;
    if (strncmp(text, STORAGE_EXT_PATH_PREFIX, kPrefixLength) == 0) {
        type = ST_EXT;
    } else if (strncmp(text, STORAGE_BKP_PATH_PREFIX, kPrefixLength) == 0) {
        type = ST_BKP;
    }
    // Examples: "/ext" and "/ext/a" give ST_EXT. "/extra" gives ST_MAX because its fifth character
    // is 'r'. "/ex" fails strncmp on its terminator.
    if (type != ST_MAX && text[kPrefixLength] != '\0' && text[kPrefixLength] != '/') type = ST_MAX;
    return type;
}

// `*storage` is set before the status test, so on FSE_NOT_READY the caller still gets the volume.
FS_Error storage_get_data(Storage* app, const VornString* path, StorageData** storage) {
    StorageType type = storage_get_type_by_path(path);
    if (type == ST_MAX) return FSE_INVALID_NAME;
    *storage = &app->storage[type];
    if ((*storage)->status != StorageStatusOK) return FSE_NOT_READY;
    return FSE_OK;
}

// Back-end path: the volume's drive path followed by the client path without
// its four-character prefix.
void storage_make_backend_path(StorageData* storage, const VornString* path, VornString* out) {
    StorageType type = storage_get_type_by_path(path);
    // Callers pass only paths that storage_get_data accepted; any other path stops the program.
    if (type >= ST_MAX) vorn_crash("Invalid storage type");
    vorn_string_set_str(out, storage->fs_api->storage.prefix(storage));
    // Example: "/ext/a/b.txt" becomes the back-end's drive path followed by "/a/b.txt", and "/ext"
    // alone becomes just the drive path.
    vorn_string_cat_str(out, vorn_string_get_cstr(path) + kPrefixLength);
}

FS_Error storage_internal_stat(Storage* app, const char* client_path) {
    // Uses its own strings rather than path_aliased and path_storage. It runs from inside
    // storage_path_apply_aliases while path_aliased still holds the request path being built.
    VornString* path = vorn_string_alloc_set_str(client_path);
    VornString* backend_path = vorn_string_alloc();
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error == FSE_OK) {
        storage_make_backend_path(storage, path, backend_path);
        // Null file info: the folder check needs only the error.
        error = storage->fs_api->common.stat(storage, vorn_string_get_cstr(backend_path), nullptr);
    }
    vorn_string_free(backend_path);
    vorn_string_free(path);
    return error;
}

// Same own-string scheme as storage_internal_stat. A read-only volume refuses with FSE_DENIED;
// otherwise the volume's timestamp is taken before the back-end mkdir.
FS_Error storage_internal_mkdir(Storage* app, const char* client_path) {
    VornString* path = vorn_string_alloc_set_str(client_path);
    VornString* backend_path = vorn_string_alloc();
    StorageData* storage = nullptr;
    FS_Error error = storage_get_data(app, path, &storage);
    if (error == FSE_OK) {
        if (storage->read_only) {
            error = FSE_DENIED;
        } else {
            storage_data_timestamp(storage);
            storage_make_backend_path(storage, path, backend_path);
            error = storage->fs_api->common.mkdir(storage, vorn_string_get_cstr(backend_path));
        }
    }
    vorn_string_free(backend_path);
    vorn_string_free(path);
    return error;
}

// Replaces a leading "/data" or "/assets" by the calling application's
// folder; with `create_folders`, makes sure the data folder exists.
void storage_path_apply_aliases(Storage* app, VornString* path, VornThreadId thread_id, bool create_folders) {
    const char* appid = vorn_thread_get_appid(thread_id);
    if (vorn_string_start_with_str(path, kAppDataAlias)) {
        VornString* app_folder = vorn_string_alloc_printf("%s/%s", kAppDataFolder, appid);
        // Example: "/data/cfg.txt" for application "foo" becomes STORAGE_EXT_PATH_PREFIX
        // "/apps_data/foo/cfg.txt".
        vorn_string_replace_at(path, 0, strlen(kAppDataAlias), vorn_string_get_cstr(app_folder));
        // Nothing is made unless the stat of the application folder failed. The parent folder is
        // made before the application folder, and mkdir errors such as FSE_EXIST are ignored.
        if (create_folders && storage_internal_stat(app, vorn_string_get_cstr(app_folder)) != FSE_OK) {
            storage_internal_mkdir(app, kAppDataFolder);
            storage_internal_mkdir(app, vorn_string_get_cstr(app_folder));
        }
        vorn_string_free(app_folder);
    } else if (vorn_string_start_with_str(path, kAppAssetsAlias)) {
        // No folder is created for assets.
        VornString* app_folder = vorn_string_alloc_printf("%s/%s", kAppAssetsFolder, appid);
        vorn_string_replace_at(path, 0, strlen(kAppAssetsAlias), vorn_string_get_cstr(app_folder));
        vorn_string_free(app_folder);
    }
}

// path_aliased = the aliased request path; returns the volume lookup.
FS_Error storage_prepare_path(Storage* app, const char* path, VornThreadId thread_id, bool create_folders,
                              StorageData** storage) {
    // path_aliased is service-wide scratch. It stays valid for the rest of this request and is
    // cleared by storage_process_message before the client is released.
    vorn_string_set_str(app->path_aliased, path);
    storage_path_apply_aliases(app, app->path_aliased, thread_id, create_folders);
    return storage_get_data(app, app->path_aliased, storage);
}

const char* storage_backend_path(Storage* app, StorageData* storage) {
    // path_storage is overwritten on every call, so the returned text is valid only until the next
    // call in the same request.
    storage_make_backend_path(storage, app->path_aliased, app->path_storage);
    return vorn_string_get_cstr(app->path_storage);
}

StorageData* storage_get_storage_by_file(Storage* app, const File* file) {
    // Volumes are tried in index order, backup first. storage_has_file also leaves the found entry
    // in the volume's cache for the back-end calls that follow.
    for (size_t i = 0; i < ST_MAX; i++) {
        if (storage_has_file(file, &app->storage[i])) return &app->storage[i];
    }
    return nullptr;
}

// The open entry that holds what path_aliased names on the volume, or null;
// the identity, when it was needed, is left in `id`.
const StorageFile* storage_request_path_open(Storage* app, StorageData* storage, StorageEntryId* id) {
    *id = {};
    if (storage->files == nullptr) return nullptr;  // nothing is open: no need to ask the card
    // locate fills `id` or leaves it unknown. storage_path_already_open then compares identities
    // when both sides are known, and spellings otherwise.
    storage->fs_api->common.locate(storage, storage_backend_path(app, storage), id);
    return storage_path_already_open(app->path_aliased, id, storage);
}

// ---- Files ----

// The common first steps of opening a file or a directory: the volume
// lookup (with folder creation) and the open-file check. On failure the
// error is left in the handle. A path held by a handle of the calling
// thread itself is flagged in `held_by_caller`: the caller must not wait
// for a close that only it could make.
StorageData* storage_open_lookup(Storage* app, File* file, const char* path, VornThreadId thread_id,
                                 bool* held_by_caller, StorageEntryId* id) {
    StorageData* storage = nullptr;
    // Folders are created here, so opening "/data/x" first makes the application's data folder.
    FS_Error error = storage_prepare_path(app, path, thread_id, true, &storage);
    if (error != FSE_OK) {
        file->error_id = error;
        return nullptr;
    }
    const StorageFile* holder = storage_request_path_open(app, storage, id);
    if (holder != nullptr) {
        file->error_id = FSE_ALREADY_OPEN;
        // A holder owned by another thread leaves `*held_by_caller` false, so the client waits for
        // a close and retries.
        if (holder->owner == thread_id && held_by_caller != nullptr) *held_by_caller = true;
        return nullptr;
    }
    return storage;
}

// Records the open entry, then opens it through the back-end; an entry the
// open created gets its identity now.
template <typename Open>
bool storage_open_entry(Storage* app, StorageData* storage, File* file, const StorageEntryId* id, VornThreadId owner,
                        Open open) {
    // The entry is listed before the back-end open runs, so storage_get_storage_file_data and
    // storage_set_storage_file_data, which require an entry, work during it. It stays listed
    // whatever open returns, and storage_process_close removes it.
    StorageFile* entry = storage_file_add(storage, file, app->path_aliased, id, owner);
    // Computed after storage_file_add, which has already copied path_aliased into the entry.
    const char* backend_path = storage_backend_path(app, storage);
    bool result = open(backend_path);
    // An open that created the file had no identity to record at lookup. Locating it now lets a
    // later open under another spelling find this entry.
    if (result && !entry->id.known) storage->fs_api->common.locate(storage, backend_path, &entry->id);
    return result;
}

// Open modes that create a missing file or empty an existing one; the FAT
// library does either whatever the access mode, so on a read-only volume
// they are refused like a write access.
constexpr uint8_t kOpenModesThatChange = FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW | FSOM_CREATE_ALWAYS;

bool storage_process_file_open(Storage* app, const SADataFOpen* data) {
    File* file = data->file;
    StorageEntryId id;
    StorageData* storage = storage_open_lookup(app, file, data->path, data->thread_id, data->held_by_caller, &id);
    if (storage == nullptr) return false;
    // Example: read access with FSOM_CREATE_ALWAYS still counts as a change and is refused on a
    // read-only volume.
    if ((data->access_mode & FSAM_WRITE) || (data->open_mode & kOpenModesThatChange)) {
        if (storage->read_only) {
            file->error_id = FSE_DENIED;
            return false;
        }
        // Only opens that can change the volume move its timestamp.
        storage_data_timestamp(storage);
    }
    return storage_open_entry(app, storage, file, &id, data->thread_id, [&](const char* backend_path) {
        return storage->fs_api->file.open(storage, file, backend_path, (FS_AccessMode)data->access_mode,
                                          (FS_OpenMode)data->open_mode);
    });
}

bool storage_process_dir_open(Storage* app, const SADataDOpen* data) {
    File* file = data->file;
    StorageEntryId id;
    StorageData* storage = storage_open_lookup(app, file, data->path, data->thread_id, data->held_by_caller, &id);
    if (storage == nullptr) return false;
    return storage_open_entry(app, storage, file, &id, data->thread_id, [&](const char* backend_path) {
        return storage->fs_api->dir.open(storage, file, backend_path);
    });
}

// Volume of an open handle. A handle in no open-file list is a bad
// parameter. A directory handle given to a file command, or a file handle to
// a directory command, is a misuse: the back-end would take its object for
// the other kind.
StorageData* storage_file_volume(Storage* app, File* file, FileType kind) {
    // The list lookup comes before the type check, so a handle that no volume lists gets
    // FSE_INVALID_PARAMETER instead of stopping the program.
    StorageData* storage = storage_get_storage_by_file(app, file);
    if (storage == nullptr) {
        file->error_id = FSE_INVALID_PARAMETER;
        return nullptr;
    }
    vorn_check(file->type == kind);
    return storage;
}

bool storage_process_close(Storage* app, File* file, bool is_dir) {
    StorageData* storage = storage_file_volume(app, file, is_dir ? FileTypeOpenDir : FileTypeOpenFile);
    if (storage == nullptr) return false;
    // The back-end closes first, while the entry, and with it the back-end's file data, is still
    // listed.
    bool result = is_dir ? storage->fs_api->dir.close(storage, file) : storage->fs_api->file.close(storage, file);
    // The entry is removed even when the back-end close failed.
    storage_file_remove(storage, file);

    // Waiting openers retry on every close, whatever the back-end said.
    StorageEvent event = {};
    event.type = is_dir ? StorageEventTypeDirClose : StorageEventTypeFileClose;
    // Published after the removal, so an opener woken by this event no longer finds the entry.
    vorn_pubsub_publish(app->pubsub, &event);
    return result;
}

// Volume of a handle for a modifying command: refused on a read-only one.
StorageData* storage_file_volume_for_change(Storage* app, File* file) {
    StorageData* storage = storage_file_volume(app, file, FileTypeOpenFile);
    if (storage == nullptr) return nullptr;
    if (storage->read_only) {
        file->error_id = FSE_DENIED;
        return nullptr;
    }
    // Taken before the change, for write, truncate and sync alike.
    storage_data_timestamp(storage);
    return storage;
}

// ---- Common ----

FS_Error storage_process_common_stat(Storage* app, const SADataCStat* data) {
    StorageData* storage = nullptr;
    FS_Error error = storage_prepare_path(app, data->path, data->thread_id, false, &storage);
    if (error != FSE_OK) return error;
    return storage->fs_api->common.stat(storage, storage_backend_path(app, storage), data->fileinfo);
}

FS_Error storage_process_common_remove(Storage* app, const SADataPath* data) {
    StorageData* storage = nullptr;
    FS_Error error = storage_prepare_path(app, data->path, data->thread_id, false, &storage);
    if (error != FSE_OK) return error;
    StorageEntryId id;
    // The open check comes first, so a held path reports FSE_ALREADY_OPEN even on a read-only
    // volume.
    if (storage_request_path_open(app, storage, &id) != nullptr) return FSE_ALREADY_OPEN;
    if (storage->read_only) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.remove(storage, storage_backend_path(app, storage));
}

FS_Error storage_process_common_mkdir(Storage* app, const SADataPath* data) {
    StorageData* storage = nullptr;
    // create_folders is true here, so making a directory under "/data" first makes the application
    // folder.
    FS_Error error = storage_prepare_path(app, data->path, data->thread_id, true, &storage);
    if (error != FSE_OK) return error;
    if (storage->read_only) return FSE_DENIED;
    storage_data_timestamp(storage);
    return storage->fs_api->common.mkdir(storage, storage_backend_path(app, storage));
}

FS_Error storage_process_common_timestamp(Storage* app, SADataCTimestamp* data) {
    StorageData* storage = nullptr;
    FS_Error error = storage_prepare_path(app, data->path, data->thread_id, false, &storage);
    if (error != FSE_OK) return error;
    // Written into the request record; SAReturn carries only the error.
    data->timestamp = storage_data_get_timestamp(storage);
    return FSE_OK;
}

enum class VolumeOperation { Format, Mount, Unmount };

FS_Error storage_process_sd_operation(Storage* app, const SADataPath* data, VolumeOperation operation) {
    StorageData* storage = nullptr;
    FS_Error error = storage_prepare_path(app, data->path, data->thread_id, false, &storage);
    if (error != FSE_OK) return error;
    // Format, mount and unmount are all refused on a read-only volume. All of them need a volume
    // whose status is OK to get this far.
    if (storage->read_only) return FSE_DENIED;
    switch (operation) {
        case VolumeOperation::Format: error = storage->fs_api->storage.format(storage); break;
        case VolumeOperation::Mount: error = storage->fs_api->storage.mount(storage); break;
        case VolumeOperation::Unmount: error = storage->fs_api->storage.unmount(storage); break;
    }
    // The timestamp moves whatever the operation returned.
    storage_data_timestamp(storage);
    return error;
}

FS_Error storage_process_sd_info(Storage* app, const SAInfo* data) {
    StorageData* storage = nullptr;
    FS_Error error = storage_prepare_path(app, data->path, data->thread_id, false, &storage);
    if (error != FSE_OK) return error;
    error = storage->fs_api->storage.info(storage, data->info);
    storage_data_timestamp(storage);
    return error;
}

FS_Error storage_process_sd_status(Storage* app, const SADataPath* data) {
    StorageData* storage = nullptr;
    // The answer is the lookup itself: FSE_OK for a volume whose status is OK, FSE_NOT_READY for
    // any other volume, and FSE_INVALID_NAME for a path that names none.
    return storage_prepare_path(app, data->path, data->thread_id, false, &storage);
}

FS_Error storage_process_make_partitions(Storage* app, const SADataPath* data) {
    vorn_string_set_str(app->path_aliased, data->path);
    storage_path_apply_aliases(app, app->path_aliased, data->thread_id, false);
    // Only the root "/" is accepted, compared after aliasing, since partitioning changes both
    // volumes.
    if (vorn_string_cmp_str(app->path_aliased, "/") != 0) return FSE_INVALID_NAME;
    // Both volumes must be writable.
    if (app->storage[ST_BKP].read_only || app->storage[ST_EXT].read_only) return FSE_DENIED;
    FS_Error error = storage_ext_mk_partititons();
    storage_data_timestamp(&app->storage[ST_BKP]);
    storage_data_timestamp(&app->storage[ST_EXT]);
    return error;
}

void storage_process_resolve_path(Storage* app, const SADataCResolvePath* data) {
    // Edits the client's own string in place and creates the data folder, as an open would.
    storage_path_apply_aliases(app, data->path, data->thread_id, true);
}

void storage_remove_trailing_slashes(VornString* path) {
    size_t size = vorn_string_size(path);
    while (size > 0 && vorn_string_get_char(path, size - 1) == '/') size--;
    // Example: "/ext/a//" becomes "/ext/a", and "/" becomes the empty string, which names no
    // volume.
    vorn_string_left(path, size);
}

bool storage_process_equivalent_path(Storage* app, const SADataCEquivPath* data) {
    // Borrows both service scratch strings; storage_process_message clears them afterwards.
    VornString* path1 = app->path_aliased;
    VornString* path2 = app->path_storage;
    vorn_string_set_str(path1, data->path1);
    vorn_string_set_str(path2, data->path2);
    // Trailing separators are dropped before aliasing, so "/ext/a/" and "/ext/a" compare alike.
    storage_remove_trailing_slashes(path1);
    storage_remove_trailing_slashes(path2);
    storage_path_apply_aliases(app, path1, data->thread_id, false);
    storage_path_apply_aliases(app, path2, data->thread_id, false);
    if (data->check_subdir) {
        // Is path2 inside path1, or path1 itself?
        vorn_string_push_back(path1, '/');
        vorn_string_push_back(path2, '/');
        // Example: path1 "/ext/a" and path2 "/ext/a/b" become "/ext/a/" and "/ext/a/b/", and path2
        // is cut to 7 characters, "/ext/a/", which matches. Path2 "/ext/ab" becomes "/ext/ab",
        // which does not.
        vorn_string_left(path2, vorn_string_size(path1));
    }
    // Paths on different volumes are never equivalent. Two paths naming no volume pass this test
    // but then fail the volume lookup.
    if (storage_get_type_by_path(path1) != storage_get_type_by_path(path2)) return false;
    StorageData* storage = nullptr;
    if (storage_get_data(app, path1, &storage) != FSE_OK) return false;
    // The back-end compares the aliased client paths, not back-end paths.
    return storage->fs_api->common.equivalent_path(vorn_string_get_cstr(path1), vorn_string_get_cstr(path2));
}

}  // namespace

extern "C" FS_Error storage_process_common_fs_info(Storage* app, const char* fs_path, VornThreadId thread_id,
                                                   uint64_t* total_space, uint64_t* free_space, bool* is_read_only) {
    StorageData* storage = nullptr;
    FS_Error error = storage_prepare_path(app, fs_path, thread_id, false, &storage);
    if (error == FSE_OK) {
        // `is_read_only` may be null; the flag is reported before the back-end is asked.
        if (is_read_only != nullptr) *is_read_only = storage->read_only;
        error = storage->fs_api->common.fs_info(storage, storage_backend_path(app, storage), total_space, free_space);
    }
    // Also called outside a request, so it clears the scratch strings itself.
    vorn_string_set_str(app->path_aliased, "");
    vorn_string_set_str(app->path_storage, "");
    return error;
}

extern "C" void storage_process_message(Storage* app, StorageMessage* message) {
    SAData* data = message->data;
    SAReturn* ret = message->return_data;
    // Set by the handle commands to the volume that lists their handle. Null means the error is
    // already in the handle, and a zero or false answer is returned.
    StorageData* storage = nullptr;

    switch (message->command) {
        case StorageCommandFileOpen: ret->bool_value = storage_process_file_open(app, &data->fopen); break;
        case StorageCommandFileClose: ret->bool_value = storage_process_close(app, data->file.file, false); break;
        case StorageCommandFileRead:
            storage = storage_file_volume(app, data->fread.file, FileTypeOpenFile);
            // The back-end answers in 32 bits. A count no larger than the requested chunk of at
            // most 0xFFFF bytes fits in 16.
            ret->uint16_value = storage ? (uint16_t)storage->fs_api->file.read(
                                              storage, data->fread.file, data->fread.buff, data->fread.bytes_to_read)
                                        : 0;
            break;
        case StorageCommandFileWrite:
            // Write, truncate and sync go through the read-only check and move the volume's
            // timestamp.
            storage = storage_file_volume_for_change(app, data->fwrite.file);
            ret->uint16_value = storage
                                    ? (uint16_t)storage->fs_api->file.write(
                                          storage, data->fwrite.file, data->fwrite.buff, data->fwrite.bytes_to_write)
                                    : 0;
            break;
        case StorageCommandFileSeek:
            storage = storage_file_volume(app, data->fseek.file, FileTypeOpenFile);
            ret->bool_value = storage ? storage->fs_api->file.seek(storage, data->fseek.file, data->fseek.offset,
                                                                   data->fseek.from_start)
                                      : false;
            break;
        case StorageCommandFileTell:
            storage = storage_file_volume(app, data->file.file, FileTypeOpenFile);
            ret->uint64_value = storage ? storage->fs_api->file.tell(storage, data->file.file) : 0;
            break;
        case StorageCommandFileTruncate:
            storage = storage_file_volume_for_change(app, data->file.file);
            ret->bool_value = storage ? storage->fs_api->file.truncate(storage, data->file.file) : false;
            break;
        case StorageCommandFileSize:
            storage = storage_file_volume(app, data->file.file, FileTypeOpenFile);
            ret->uint64_value = storage ? storage->fs_api->file.size(storage, data->file.file) : 0;
            break;
        case StorageCommandFileSync:
            storage = storage_file_volume_for_change(app, data->file.file);
            ret->bool_value = storage ? storage->fs_api->file.sync(storage, data->file.file) : false;
            break;
        case StorageCommandFileEof:
            storage = storage_file_volume(app, data->file.file, FileTypeOpenFile);
            ret->bool_value = storage ? storage->fs_api->file.eof(storage, data->file.file) : false;
            break;
        case StorageCommandDirOpen: ret->bool_value = storage_process_dir_open(app, &data->dopen); break;
        case StorageCommandDirClose: ret->bool_value = storage_process_close(app, data->file.file, true); break;
        case StorageCommandDirRead:
            storage = storage_file_volume(app, data->dread.file, FileTypeOpenDir);
            ret->bool_value = storage ? storage->fs_api->dir.read(storage, data->dread.file, data->dread.fileinfo,
                                                                  data->dread.name, data->dread.name_length)
                                      : false;
            break;
        case StorageCommandDirRewind:
            storage = storage_file_volume(app, data->file.file, FileTypeOpenDir);
            ret->bool_value = storage ? storage->fs_api->dir.rewind(storage, data->file.file) : false;
            break;
        case StorageCommandCommonTimestamp:
            ret->error_value = storage_process_common_timestamp(app, &data->ctimestamp);
            break;
        case StorageCommandCommonStat: ret->error_value = storage_process_common_stat(app, &data->cstat); break;
        case StorageCommandCommonRemove: ret->error_value = storage_process_common_remove(app, &data->path); break;
        case StorageCommandCommonMkDir: ret->error_value = storage_process_common_mkdir(app, &data->path); break;
        case StorageCommandCommonFSInfo:
            ret->error_value = storage_process_common_fs_info(app, data->cfsinfo.fs_path, data->cfsinfo.thread_id,
                                                              &data->cfsinfo.total_space, &data->cfsinfo.free_space,
                                                              &data->cfsinfo.is_read_only);
            break;
        case StorageCommandSDFormat:
            ret->error_value = storage_process_sd_operation(app, &data->path, VolumeOperation::Format);
            break;
        case StorageCommandSDMakePartitions:
            ret->error_value = storage_process_make_partitions(app, &data->path);
            break;
        case StorageCommandSDUnmount:
            ret->error_value = storage_process_sd_operation(app, &data->path, VolumeOperation::Unmount);
            break;
        case StorageCommandSDInfo: ret->error_value = storage_process_sd_info(app, &data->sdinfo); break;
        case StorageCommandSDStatus: ret->error_value = storage_process_sd_status(app, &data->path); break;
        // Answers through the rewritten path in the record; no SAReturn member is written.
        case StorageCommandCommonResolvePath: storage_process_resolve_path(app, &data->cresolvepath); break;
        case StorageCommandSDMount:
            ret->error_value = storage_process_sd_operation(app, &data->path, VolumeOperation::Mount);
            break;
        case StorageCommandCommonEquivalentPath:
            ret->bool_value = storage_process_equivalent_path(app, &data->cequivpath);
            break;
        case StorageCommandBackupReadOnly:
            // Only the backup volume's flag can be set this way, and no path is looked up.
            app->storage[ST_BKP].read_only = data->readonly.readonly;
            ret->bool_value = true;
            break;
    }

    // The scratch strings are cleared before the unlock, which must come last. Once unlocked, the
    // client returns, and its request record and return value go out of scope.
    vorn_string_set_str(app->path_aliased, "");
    vorn_string_set_str(app->path_storage, "");
    vorn_api_lock_unlock(message->lock);
}
