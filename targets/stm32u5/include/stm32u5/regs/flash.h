// Embedded flash controller (non-secure register set): latency, keys,
// status and control, option bytes.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::flash {

// Base for the offsets in kRegisters; NSCR, for example, lies at 0x40022000 + 0x028 = 0x40022028.
inline constexpr uint32_t kBase = 0x40022000u;

// LATENCY is the only multi-bit field, bits 0 to 3. The rest are single bits at 8 and at 11 to 14.
inline constexpr RegField kAcrFields[] = {
    {"LATENCY", 0, 4, RegAccess::kReadWrite}, {"PRFTEN", 8, 1, RegAccess::kReadWrite},
    {"LPM", 11, 1, RegAccess::kReadWrite},    {"PDREQ1", 12, 1, RegAccess::kReadWrite},
    {"PDREQ2", 13, 1, RegAccess::kReadWrite}, {"SLEEP_PD", 14, 1, RegAccess::kReadWrite},
};
// Write-only field covering all 32 bits of the register. It receives kKey1 and then kKey2, as the
// comment on those constants states.
inline constexpr RegField kNskeyrFields[] = {
    {"NSKEY", 0, 32, RegAccess::kWriteOnly},
};
inline constexpr RegField kOptkeyrFields[] = {
    {"OPTKEY", 0, 32, RegAccess::kWriteOnly},
};
// Fields split by access: the flags at bits 0 to 13 are read-write, while those at bits 16 to 21
// are read-only.
inline constexpr RegField kNssrFields[] = {
    {"EOP", 0, 1, RegAccess::kReadWrite},      {"OPERR", 1, 1, RegAccess::kReadWrite},
    {"PROGERR", 3, 1, RegAccess::kReadWrite},  {"WRPERR", 4, 1, RegAccess::kReadWrite},
    {"PGAERR", 5, 1, RegAccess::kReadWrite},   {"SIZERR", 6, 1, RegAccess::kReadWrite},
    {"PGSERR", 7, 1, RegAccess::kReadWrite},   {"OPTWERR", 13, 1, RegAccess::kReadWrite},
    {"BSY", 16, 1, RegAccess::kReadOnly},      {"WDW", 17, 1, RegAccess::kReadOnly},
    {"OEM1LOCK", 18, 1, RegAccess::kReadOnly}, {"OEM2LOCK", 19, 1, RegAccess::kReadOnly},
    {"PD1", 20, 1, RegAccess::kReadOnly},      {"PD2", 21, 1, RegAccess::kReadOnly},
};
// The NSCR reset value 0xC0000000 in kRegisters sets bits 31 and 30, exactly LOCK and OPTLOCK, so
// both start set until the key sequences are written. PNB takes bits 3 to 10.
inline constexpr RegField kNscrFields[] = {
    {"PG", 0, 1, RegAccess::kReadWrite},       {"PER", 1, 1, RegAccess::kReadWrite},
    {"MER1", 2, 1, RegAccess::kReadWrite},     {"PNB", 3, 8, RegAccess::kReadWrite},
    {"BKER", 11, 1, RegAccess::kReadWrite},    {"BWR", 14, 1, RegAccess::kReadWrite},
    {"MER2", 15, 1, RegAccess::kReadWrite},    {"STRT", 16, 1, RegAccess::kReadWrite},
    {"OPTSTRT", 17, 1, RegAccess::kReadWrite}, {"EOPIE", 24, 1, RegAccess::kReadWrite},
    {"ERRIE", 25, 1, RegAccess::kReadWrite},   {"OBL_LAUNCH", 27, 1, RegAccess::kReadWrite},
    {"OPTLOCK", 30, 1, RegAccess::kReadWrite}, {"LOCK", 31, 1, RegAccess::kReadWrite},
};
// Read-only. ADDR_OP takes the low 21 bits, and CODE_OP the top three, bits 29 to 31.
inline constexpr RegField kOpsrFields[] = {
    {"ADDR_OP", 0, 21, RegAccess::kReadOnly},
    {"BK_OP", 21, 1, RegAccess::kReadOnly},
    {"SYSF_OP", 22, 1, RegAccess::kReadOnly},
    {"CODE_OP", 29, 3, RegAccess::kReadOnly},
};
// The fields cover every bit from 0 to 31 except bit 11, which lies between BOR_LEV at 8 to 10 and
// nRST_STOP at 12.
inline constexpr RegField kOptrFields[] = {
    {"RDP", 0, 8, RegAccess::kReadWrite},
    {"BOR_LEV", 8, 3, RegAccess::kReadWrite},
    {"nRST_STOP", 12, 1, RegAccess::kReadWrite},
    {"nRST_STDBY", 13, 1, RegAccess::kReadWrite},
    {"nRST_SHDW", 14, 1, RegAccess::kReadWrite},
    {"SRAM1345_RST", 15, 1, RegAccess::kReadWrite},
    {"IWDG_SW", 16, 1, RegAccess::kReadWrite},
    {"IWDG_STOP", 17, 1, RegAccess::kReadWrite},
    {"IWDG_STDBY", 18, 1, RegAccess::kReadWrite},
    {"WWDG_SW", 19, 1, RegAccess::kReadWrite},
    {"SWAP_BANK", 20, 1, RegAccess::kReadWrite},
    {"DUALBANK", 21, 1, RegAccess::kReadWrite},
    {"BKPRAM_ECC", 22, 1, RegAccess::kReadWrite},
    {"SRAM3_ECC", 23, 1, RegAccess::kReadWrite},
    {"SRAM2_ECC", 24, 1, RegAccess::kReadWrite},
    {"SRAM2_RST", 25, 1, RegAccess::kReadWrite},
    {"nSWBOOT0", 26, 1, RegAccess::kReadWrite},
    {"nBOOT0", 27, 1, RegAccess::kReadWrite},
    {"PA15_PUPEN", 28, 1, RegAccess::kReadWrite},
    {"IO_VDD_HSLV", 29, 1, RegAccess::kReadWrite},
    {"IO_VDDIO2_HSLV", 30, 1, RegAccess::kReadWrite},
    {"TZEN", 31, 1, RegAccess::kReadWrite},
};
// The field starts at bit 7 and runs 25 bits to bit 31, so the low seven bits belong to no field
// and a stored value steps in units of 0x80. The reset value 0x0000000F lies wholly in those low
// bits, leaving the field at zero.
inline constexpr RegField kNsbootadd0rFields[] = {
    {"NSBOOTADD0", 7, 25, RegAccess::kReadWrite},
};
// Same layout as NSBOOTADD0R, with the same reset value.
inline constexpr RegField kNsbootadd1rFields[] = {
    {"NSBOOTADD1", 7, 25, RegAccess::kReadWrite},
};
inline constexpr RegField kPrivcfgrFields[] = {
    {"SPRIV", 0, 1, RegAccess::kReadWrite},
    {"NSPRIV", 1, 1, RegAccess::kReadWrite},
};

// Offsets are not contiguous: 0x004, 0x00C and 0x014 to 0x01C, among others, have no entry. NSCR
// is the only register whose reset value sets bits inside its fields.
inline constexpr RegDef kRegisters[] = {
    {"ACR", 0x000, 0x00000000u, kAcrFields},
    {"NSKEYR", 0x008, 0x00000000u, kNskeyrFields},
    {"OPTKEYR", 0x010, 0x00000000u, kOptkeyrFields},
    {"NSSR", 0x020, 0x00000000u, kNssrFields},
    {"NSCR", 0x028, 0xC0000000u, kNscrFields},
    {"OPSR", 0x034, 0x00000000u, kOpsrFields},
    {"OPTR", 0x040, 0x00000000u, kOptrFields},
    {"NSBOOTADD0R", 0x044, 0x0000000Fu, kNsbootadd0rFields},
    {"NSBOOTADD1R", 0x048, 0x0000000Fu, kNsbootadd1rFields},
    {"PRIVCFGR", 0x0C4, 0x00000000u, kPrivcfgrFields},
};

inline constexpr PeripheralDef kPeripheral{"FLASH", kBase, kRegisters};

// The mask of a status (NSSR) or control (NSCR) field, by name.
consteval uint32_t sr(const char* field) {
    // Looks NSSR up by name. Because the function is consteval, the argument must be a constant
    // and the mask is fixed at compile time; sr("BSY") is the single bit 16, 0x00010000.
    return kPeripheral.field("NSSR", field).mask();
}
consteval uint32_t cr(const char* field) {
    // The same lookup in NSCR: cr("LOCK") is bit 31, 0x80000000, and cr("PNB") spans bits 3 to 10,
    // 0x000007F8.
    return kPeripheral.field("NSCR", field).mask();
}

// The key sequences: NSKEYR unlocks NSCR, OPTKEYR the option bytes (NSCR's
// OPTLOCK), each by its two keys written in order.
inline constexpr uint32_t kKey1 = 0x45670123u;
inline constexpr uint32_t kKey2 = 0xCDEF89ABu;
inline constexpr uint32_t kOptionKey1 = 0x08192A3Bu;
inline constexpr uint32_t kOptionKey2 = 0x4C5D6E7Fu;

// The flash-size register: a read-only 16-bit count of KiB in the system
// memory's device data, outside the peripheral.
inline constexpr uint32_t kFlashSizeAddress = 0x0BFA07A0u;

}  // namespace stm32u5::flash
