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

// Writes `size` bytes as the memory's contents to the file, if there is one
// (what the file holds after the memory's contents stays).
void host_backup_sram_store(const void* data, size_t size);

// ---- The battery-backed domain's section ----
// The chip's battery-backed registers (RTC, tamper and backup registers,
// the backup-domain control of the RCC) are kept in the same file, from
// HOST_BACKUP_DOMAIN_FILE_OFFSET on, past any size of the backup SRAM; a
// file without that section (older ones included) holds no kept domain.

#define HOST_BACKUP_DOMAIN_FILE_OFFSET 4096u

// Reads the section's `size` bytes into `data`; false (and `data`
// untouched) when there is no file or it ends before them.
bool host_backup_domain_load(void* data, size_t size);

// Writes the section, if there is a file.
void host_backup_domain_store(const void* data, size_t size);

// Called after every change of the file (host_backup_sram_set_file), so
// that the domain is loaded from the file the board starts with.
typedef void (*HostBackupFileCallback)(void* context);
void host_backup_domain_set_file_callback(HostBackupFileCallback callback, void* context);

#ifdef __cplusplus
}
#endif
