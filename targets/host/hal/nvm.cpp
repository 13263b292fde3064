// Host board: the backup-SRAM settings block, optionally kept in a file.

#include <hal/nvm.h>

#include <host_nvm.h>

#include <core/log.h>
#include <hal/cortex.h>
#include <models/backup_sram.h>

#include <string.h>

namespace {

constexpr const char* kTag = "VornHalNvm";

// The one copy every getter reads; each setter changes it and then writes the whole block back
// through nvm_store.
NvmData nvm_data;

// The block lies at the start of the backup SRAM, which keeps it from one
// run to the next.
void nvm_load() {
    memset(&nvm_data, 0, sizeof(nvm_data));
    // Loaded into a local copy, so only a successful load replaces the zeroed block.
    NvmData data;
    if (host_backup_sram_load(&data, sizeof(data))) nvm_data = data;
}

void nvm_store() {
    host_backup_sram_store(&nvm_data, sizeof(nvm_data));
}

}  // namespace

void host_nvm_set_file(const char* path) {
    host_backup_sram_set_file(path);
}

void vorn_hal_nvm_init_early(void) {
    nvm_load();
    // A block with another magic or version is replaced by a fresh zeroed one, which is also
    // written back to the backup SRAM before the flags are read.
    if (nvm_data.magic != VORN_HAL_NVM_MAGIC || nvm_data.version != VORN_HAL_NVM_VERSION) {
        vorn_hal_nvm_reset();
    }
    if (vorn_hal_nvm_is_flag_set(VornHalNvmFlagDebug)) {
        vorn_hal_debug_enable();
        vorn_log_set_level(VornLogLevelDebug);
    } else {
        vorn_hal_debug_disable();
        vorn_log_set_level(VornLogLevelDefault);
    }
}

void vorn_hal_nvm_init(void) {
    VORN_LOG_I(kTag, "Init OK");
}

void vorn_hal_nvm_reset(void) {
    memset(&nvm_data, 0, sizeof(nvm_data));
    nvm_data.magic = VORN_HAL_NVM_MAGIC;
    nvm_data.version = VORN_HAL_NVM_VERSION;
    nvm_store();
}

bool vorn_hal_nvm_is_flag_set(uint32_t flag) {
    // Flag numbers of 32 or more read as clear instead of shifting by the word's width or more.
    if (flag >= 32) return false;
    return (nvm_data.flags >> flag) & 1u;
}

VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void) {
    // Only the low byte of boot_mode counts: a stored 0x0102 reads as mode 0x02.
    return static_cast<VornHalNvmBootMode>(nvm_data.boot_mode & 0xFFu);
}

uint32_t vorn_hal_nvm_get_locale(void) {
    return nvm_data.locale;
}

void vorn_hal_nvm_set_locale(uint32_t value) {
    nvm_data.locale = value;
    nvm_store();
}
