// Host board: SD/MMC host operations over the SD card model.
//
// The bring-up answers like the device's controller with an SD card in the
// slot (the MMC attempt fails first); transfers are carried out as the
// device's DMA operations would be: one operation for a 4-byte aligned
// buffer, one per block through a bounce buffer otherwise.
#include <hal/sdmmc.h>

#include <core/check.h>
#include <core/log.h>

#include <cstring>

#include <models/sd_card.h>

constexpr const char kTag[] = "VornHalSDMMC";

namespace {

struct SdMmc {
    VornHalSdInfo info;
    bool card_alive;
};

SdMmc sd_mmc;

// The card's answer to identification, as the controller's driver reads it.
void describe_card(VornHalSdInfo* info) {
    HostSdCardIdentity identity;
    host_sd_card_get_identity(&identity);
    std::memset(info, 0, sizeof(*info));
    info->logical_block_count = identity.block_count;
    info->logical_block_size = HOST_SD_CARD_BLOCK_SIZE;
    info->version = VornHalSdVersion2;
    info->type = identity.high_capacity ? VornHalSdTypeHCXC : VornHalSdTypeSC;
    info->speed = identity.high_capacity ? VornHalSdSpeedHigh : VornHalSdSpeedNormal;
    info->manufacturer_id = identity.manufacturer_id;
    std::memcpy(info->oem_id, identity.oem_id, sizeof(info->oem_id));
    std::memcpy(info->product_name, identity.product_name, sizeof(info->product_name));
    info->product_revision_major = identity.product_revision_major;
    info->product_revision_minor = identity.product_revision_minor;
    info->product_serial_number = identity.product_serial_number;
    info->manufacturing_month = identity.manufacturing_month;
    info->manufacturing_year = identity.manufacturing_year;
}

constexpr uint32_t kBlockSize = 512;

enum class Direction { Read, Write };

bool dma_operation(Direction direction, uint8_t* data, uint32_t address, uint32_t count) {
    const bool read = direction == Direction::Read;
    HostSdCardResult result = read ? host_sd_card_read(data, address, count) : host_sd_card_write(data, address, count);
    switch (result) {
        case HostSdCardResultOk: return true;
        case HostSdCardResultNoCard:
            // the card does not answer the read or write command
            if (read) {
                VORN_LOG_E(kTag, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08x",
                           (unsigned)VornHalSdErrorTimeout);
            } else {
                VORN_LOG_E(kTag, "sdmmc_write_blocks_dma failed with error 0x%08x", (unsigned)VornHalSdErrorTimeout);
            }
            VORN_LOG_E(kTag,
                       read ? "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx"
                            : "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx",
                       (unsigned long)count, (unsigned long)address);
            return false;
        case HostSdCardResultCrcError:
            VORN_LOG_E(kTag, "DMA operation error 0x%08x for %lu blocks at 0x%08lx",
                       (unsigned)VornHalSdErrorDataCrcFail, (unsigned long)count, (unsigned long)address);
            return false;
        case HostSdCardResultIoError:
        default:
            VORN_LOG_E(kTag, "DMA operation timeout for %lu blocks at 0x%08lx", (unsigned long)count,
                       (unsigned long)address);
            return false;
    }
}

bool transfer(Direction direction, uint8_t* buffer, uint32_t address, uint32_t count) {
    if (count == 0) return true;
    if ((uint64_t)address + count > sd_mmc.info.logical_block_count) {
        VORN_LOG_E(kTag, "Address out of range");
        return false;
    }

    alignas(4) uint8_t bounce[kBlockSize];
    while (count > 0) {
        const bool aligned = ((uintptr_t)buffer & 3u) == 0;
        const uint32_t blocks = aligned ? count : 1;
        uint8_t* data = aligned ? buffer : bounce;
        if (!aligned && direction == Direction::Write) std::memcpy(bounce, buffer, kBlockSize);
        if (!dma_operation(direction, data, address, blocks)) {
            sd_mmc.card_alive = false;
            return false;
        }
        if (!aligned && direction == Direction::Read) std::memcpy(buffer, bounce, kBlockSize);
        buffer += (size_t)blocks * kBlockSize;
        address += blocks;
        count -= blocks;
    }
    return true;
}

}  // namespace

extern "C" void vorn_hal_sdmmc_init(bool have_rtos) {
    (void)have_rtos;
    sd_mmc.card_alive = false;
    VORN_LOG_I(kTag, "Init OK");
}

extern "C" bool vorn_hal_sdmmc_init_card(void) {
    sd_mmc.card_alive = false;
    std::memset(&sd_mmc.info, 0, sizeof(sd_mmc.info));

    // An SD card does not answer the MMC power-up command (CMD1), nor does an
    // empty slot; a CMD1 error ends the power-up as an unsupported feature.
    VORN_LOG_E(kTag, "sdmmc_mmc_power_on failed with error 0x%08x", (unsigned)VornHalSdErrorUnsupportedFeature);
    VORN_LOG_E(kTag, "sdmmc_init_mmc failed");
    VORN_LOG_E(kTag, "MMC init failed, trying SD card");

    if (!host_sd_card_is_present()) {
        VORN_LOG_D(kTag, "No response to CMD8, assume SD card v1.x");
        VORN_LOG_E(kTag, "sdmmc_power_on failed with error 0x%08x", (unsigned)VornHalSdErrorInvalidVoltRange);
        VORN_LOG_E(kTag, "SD card init failed");
        return false;
    }

    VORN_LOG_D(kTag, "Response to CMD8, assume SD card v2.x");
    describe_card(&sd_mmc.info);
    sd_mmc.card_alive = true;
    return true;
}

extern "C" bool vorn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    (void)timeout_ms;
    return transfer(Direction::Read, buffer, address, count);
}

extern "C" bool vorn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                            size_t timeout_ms) {
    (void)timeout_ms;
    // the write direction only reads from the buffer
    return transfer(Direction::Write, const_cast<uint8_t*>(buffer), address, count);
}

extern "C" bool vorn_hal_sdmmc_get_card_info(VornHalSdInfo* info) {
    vorn_check(info != nullptr);
    *info = sd_mmc.info;
    return true;
}

extern "C" bool vorn_hal_sd_alive(void) {
    return sd_mmc.card_alive;
}
