// Hardware layer: the persistent settings block in backup SRAM (debug flag,
// boot mode, locale), kept across resets.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HAL_NVM_MAGIC 0xB00B0005u
#define VORN_HAL_NVM_VERSION 1u

typedef enum {
    VornHalNvmFlagDebug = 0,
    VornHalNvmFlagDetailedFilename = 1,
    VornHalNvmFlagStorageFormatInternal = 2,
    VornHalNvmFlagCount = 3,
} VornHalNvmFlag;

typedef enum {
    VornHalNvmBootModeNormal = 0,
    VornHalNvmBootModeUpdate = 1,
} VornHalNvmBootMode;

// The block as it lies at the start of backup SRAM.
typedef struct {
    uint32_t magic;
    uint32_t version;
    uint32_t flags;
    uint32_t boot_mode;
    uint32_t fault_data;
    uint32_t switch_pos;
    uint32_t locale;
} NvmData;

// Checks the block (resetting it when its header is not valid) and applies
// the debug flag: debug interface and Debug log level, or neither.
void vorn_hal_nvm_init_early(void);
void vorn_hal_nvm_init(void);
void vorn_hal_nvm_reset(void);
bool vorn_hal_nvm_is_flag_set(uint32_t flag);
VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void);
uint32_t vorn_hal_nvm_get_locale(void);
void vorn_hal_nvm_set_locale(uint32_t value);

#ifdef __cplusplus
}
#endif
