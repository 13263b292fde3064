// System configuration controller: security, booster, FPU interrupts,
// compensation cell, USB high-speed PHY.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::syscfg {

inline constexpr uint32_t kBase = 0x46000400u;

// Only bits 0, 1 and 3 are named, and bit 2 has no entry.
inline constexpr RegField kSeccfgrFields[] = {
    {"SYSCFGSEC", 0, 1, RegAccess::kReadWrite},
    {"CLASSBSEC", 1, 1, RegAccess::kReadWrite},
    {"FPUSEC", 3, 1, RegAccess::kReadWrite},
};
// The four PBx_FMP bits sit in pin order at 16–19, and ENDCAP is the only two-bit field, at 24–25.
// Bits 0–7 have no entry.
inline constexpr RegField kCfgr1Fields[] = {
    {"BOOSTEN", 8, 1, RegAccess::kReadWrite},  {"ANASWVDD", 9, 1, RegAccess::kReadWrite},
    {"PB6_FMP", 16, 1, RegAccess::kReadWrite}, {"PB7_FMP", 17, 1, RegAccess::kReadWrite},
    {"PB8_FMP", 18, 1, RegAccess::kReadWrite}, {"PB9_FMP", 19, 1, RegAccess::kReadWrite},
    {"ENDCAP", 24, 2, RegAccess::kReadWrite},
};
// FPU_IE is one six-bit field. The reset value 0x0000001F from kRegisters sets its low five bits
// and leaves bit 5 clear.
inline constexpr RegField kFpuimrFields[] = {
    {"FPU_IE", 0, 6, RegAccess::kReadWrite},
};
inline constexpr RegField kCnslckrFields[] = {
    {"LOCKNSVTOR", 0, 1, RegAccess::kReadWrite},
    {"LOCKNSMPU", 1, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kCslockrFields[] = {
    {"LOCKSVTAIRCR", 0, 1, RegAccess::kReadWrite},
    {"LOCKSMPU", 1, 1, RegAccess::kReadWrite},
    {"LOCKSAU", 2, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kCfgr2Fields[] = {
    {"CLL", 0, 1, RegAccess::kReadWrite},
    {"SPL", 1, 1, RegAccess::kReadWrite},
    {"PVDL", 2, 1, RegAccess::kReadWrite},
    {"ECCL", 3, 1, RegAccess::kReadWrite},
};
// EN and CS alternate by index in bits 0–5 (EN1 at 0, CS1 at 1, up to CS3 at 5), and the read-only
// RDY flags follow at 8–10. The reset value 0x0000000A sets only CS1 and CS2.
inline constexpr RegField kCccsrFields[] = {
    {"EN1", 0, 1, RegAccess::kReadWrite}, {"CS1", 1, 1, RegAccess::kReadWrite}, {"EN2", 2, 1, RegAccess::kReadWrite},
    {"CS2", 3, 1, RegAccess::kReadWrite}, {"EN3", 4, 1, RegAccess::kReadWrite}, {"CS3", 5, 1, RegAccess::kReadWrite},
    {"RDY1", 8, 1, RegAccess::kReadOnly}, {"RDY2", 9, 1, RegAccess::kReadOnly}, {"RDY3", 10, 1, RegAccess::kReadOnly},
};
// This is the read-only counterpart of kCccrFields, with the same four-bit slots and NCV/PCV in
// place of NCC/PCC.
inline constexpr RegField kCcvrFields[] = {
    {"NCV1", 0, 4, RegAccess::kReadOnly},  {"PCV1", 4, 4, RegAccess::kReadOnly},  {"NCV2", 8, 4, RegAccess::kReadOnly},
    {"PCV2", 12, 4, RegAccess::kReadOnly}, {"NCV3", 16, 4, RegAccess::kReadOnly}, {"PCV3", 20, 4, RegAccess::kReadOnly},
};
// With the reset value 0x00007878, NCC1 and NCC2 read 8, PCC1 and PCC2 read 7, and NCC3 and PCC3
// read 0.
inline constexpr RegField kCccrFields[] = {
    {"NCC1", 0, 4, RegAccess::kReadWrite},  {"PCC1", 4, 4, RegAccess::kReadWrite},
    {"NCC2", 8, 4, RegAccess::kReadWrite},  {"PCC2", 12, 4, RegAccess::kReadWrite},
    {"NCC3", 16, 4, RegAccess::kReadWrite}, {"PCC3", 20, 4, RegAccess::kReadWrite},
};
// CLKSEL is four bits wide at 2–5, above the one-bit EN and PDCTRL.
inline constexpr RegField kOtghsphycrFields[] = {
    {"EN", 0, 1, RegAccess::kReadWrite},
    {"PDCTRL", 1, 1, RegAccess::kReadWrite},
    {"CLKSEL", 2, 4, RegAccess::kReadWrite},
};

// Offsets rise but skip 0x018 and jump from 0x024 to 0x074, so array position does not follow from
// the offset.
inline constexpr RegDef kRegisters[] = {
    {"SECCFGR", 0x000, 0x00000000u, kSeccfgrFields}, {"CFGR1", 0x004, 0x00000000u, kCfgr1Fields},
    {"FPUIMR", 0x008, 0x0000001Fu, kFpuimrFields},   {"CNSLCKR", 0x00C, 0x00000000u, kCnslckrFields},
    {"CSLOCKR", 0x010, 0x00000000u, kCslockrFields}, {"CFGR2", 0x014, 0x00000000u, kCfgr2Fields},
    {"CCCSR", 0x01C, 0x0000000Au, kCccsrFields},     {"CCVR", 0x020, 0x00000000u, kCcvrFields},
    {"CCCR", 0x024, 0x00007878u, kCccrFields},       {"OTGHSPHYCR", 0x074, 0x00000000u, kOtghsphycrFields},
};

inline constexpr PeripheralDef kPeripheral{"SYSCFG", kBase, kRegisters};

}  // namespace stm32u5::syscfg
