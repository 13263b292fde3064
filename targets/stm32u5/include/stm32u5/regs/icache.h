// Instruction cache: enable, way selection, invalidation and its status.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::icache {

// kRegisters gives offsets from this address, so FCR at 0x00C lands at 0x4003040C.
inline constexpr uint32_t kBase = 0x40030400u;

// Each entry gives name, start bit, bit count and access kind. CACHEINV is the only write-only
// bit, and bits 3 to 15 have no field.
inline constexpr RegField kCrFields[] = {
    {"EN", 0, 1, RegAccess::kReadWrite},        {"CACHEINV", 1, 1, RegAccess::kWriteOnly},
    {"WAYSEL", 2, 1, RegAccess::kReadWrite},    {"HITMEN", 16, 1, RegAccess::kReadWrite},
    {"MISSMEN", 17, 1, RegAccess::kReadWrite},  {"HITMRST", 18, 1, RegAccess::kReadWrite},
    {"MISSMRST", 19, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kSrFields[] = {
    {"BUSYF", 0, 1, RegAccess::kReadOnly},
    {"BSYENDF", 1, 1, RegAccess::kReadOnly},
    {"ERRF", 2, 1, RegAccess::kReadOnly},
};
// The two write-only bits sit at 1 and 2, the positions of BSYENDF and ERRF in kSrFields. BUSYF at
// bit 0 has no counterpart here.
inline constexpr RegField kFcrFields[] = {
    {"CBSYENDF", 1, 1, RegAccess::kWriteOnly},
    {"CERRF", 2, 1, RegAccess::kWriteOnly},
};

// The third values set only CR bit 2 (WAYSEL) and SR bit 0 (BUSYF). Offset 0x008 has no entry.
inline constexpr RegDef kRegisters[] = {
    {"CR", 0x000, 0x00000004u, kCrFields},
    {"SR", 0x004, 0x00000001u, kSrFields},
    {"FCR", 0x00C, 0x00000000u, kFcrFields},
};
// The map's name of the peripheral.
inline constexpr PeripheralDef kPeripheral{"ICache", kBase, kRegisters};

}  // namespace stm32u5::icache
