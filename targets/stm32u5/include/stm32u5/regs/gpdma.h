// General-purpose DMA controller (GPDMA1): the controller's registers and
// those of its 16 channels, 0x80 bytes apart (channels 12 to 15 also have
// two-dimensional addressing registers, not defined here).
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::gpdma {

// Base of the controller. A channel register lies at this base plus its offset plus n × 0x80.
inline constexpr uint32_t kBase = 0x40020000u;

// One bit per channel, bit n for channel n, from 0 to 15.
inline constexpr RegField kSeccfgrFields[] = {
    {"SEC0", 0, 1, RegAccess::kReadWrite},   {"SEC1", 1, 1, RegAccess::kReadWrite},
    {"SEC2", 2, 1, RegAccess::kReadWrite},   {"SEC3", 3, 1, RegAccess::kReadWrite},
    {"SEC4", 4, 1, RegAccess::kReadWrite},   {"SEC5", 5, 1, RegAccess::kReadWrite},
    {"SEC6", 6, 1, RegAccess::kReadWrite},   {"SEC7", 7, 1, RegAccess::kReadWrite},
    {"SEC8", 8, 1, RegAccess::kReadWrite},   {"SEC9", 9, 1, RegAccess::kReadWrite},
    {"SEC10", 10, 1, RegAccess::kReadWrite}, {"SEC11", 11, 1, RegAccess::kReadWrite},
    {"SEC12", 12, 1, RegAccess::kReadWrite}, {"SEC13", 13, 1, RegAccess::kReadWrite},
    {"SEC14", 14, 1, RegAccess::kReadWrite}, {"SEC15", 15, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kPrivcfgrFields[] = {
    {"PRIV0", 0, 1, RegAccess::kReadWrite},   {"PRIV1", 1, 1, RegAccess::kReadWrite},
    {"PRIV2", 2, 1, RegAccess::kReadWrite},   {"PRIV3", 3, 1, RegAccess::kReadWrite},
    {"PRIV4", 4, 1, RegAccess::kReadWrite},   {"PRIV5", 5, 1, RegAccess::kReadWrite},
    {"PRIV6", 6, 1, RegAccess::kReadWrite},   {"PRIV7", 7, 1, RegAccess::kReadWrite},
    {"PRIV8", 8, 1, RegAccess::kReadWrite},   {"PRIV9", 9, 1, RegAccess::kReadWrite},
    {"PRIV10", 10, 1, RegAccess::kReadWrite}, {"PRIV11", 11, 1, RegAccess::kReadWrite},
    {"PRIV12", 12, 1, RegAccess::kReadWrite}, {"PRIV13", 13, 1, RegAccess::kReadWrite},
    {"PRIV14", 14, 1, RegAccess::kReadWrite}, {"PRIV15", 15, 1, RegAccess::kReadWrite},
};
// Read-only, one bit per channel, laid out like SECCFGR and PRIVCFGR.
inline constexpr RegField kMisrFields[] = {
    {"MIS0", 0, 1, RegAccess::kReadOnly},   {"MIS1", 1, 1, RegAccess::kReadOnly},
    {"MIS2", 2, 1, RegAccess::kReadOnly},   {"MIS3", 3, 1, RegAccess::kReadOnly},
    {"MIS4", 4, 1, RegAccess::kReadOnly},   {"MIS5", 5, 1, RegAccess::kReadOnly},
    {"MIS6", 6, 1, RegAccess::kReadOnly},   {"MIS7", 7, 1, RegAccess::kReadOnly},
    {"MIS8", 8, 1, RegAccess::kReadOnly},   {"MIS9", 9, 1, RegAccess::kReadOnly},
    {"MIS10", 10, 1, RegAccess::kReadOnly}, {"MIS11", 11, 1, RegAccess::kReadOnly},
    {"MIS12", 12, 1, RegAccess::kReadOnly}, {"MIS13", 13, 1, RegAccess::kReadOnly},
    {"MIS14", 14, 1, RegAccess::kReadOnly}, {"MIS15", 15, 1, RegAccess::kReadOnly},
};
// LBA fills the upper half, bits 16 to 31. With LA in C#LLR at bits 2 to 15, the fields of the two
// registers together cover bits 2 to 31 of one 32-bit value.
inline constexpr RegField kCLbarxFields[] = {
    {"LBA", 16, 16, RegAccess::kReadWrite},
};
// Write-only. TCF to SUSPF sit at bits 8 to 13, the same positions as the same-named read-only
// flags in C#SR, so a mask read from C#SR lines up with C#FCR.
inline constexpr RegField kCFcrxFields[] = {
    {"TCF", 8, 1, RegAccess::kWriteOnly},   {"HTF", 9, 1, RegAccess::kWriteOnly},
    {"DTEF", 10, 1, RegAccess::kWriteOnly}, {"ULEF", 11, 1, RegAccess::kWriteOnly},
    {"USEF", 12, 1, RegAccess::kWriteOnly}, {"SUSPF", 13, 1, RegAccess::kWriteOnly},
    {"TOF", 14, 1, RegAccess::kWriteOnly},
};
// IDLEF at bit 0 is the only flag set by the C#SR reset value 0x00000001. FIFOL takes bits 16 to
// 23.
inline constexpr RegField kCSrxFields[] = {
    {"IDLEF", 0, 1, RegAccess::kReadOnly},  {"TCF", 8, 1, RegAccess::kReadOnly},
    {"HTF", 9, 1, RegAccess::kReadOnly},    {"DTEF", 10, 1, RegAccess::kReadOnly},
    {"ULEF", 11, 1, RegAccess::kReadOnly},  {"USEF", 12, 1, RegAccess::kReadOnly},
    {"SUSPF", 13, 1, RegAccess::kReadOnly}, {"FIFOL", 16, 8, RegAccess::kReadOnly},
};
// EN, RESET and SUSP take bits 0 to 2. The enables TCIE to SUSPIE sit at bits 8 to 13, at the same
// positions as the C#SR flags of the same stem. PRIO is two bits, 22 and 23.
inline constexpr RegField kCCrxFields[] = {
    {"EN", 0, 1, RegAccess::kReadWrite},      {"RESET", 1, 1, RegAccess::kReadWrite},
    {"SUSP", 2, 1, RegAccess::kReadWrite},    {"TCIE", 8, 1, RegAccess::kReadWrite},
    {"HTIE", 9, 1, RegAccess::kReadWrite},    {"DTEIE", 10, 1, RegAccess::kReadWrite},
    {"ULEIE", 11, 1, RegAccess::kReadWrite},  {"USEIE", 12, 1, RegAccess::kReadWrite},
    {"SUSPIE", 13, 1, RegAccess::kReadWrite}, {"LSM", 16, 1, RegAccess::kReadWrite},
    {"LAP", 17, 1, RegAccess::kReadWrite},    {"PRIO", 22, 2, RegAccess::kReadWrite},
};
// Source fields lie in the low half and destination fields 16 bits higher: SDW_LOG2 at 0 against
// DDW_LOG2 at 16, SINC at 3 against DINC at 19, and SBL_1 at 4 against DBL_1 at 20.
inline constexpr RegField kCTr1xFields[] = {
    {"SDW_LOG2", 0, 2, RegAccess::kReadWrite}, {"SINC", 3, 1, RegAccess::kReadWrite},
    {"SBL_1", 4, 6, RegAccess::kReadWrite},    {"PAM", 11, 2, RegAccess::kReadWrite},
    {"SBX", 13, 1, RegAccess::kReadWrite},     {"SAP", 14, 1, RegAccess::kReadWrite},
    {"SSEC", 15, 1, RegAccess::kReadWrite},    {"DDW_LOG2", 16, 2, RegAccess::kReadWrite},
    {"DINC", 19, 1, RegAccess::kReadWrite},    {"DBL_1", 20, 6, RegAccess::kReadWrite},
    {"DBX", 26, 1, RegAccess::kReadWrite},     {"DHX", 27, 1, RegAccess::kReadWrite},
    {"DAP", 30, 1, RegAccess::kReadWrite},     {"DSEC", 31, 1, RegAccess::kReadWrite},
};
// REQSEL takes seven bits, 0 to 6, and TRIGSEL six bits, 16 to 21.
inline constexpr RegField kCTr2xFields[] = {
    {"REQSEL", 0, 7, RegAccess::kReadWrite},   {"SWREQ", 9, 1, RegAccess::kReadWrite},
    {"DREQ", 10, 1, RegAccess::kReadWrite},    {"BREQ", 11, 1, RegAccess::kReadWrite},
    {"TRIGM", 14, 2, RegAccess::kReadWrite},   {"TRIGSEL", 16, 6, RegAccess::kReadWrite},
    {"TRIGPOL", 24, 2, RegAccess::kReadWrite}, {"TCEM", 30, 2, RegAccess::kReadWrite},
};
// BNDT covers only the low 16 bits.
inline constexpr RegField kCBr1xFields[] = {
    {"BNDT", 0, 16, RegAccess::kReadWrite},
};
inline constexpr RegField kCSarxFields[] = {
    {"SA", 0, 32, RegAccess::kReadWrite},
};
inline constexpr RegField kCDarxFields[] = {
    {"DA", 0, 32, RegAccess::kReadWrite},
};
// LA takes bits 2 to 15, so bits 0 and 1 belong to no field. The single-bit fields sit at 16 and
// at 27 to 31.
inline constexpr RegField kCLlrxFields[] = {
    {"LA", 2, 14, RegAccess::kReadWrite},  {"ULL", 16, 1, RegAccess::kReadWrite}, {"UDA", 27, 1, RegAccess::kReadWrite},
    {"USA", 28, 1, RegAccess::kReadWrite}, {"UB1", 29, 1, RegAccess::kReadWrite}, {"UT2", 30, 1, RegAccess::kReadWrite},
    {"UT1", 31, 1, RegAccess::kReadWrite},
};

// Entries named with "C#" carry a count of 16 and a stride of 0x80, giving one copy per channel;
// the other entries exist once. Only C#SR has a nonzero reset value.
inline constexpr RegDef kRegisters[] = {
    {"SECCFGR", 0x000, 0x00000000u, kSeccfgrFields},
    {"PRIVCFGR", 0x004, 0x00000000u, kPrivcfgrFields},
    {"MISR", 0x00C, 0x00000000u, kMisrFields},
    {"C#LBAR", 0x050, 0x00000000u, kCLbarxFields, 16, 0x80, 0},
    {"C#FCR", 0x05C, 0x00000000u, kCFcrxFields, 16, 0x80, 0},
    {"C#SR", 0x060, 0x00000001u, kCSrxFields, 16, 0x80, 0},
    {"C#CR", 0x064, 0x00000000u, kCCrxFields, 16, 0x80, 0},
    {"C#TR1", 0x090, 0x00000000u, kCTr1xFields, 16, 0x80, 0},
    {"C#TR2", 0x094, 0x00000000u, kCTr2xFields, 16, 0x80, 0},
    {"C#BR1", 0x098, 0x00000000u, kCBr1xFields, 16, 0x80, 0},
    {"C#SAR", 0x09C, 0x00000000u, kCSarxFields, 16, 0x80, 0},
    {"C#DAR", 0x0A0, 0x00000000u, kCDarxFields, 16, 0x80, 0},
    {"C#LLR", 0x0CC, 0x00000000u, kCLlrxFields, 16, 0x80, 0},
};

inline constexpr PeripheralDef kPeripheral{"GPDMA1", kBase, kRegisters};

// Equal to the count of 16 written in each channel entry of kRegisters, but set here rather than
// read from the table.
inline constexpr uint32_t kChannelCount = 16;
// Read from the C#CR entry, so it follows that entry's 0x80. Every channel entry uses the same
// stride, so any of them would give this value.
inline constexpr uint32_t kChannelStride = kPeripheral.reg("C#CR").stride;
// The address of channel register `reg_name` ("C#CR", ...) of `channel`,
// for a channel chosen at run time.
consteval uint32_t channel0_address(const char* reg_name) {
    // Index 0 gives channel 0's copy. Because the function is consteval, only a constant name can
    // be passed, and a channel chosen at run time is added afterwards through channel_address.
    return kPeripheral.address_at(reg_name, 0);
}
constexpr uint32_t channel_address(uint32_t channel0, uint32_t channel) {
    // Adds channel × 0x80 to channel 0's address, so channel 3 gives 0x180 more. The channel is
    // not checked against kChannelCount, so 16 yields an address 0x800 past channel 0.
    return channel0 + channel * kChannelStride;
}

}  // namespace stm32u5::gpdma
