// Power controller: supply and core voltage range, backup-domain write
// protection, USB supply, the status registers, the pins' standby pulls.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::pwr {

// Every offset in kRegisters counts from this address, so PDCRJ, the last at 0x09C, lands at
// 0x4602089C.
inline constexpr uint32_t kBase = 0x46020800u;

// LPMS spans bits 0 to 2, so it holds 0 to 7. Bits 3 and 4 have no field, and the five SRAMnPD
// bits run contiguously from 8 to 12.
inline constexpr RegField kCr1Fields[] = {
    {"LPMS", 0, 3, RegAccess::kReadWrite},     {"RRSB1", 5, 1, RegAccess::kReadWrite},
    {"RRSB2", 6, 1, RegAccess::kReadWrite},    {"ULPMEN", 7, 1, RegAccess::kReadWrite},
    {"SRAM1PD", 8, 1, RegAccess::kReadWrite},  {"SRAM2PD", 9, 1, RegAccess::kReadWrite},
    {"SRAM3PD", 10, 1, RegAccess::kReadWrite}, {"SRAM4PD", 11, 1, RegAccess::kReadWrite},
    {"SRAM5PD", 12, 1, RegAccess::kReadWrite},
};
// Bits 3, 7, 15 and 24 to 30 are unnamed. SRAM3 alone has eight one-bit fields at 16 to 23, and
// SRDRUN takes the top bit 31.
inline constexpr RegField kCr2Fields[] = {
    {"SRAM1PDS1", 0, 1, RegAccess::kReadWrite},    {"SRAM1PDS2", 1, 1, RegAccess::kReadWrite},
    {"SRAM1PDS3", 2, 1, RegAccess::kReadWrite},    {"SRAM2PDS1", 4, 1, RegAccess::kReadWrite},
    {"SRAM2PDS2", 5, 1, RegAccess::kReadWrite},    {"SRAM4PDS", 6, 1, RegAccess::kReadWrite},
    {"ICRAMPDS", 8, 1, RegAccess::kReadWrite},     {"DC1RAMPDS", 9, 1, RegAccess::kReadWrite},
    {"DMA2DRAMPDS", 10, 1, RegAccess::kReadWrite}, {"PRAMPDS", 11, 1, RegAccess::kReadWrite},
    {"PKARAMPDS", 12, 1, RegAccess::kReadWrite},   {"SRAM4FWU", 13, 1, RegAccess::kReadWrite},
    {"FLASHFWU", 14, 1, RegAccess::kReadWrite},    {"SRAM3PDS1", 16, 1, RegAccess::kReadWrite},
    {"SRAM3PDS2", 17, 1, RegAccess::kReadWrite},   {"SRAM3PDS3", 18, 1, RegAccess::kReadWrite},
    {"SRAM3PDS4", 19, 1, RegAccess::kReadWrite},   {"SRAM3PDS5", 20, 1, RegAccess::kReadWrite},
    {"SRAM3PDS6", 21, 1, RegAccess::kReadWrite},   {"SRAM3PDS7", 22, 1, RegAccess::kReadWrite},
    {"SRAM3PDS8", 23, 1, RegAccess::kReadWrite},   {"SRDRUN", 31, 1, RegAccess::kReadWrite},
};
// Bit 0 has no field, so REGSEL and FSTEN start at bit 1.
inline constexpr RegField kCr3Fields[] = {
    {"REGSEL", 1, 1, RegAccess::kReadWrite},
    {"FSTEN", 2, 1, RegAccess::kReadWrite},
};
// The three ready bits at 13 to 15 are read-only, and VOS is two bits wide at 16 to 17, holding 0
// to 3. kSvmsrFields repeats VOSRDY's and VOS's positions as ACTVOSRDY and ACTVOS.
inline constexpr RegField kVosrFields[] = {
    {"USBBOOSTRDY", 13, 1, RegAccess::kReadOnly}, {"BOOSTRDY", 14, 1, RegAccess::kReadOnly},
    {"VOSRDY", 15, 1, RegAccess::kReadOnly},      {"VOS", 16, 2, RegAccess::kReadWrite},
    {"BOOSTEN", 18, 1, RegAccess::kReadWrite},    {"USBPWREN", 19, 1, RegAccess::kReadWrite},
    {"USBBOOSTEN", 20, 1, RegAccess::kReadWrite},
};
// PVDLS spans bits 5 to 7 above PVDE at 4. UVMEN and IO2VMEN at 24 and 25 lie four bits below USV
// and IO2SV at 28 and 29, while AVM1EN and AVM2EN at 26 and 27 are followed by the single ASV bit
// at 30.
inline constexpr RegField kSvmcrFields[] = {
    {"PVDE", 4, 1, RegAccess::kReadWrite},    {"PVDLS", 5, 3, RegAccess::kReadWrite},
    {"UVMEN", 24, 1, RegAccess::kReadWrite},  {"IO2VMEN", 25, 1, RegAccess::kReadWrite},
    {"AVM1EN", 26, 1, RegAccess::kReadWrite}, {"AVM2EN", 27, 1, RegAccess::kReadWrite},
    {"USV", 28, 1, RegAccess::kReadWrite},    {"IO2SV", 29, 1, RegAccess::kReadWrite},
    {"ASV", 30, 1, RegAccess::kReadWrite},
};
// Only bits 0 and 4 are named; every other bit of the register has no field.
inline constexpr RegField kBdcr1Fields[] = {
    {"BREN", 0, 1, RegAccess::kReadWrite},
    {"MONEN", 4, 1, RegAccess::kReadWrite},
};
// A one-field register: DBP at bit 0, with everything above it unnamed.
inline constexpr RegField kDbprFields[] = {
    {"DBP", 0, 1, RegAccess::kReadWrite},
};
// Two adjacent one-bit fields at bits 0 and 1.
inline constexpr RegField kUcpdrFields[] = {
    {"UCPD_DBDIS", 0, 1, RegAccess::kReadWrite},
    {"UCPD_STBY", 1, 1, RegAccess::kReadWrite},
};
// WUP1SEC to WUP8SEC fill bits 0 to 7 in order, so WUPnSEC is bit n − 1. Bits 8 to 11 are unnamed,
// and the four remaining fields take 12 to 15.
inline constexpr RegField kSeccfgrFields[] = {
    {"WUP1SEC", 0, 1, RegAccess::kReadWrite}, {"WUP2SEC", 1, 1, RegAccess::kReadWrite},
    {"WUP3SEC", 2, 1, RegAccess::kReadWrite}, {"WUP4SEC", 3, 1, RegAccess::kReadWrite},
    {"WUP5SEC", 4, 1, RegAccess::kReadWrite}, {"WUP6SEC", 5, 1, RegAccess::kReadWrite},
    {"WUP7SEC", 6, 1, RegAccess::kReadWrite}, {"WUP8SEC", 7, 1, RegAccess::kReadWrite},
    {"LPMSEC", 12, 1, RegAccess::kReadWrite}, {"VDMSEC", 13, 1, RegAccess::kReadWrite},
    {"VBSEC", 14, 1, RegAccess::kReadWrite},  {"APCSEC", 15, 1, RegAccess::kReadWrite},
};
// SPRIV and NSPRIV take the two lowest bits.
inline constexpr RegField kPrivcfgrFields[] = {
    {"SPRIV", 0, 1, RegAccess::kReadWrite},
    {"NSPRIV", 1, 1, RegAccess::kReadWrite},
};
// CSSF at bit 0 is marked write-only, while STOPF and SBF are read-only. The table therefore names
// no readable field at bit 0.
inline constexpr RegField kSrFields[] = {
    {"CSSF", 0, 1, RegAccess::kWriteOnly},
    {"STOPF", 1, 1, RegAccess::kReadOnly},
    {"SBF", 2, 1, RegAccess::kReadOnly},
};
// Every field is read-only. ACTVOSRDY and ACTVOS reuse VOSR's positions 15 to 17, and the four
// ready bits at 24 to 27 sit at the same positions as SVMCR's UVMEN, IO2VMEN, AVM1EN and AVM2EN.
inline constexpr RegField kSvmsrFields[] = {
    {"REGS", 1, 1, RegAccess::kReadOnly},       {"PVDO", 4, 1, RegAccess::kReadOnly},
    {"ACTVOSRDY", 15, 1, RegAccess::kReadOnly}, {"ACTVOS", 16, 2, RegAccess::kReadOnly},
    {"VDDUSBRDY", 24, 1, RegAccess::kReadOnly}, {"VDDIO2RDY", 25, 1, RegAccess::kReadOnly},
    {"VDDA1RDY", 26, 1, RegAccess::kReadOnly},  {"VDDA2RDY", 27, 1, RegAccess::kReadOnly},
};
// Three read-only flags at bits 1 to 3; bit 0 is unnamed.
inline constexpr RegField kBdsrFields[] = {
    {"VBATH", 1, 1, RegAccess::kReadOnly},
    {"TEMPL", 2, 1, RegAccess::kReadOnly},
    {"TEMPH", 3, 1, RegAccess::kReadOnly},
};

// Pin pulls the power controller applies in Standby and Shutdown (APC):
// one pull-up and one pull-down register per port A to J, the pair of
// port n at 0x50 + 8 * n. A pin the port lacks, or whose pull the debug
// port fixes, has no bit.
inline constexpr RegField kApcrFields[] = {
    {"APC", 0, 1, RegAccess::kReadWrite},
};
// This one array serves PUCRB through PUCRI, eight entries in kRegisters, so editing it changes
// every one of them. Its sixteen fields cover bits 0 to 15.
inline constexpr RegField kPucrFields[] = {
    {"PU0", 0, 1, RegAccess::kReadWrite},   {"PU1", 1, 1, RegAccess::kReadWrite},
    {"PU2", 2, 1, RegAccess::kReadWrite},   {"PU3", 3, 1, RegAccess::kReadWrite},
    {"PU4", 4, 1, RegAccess::kReadWrite},   {"PU5", 5, 1, RegAccess::kReadWrite},
    {"PU6", 6, 1, RegAccess::kReadWrite},   {"PU7", 7, 1, RegAccess::kReadWrite},
    {"PU8", 8, 1, RegAccess::kReadWrite},   {"PU9", 9, 1, RegAccess::kReadWrite},
    {"PU10", 10, 1, RegAccess::kReadWrite}, {"PU11", 11, 1, RegAccess::kReadWrite},
    {"PU12", 12, 1, RegAccess::kReadWrite}, {"PU13", 13, 1, RegAccess::kReadWrite},
    {"PU14", 14, 1, RegAccess::kReadWrite}, {"PU15", 15, 1, RegAccess::kReadWrite},
};
// This array serves PDCRC through PDCRI, seven entries. Port B's pull-down register uses
// kPdcrbFields instead.
inline constexpr RegField kPdcrFields[] = {
    {"PD0", 0, 1, RegAccess::kReadWrite},   {"PD1", 1, 1, RegAccess::kReadWrite},
    {"PD2", 2, 1, RegAccess::kReadWrite},   {"PD3", 3, 1, RegAccess::kReadWrite},
    {"PD4", 4, 1, RegAccess::kReadWrite},   {"PD5", 5, 1, RegAccess::kReadWrite},
    {"PD6", 6, 1, RegAccess::kReadWrite},   {"PD7", 7, 1, RegAccess::kReadWrite},
    {"PD8", 8, 1, RegAccess::kReadWrite},   {"PD9", 9, 1, RegAccess::kReadWrite},
    {"PD10", 10, 1, RegAccess::kReadWrite}, {"PD11", 11, 1, RegAccess::kReadWrite},
    {"PD12", 12, 1, RegAccess::kReadWrite}, {"PD13", 13, 1, RegAccess::kReadWrite},
    {"PD14", 14, 1, RegAccess::kReadWrite}, {"PD15", 15, 1, RegAccess::kReadWrite},
};
// Port A's pull-up layout matches kPucrFields except that PU14 is absent, leaving fifteen fields.
inline constexpr RegField kPucraFields[] = {
    {"PU0", 0, 1, RegAccess::kReadWrite},   {"PU1", 1, 1, RegAccess::kReadWrite},
    {"PU2", 2, 1, RegAccess::kReadWrite},   {"PU3", 3, 1, RegAccess::kReadWrite},
    {"PU4", 4, 1, RegAccess::kReadWrite},   {"PU5", 5, 1, RegAccess::kReadWrite},
    {"PU6", 6, 1, RegAccess::kReadWrite},   {"PU7", 7, 1, RegAccess::kReadWrite},
    {"PU8", 8, 1, RegAccess::kReadWrite},   {"PU9", 9, 1, RegAccess::kReadWrite},
    {"PU10", 10, 1, RegAccess::kReadWrite}, {"PU11", 11, 1, RegAccess::kReadWrite},
    {"PU12", 12, 1, RegAccess::kReadWrite}, {"PU13", 13, 1, RegAccess::kReadWrite},
    {"PU15", 15, 1, RegAccess::kReadWrite},
};
// Port A's pull-down layout lacks PD13 and PD15, so it has fourteen fields.
inline constexpr RegField kPdcraFields[] = {
    {"PD0", 0, 1, RegAccess::kReadWrite},   {"PD1", 1, 1, RegAccess::kReadWrite},
    {"PD2", 2, 1, RegAccess::kReadWrite},   {"PD3", 3, 1, RegAccess::kReadWrite},
    {"PD4", 4, 1, RegAccess::kReadWrite},   {"PD5", 5, 1, RegAccess::kReadWrite},
    {"PD6", 6, 1, RegAccess::kReadWrite},   {"PD7", 7, 1, RegAccess::kReadWrite},
    {"PD8", 8, 1, RegAccess::kReadWrite},   {"PD9", 9, 1, RegAccess::kReadWrite},
    {"PD10", 10, 1, RegAccess::kReadWrite}, {"PD11", 11, 1, RegAccess::kReadWrite},
    {"PD12", 12, 1, RegAccess::kReadWrite}, {"PD14", 14, 1, RegAccess::kReadWrite},
};
// Only PD4 is absent, leaving fifteen fields, which is why PDCRB does not share kPdcrFields.
inline constexpr RegField kPdcrbFields[] = {
    {"PD0", 0, 1, RegAccess::kReadWrite},   {"PD1", 1, 1, RegAccess::kReadWrite},
    {"PD2", 2, 1, RegAccess::kReadWrite},   {"PD3", 3, 1, RegAccess::kReadWrite},
    {"PD5", 5, 1, RegAccess::kReadWrite},   {"PD6", 6, 1, RegAccess::kReadWrite},
    {"PD7", 7, 1, RegAccess::kReadWrite},   {"PD8", 8, 1, RegAccess::kReadWrite},
    {"PD9", 9, 1, RegAccess::kReadWrite},   {"PD10", 10, 1, RegAccess::kReadWrite},
    {"PD11", 11, 1, RegAccess::kReadWrite}, {"PD12", 12, 1, RegAccess::kReadWrite},
    {"PD13", 13, 1, RegAccess::kReadWrite}, {"PD14", 14, 1, RegAccess::kReadWrite},
    {"PD15", 15, 1, RegAccess::kReadWrite},
};
// Port J stops at bit 11: twelve fields, PU0 to PU11.
inline constexpr RegField kPucrjFields[] = {
    {"PU0", 0, 1, RegAccess::kReadWrite},   {"PU1", 1, 1, RegAccess::kReadWrite},
    {"PU2", 2, 1, RegAccess::kReadWrite},   {"PU3", 3, 1, RegAccess::kReadWrite},
    {"PU4", 4, 1, RegAccess::kReadWrite},   {"PU5", 5, 1, RegAccess::kReadWrite},
    {"PU6", 6, 1, RegAccess::kReadWrite},   {"PU7", 7, 1, RegAccess::kReadWrite},
    {"PU8", 8, 1, RegAccess::kReadWrite},   {"PU9", 9, 1, RegAccess::kReadWrite},
    {"PU10", 10, 1, RegAccess::kReadWrite}, {"PU11", 11, 1, RegAccess::kReadWrite},
};
// Same twelve-bit span as kPucrjFields, PD0 to PD11.
inline constexpr RegField kPdcrjFields[] = {
    {"PD0", 0, 1, RegAccess::kReadWrite},   {"PD1", 1, 1, RegAccess::kReadWrite},
    {"PD2", 2, 1, RegAccess::kReadWrite},   {"PD3", 3, 1, RegAccess::kReadWrite},
    {"PD4", 4, 1, RegAccess::kReadWrite},   {"PD5", 5, 1, RegAccess::kReadWrite},
    {"PD6", 6, 1, RegAccess::kReadWrite},   {"PD7", 7, 1, RegAccess::kReadWrite},
    {"PD8", 8, 1, RegAccess::kReadWrite},   {"PD9", 9, 1, RegAccess::kReadWrite},
    {"PD10", 10, 1, RegAccess::kReadWrite}, {"PD11", 11, 1, RegAccess::kReadWrite},
};

// Offsets step by four, with no entries at 0x014 to 0x01C, 0x024 or 0x044 to 0x048. The third
// value is zero everywhere except VOSR and SVMSR, where 0x00008000 sets only bit 15 (VOSRDY and
// ACTVOSRDY). From PUCRA on, port n's pair sits at 0x50 + 8n and 0x54 + 8n. For example, port E
// with n = 4 gives 0x070 and 0x074, as listed.
inline constexpr RegDef kRegisters[] = {
    {"CR1", 0x000, 0x00000000u, kCr1Fields},         {"CR2", 0x004, 0x00000000u, kCr2Fields},
    {"CR3", 0x008, 0x00000000u, kCr3Fields},         {"VOSR", 0x00C, 0x00008000u, kVosrFields},
    {"SVMCR", 0x010, 0x00000000u, kSvmcrFields},     {"BDCR1", 0x020, 0x00000000u, kBdcr1Fields},
    {"DBPR", 0x028, 0x00000000u, kDbprFields},       {"UCPDR", 0x02C, 0x00000000u, kUcpdrFields},
    {"SECCFGR", 0x030, 0x00000000u, kSeccfgrFields}, {"PRIVCFGR", 0x034, 0x00000000u, kPrivcfgrFields},
    {"SR", 0x038, 0x00000000u, kSrFields},           {"SVMSR", 0x03C, 0x00008000u, kSvmsrFields},
    {"BDSR", 0x040, 0x00000000u, kBdsrFields},       {"APCR", 0x04C, 0x00000000u, kApcrFields},
    {"PUCRA", 0x050, 0x00000000u, kPucraFields},     {"PDCRA", 0x054, 0x00000000u, kPdcraFields},
    {"PUCRB", 0x058, 0x00000000u, kPucrFields},      {"PDCRB", 0x05C, 0x00000000u, kPdcrbFields},
    {"PUCRC", 0x060, 0x00000000u, kPucrFields},      {"PDCRC", 0x064, 0x00000000u, kPdcrFields},
    {"PUCRD", 0x068, 0x00000000u, kPucrFields},      {"PDCRD", 0x06C, 0x00000000u, kPdcrFields},
    {"PUCRE", 0x070, 0x00000000u, kPucrFields},      {"PDCRE", 0x074, 0x00000000u, kPdcrFields},
    {"PUCRF", 0x078, 0x00000000u, kPucrFields},      {"PDCRF", 0x07C, 0x00000000u, kPdcrFields},
    {"PUCRG", 0x080, 0x00000000u, kPucrFields},      {"PDCRG", 0x084, 0x00000000u, kPdcrFields},
    {"PUCRH", 0x088, 0x00000000u, kPucrFields},      {"PDCRH", 0x08C, 0x00000000u, kPdcrFields},
    {"PUCRI", 0x090, 0x00000000u, kPucrFields},      {"PDCRI", 0x094, 0x00000000u, kPdcrFields},
    {"PUCRJ", 0x098, 0x00000000u, kPucrjFields},     {"PDCRJ", 0x09C, 0x00000000u, kPdcrjFields},
};

// Ties the name PWR to kBase and the kRegisters table.
inline constexpr PeripheralDef kPeripheral{"PWR", kBase, kRegisters};

}  // namespace stm32u5::pwr
