// Power controller: supply and core voltage range, backup-domain write
// protection, USB supply, the status registers.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::pwr {

inline constexpr uint32_t kBase = 0x46020800u;

inline constexpr RegField kCr1Fields[] = {
    {"LPMS", 0, 3, RegAccess::kReadWrite},     {"RRSB1", 5, 1, RegAccess::kReadWrite},
    {"RRSB2", 6, 1, RegAccess::kReadWrite},    {"ULPMEN", 7, 1, RegAccess::kReadWrite},
    {"SRAM1PD", 8, 1, RegAccess::kReadWrite},  {"SRAM2PD", 9, 1, RegAccess::kReadWrite},
    {"SRAM3PD", 10, 1, RegAccess::kReadWrite}, {"SRAM4PD", 11, 1, RegAccess::kReadWrite},
    {"SRAM5PD", 12, 1, RegAccess::kReadWrite},
};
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
inline constexpr RegField kCr3Fields[] = {
    {"REGSEL", 1, 1, RegAccess::kReadWrite},
    {"FSTEN", 2, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kVosrFields[] = {
    {"USBBOOSTRDY", 13, 1, RegAccess::kReadOnly}, {"BOOSTRDY", 14, 1, RegAccess::kReadOnly},
    {"VOSRDY", 15, 1, RegAccess::kReadOnly},      {"VOS", 16, 2, RegAccess::kReadWrite},
    {"BOOSTEN", 18, 1, RegAccess::kReadWrite},    {"USBPWREN", 19, 1, RegAccess::kReadWrite},
    {"USBBOOSTEN", 20, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kSvmcrFields[] = {
    {"PVDE", 4, 1, RegAccess::kReadWrite},    {"PVDLS", 5, 3, RegAccess::kReadWrite},
    {"UVMEN", 24, 1, RegAccess::kReadWrite},  {"IO2VMEN", 25, 1, RegAccess::kReadWrite},
    {"AVM1EN", 26, 1, RegAccess::kReadWrite}, {"AVM2EN", 27, 1, RegAccess::kReadWrite},
    {"USV", 28, 1, RegAccess::kReadWrite},    {"IO2SV", 29, 1, RegAccess::kReadWrite},
    {"ASV", 30, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kBdcr1Fields[] = {
    {"BREN", 0, 1, RegAccess::kReadWrite},
    {"MONEN", 4, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kDbprFields[] = {
    {"DBP", 0, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kUcpdrFields[] = {
    {"UCPD_DBDIS", 0, 1, RegAccess::kReadWrite},
    {"UCPD_STBY", 1, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kSeccfgrFields[] = {
    {"WUP1SEC", 0, 1, RegAccess::kReadWrite}, {"WUP2SEC", 1, 1, RegAccess::kReadWrite},
    {"WUP3SEC", 2, 1, RegAccess::kReadWrite}, {"WUP4SEC", 3, 1, RegAccess::kReadWrite},
    {"WUP5SEC", 4, 1, RegAccess::kReadWrite}, {"WUP6SEC", 5, 1, RegAccess::kReadWrite},
    {"WUP7SEC", 6, 1, RegAccess::kReadWrite}, {"WUP8SEC", 7, 1, RegAccess::kReadWrite},
    {"LPMSEC", 12, 1, RegAccess::kReadWrite}, {"VDMSEC", 13, 1, RegAccess::kReadWrite},
    {"VBSEC", 14, 1, RegAccess::kReadWrite},  {"APCSEC", 15, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kPrivcfgrFields[] = {
    {"SPRIV", 0, 1, RegAccess::kReadWrite},
    {"NSPRIV", 1, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kSrFields[] = {
    {"CSSF", 0, 1, RegAccess::kWriteOnly},
    {"STOPF", 1, 1, RegAccess::kReadOnly},
    {"SBF", 2, 1, RegAccess::kReadOnly},
};
inline constexpr RegField kSvmsrFields[] = {
    {"REGS", 1, 1, RegAccess::kReadOnly},       {"PVDO", 4, 1, RegAccess::kReadOnly},
    {"ACTVOSRDY", 15, 1, RegAccess::kReadOnly}, {"ACTVOS", 16, 2, RegAccess::kReadOnly},
    {"VDDUSBRDY", 24, 1, RegAccess::kReadOnly}, {"VDDIO2RDY", 25, 1, RegAccess::kReadOnly},
    {"VDDA1RDY", 26, 1, RegAccess::kReadOnly},  {"VDDA2RDY", 27, 1, RegAccess::kReadOnly},
};
inline constexpr RegField kBdsrFields[] = {
    {"VBATH", 1, 1, RegAccess::kReadOnly},
    {"TEMPL", 2, 1, RegAccess::kReadOnly},
    {"TEMPH", 3, 1, RegAccess::kReadOnly},
};

inline constexpr RegDef kRegisters[] = {
    {"CR1", 0x000, 0x00000000u, kCr1Fields},         {"CR2", 0x004, 0x00000000u, kCr2Fields},
    {"CR3", 0x008, 0x00000000u, kCr3Fields},         {"VOSR", 0x00C, 0x00008000u, kVosrFields},
    {"SVMCR", 0x010, 0x00000000u, kSvmcrFields},     {"BDCR1", 0x020, 0x00000000u, kBdcr1Fields},
    {"DBPR", 0x028, 0x00000000u, kDbprFields},       {"UCPDR", 0x02C, 0x00000000u, kUcpdrFields},
    {"SECCFGR", 0x030, 0x00000000u, kSeccfgrFields}, {"PRIVCFGR", 0x034, 0x00000000u, kPrivcfgrFields},
    {"SR", 0x038, 0x00000000u, kSrFields},           {"SVMSR", 0x03C, 0x00008000u, kSvmsrFields},
    {"BDSR", 0x040, 0x00000000u, kBdsrFields},
};

inline constexpr PeripheralDef kPeripheral{"PWR", kBase, kRegisters};

}  // namespace stm32u5::pwr
