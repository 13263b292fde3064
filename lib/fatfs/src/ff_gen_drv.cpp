// Corvane FAT library: disk driver registry and the disk_* dispatch.
#include "ff_gen_drv.h"

namespace {
// The one registry shared by the link and unlink functions and by every disk_* call; a slot's
// index is the pdrv number the disk_* functions receive.
Disk_drvTypeDef g_disk = {};
}

extern "C" {

// Takes the first empty slot, so a slot freed by an unlink is reused. Returns 0 on success, or 1
// for a null driver or when all FATFS_MAX_DRIVERS slots are taken.
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, BYTE lun) {
    if (drv == nullptr) return 1;
    for (uint8_t i = 0; i < FATFS_MAX_DRIVERS; i++) {
        if (g_disk.drv[i] == nullptr) {
            g_disk.is_initialized[i] = 0;
            g_disk.drv[i] = drv;
            g_disk.lun[i] = lun;
            g_disk.nbr = static_cast<uint8_t>(g_disk.nbr + 1);
            // When given, path must hold four chars; slot 1 yields "1:/".
            if (path != nullptr) {
                path[0] = static_cast<char>('0' + i);
                path[1] = ':';
                path[2] = '/';
                path[3] = 0;
            }
            return 0;
        }
    }
    return 1;
}

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) {
    return FATFS_LinkDriverEx(drv, path, 0);
}

uint8_t FATFS_UnLinkDriverEx(char* path, BYTE lun) {
    (void)lun;
    if (path == nullptr) return 1;
    // The slot comes from the first path character, so "1:/" gives slot 1. A character below '0'
    // wraps to a large unsigned value, which the range check rejects.
    unsigned slot = static_cast<unsigned char>(path[0]) - '0';
    if (slot >= FATFS_MAX_DRIVERS || g_disk.drv[slot] == nullptr) return 1;
    g_disk.drv[slot] = nullptr;
    g_disk.lun[slot] = 0;
    // Clearing this makes the next driver linked into the slot start uninitialized.
    g_disk.is_initialized[slot] = 0;
    g_disk.nbr = static_cast<uint8_t>(g_disk.nbr - 1);
    return 0;
}

uint8_t FATFS_UnLinkDriver(char* path) {
    return FATFS_UnLinkDriverEx(path, 0);
}

uint8_t FATFS_GetAttachedDriversNbr(void) {
    return g_disk.nbr;
}

DSTATUS disk_status(BYTE pdrv) {
    if (pdrv >= FATFS_MAX_DRIVERS || g_disk.drv[pdrv] == nullptr) return STA_NOINIT;
    return g_disk.drv[pdrv]->disk_status(g_disk.lun[pdrv]);
}

DSTATUS disk_initialize(BYTE pdrv) {
    if (pdrv >= FATFS_MAX_DRIVERS || g_disk.drv[pdrv] == nullptr) return STA_NOINIT;
    // After one successful init, later calls return 0 without calling the driver.
    if (g_disk.is_initialized[pdrv]) return 0;
    DSTATUS st = g_disk.drv[pdrv]->disk_initialize(g_disk.lun[pdrv]);
    // Only a status without STA_NOINIT marks the slot, so a failed attempt is retried on the next
    // call.
    if ((st & STA_NOINIT) == 0) g_disk.is_initialized[pdrv] = 1;
    return st;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    // An empty or out-of-range slot gives RES_PARERR here, while disk_status and disk_initialize
    // report STA_NOINIT.
    if (pdrv >= FATFS_MAX_DRIVERS || g_disk.drv[pdrv] == nullptr) return RES_PARERR;
    return g_disk.drv[pdrv]->disk_read(g_disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    if (pdrv >= FATFS_MAX_DRIVERS || g_disk.drv[pdrv] == nullptr) return RES_PARERR;
    return g_disk.drv[pdrv]->disk_write(g_disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    if (pdrv >= FATFS_MAX_DRIVERS || g_disk.drv[pdrv] == nullptr) return RES_PARERR;
    return g_disk.drv[pdrv]->disk_ioctl(g_disk.lun[pdrv], cmd, buff);
}

}  // extern "C"
