// SD/MMC host: brings the card in the slot up and moves 512-byte blocks.
//
// The only client is the storage back-end, which calls it from the storage
// service thread; calls never overlap. Addresses and counts are in 512-byte
// blocks; a count of 0 succeeds at once. A failed transfer marks the card
// not alive for the rest of the run.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalSdVersion1 = 0,  // no answer to CMD8
    VornHalSdVersion2 = 1,
} VornHalSdVersion;

typedef enum {
    VornHalSdTypeSC = 0,
    VornHalSdTypeHCXC = 1,
    VornHalSdTypeMMCLowCapacity = 2,
    VornHalSdTypeMMCHighCapacity = 3,
} VornHalSdType;

typedef enum {
    VornHalSdSpeedNormal = 0,
    VornHalSdSpeedHigh = 1,
    VornHalSdSpeedUltraHigh = 2,
} VornHalSdSpeed;

// Error bits, the same values as the controller's error codes.
typedef enum {
    VornHalSdErrorNone = 0,
    VornHalSdErrorDataCrcFail = 0x2,
    VornHalSdErrorDataTimeout = 0x8,
    VornHalSdErrorTxUnderrun = 0x10,
    VornHalSdErrorRxOverrun = 0x20,
    VornHalSdErrorAddrMisaligned = 0x40,
    VornHalSdErrorBlockLenErr = 0x80,
    VornHalSdErrorEraseSeqErr = 0x100,
    VornHalSdErrorBadEraseParam = 0x200,
    VornHalSdErrorWriteProtViolation = 0x400,
    VornHalSdErrorLockUnlockFailed = 0x800,
    VornHalSdErrorComCrcFailed = 0x1000,
    VornHalSdErrorIllegalCmd = 0x2000,
    VornHalSdErrorCardEccFailed = 0x4000,
    VornHalSdErrorCcErr = 0x8000,
    VornHalSdErrorGeneralUnknownErr = 0x10000,
    VornHalSdErrorStreamReadUnderrun = 0x20000,
    VornHalSdErrorStreamWriteOverrun = 0x40000,
    VornHalSdErrorCidCsdOverwrite = 0x80000,
    VornHalSdErrorWpEraseSkip = 0x100000,
    VornHalSdErrorCardEccDisabled = 0x200000,
    VornHalSdErrorEraseReset = 0x400000,
    VornHalSdErrorAkeSeqErr = 0x800000,
    VornHalSdErrorInvalidVoltRange = 0x1000000,
    VornHalSdErrorAddrOutOfRange = 0x2000000,
    VornHalSdErrorRequestNotApplicable = 0x4000000,
    VornHalSdErrorParam = 0x8000000,
    VornHalSdErrorUnsupportedFeature = 0x10000000,
    VornHalSdErrorBusy = 0x20000000,
    VornHalSdErrorDma = 0x40000000,
    VornHalSdErrorTimeout = (int)0x80000000u,
} VornHalSdError;

// Card description handed to clients.
typedef struct {
    uint32_t logical_block_count;  // number of 512-byte blocks
    uint32_t logical_block_size;   // always 512
    uint8_t version;               // VornHalSdVersion
    uint8_t type;                  // VornHalSdType
    uint8_t speed;                 // VornHalSdSpeed
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VornHalSdInfo;

// HAL start-up: marks the card not alive, logs "Init OK".
void vorn_hal_sdmmc_init(bool have_rtos);

// Brings the card up; true (and the card alive) on success.
bool vorn_hal_sdmmc_init_card(void);

bool vorn_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);

bool vorn_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms);

// Copies the card description; always true.
bool vorn_hal_sdmmc_get_card_info(VornHalSdInfo* info);

// The card is brought up and has not failed a transfer since.
bool vorn_hal_sd_alive(void);

#ifdef __cplusplus
}
#endif
