// Real-time clock: calendar, prescalers, write protection, initialisation
// mode and shadow-register synchronisation, alarms, wake-up timer.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::rtc {

// This is the only absolute address in the namespace; each entry in kRegisters below carries just
// an offset.
inline constexpr uint32_t kBase = 0x46007800u;

// The fields fill the low part of each byte: SU 0–3, ST 4–6, MNU 8–11, MNT 12–14, HU 16–19, HT
// 20–21 and PM 22. Bits 7, 15 and 23 to 31 have no entry.
inline constexpr RegField kTrFields[] = {
    {"SU", 0, 4, RegAccess::kReadWrite},   {"ST", 4, 3, RegAccess::kReadWrite},  {"MNU", 8, 4, RegAccess::kReadWrite},
    {"MNT", 12, 3, RegAccess::kReadWrite}, {"HU", 16, 4, RegAccess::kReadWrite}, {"HT", 20, 2, RegAccess::kReadWrite},
    {"PM", 22, 1, RegAccess::kReadWrite},
};
// This follows the TR byte layout, but WDU takes bits 13–15 just above the one-bit MT, and YU and
// YT fill bits 16–23.
inline constexpr RegField kDrFields[] = {
    {"DU", 0, 4, RegAccess::kReadWrite},  {"DT", 4, 2, RegAccess::kReadWrite},   {"MU", 8, 4, RegAccess::kReadWrite},
    {"MT", 12, 1, RegAccess::kReadWrite}, {"WDU", 13, 3, RegAccess::kReadWrite}, {"YU", 16, 4, RegAccess::kReadWrite},
    {"YT", 20, 4, RegAccess::kReadWrite},
};
// SS spans all 32 bits here, while the SS fields in kAlrmassrFields and kAlrmbssrFields cover only
// bits 0–14.
inline constexpr RegField kSsrFields[] = {
    {"SS", 0, 32, RegAccess::kReadOnly},
};
// RSF and INIT are the only writable one-bit flags here. BIN (8–9) and BCDU (10–12) are multi-bit.
// Of the reset value 0x00000007 given in kRegisters, WUTWF at bit 2 is the only named field it
// sets.
inline constexpr RegField kIcsrFields[] = {
    {"WUTWF", 2, 1, RegAccess::kReadOnly},    {"SHPF", 3, 1, RegAccess::kReadOnly},
    {"INITS", 4, 1, RegAccess::kReadOnly},    {"RSF", 5, 1, RegAccess::kReadWrite},
    {"INITF", 6, 1, RegAccess::kReadOnly},    {"INIT", 7, 1, RegAccess::kReadWrite},
    {"BIN", 8, 2, RegAccess::kReadWrite},     {"BCDU", 10, 3, RegAccess::kReadWrite},
    {"RECALPF", 16, 1, RegAccess::kReadOnly},
};
// With the PRER reset of 0x007F00FF from kRegisters, PREDIV_S (bits 0–14) reads 0xFF = 255 and
// PREDIV_A (bits 16–22) reads 0x7F = 127. Bit 15 and bits 23 and up have no entry.
inline constexpr RegField kPrerFields[] = {
    {"PREDIV_S", 0, 15, RegAccess::kReadWrite},
    {"PREDIV_A", 16, 7, RegAccess::kReadWrite},
};
// The two 16-bit fields split the word exactly, so the reset 0x0000FFFF gives WUT 65535 and
// WUTOCLR 0.
inline constexpr RegField kWutrFields[] = {
    {"WUT", 0, 16, RegAccess::kReadWrite},
    {"WUTOCLR", 16, 16, RegAccess::kReadWrite},
};
// All 32 bits are named, one field per bit except WUCKSEL (0–2) and OSEL (21–22). ADD1H and SUB1H
// are the only write-only fields, so a read-back of this register has no defined value for bits 16
// and 17.
inline constexpr RegField kCrFields[] = {
    {"WUCKSEL", 0, 3, RegAccess::kReadWrite},      {"TSEDGE", 3, 1, RegAccess::kReadWrite},
    {"REFCKON", 4, 1, RegAccess::kReadWrite},      {"BYPSHAD", 5, 1, RegAccess::kReadWrite},
    {"FMT", 6, 1, RegAccess::kReadWrite},          {"SSRUIE", 7, 1, RegAccess::kReadWrite},
    {"ALRAE", 8, 1, RegAccess::kReadWrite},        {"ALRBE", 9, 1, RegAccess::kReadWrite},
    {"WUTE", 10, 1, RegAccess::kReadWrite},        {"TSE", 11, 1, RegAccess::kReadWrite},
    {"ALRAIE", 12, 1, RegAccess::kReadWrite},      {"ALRBIE", 13, 1, RegAccess::kReadWrite},
    {"WUTIE", 14, 1, RegAccess::kReadWrite},       {"TSIE", 15, 1, RegAccess::kReadWrite},
    {"ADD1H", 16, 1, RegAccess::kWriteOnly},       {"SUB1H", 17, 1, RegAccess::kWriteOnly},
    {"BKP", 18, 1, RegAccess::kReadWrite},         {"COSEL", 19, 1, RegAccess::kReadWrite},
    {"POL", 20, 1, RegAccess::kReadWrite},         {"OSEL", 21, 2, RegAccess::kReadWrite},
    {"COE", 23, 1, RegAccess::kReadWrite},         {"ITSE", 24, 1, RegAccess::kReadWrite},
    {"TAMPTS", 25, 1, RegAccess::kReadWrite},      {"TAMPOE", 26, 1, RegAccess::kReadWrite},
    {"ALRAFCLR", 27, 1, RegAccess::kReadWrite},    {"ALRBFCLR", 28, 1, RegAccess::kReadWrite},
    {"TAMPALRM_PU", 29, 1, RegAccess::kReadWrite}, {"TAMPALRM_TYPE", 30, 1, RegAccess::kReadWrite},
    {"OUT2EN", 31, 1, RegAccess::kReadWrite},
};
// Each field lines up bit for bit with the matching field in kSeccfgrFields, from ALRAPRIV and
// ALRASEC at bit 0 to PRIV and SEC at bit 15. Bits 4 to 12 are unnamed in both tables.
inline constexpr RegField kPrivcrFields[] = {
    {"ALRAPRIV", 0, 1, RegAccess::kReadWrite}, {"ALRBPRIV", 1, 1, RegAccess::kReadWrite},
    {"WUTPRIV", 2, 1, RegAccess::kReadWrite},  {"TSPRIV", 3, 1, RegAccess::kReadWrite},
    {"CALPRIV", 13, 1, RegAccess::kReadWrite}, {"INITPRIV", 14, 1, RegAccess::kReadWrite},
    {"PRIV", 15, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kSeccfgrFields[] = {
    {"ALRASEC", 0, 1, RegAccess::kReadWrite}, {"ALRBSEC", 1, 1, RegAccess::kReadWrite},
    {"WUTSEC", 2, 1, RegAccess::kReadWrite},  {"TSSEC", 3, 1, RegAccess::kReadWrite},
    {"CALSEC", 13, 1, RegAccess::kReadWrite}, {"INITSEC", 14, 1, RegAccess::kReadWrite},
    {"SEC", 15, 1, RegAccess::kReadWrite},
};
// KEY is the only field, covering bits 0–7, and it is write-only, so this table offers nothing
// readable at WPR.
inline constexpr RegField kWprFields[] = {
    {"KEY", 0, 8, RegAccess::kWriteOnly},
};
// CALM takes bits 0–8, and bits 9–11 have no entry before the single-bit LPCAL at 12.
inline constexpr RegField kCalrFields[] = {
    {"CALM", 0, 9, RegAccess::kReadWrite},    {"LPCAL", 12, 1, RegAccess::kReadWrite},
    {"CALW16", 13, 1, RegAccess::kReadWrite}, {"CALW8", 14, 1, RegAccess::kReadWrite},
    {"CALP", 15, 1, RegAccess::kReadWrite},
};
// Both fields are write-only. SUBFS takes bits 0–14 and ADD1S the top bit 31, which leaves bits
// 15–30 unnamed.
inline constexpr RegField kShiftrFields[] = {
    {"SUBFS", 0, 15, RegAccess::kWriteOnly},
    {"ADD1S", 31, 1, RegAccess::kWriteOnly},
};
// This mirrors kTrFields bit for bit, with every field read-only.
inline constexpr RegField kTstrFields[] = {
    {"SU", 0, 4, RegAccess::kReadOnly},   {"ST", 4, 3, RegAccess::kReadOnly},  {"MNU", 8, 4, RegAccess::kReadOnly},
    {"MNT", 12, 3, RegAccess::kReadOnly}, {"HU", 16, 4, RegAccess::kReadOnly}, {"HT", 20, 2, RegAccess::kReadOnly},
    {"PM", 22, 1, RegAccess::kReadOnly},
};
// This mirrors kDrFields up to WDU, read-only. There is no YU or YT entry, so bits 16 and up have
// no name here.
inline constexpr RegField kTsdrFields[] = {
    {"DU", 0, 4, RegAccess::kReadOnly},  {"DT", 4, 2, RegAccess::kReadOnly},   {"MU", 8, 4, RegAccess::kReadOnly},
    {"MT", 12, 1, RegAccess::kReadOnly}, {"WDU", 13, 3, RegAccess::kReadOnly},
};
inline constexpr RegField kTsssrFields[] = {
    {"SS", 0, 32, RegAccess::kReadOnly},
};
// Each byte ends in a mask bit: MSK1 at 7, MSK2 at 15, MSK3 at 23 and MSK4 at 31. The top byte
// holds DU, DT and WDSEL below MSK4.
inline constexpr RegField kAlrmarFields[] = {
    {"SU", 0, 4, RegAccess::kReadWrite},     {"ST", 4, 3, RegAccess::kReadWrite},
    {"MSK1", 7, 1, RegAccess::kReadWrite},   {"MNU", 8, 4, RegAccess::kReadWrite},
    {"MNT", 12, 3, RegAccess::kReadWrite},   {"MSK2", 15, 1, RegAccess::kReadWrite},
    {"HU", 16, 4, RegAccess::kReadWrite},    {"HT", 20, 2, RegAccess::kReadWrite},
    {"PM", 22, 1, RegAccess::kReadWrite},    {"MSK3", 23, 1, RegAccess::kReadWrite},
    {"DU", 24, 4, RegAccess::kReadWrite},    {"DT", 28, 2, RegAccess::kReadWrite},
    {"WDSEL", 30, 1, RegAccess::kReadWrite}, {"MSK4", 31, 1, RegAccess::kReadWrite},
};
// MASKSS takes the six bits 24–29 and SSCLR bit 31, so bits 15–23 and 30 have no entry.
inline constexpr RegField kAlrmassrFields[] = {
    {"SS", 0, 15, RegAccess::kReadWrite},
    {"MASKSS", 24, 6, RegAccess::kReadWrite},
    {"SSCLR", 31, 1, RegAccess::kReadWrite},
};
// This is a separate array with the same entries as kAlrmarFields, so a change to one layout does
// not carry over to the other.
inline constexpr RegField kAlrmbrFields[] = {
    {"SU", 0, 4, RegAccess::kReadWrite},     {"ST", 4, 3, RegAccess::kReadWrite},
    {"MSK1", 7, 1, RegAccess::kReadWrite},   {"MNU", 8, 4, RegAccess::kReadWrite},
    {"MNT", 12, 3, RegAccess::kReadWrite},   {"MSK2", 15, 1, RegAccess::kReadWrite},
    {"HU", 16, 4, RegAccess::kReadWrite},    {"HT", 20, 2, RegAccess::kReadWrite},
    {"PM", 22, 1, RegAccess::kReadWrite},    {"MSK3", 23, 1, RegAccess::kReadWrite},
    {"DU", 24, 4, RegAccess::kReadWrite},    {"DT", 28, 2, RegAccess::kReadWrite},
    {"WDSEL", 30, 1, RegAccess::kReadWrite}, {"MSK4", 31, 1, RegAccess::kReadWrite},
};
// This repeats kAlrmassrFields entry for entry as an independent copy.
inline constexpr RegField kAlrmbssrFields[] = {
    {"SS", 0, 15, RegAccess::kReadWrite},
    {"MASKSS", 24, 6, RegAccess::kReadWrite},
    {"SSCLR", 31, 1, RegAccess::kReadWrite},
};
// The flags fill bits 0–6 in the same order as kMisrFields, kSmisrFields and the clear bits in
// kScrFields, so one bit mask applies to all four.
inline constexpr RegField kSrFields[] = {
    {"ALRAF", 0, 1, RegAccess::kReadOnly}, {"ALRBF", 1, 1, RegAccess::kReadOnly}, {"WUTF", 2, 1, RegAccess::kReadOnly},
    {"TSF", 3, 1, RegAccess::kReadOnly},   {"TSOVF", 4, 1, RegAccess::kReadOnly}, {"ITSF", 5, 1, RegAccess::kReadOnly},
    {"SSRUF", 6, 1, RegAccess::kReadOnly},
};
inline constexpr RegField kMisrFields[] = {
    {"ALRAMF", 0, 1, RegAccess::kReadOnly}, {"ALRBMF", 1, 1, RegAccess::kReadOnly},
    {"WUTMF", 2, 1, RegAccess::kReadOnly},  {"TSMF", 3, 1, RegAccess::kReadOnly},
    {"TSOVMF", 4, 1, RegAccess::kReadOnly}, {"ITSMF", 5, 1, RegAccess::kReadOnly},
    {"SSRUMF", 6, 1, RegAccess::kReadOnly},
};
// It has the same names and bit positions as kMisrFields, and each SMISR bit matches the MISR bit
// at that position.
inline constexpr RegField kSmisrFields[] = {
    {"ALRAMF", 0, 1, RegAccess::kReadOnly}, {"ALRBMF", 1, 1, RegAccess::kReadOnly},
    {"WUTMF", 2, 1, RegAccess::kReadOnly},  {"TSMF", 3, 1, RegAccess::kReadOnly},
    {"TSOVMF", 4, 1, RegAccess::kReadOnly}, {"ITSMF", 5, 1, RegAccess::kReadOnly},
    {"SSRUMF", 6, 1, RegAccess::kReadOnly},
};
// These are write-only counterparts of kSrFields. Each sits at the same bit as the SR flag whose
// name it prefixes with C, for example CWUTF and WUTF at bit 2.
inline constexpr RegField kScrFields[] = {
    {"CALRAF", 0, 1, RegAccess::kWriteOnly}, {"CALRBF", 1, 1, RegAccess::kWriteOnly},
    {"CWUTF", 2, 1, RegAccess::kWriteOnly},  {"CTSF", 3, 1, RegAccess::kWriteOnly},
    {"CTSOVF", 4, 1, RegAccess::kWriteOnly}, {"CITSF", 5, 1, RegAccess::kWriteOnly},
    {"CSSRUF", 6, 1, RegAccess::kWriteOnly},
};
// Unlike the 15-bit SS in ALRMASSR, SS here covers all 32 bits, and kAlrbbinrFields repeats it.
inline constexpr RegField kAlrabinrFields[] = {
    {"SS", 0, 32, RegAccess::kReadWrite},
};
inline constexpr RegField kAlrbbinrFields[] = {
    {"SS", 0, 32, RegAccess::kReadWrite},
};

// Offsets rise but skip 0x03C and 0x060–0x06C, so position in the array is not the offset over
// four. Reset values split by field: DR's 0x00002101 sets bits 0, 8 and 13, which gives DU, MU and
// WDU each 1.
inline constexpr RegDef kRegisters[] = {
    {"TR", 0x000, 0x00000000u, kTrFields},
    {"DR", 0x004, 0x00002101u, kDrFields},
    {"SSR", 0x008, 0x00000000u, kSsrFields},
    {"ICSR", 0x00C, 0x00000007u, kIcsrFields},
    {"PRER", 0x010, 0x007F00FFu, kPrerFields},
    {"WUTR", 0x014, 0x0000FFFFu, kWutrFields},
    {"CR", 0x018, 0x00000000u, kCrFields},
    {"PRIVCR", 0x01C, 0x00000000u, kPrivcrFields},
    {"SECCFGR", 0x020, 0x00000000u, kSeccfgrFields},
    {"WPR", 0x024, 0x00000000u, kWprFields},
    {"CALR", 0x028, 0x00000000u, kCalrFields},
    {"SHIFTR", 0x02C, 0x00000000u, kShiftrFields},
    {"TSTR", 0x030, 0x00000000u, kTstrFields},
    {"TSDR", 0x034, 0x00000000u, kTsdrFields},
    {"TSSSR", 0x038, 0x00000000u, kTsssrFields},
    {"ALRMAR", 0x040, 0x00000000u, kAlrmarFields},
    {"ALRMASSR", 0x044, 0x00000000u, kAlrmassrFields},
    {"ALRMBR", 0x048, 0x00000000u, kAlrmbrFields},
    {"ALRMBSSR", 0x04C, 0x00000000u, kAlrmbssrFields},
    {"SR", 0x050, 0x00000000u, kSrFields},
    {"MISR", 0x054, 0x00000000u, kMisrFields},
    {"SMISR", 0x058, 0x00000000u, kSmisrFields},
    {"SCR", 0x05C, 0x00000000u, kScrFields},
    {"ALRABINR", 0x070, 0x00000000u, kAlrabinrFields},
    {"ALRBBINR", 0x074, 0x00000000u, kAlrbbinrFields},
};

// This ties the name and kBase to the full table. kRegisters is declared without a bound, so
// adding an entry needs no separate count change.
inline constexpr PeripheralDef kPeripheral{"RTC", kBase, kRegisters};

}  // namespace stm32u5::rtc
