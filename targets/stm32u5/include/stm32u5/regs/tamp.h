// Tamper and backup registers: the 32 backup registers of the battery
// domain and the block's privilege and security settings.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::tamp {

// Base address of the block. Each register's address is this plus its offset in kRegisters, so
// SECCFGR at 0x020 sits at 0x46007C20 and the first backup register at 0x46007D00.
inline constexpr uint32_t kBase = 0x46007C00u;

// Each field entry gives a name, the lowest bit, the width in bits and the access. Only the listed
// bits have fields: CR1 has none at bits 8 to 15, 19, 25 or above 28.
inline constexpr RegField kCr1Fields[] = {
    {"TAMP1E", 0, 1, RegAccess::kReadWrite},    {"TAMP2E", 1, 1, RegAccess::kReadWrite},
    {"TAMP3E", 2, 1, RegAccess::kReadWrite},    {"TAMP4E", 3, 1, RegAccess::kReadWrite},
    {"TAMP5E", 4, 1, RegAccess::kReadWrite},    {"TAMP6E", 5, 1, RegAccess::kReadWrite},
    {"TAMP7E", 6, 1, RegAccess::kReadWrite},    {"TAMP8E", 7, 1, RegAccess::kReadWrite},
    {"ITAMP1E", 16, 1, RegAccess::kReadWrite},  {"ITAMP2E", 17, 1, RegAccess::kReadWrite},
    {"ITAMP3E", 18, 1, RegAccess::kReadWrite},  {"ITAMP5E", 20, 1, RegAccess::kReadWrite},
    {"ITAMP6E", 21, 1, RegAccess::kReadWrite},  {"ITAMP7E", 22, 1, RegAccess::kReadWrite},
    {"ITAMP8E", 23, 1, RegAccess::kReadWrite},  {"ITAMP9E", 24, 1, RegAccess::kReadWrite},
    {"ITAMP11E", 26, 1, RegAccess::kReadWrite}, {"ITAMP12E", 27, 1, RegAccess::kReadWrite},
    {"ITAMP13E", 28, 1, RegAccess::kReadWrite},
};
// CR2 holds three groups of single bits: one per pin at bits 0 to 7, three at 16 to 18, and one
// per pin again at 24 to 31. BKBLOCK and BKERASE sit between them at 22 and 23, and bits 8 to 15
// and 19 to 21 have no field.
inline constexpr RegField kCr2Fields[] = {
    {"TAMP1NOER", 0, 1, RegAccess::kReadWrite}, {"TAMP2NOER", 1, 1, RegAccess::kReadWrite},
    {"TAMP3NOER", 2, 1, RegAccess::kReadWrite}, {"TAMP4NOER", 3, 1, RegAccess::kReadWrite},
    {"TAMP5NOER", 4, 1, RegAccess::kReadWrite}, {"TAMP6NOER", 5, 1, RegAccess::kReadWrite},
    {"TAMP7NOER", 6, 1, RegAccess::kReadWrite}, {"TAMP8NOER", 7, 1, RegAccess::kReadWrite},
    {"TAMP1MSK", 16, 1, RegAccess::kReadWrite}, {"TAMP2MSK", 17, 1, RegAccess::kReadWrite},
    {"TAMP3MSK", 18, 1, RegAccess::kReadWrite}, {"BKBLOCK", 22, 1, RegAccess::kReadWrite},
    {"BKERASE", 23, 1, RegAccess::kReadWrite},  {"TAMP1TRG", 24, 1, RegAccess::kReadWrite},
    {"TAMP2TRG", 25, 1, RegAccess::kReadWrite}, {"TAMP3TRG", 26, 1, RegAccess::kReadWrite},
    {"TAMP4TRG", 27, 1, RegAccess::kReadWrite}, {"TAMP5TRG", 28, 1, RegAccess::kReadWrite},
    {"TAMP6TRG", 29, 1, RegAccess::kReadWrite}, {"TAMP7TRG", 30, 1, RegAccess::kReadWrite},
    {"TAMP8TRG", 31, 1, RegAccess::kReadWrite},
};
// CR3 packs its single-bit fields into the low 13 bits and leaves bits 3 and 9 without a field.
inline constexpr RegField kCr3Fields[] = {
    {"ITAMP1NOER", 0, 1, RegAccess::kReadWrite},   {"ITAMP2NOER", 1, 1, RegAccess::kReadWrite},
    {"ITAMP3NOER", 2, 1, RegAccess::kReadWrite},   {"TAMP5NOER", 4, 1, RegAccess::kReadWrite},
    {"TAMP6NOER", 5, 1, RegAccess::kReadWrite},    {"TAMP7NOER", 6, 1, RegAccess::kReadWrite},
    {"TAMP8NOER", 7, 1, RegAccess::kReadWrite},    {"ITAMP9NOER", 8, 1, RegAccess::kReadWrite},
    {"ITAMP11NOER", 10, 1, RegAccess::kReadWrite}, {"ITAMP12NOER", 11, 1, RegAccess::kReadWrite},
    {"ITAMP13NOER", 12, 1, RegAccess::kReadWrite},
};
// Unlike the other tables, two fields here are 8 bits wide. BKPRWSEC covers bits 0 to 7 and
// BKPWSEC bits 16 to 23, so each of their masks spans a byte rather than a single bit.
inline constexpr RegField kSeccfgrFields[] = {
    {"BKPRWSEC", 0, 8, RegAccess::kReadWrite}, {"CNT1SEC", 15, 1, RegAccess::kReadWrite},
    {"BKPWSEC", 16, 8, RegAccess::kReadWrite}, {"BHKLOCK", 30, 1, RegAccess::kReadWrite},
    {"TAMPSEC", 31, 1, RegAccess::kReadWrite},
};
// Four single-bit fields: three at the top bits 29 to 31, and one at bit 15, the same position as
// CNT1SEC in SECCFGR.
inline constexpr RegField kPrivcrFields[] = {
    {"CNT1PRIV", 15, 1, RegAccess::kReadWrite},
    {"BKPRWPRIV", 29, 1, RegAccess::kReadWrite},
    {"BKPWPRIV", 30, 1, RegAccess::kReadWrite},
    {"TAMPPRIV", 31, 1, RegAccess::kReadWrite},
};
// IER uses the same bit positions as CR1, one enable per source, so a source has the same bit
// number in both registers.
inline constexpr RegField kIerFields[] = {
    {"TAMP1IE", 0, 1, RegAccess::kReadWrite},    {"TAMP2IE", 1, 1, RegAccess::kReadWrite},
    {"TAMP3IE", 2, 1, RegAccess::kReadWrite},    {"TAMP4IE", 3, 1, RegAccess::kReadWrite},
    {"TAMP5IE", 4, 1, RegAccess::kReadWrite},    {"TAMP6IE", 5, 1, RegAccess::kReadWrite},
    {"TAMP7IE", 6, 1, RegAccess::kReadWrite},    {"TAMP8IE", 7, 1, RegAccess::kReadWrite},
    {"ITAMP1IE", 16, 1, RegAccess::kReadWrite},  {"ITAMP2IE", 17, 1, RegAccess::kReadWrite},
    {"ITAMP3IE", 18, 1, RegAccess::kReadWrite},  {"ITAMP5IE", 20, 1, RegAccess::kReadWrite},
    {"ITAMP6IE", 21, 1, RegAccess::kReadWrite},  {"ITAMP7IE", 22, 1, RegAccess::kReadWrite},
    {"ITAMP8IE", 23, 1, RegAccess::kReadWrite},  {"ITAMP9IE", 24, 1, RegAccess::kReadWrite},
    {"ITAMP11IE", 26, 1, RegAccess::kReadWrite}, {"ITAMP12IE", 27, 1, RegAccess::kReadWrite},
    {"ITAMP13IE", 28, 1, RegAccess::kReadWrite},
};
// All fields are read-only and sit at the bit positions used by CR1 and IER, so they can only be
// read through this table. SCR has writable fields at the same positions.
inline constexpr RegField kSrFields[] = {
    {"TAMP1F", 0, 1, RegAccess::kReadOnly},     {"TAMP2F", 1, 1, RegAccess::kReadOnly},
    {"TAMP3F", 2, 1, RegAccess::kReadOnly},     {"TAMP4F", 3, 1, RegAccess::kReadOnly},
    {"TAMP5F", 4, 1, RegAccess::kReadOnly},     {"TAMP6F", 5, 1, RegAccess::kReadOnly},
    {"TAMP7F", 6, 1, RegAccess::kReadOnly},     {"TAMP8F", 7, 1, RegAccess::kReadOnly},
    {"CITAMP1F", 16, 1, RegAccess::kReadOnly},  {"CITAMP2F", 17, 1, RegAccess::kReadOnly},
    {"ITAMP3F", 18, 1, RegAccess::kReadOnly},   {"ITAMP5F", 20, 1, RegAccess::kReadOnly},
    {"ITAMP6F", 21, 1, RegAccess::kReadOnly},   {"ITAMP7F", 22, 1, RegAccess::kReadOnly},
    {"ITAMP8F", 23, 1, RegAccess::kReadOnly},   {"ITAMP9F", 24, 1, RegAccess::kReadOnly},
    {"CITAMP11F", 26, 1, RegAccess::kReadOnly}, {"ITAMP12F", 27, 1, RegAccess::kReadOnly},
    {"ITAMP13IE", 28, 1, RegAccess::kReadOnly},
};
// MISR repeats the SR bit layout and is also read-only.
inline constexpr RegField kMisrFields[] = {
    {"TAMP1MF", 0, 1, RegAccess::kReadOnly},    {"TAMP2MF", 1, 1, RegAccess::kReadOnly},
    {"TAMP3MF", 2, 1, RegAccess::kReadOnly},    {"TAMP4MF", 3, 1, RegAccess::kReadOnly},
    {"TAMP5MF", 4, 1, RegAccess::kReadOnly},    {"TAMP6MF", 5, 1, RegAccess::kReadOnly},
    {"TAMP7MF", 6, 1, RegAccess::kReadOnly},    {"TAMP8MF", 7, 1, RegAccess::kReadOnly},
    {"ITAMP1MF", 16, 1, RegAccess::kReadOnly},  {"ITAMP2MF", 17, 1, RegAccess::kReadOnly},
    {"ITAMP3MF", 18, 1, RegAccess::kReadOnly},  {"ITAMP5MF", 20, 1, RegAccess::kReadOnly},
    {"ITAMP6MF", 21, 1, RegAccess::kReadOnly},  {"ITAMP7MF", 22, 1, RegAccess::kReadOnly},
    {"ITAMP8MF", 23, 1, RegAccess::kReadOnly},  {"ITAMP9MF", 24, 1, RegAccess::kReadOnly},
    {"ITAMP11MF", 26, 1, RegAccess::kReadOnly}, {"ITAMP12MF", 27, 1, RegAccess::kReadOnly},
    {"ITAMP13MF", 28, 1, RegAccess::kReadOnly},
};
// SCR is the only register of the SR, MISR and SCR group whose fields are writable. Its 19 fields
// take the same bit positions as the 19 fields of SR.
inline constexpr RegField kScrFields[] = {
    {"CTAMP1F", 0, 1, RegAccess::kReadWrite},         {"CTAMP2F", 1, 1, RegAccess::kReadWrite},
    {"CTAMP3F", 2, 1, RegAccess::kReadWrite},         {"CTAMP4F", 3, 1, RegAccess::kReadWrite},
    {"CTAMP5F", 4, 1, RegAccess::kReadWrite},         {"CTAMP6F", 5, 1, RegAccess::kReadWrite},
    {"CITAMP7F", 6, 1, RegAccess::kReadWrite},        {"CITAMP8F", 7, 1, RegAccess::kReadWrite},
    {"CITAMP1F", 16, 1, RegAccess::kReadWrite},       {"CITAMP2F", 17, 1, RegAccess::kReadWrite},
    {"CITAMP3F", 18, 1, RegAccess::kReadWrite},       {"CITAMP5F", 20, 1, RegAccess::kReadWrite},
    {"CITAMP6F_bit21", 21, 1, RegAccess::kReadWrite}, {"CITAMP7F_bit22", 22, 1, RegAccess::kReadWrite},
    {"CITAMP8F_bit23", 23, 1, RegAccess::kReadWrite}, {"CITAMP9F", 24, 1, RegAccess::kReadWrite},
    {"CITAMP11F", 26, 1, RegAccess::kReadWrite},      {"CITAMP12F", 27, 1, RegAccess::kReadWrite},
    {"CITAMP13F", 28, 1, RegAccess::kReadWrite},
};
// A single 32-bit field covers the whole register, so a backup register is read or written as one
// word.
inline constexpr RegField kBkpRxFields[] = {
    {"BKP", 0, 32, RegAccess::kReadWrite},
};

// Each entry gives a name, an offset from kBase, a reset value (zero for every register here) and
// the field table. BKP#R also carries a count of 32 and a step of 0x04, which describes 32 equal
// registers from 0x100 to 0x17C (0x100 + 31 * 4) in one entry.
inline constexpr RegDef kRegisters[] = {
    {"CR1", 0x000, 0x00000000u, kCr1Fields},       {"CR2", 0x004, 0x00000000u, kCr2Fields},
    {"CR3", 0x008, 0x00000000u, kCr3Fields},       {"SECCFGR", 0x020, 0x00000000u, kSeccfgrFields},
    {"PRIVCR", 0x024, 0x00000000u, kPrivcrFields}, {"IER", 0x02C, 0x00000000u, kIerFields},
    {"SR", 0x030, 0x00000000u, kSrFields},         {"MISR", 0x034, 0x00000000u, kMisrFields},
    {"SCR", 0x03C, 0x00000000u, kScrFields},       {"BKP#R", 0x100, 0x00000000u, kBkpRxFields, 32, 0x04, 0},
};

// Bundles the name, base address and register table into one description, queried by name the way
// other blocks' kPeripheral objects are queried through address() and field().
inline constexpr PeripheralDef kPeripheral{"TAMP", kBase, kRegisters};

}  // namespace stm32u5::tamp
