// USB high-speed controller (OTG_HS): the core registers the system's USB
// set-up touches.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::otg {

inline constexpr uint32_t kBase = 0x42040000u;

inline constexpr RegField kGccfgFields[] = {
    {"DCDET", 0, 1, RegAccess::kReadOnly},    {"PDET", 1, 1, RegAccess::kReadOnly},
    {"SDET", 2, 1, RegAccess::kReadOnly},     {"PS2DET", 3, 1, RegAccess::kReadOnly},
    {"PWRDWN", 16, 1, RegAccess::kReadWrite}, {"BCDEN", 17, 1, RegAccess::kReadWrite},
    {"DCDEN", 18, 1, RegAccess::kReadWrite},  {"PDEN", 19, 1, RegAccess::kReadWrite},
    {"SDEN", 20, 1, RegAccess::kReadWrite},   {"VBDEN", 21, 1, RegAccess::kReadWrite},
};

inline constexpr RegDef kRegisters[] = {
    {"GCCFG", 0x038, 0x00000000u, kGccfgFields},
};

// The map leaves out two bits of GCCFG that the high-speed PHY has: the
// override of the VBUS-valid signal (23) and its value (24).
inline constexpr uint32_t kGccfgVbvalExtOverride = 1u << 23;
inline constexpr uint32_t kGccfgVbvalOverrideValue = 1u << 24;

inline constexpr PeripheralDef kPeripheral{"OTG_HS", kBase, kRegisters};

}  // namespace stm32u5::otg
