// The chip's memories that drivers reach by address (not registers).
#pragma once

#include <stdint.h>

namespace stm32u5::memory {

// Backup SRAM: 2 KiB in the backup domain, kept across resets and in
// Standby while the domain has power. Writable once the backup domain's
// write protection is lifted (PWR DBPR.DBP).
inline constexpr uint32_t kBackupSramBase = 0x40036400u;
inline constexpr uint32_t kBackupSramSize = 0x800u;

}  // namespace stm32u5::memory
