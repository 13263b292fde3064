// Storage: the SD card as the FAT library's block device.
//
// The card is brought up by the storage back-end before any volume is
// mounted; this driver only moves blocks and answers status and geometry.
// Writes are complete when the host driver returns, so there is nothing to
// flush.
#include "sd_diskio.h"

#include <hal/sdmmc.h>

namespace {

constexpr size_t kTransferTimeoutMs = 10000;

DSTATUS sd_initialize(BYTE lun) {
    (void)lun;
    return 0;
}

DSTATUS sd_status(BYTE lun) {
    (void)lun;
    return vorn_hal_sd_alive() ? 0 : STA_NOINIT;
}

// A card that failed a transfer is not written or read again in this run.
DRESULT sd_read(BYTE lun, BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    if (!vorn_hal_sd_alive()) return RES_NOTRDY;
    return vorn_hal_sdmmc_read_blocks(buff, sector, count, kTransferTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT sd_write(BYTE lun, const BYTE* buff, LBA_t sector, UINT count) {
    (void)lun;
    if (!vorn_hal_sd_alive()) return RES_NOTRDY;
    return vorn_hal_sdmmc_write_blocks(buff, sector, count, kTransferTimeoutMs) ? RES_OK : RES_ERROR;
}

DRESULT sd_ioctl(BYTE lun, BYTE cmd, void* buff) {
    (void)lun;
    if (!vorn_hal_sd_alive()) return RES_NOTRDY;

    VornHalSdInfo info;
    vorn_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<DWORD*>(buff) = info.logical_block_count; return RES_OK;
        case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = (WORD)info.logical_block_size; return RES_OK;
        case GET_BLOCK_SIZE:
            // read as an erase block of that many sectors
            *static_cast<DWORD*>(buff) = info.logical_block_size;
            return RES_OK;
        default: return RES_PARERR;
    }
}

const Diskio_drvTypeDef sd_driver = {
    sd_initialize, sd_status, sd_read, sd_write, sd_ioctl,
};

}  // namespace

extern "C" const Diskio_drvTypeDef* storage_ext_sd_driver(void) {
    return &sd_driver;
}
