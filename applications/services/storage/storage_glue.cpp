// Storage service: volume records and their open-file lists.
#include "storage_i.h"

#include <core/check.h>

#include <hal/rtc.h>

#include <stdlib.h>

extern "C" void storage_data_init(StorageData* storage) {
    storage->fs_api = nullptr;
    storage->api.tick = nullptr;
    storage->data = nullptr;
    storage->status = StorageStatusNotReady;
    storage->files = nullptr;
    storage->found = nullptr;
    storage->timestamp = 0;
    storage->read_only = false;
}

extern "C" StorageStatus storage_data_status(StorageData* storage) {
    return storage->status;
}

extern "C" const char* storage_data_status_text(StorageData* storage) {
    switch (storage->status) {
        case StorageStatusOK: return "ok";
        case StorageStatusNotReady: return "not ready";
        case StorageStatusNotMounted: return "not mounted";
        case StorageStatusNoFS: return "no filesystem";
        case StorageStatusNotAccessible: return "not accessible";
        case StorageStatusErrorInternal: return "internal";
    }
    return "unknown";
}

extern "C" void storage_data_timestamp(StorageData* storage) {
    storage->timestamp = vorn_hal_rtc_get_timestamp();
}

extern "C" uint32_t storage_data_get_timestamp(StorageData* storage) {
    return storage->timestamp;
}

// The identity of an entry is its address, which is unique among live
// entries; it travels in the handle's 32-bit file_id.
static uint32_t storage_file_identity(const StorageFile* entry) {
    return (uint32_t)(uintptr_t)entry;
}

static bool storage_file_is_entry_of(const StorageFile* entry, const File* file) {
    return entry->file == file && storage_file_identity(entry) == file->file_id;
}

static StorageFile* storage_file_find(const File* file, StorageData* storage) {
    if (storage->found != nullptr && storage_file_is_entry_of(storage->found, file)) return storage->found;
    for (StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (storage_file_is_entry_of(entry, file)) {
            storage->found = entry;
            return entry;
        }
    }
    return nullptr;
}

extern "C" StorageFile* storage_file_add(StorageData* storage, File* file, const VornString* path,
                                         const StorageEntryId* id, VornThreadId owner) {
    StorageFile* entry = static_cast<StorageFile*>(malloc(sizeof(StorageFile)));
    entry->file = file;
    entry->file_data = nullptr;
    entry->path = vorn_string_alloc();
    vorn_string_set(entry->path, path);
    entry->id = *id;
    entry->owner = owner;
    entry->next = storage->files;
    storage->files = entry;
    storage->found = entry;
    file->file_id = storage_file_identity(entry);
    return entry;
}

extern "C" bool storage_file_remove(StorageData* storage, File* file) {
    StorageFile** link = &storage->files;
    while (*link != nullptr) {
        StorageFile* entry = *link;
        if (storage_file_is_entry_of(entry, file)) {
            if (storage->found == entry) storage->found = nullptr;
            *link = entry->next;
            vorn_string_free(entry->path);
            free(entry);
            return true;
        }
        link = &entry->next;
    }
    return false;
}

extern "C" bool storage_has_file(const File* file, StorageData* storage) {
    return storage_file_find(file, storage) != nullptr;
}

namespace {

// Whether two aliased paths are spellings of one name, for entries whose
// identity is not known (an open that failed, or a card that could not be
// asked): the file system ignores the case of names and repeated or
// trailing separators. ASCII letters are folded; other bytes must match.
bool storage_paths_same_spelling(const char* a, const char* b) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; };
    for (;;) {
        if (*a == '/' && *b == '/') {
            while (*a == '/') a++;
            while (*b == '/') b++;
            if (*a == '\0' || *b == '\0') return *a == *b;
            continue;
        }
        if (fold(*a) != fold(*b)) return false;
        if (*a == '\0') return true;
        a++;
        b++;
    }
}

// The file system has no file locking of its own: every name of an open
// file must count as open, or a remove or a second writer could corrupt the
// first handle's clusters. Names of one entry resolve to one identity.
bool storage_same_entry(const StorageFile* entry, const VornString* path, const StorageEntryId* id) {
    if (entry->id.known && id->known) {
        return entry->id.directory == id->directory && entry->id.entry == id->entry;
    }
    return storage_paths_same_spelling(vorn_string_get_cstr(entry->path), vorn_string_get_cstr(path));
}

}  // namespace

extern "C" const StorageFile* storage_path_already_open(const VornString* path, const StorageEntryId* id,
                                                        const StorageData* storage) {
    for (const StorageFile* entry = storage->files; entry != nullptr; entry = entry->next) {
        if (storage_same_entry(entry, path, id)) return entry;
    }
    return nullptr;
}

extern "C" void* storage_get_storage_file_data(const File* file, StorageData* storage) {
    StorageFile* entry = storage_file_find(file, storage);
    vorn_check(entry != nullptr);
    return entry->file_data;
}

extern "C" void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage) {
    StorageFile* entry = storage_file_find(file, storage);
    vorn_check(entry != nullptr);
    entry->file_data = file_data;
}
