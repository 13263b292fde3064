// Corvane FAT library: block-device interface (physical drives).
#ifndef CORVANE_DISKIO_H
#define CORVANE_DISKIO_H

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0,  // success
    RES_ERROR,   // read/write error
    RES_WRPRT,   // write protected
    RES_NOTRDY,  // not ready
    RES_PARERR   // invalid parameter
} DRESULT;

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

// Status bits
#define STA_NOINIT 0x01
#define STA_NODISK 0x02
#define STA_PROTECT 0x04

// ioctl commands
#define CTRL_SYNC 0         // complete pending writes
#define GET_SECTOR_COUNT 1  // LBA_t: number of sectors
#define GET_SECTOR_SIZE 2   // WORD: sector size
#define GET_BLOCK_SIZE 3    // DWORD: erase block size in sectors
#define CTRL_TRIM 4

#ifdef __cplusplus
}
#endif

#endif  // CORVANE_DISKIO_H
