// The emulator's settings block (debug flag, boot mode, locale) in the
// memory that stands in for the chip's backup SRAM (board_chip.h).
#include <hal/nvm.h>

#include <core/log.h>
#include <hal/cortex.h>

#include "board_chip.h"

namespace {

constexpr const char* kTag = "VornHalNvm";
constexpr uint32_t kWords = sizeof(NvmData) / sizeof(uint32_t);

volatile NvmData* nvm_data;

// Takes the backup memory's address on first use and keeps it, so each accessor works whatever the
// call order.
volatile NvmData* block() {
    if (nvm_data == nullptr) nvm_data = reinterpret_cast<volatile NvmData*>(board_chip_backup_memory());
    return nvm_data;
}

}  // namespace

void vorn_hal_nvm_init_early(void) {
    volatile NvmData* data = block();
    // A block with a different magic or version, such as fresh memory, is zeroed and restamped
    // before any flag is read.
    if (data->magic != VORN_HAL_NVM_MAGIC || data->version != VORN_HAL_NVM_VERSION) vorn_hal_nvm_reset();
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
    volatile uint32_t* words = reinterpret_cast<volatile uint32_t*>(block());
    // Clears the block word by word through volatile stores, then writes magic and version.
    for (uint32_t i = 0; i < kWords; i++) words[i] = 0;
    block()->magic = VORN_HAL_NVM_MAGIC;
    block()->version = VORN_HAL_NVM_VERSION;
}

bool vorn_hal_nvm_is_flag_set(uint32_t flag) {
    // Flags are bits of one 32-bit word, so a flag of 32 or more reads as unset instead of being
    // shifted past the word.
    if (flag >= 32) return false;
    return (block()->flags >> flag) & 1u;
}

VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void) {
    return static_cast<VornHalNvmBootMode>(block()->boot_mode & 0xFFu);
}

uint32_t vorn_hal_nvm_get_locale(void) {
    return block()->locale;
}

void vorn_hal_nvm_set_locale(uint32_t value) {
    block()->locale = value;
}
