// Host board: the backup SRAM kept in a file.
#include "backup_sram.h"

#include <stdio.h>

namespace {

char backup_file[512];

}  // namespace

extern "C" void host_backup_sram_set_file(const char* path) {
    if (path == nullptr) {
        backup_file[0] = '\0';
        return;
    }
    snprintf(backup_file, sizeof(backup_file), "%s", path);
}

extern "C" size_t host_backup_sram_load(void* data, size_t capacity) {
    if (backup_file[0] == '\0') return 0;
    FILE* file = fopen(backup_file, "rb");
    if (file == nullptr) return 0;
    const size_t loaded = fread(data, 1, capacity, file);
    fclose(file);
    return loaded;
}

extern "C" void host_backup_sram_store(const void* data, size_t size) {
    if (backup_file[0] == '\0') return;
    FILE* file = fopen(backup_file, "wb");
    if (file == nullptr) return;
    fwrite(data, 1, size, file);
    fclose(file);
}
