// True random-number generator.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::rng {

inline constexpr uint32_t kBase = 0x420C0800u;

// Each entry reads as name, lowest bit, width and access, as RNDATA's 0 and 32 cover the whole
// word; bits 0, 1, 4, 6 and 26 to 29 have no entry here.
inline constexpr RegField kCrFields[] = {
    {"RNGEN", 2, 1, RegAccess::kReadWrite},        {"IE", 3, 1, RegAccess::kReadWrite},
    {"CED", 5, 1, RegAccess::kReadWrite},          {"ARDIS", 7, 1, RegAccess::kReadWrite},
    {"RNG_CONFIG3", 8, 4, RegAccess::kReadWrite},  {"NISTC", 12, 1, RegAccess::kReadWrite},
    {"RNG_CONFIG2", 13, 3, RegAccess::kReadWrite}, {"CLKDIV", 16, 4, RegAccess::kReadWrite},
    {"RNG_CONFIG1", 20, 6, RegAccess::kReadWrite}, {"CONDRST", 30, 1, RegAccess::kReadWrite},
    {"CONFIGLOCK", 31, 1, RegAccess::kReadWrite},
};
// Only CEIS at bit 5 and SEIS at bit 6 are writable; the three low flags are read-only, and bits 3
// and 4 have no entry.
inline constexpr RegField kSrFields[] = {
    {"DRDY", 0, 1, RegAccess::kReadOnly},  {"CECS", 1, 1, RegAccess::kReadOnly},  {"SECS", 2, 1, RegAccess::kReadOnly},
    {"CEIS", 5, 1, RegAccess::kReadWrite}, {"SEIS", 6, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kDrFields[] = {
    {"RNDATA", 0, 32, RegAccess::kReadOnly},
};
inline constexpr RegField kHtcrFields[] = {
    {"HTCFG", 0, 32, RegAccess::kReadWrite},
};

// There is no entry at 0x00C, so position in this array is not the offset divided by four.
inline constexpr RegDef kRegisters[] = {
    {"CR", 0x000, 0x00000000u, kCrFields},
    {"SR", 0x004, 0x00000000u, kSrFields},
    {"DR", 0x008, 0x00000000u, kDrFields},
    {"HTCR", 0x010, 0x00006274u, kHtcrFields},
};

inline constexpr PeripheralDef kPeripheral{"RNG", kBase, kRegisters};

}  // namespace stm32u5::rng
