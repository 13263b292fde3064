// Storage: the SD card back-end. Two FAT volumes on the card's MBR
// partitions: partition 1 is the backup volume ("0:/", "/bkp"), partition 2
// the main volume ("1:/", "/ext").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "../storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Requested size of the backup partition, in sectors (256 MiB).
#define STORAGE_EXT_BACKUP_PARTITION_SECTORS 524288u
// Largest accepted backup volume (cluster space): 513 MiB less one byte.
#define STORAGE_EXT_BACKUP_MAX_BYTES 537919487ull
#define STORAGE_EXT_LABEL "Corvane SD"

// Private data of an SD volume.
typedef struct {
    void* fs;    // the volume's FATFS work area
    char* path;  // 4-byte drive path, "0:/" or "1:/"
} SDData;

// Attaches the SD back-end to `storage` and links the disk driver with the
// given unit number, which fills the drive path.
void storage_ext_init(StorageData* storage, size_t logical_unit_number);
// Brings the card up: FSE_OK, or 1 on failure.
FS_Error storage_ext_init_bsp(void);
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);
// Partitions the whole card (backup and main partitions) and formats both
// volumes with exFAT. Neither volume is mounted afterwards.
FS_Error storage_ext_mk_partititons(void);

// Start-up: brings the card up and mounts "/bkp" (checked, then read-only)
// and "/ext", or logs why not.
void storage_ext_start(Storage* app);

// FatFs result code to FS_Error.
FS_Error storage_ext_parse_error(int fresult);

#ifdef __cplusplus
}
#endif
