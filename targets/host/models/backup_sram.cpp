// Host board: the backup SRAM kept in a file.
#include "backup_sram.h"

#include <stdio.h>

namespace {

char backup_file[512];

HostBackupFileCallback file_callback;
void* file_callback_context;

}  // namespace

// A null path empties the buffer, which every other function reads as "no file"; in both cases the
// file callback runs, so the domain is reloaded from the file now in use.
extern "C" void host_backup_sram_set_file(const char* path) {
    if (path == nullptr) {
        backup_file[0] = '\0';
        if (file_callback != nullptr) file_callback(file_callback_context);
        return;
    }
    // snprintf copies the path and cuts anything past 511 characters, so the buffer always ends in
    // a terminator.
    snprintf(backup_file, sizeof(backup_file), "%s", path);
    if (file_callback != nullptr) file_callback(file_callback_context);
}

extern "C" size_t host_backup_sram_load(void* data, size_t capacity) {
    if (backup_file[0] == '\0') return 0;
    // The read starts at offset 0, and a short or missing file gives a smaller count or 0 rather
    // than an error.
    FILE* file = fopen(backup_file, "rb");
    if (file == nullptr) return 0;
    const size_t loaded = fread(data, 1, capacity, file);
    fclose(file);
    return loaded;
}

extern "C" void host_backup_sram_store(const void* data, size_t size) {
    if (backup_file[0] == '\0') return;
    // the file goes on with the battery-backed domain's section
    FILE* file = fopen(backup_file, "r+b");
    // "r+b" keeps the bytes past `size`, the domain section at 4096 among them, but fails when the
    // file does not exist; only then does "wb" create it empty.
    if (file == nullptr) file = fopen(backup_file, "wb");
    if (file == nullptr) return;
    fwrite(data, 1, size, file);
    fclose(file);
}

// ---- The battery-backed domain's section ----

extern "C" bool host_backup_domain_load(void* data, size_t size) {
    if (backup_file[0] == '\0') return false;
    FILE* file = fopen(backup_file, "rb");
    if (file == nullptr) return false;
    const long offset = HOST_BACKUP_DOMAIN_FILE_OFFSET;
    // The length check comes before any read, so a file of 4100 bytes asked for 32 bytes at offset
    // 4096 returns false with `data` untouched.
    bool loaded = fseek(file, 0, SEEK_END) == 0 && ftell(file) >= offset + static_cast<long>(size) &&
                  fseek(file, offset, SEEK_SET) == 0 && fread(data, 1, size, file) == size;
    fclose(file);
    return loaded;
}

extern "C" void host_backup_domain_store(const void* data, size_t size) {
    if (backup_file[0] == '\0') return;
    FILE* file = fopen(backup_file, "r+b");
    if (file == nullptr) file = fopen(backup_file, "wb");
    if (file == nullptr) return;
    // a file that ends before the section gets zeros up to it
    if (fseek(file, HOST_BACKUP_DOMAIN_FILE_OFFSET, SEEK_SET) == 0) fwrite(data, 1, size, file);
    fclose(file);
}

// Only one callback is held; a later call replaces the earlier one.
extern "C" void host_backup_domain_set_file_callback(HostBackupFileCallback callback, void* context) {
    file_callback = callback;
    file_callback_context = context;
}
