// Host board: the backup SRAM, the memory that keeps its contents across
// resets. On the host it is kept in a file from one run to the next; without
// a file it lives for one run only.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the memory in `path` (NULL: no file). The path is copied.
void host_backup_sram_set_file(const char* path);

// Reads what the file keeps into `data`, at most `capacity` bytes; the
// number of bytes read (0 without a file).
size_t host_backup_sram_load(void* data, size_t capacity);

// Writes `size` bytes as the memory's contents to the file, if there is one.
void host_backup_sram_store(const void* data, size_t size);

#ifdef __cplusplus
}
#endif
