// The settings block at the start of the backup SRAM (debug flag, boot
// mode, locale), kept across resets while the backup domain has power.

#include <hal/nvm.h>

#include <hal/bus.h>
#include <hal/cortex.h>

#include <core/log.h>

#include <stm32u5/memory.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

#include <stddef.h>

namespace {

namespace pwr = stm32u5::pwr;

constexpr const char* kTag = "VornHalNvm";
constexpr uint32_t kWords = sizeof(NvmData) / sizeof(uint32_t);

// Setting the DBP bit lifts the backup domain's write protection, and the writes to the block need
// it.
constexpr uint32_t kDbpr = pwr::kPeripheral.address("DBPR");
constexpr uint32_t kDbp = pwr::kPeripheral.field("DBPR", "DBP").mask();

// A field of the block, by its offset.
constexpr uint32_t field(size_t offset) {
    // Offsets are in bytes from the start of the backup SRAM, so offset 8 gives the base address
    // plus 8.
    return stm32u5::memory::kBackupSramBase + static_cast<uint32_t>(offset);
}

constexpr uint32_t kMagic = field(offsetof(NvmData, magic));
constexpr uint32_t kVersion = field(offsetof(NvmData, version));
constexpr uint32_t kFlags = field(offsetof(NvmData, flags));
constexpr uint32_t kBootMode = field(offsetof(NvmData, boot_mode));
constexpr uint32_t kLocale = field(offsetof(NvmData, locale));

}  // namespace

extern "C" {

void vorn_hal_nvm_init_early(void) {
    vorn_hal_bus_enable(VornHalBusPWR);
    vorn_hal_bus_enable(VornHalBusBKPSRAM);
    // The protection must be lifted before anything can be written, so the code waits until the
    // bit reads back as set.
    chip_reg_set(kDbpr, kDbp);
    chip_reg_wait_set(kDbpr, kDbp);
    // A mismatch in either the magic or the version zeroes the whole block. A changed version
    // therefore drops every stored setting.
    if (chip_reg_read(kMagic) != VORN_HAL_NVM_MAGIC || chip_reg_read(kVersion) != VORN_HAL_NVM_VERSION) {
        vorn_hal_nvm_reset();
    }
    // This check runs after any reset of the block, so a fresh block has its flags at 0 and debug
    // is turned off.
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
    // Every word is zeroed first, and the magic and version are written last.
    for (uint32_t i = 0; i < kWords; i++) chip_reg_write(field(i * sizeof(uint32_t)), 0);
    chip_reg_write(kMagic, VORN_HAL_NVM_MAGIC);
    chip_reg_write(kVersion, VORN_HAL_NVM_VERSION);
}

bool vorn_hal_nvm_is_flag_set(uint32_t flag) {
    // The flags live in one 32-bit word. A flag of 32 or above returns false rather than shifting
    // past the word; flag 3, for example, reads bit 3.
    if (flag >= 32) return false;
    return (chip_reg_read(kFlags) >> flag) & 1u;
}

VornHalNvmBootMode vorn_hal_nvm_get_boot_mode(void) {
    // Only the low byte is kept, so 0x1234 reads as mode 0x34.
    return static_cast<VornHalNvmBootMode>(chip_reg_read(kBootMode) & 0xFFu);
}

uint32_t vorn_hal_nvm_get_locale(void) {
    return chip_reg_read(kLocale);
}

void vorn_hal_nvm_set_locale(uint32_t value) {
    chip_reg_write(kLocale, value);
}

}  // extern "C"
