// Corvane FAT library: disk driver registry (the glue between the file
// system and the disk drivers). At most two slots; the physical drive number selects the slot.
#ifndef CORVANE_FF_GEN_DRV_H
#define CORVANE_FF_GEN_DRV_H

#include "diskio.h"
#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

#define FATFS_MAX_DRIVERS 2

typedef struct {
    uint8_t is_initialized[FATFS_MAX_DRIVERS];
    const Diskio_drvTypeDef* drv[FATFS_MAX_DRIVERS];
    uint8_t lun[FATFS_MAX_DRIVERS];
    volatile uint8_t nbr;
} Disk_drvTypeDef;

// Takes the next free slot, stores the driver and unit number and writes the
// slot's drive path ("N:/" and a NUL) into path (4 bytes). Returns 0 on
// success, 1 when both slots are taken (path untouched).
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun);
// Same with unit number 0.
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);
// Releases the slot named by path ("N:/"); returns 0 on success, 1 otherwise.
uint8_t FATFS_UnLinkDriverEx(char* path, BYTE lun);
uint8_t FATFS_UnLinkDriver(char* path);
// Number of linked drivers.
uint8_t FATFS_GetAttachedDriversNbr(void);

#ifdef __cplusplus
}
#endif

#endif  // CORVANE_FF_GEN_DRV_H
