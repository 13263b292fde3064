// Debug support of the microcontroller: identity, debug in low-power
// modes, peripheral freeze in debug.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::dbgmcu {

// Address that every offset in kRegisters is relative to; kPeripheral pairs the two, so IDCODE
// sits at 0xE0044000 and SR at 0xE0044000 + 0x0FC = 0xE00440FC.
inline constexpr uint32_t kBase = 0xE0044000u;

// Both fields are read-only. DEV_ID takes bits 0 to 11 and REV_ID bits 16 to 31, so bits 12 to 15
// belong to no field.
inline constexpr RegField kIdcodeFields[] = {
    {"DEV_ID", 0, 12, RegAccess::kReadOnly},
    {"REV_ID", 16, 16, RegAccess::kReadOnly},
};
// Bits 0 and 3 belong to no field. TRACE_MODE is the only field wider than one bit, taking bits 6
// and 7.
inline constexpr RegField kCrFields[] = {
    {"DBG_STOP", 1, 1, RegAccess::kReadWrite},   {"DBG_STANDBY", 2, 1, RegAccess::kReadWrite},
    {"TRACE_IOEN", 4, 1, RegAccess::kReadWrite}, {"TRACE_EN", 5, 1, RegAccess::kReadWrite},
    {"TRACE_MODE", 6, 2, RegAccess::kReadWrite},
};
// Every entry is a single read-write bit, but the positions jump (5 to 11, 12 to 21), so a bit
// number cannot be derived from an entry's place in the list.
inline constexpr RegField kApb1lfzrFields[] = {
    {"DBG_TIM2_STOP", 0, 1, RegAccess::kReadWrite},  {"DBG_TIM3_STOP", 1, 1, RegAccess::kReadWrite},
    {"DBG_TIM4_STOP", 2, 1, RegAccess::kReadWrite},  {"DBG_TIM5_STOP", 3, 1, RegAccess::kReadWrite},
    {"DBG_TIM6_STOP", 4, 1, RegAccess::kReadWrite},  {"DBG_TIM7_STOP", 5, 1, RegAccess::kReadWrite},
    {"DBG_WWDG_STOP", 11, 1, RegAccess::kReadWrite}, {"DBG_IWDG_STOP", 12, 1, RegAccess::kReadWrite},
    {"DBG_I2C1_STOP", 21, 1, RegAccess::kReadWrite}, {"DBG_I2C2_STOP", 22, 1, RegAccess::kReadWrite},
};
// Only bits 1 and 5 are defined in this register.
inline constexpr RegField kApb1hfzrFields[] = {
    {"DBG_I2C4_STOP", 1, 1, RegAccess::kReadWrite},
    {"DBG_LPTIM2_STOP", 5, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kApb2fzrFields[] = {
    {"DBG_TIM1_STOP", 11, 1, RegAccess::kReadWrite},  {"DBG_TIM8_STOP", 13, 1, RegAccess::kReadWrite},
    {"DBG_TIM15_STOP", 16, 1, RegAccess::kReadWrite}, {"DBG_TIM16_STOP", 17, 1, RegAccess::kReadWrite},
    {"DBG_TIM17_STOP", 18, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kApb3fzrFields[] = {
    {"DBG_I2C3_STOP", 10, 1, RegAccess::kReadWrite},   {"DBG_LPTIM1_STOP", 17, 1, RegAccess::kReadWrite},
    {"DBG_LPTIM3_STOP", 18, 1, RegAccess::kReadWrite}, {"DBG_LPTIM4_STOP", 19, 1, RegAccess::kReadWrite},
    {"DBG_RTC_STOP", 30, 1, RegAccess::kReadWrite},
};
// Sixteen flags, bit n for index n from 0 to 15, the same count as kChannelCount in gpdma.h.
inline constexpr RegField kAhb1fzrFields[] = {
    {"DBG_GPDMA0_STOP", 0, 1, RegAccess::kReadWrite},   {"DBG_GPDMA1_STOP", 1, 1, RegAccess::kReadWrite},
    {"DBG_GPDMA2_STOP", 2, 1, RegAccess::kReadWrite},   {"DBG_GPDMA3_STOP", 3, 1, RegAccess::kReadWrite},
    {"DBG_GPDMA4_STOP", 4, 1, RegAccess::kReadWrite},   {"DBG_GPDMA5_STOP", 5, 1, RegAccess::kReadWrite},
    {"DBG_GPDMA6_STOP", 6, 1, RegAccess::kReadWrite},   {"DBG_GPDMA7_STOP", 7, 1, RegAccess::kReadWrite},
    {"DBG_GPDMA8_STOP", 8, 1, RegAccess::kReadWrite},   {"DBG_GPDMA9_STOP", 9, 1, RegAccess::kReadWrite},
    {"DBG_GPDMA10_STOP", 10, 1, RegAccess::kReadWrite}, {"DBG_GPDMA11_STOP", 11, 1, RegAccess::kReadWrite},
    {"DBG_GPDMA12_STOP", 12, 1, RegAccess::kReadWrite}, {"DBG_GPDMA13_STOP", 13, 1, RegAccess::kReadWrite},
    {"DBG_GPDMA14_STOP", 14, 1, RegAccess::kReadWrite}, {"DBG_GPDMA15_STOP", 15, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kAhb3fzrFields[] = {
    {"DBG_LPDMA0_STOP", 0, 1, RegAccess::kReadWrite},
    {"DBG_LPDMA1_STOP", 1, 1, RegAccess::kReadWrite},
    {"DBG_LPDMA2_STOP", 2, 1, RegAccess::kReadWrite},
    {"DBG_LPDMA3_STOP", 3, 1, RegAccess::kReadWrite},
};
// Apart from IDCODE, the only register whose fields are all read-only; its two 8-bit fields split
// the low half.
inline constexpr RegField kSrFields[] = {
    {"AP_PRESENT", 0, 8, RegAccess::kReadOnly},
    {"AP_LOCKED", 8, 8, RegAccess::kReadOnly},
};

// Offsets are not evenly spaced: 0x018, 0x01C and 0x024 have no entry, and SR jumps to 0x0FC. A
// register's address therefore comes from its offset here, not from its place in the list. Only
// IDCODE and SR list a nonzero reset value.
inline constexpr RegDef kRegisters[] = {
    {"IDCODE", 0x000, 0x30016481u, kIdcodeFields},
    {"CR", 0x004, 0x00000000u, kCrFields},
    {"APB1LFZR", 0x008, 0x00000000u, kApb1lfzrFields},
    {"APB1HFZR", 0x00C, 0x00000000u, kApb1hfzrFields},
    {"APB2FZR", 0x010, 0x00000000u, kApb2fzrFields},
    {"APB3FZR", 0x014, 0x00000000u, kApb3fzrFields},
    {"AHB1FZR", 0x020, 0x00000000u, kAhb1fzrFields},
    {"AHB3FZR", 0x028, 0x00000000u, kAhb3fzrFields},
    {"SR", 0x0FC, 0x00000001u, kSrFields},
};

// Bundles the name, kBase and kRegisters into the one value through which the registers are looked
// up.
inline constexpr PeripheralDef kPeripheral{"DBGMCU", kBase, kRegisters};

}  // namespace stm32u5::dbgmcu
