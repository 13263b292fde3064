// General-purpose I/O ports GPIOA to GPIOJ: one register layout, one base
// per port, 0x400 bytes apart.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::gpio {

// Two bits per pin: MODEn sits at bit 2n, so MODE7 is bits 14 and 15, with mask 0x3u << 14 =
// 0x0000C000.
inline constexpr RegField kModerFields[] = {
    {"MODE0", 0, 2, RegAccess::kReadWrite},   {"MODE1", 2, 2, RegAccess::kReadWrite},
    {"MODE2", 4, 2, RegAccess::kReadWrite},   {"MODE3", 6, 2, RegAccess::kReadWrite},
    {"MODE4", 8, 2, RegAccess::kReadWrite},   {"MODE5", 10, 2, RegAccess::kReadWrite},
    {"MODE6", 12, 2, RegAccess::kReadWrite},  {"MODE7", 14, 2, RegAccess::kReadWrite},
    {"MODE8", 16, 2, RegAccess::kReadWrite},  {"MODE9", 18, 2, RegAccess::kReadWrite},
    {"MODE10", 20, 2, RegAccess::kReadWrite}, {"MODE11", 22, 2, RegAccess::kReadWrite},
    {"MODE12", 24, 2, RegAccess::kReadWrite}, {"MODE13", 26, 2, RegAccess::kReadWrite},
    {"MODE14", 28, 2, RegAccess::kReadWrite}, {"MODE15", 30, 2, RegAccess::kReadWrite},
};
// One bit per pin, OTn at bit n; only the low 16 bits are defined, so the upper half belongs to no
// field.
inline constexpr RegField kOtyperFields[] = {
    {"OT0", 0, 1, RegAccess::kReadWrite},   {"OT1", 1, 1, RegAccess::kReadWrite},
    {"OT2", 2, 1, RegAccess::kReadWrite},   {"OT3", 3, 1, RegAccess::kReadWrite},
    {"OT4", 4, 1, RegAccess::kReadWrite},   {"OT5", 5, 1, RegAccess::kReadWrite},
    {"OT6", 6, 1, RegAccess::kReadWrite},   {"OT7", 7, 1, RegAccess::kReadWrite},
    {"OT8", 8, 1, RegAccess::kReadWrite},   {"OT9", 9, 1, RegAccess::kReadWrite},
    {"OT10", 10, 1, RegAccess::kReadWrite}, {"OT11", 11, 1, RegAccess::kReadWrite},
    {"OT12", 12, 1, RegAccess::kReadWrite}, {"OT13", 13, 1, RegAccess::kReadWrite},
    {"OT14", 14, 1, RegAccess::kReadWrite}, {"OT15", 15, 1, RegAccess::kReadWrite},
};
// Same two-bit layout as MODER: OSPEEDn sits at bit 2n, so OSPEED15 is bits 30 and 31.
inline constexpr RegField kOspeedrFields[] = {
    {"OSPEED0", 0, 2, RegAccess::kReadWrite},   {"OSPEED1", 2, 2, RegAccess::kReadWrite},
    {"OSPEED2", 4, 2, RegAccess::kReadWrite},   {"OSPEED3", 6, 2, RegAccess::kReadWrite},
    {"OSPEED4", 8, 2, RegAccess::kReadWrite},   {"OSPEED5", 10, 2, RegAccess::kReadWrite},
    {"OSPEED6", 12, 2, RegAccess::kReadWrite},  {"OSPEED7", 14, 2, RegAccess::kReadWrite},
    {"OSPEED8", 16, 2, RegAccess::kReadWrite},  {"OSPEED9", 18, 2, RegAccess::kReadWrite},
    {"OSPEED10", 20, 2, RegAccess::kReadWrite}, {"OSPEED11", 22, 2, RegAccess::kReadWrite},
    {"OSPEED12", 24, 2, RegAccess::kReadWrite}, {"OSPEED13", 26, 2, RegAccess::kReadWrite},
    {"OSPEED14", 28, 2, RegAccess::kReadWrite}, {"OSPEED15", 30, 2, RegAccess::kReadWrite},
};
// Same two-bit layout again. A pin's MODE, OSPEED and PUPD fields share one bit position, so one
// shift of 2n serves all three registers.
inline constexpr RegField kPupdrFields[] = {
    {"PUPD0", 0, 2, RegAccess::kReadWrite},   {"PUPD1", 2, 2, RegAccess::kReadWrite},
    {"PUPD2", 4, 2, RegAccess::kReadWrite},   {"PUPD3", 6, 2, RegAccess::kReadWrite},
    {"PUPD4", 8, 2, RegAccess::kReadWrite},   {"PUPD5", 10, 2, RegAccess::kReadWrite},
    {"PUPD6", 12, 2, RegAccess::kReadWrite},  {"PUPD7", 14, 2, RegAccess::kReadWrite},
    {"PUPD8", 16, 2, RegAccess::kReadWrite},  {"PUPD9", 18, 2, RegAccess::kReadWrite},
    {"PUPD10", 20, 2, RegAccess::kReadWrite}, {"PUPD11", 22, 2, RegAccess::kReadWrite},
    {"PUPD12", 24, 2, RegAccess::kReadWrite}, {"PUPD13", 26, 2, RegAccess::kReadWrite},
    {"PUPD14", 28, 2, RegAccess::kReadWrite}, {"PUPD15", 30, 2, RegAccess::kReadWrite},
};
// Read-only pin levels, IDn at bit n; bits 16 to 31 belong to no field.
inline constexpr RegField kIdrFields[] = {
    {"ID0", 0, 1, RegAccess::kReadOnly},   {"ID1", 1, 1, RegAccess::kReadOnly},   {"ID2", 2, 1, RegAccess::kReadOnly},
    {"ID3", 3, 1, RegAccess::kReadOnly},   {"ID4", 4, 1, RegAccess::kReadOnly},   {"ID5", 5, 1, RegAccess::kReadOnly},
    {"ID6", 6, 1, RegAccess::kReadOnly},   {"ID7", 7, 1, RegAccess::kReadOnly},   {"ID8", 8, 1, RegAccess::kReadOnly},
    {"ID9", 9, 1, RegAccess::kReadOnly},   {"ID10", 10, 1, RegAccess::kReadOnly}, {"ID11", 11, 1, RegAccess::kReadOnly},
    {"ID12", 12, 1, RegAccess::kReadOnly}, {"ID13", 13, 1, RegAccess::kReadOnly}, {"ID14", 14, 1, RegAccess::kReadOnly},
    {"ID15", 15, 1, RegAccess::kReadOnly},
};
// Read-write counterpart of IDR with the same bit positions.
inline constexpr RegField kOdrFields[] = {
    {"OD0", 0, 1, RegAccess::kReadWrite},   {"OD1", 1, 1, RegAccess::kReadWrite},
    {"OD2", 2, 1, RegAccess::kReadWrite},   {"OD3", 3, 1, RegAccess::kReadWrite},
    {"OD4", 4, 1, RegAccess::kReadWrite},   {"OD5", 5, 1, RegAccess::kReadWrite},
    {"OD6", 6, 1, RegAccess::kReadWrite},   {"OD7", 7, 1, RegAccess::kReadWrite},
    {"OD8", 8, 1, RegAccess::kReadWrite},   {"OD9", 9, 1, RegAccess::kReadWrite},
    {"OD10", 10, 1, RegAccess::kReadWrite}, {"OD11", 11, 1, RegAccess::kReadWrite},
    {"OD12", 12, 1, RegAccess::kReadWrite}, {"OD13", 13, 1, RegAccess::kReadWrite},
    {"OD14", 14, 1, RegAccess::kReadWrite}, {"OD15", 15, 1, RegAccess::kReadWrite},
};
// Write-only. BSn sits at bit n and BRn at bit n + 16, so one 32-bit write can name pins in both
// halves: (1u << 5) | (1u << 18) = 0x00040020 addresses BS5 and BR2.
inline constexpr RegField kBsrrFields[] = {
    {"BS0", 0, 1, RegAccess::kWriteOnly},   {"BS1", 1, 1, RegAccess::kWriteOnly},
    {"BS2", 2, 1, RegAccess::kWriteOnly},   {"BS3", 3, 1, RegAccess::kWriteOnly},
    {"BS4", 4, 1, RegAccess::kWriteOnly},   {"BS5", 5, 1, RegAccess::kWriteOnly},
    {"BS6", 6, 1, RegAccess::kWriteOnly},   {"BS7", 7, 1, RegAccess::kWriteOnly},
    {"BS8", 8, 1, RegAccess::kWriteOnly},   {"BS9", 9, 1, RegAccess::kWriteOnly},
    {"BS10", 10, 1, RegAccess::kWriteOnly}, {"BS11", 11, 1, RegAccess::kWriteOnly},
    {"BS12", 12, 1, RegAccess::kWriteOnly}, {"BS13", 13, 1, RegAccess::kWriteOnly},
    {"BS14", 14, 1, RegAccess::kWriteOnly}, {"BS15", 15, 1, RegAccess::kWriteOnly},
    {"BR0", 16, 1, RegAccess::kWriteOnly},  {"BR1", 17, 1, RegAccess::kWriteOnly},
    {"BR2", 18, 1, RegAccess::kWriteOnly},  {"BR3", 19, 1, RegAccess::kWriteOnly},
    {"BR4", 20, 1, RegAccess::kWriteOnly},  {"BR5", 21, 1, RegAccess::kWriteOnly},
    {"BR6", 22, 1, RegAccess::kWriteOnly},  {"BR7", 23, 1, RegAccess::kWriteOnly},
    {"BR8", 24, 1, RegAccess::kWriteOnly},  {"BR9", 25, 1, RegAccess::kWriteOnly},
    {"BR10", 26, 1, RegAccess::kWriteOnly}, {"BR11", 27, 1, RegAccess::kWriteOnly},
    {"BR12", 28, 1, RegAccess::kWriteOnly}, {"BR13", 29, 1, RegAccess::kWriteOnly},
    {"BR14", 30, 1, RegAccess::kWriteOnly}, {"BR15", 31, 1, RegAccess::kWriteOnly},
};
// Sixteen per-pin bits, LCKn at bit n, plus LCKK at bit 16, the only field outside the pin bits.
inline constexpr RegField kLckrFields[] = {
    {"LCK0", 0, 1, RegAccess::kReadWrite},   {"LCK1", 1, 1, RegAccess::kReadWrite},
    {"LCK2", 2, 1, RegAccess::kReadWrite},   {"LCK3", 3, 1, RegAccess::kReadWrite},
    {"LCK4", 4, 1, RegAccess::kReadWrite},   {"LCK5", 5, 1, RegAccess::kReadWrite},
    {"LCK6", 6, 1, RegAccess::kReadWrite},   {"LCK7", 7, 1, RegAccess::kReadWrite},
    {"LCK8", 8, 1, RegAccess::kReadWrite},   {"LCK9", 9, 1, RegAccess::kReadWrite},
    {"LCK10", 10, 1, RegAccess::kReadWrite}, {"LCK11", 11, 1, RegAccess::kReadWrite},
    {"LCK12", 12, 1, RegAccess::kReadWrite}, {"LCK13", 13, 1, RegAccess::kReadWrite},
    {"LCK14", 14, 1, RegAccess::kReadWrite}, {"LCK15", 15, 1, RegAccess::kReadWrite},
    {"LCKK", 16, 1, RegAccess::kReadWrite},
};
// Pins 0 to 7, four bits each: AFSELn sits at bit 4n, so AFSEL3 is bits 12 to 15 with mask
// 0x0000F000.
inline constexpr RegField kAfrlFields[] = {
    {"AFSEL0", 0, 4, RegAccess::kReadWrite},  {"AFSEL1", 4, 4, RegAccess::kReadWrite},
    {"AFSEL2", 8, 4, RegAccess::kReadWrite},  {"AFSEL3", 12, 4, RegAccess::kReadWrite},
    {"AFSEL4", 16, 4, RegAccess::kReadWrite}, {"AFSEL5", 20, 4, RegAccess::kReadWrite},
    {"AFSEL6", 24, 4, RegAccess::kReadWrite}, {"AFSEL7", 28, 4, RegAccess::kReadWrite},
};
// Pins 8 to 15, with AFSELn at bit 4 × (n − 8): pin 10 gives 4 × 2 = 8, bits 8 to 11. A pin's
// AFSEL field therefore lives in AFRL when n is below 8 and in AFRH otherwise, one offset apart
// (0x020 and 0x024).
inline constexpr RegField kAfrhFields[] = {
    {"AFSEL8", 0, 4, RegAccess::kReadWrite},   {"AFSEL9", 4, 4, RegAccess::kReadWrite},
    {"AFSEL10", 8, 4, RegAccess::kReadWrite},  {"AFSEL11", 12, 4, RegAccess::kReadWrite},
    {"AFSEL12", 16, 4, RegAccess::kReadWrite}, {"AFSEL13", 20, 4, RegAccess::kReadWrite},
    {"AFSEL14", 24, 4, RegAccess::kReadWrite}, {"AFSEL15", 28, 4, RegAccess::kReadWrite},
};
// Write-only. BRn sits at bit n here rather than at bit n + 16 as in BSRR, so the same pin mask 1u
// << n serves BRR, ODR and IDR.
inline constexpr RegField kBrrFields[] = {
    {"BR0", 0, 1, RegAccess::kWriteOnly},   {"BR1", 1, 1, RegAccess::kWriteOnly},
    {"BR2", 2, 1, RegAccess::kWriteOnly},   {"BR3", 3, 1, RegAccess::kWriteOnly},
    {"BR4", 4, 1, RegAccess::kWriteOnly},   {"BR5", 5, 1, RegAccess::kWriteOnly},
    {"BR6", 6, 1, RegAccess::kWriteOnly},   {"BR7", 7, 1, RegAccess::kWriteOnly},
    {"BR8", 8, 1, RegAccess::kWriteOnly},   {"BR9", 9, 1, RegAccess::kWriteOnly},
    {"BR10", 10, 1, RegAccess::kWriteOnly}, {"BR11", 11, 1, RegAccess::kWriteOnly},
    {"BR12", 12, 1, RegAccess::kWriteOnly}, {"BR13", 13, 1, RegAccess::kWriteOnly},
    {"BR14", 14, 1, RegAccess::kWriteOnly}, {"BR15", 15, 1, RegAccess::kWriteOnly},
};
// One read-write bit per pin, bit n for pin n, with only the low 16 bits defined.
inline constexpr RegField kHslvrFields[] = {
    {"HSLV0", 0, 1, RegAccess::kReadWrite},   {"HSLV1", 1, 1, RegAccess::kReadWrite},
    {"HSLV2", 2, 1, RegAccess::kReadWrite},   {"HSLV3", 3, 1, RegAccess::kReadWrite},
    {"HSLV4", 4, 1, RegAccess::kReadWrite},   {"HSLV5", 5, 1, RegAccess::kReadWrite},
    {"HSLV6", 6, 1, RegAccess::kReadWrite},   {"HSLV7", 7, 1, RegAccess::kReadWrite},
    {"HSLV8", 8, 1, RegAccess::kReadWrite},   {"HSLV9", 9, 1, RegAccess::kReadWrite},
    {"HSLV10", 10, 1, RegAccess::kReadWrite}, {"HSLV11", 11, 1, RegAccess::kReadWrite},
    {"HSLV12", 12, 1, RegAccess::kReadWrite}, {"HSLV13", 13, 1, RegAccess::kReadWrite},
    {"HSLV14", 14, 1, RegAccess::kReadWrite}, {"HSLV15", 15, 1, RegAccess::kReadWrite},
};
// One bit per pin. Every table below gives SECCFGR the reset value 0x0000FFFF, which sets all
// sixteen pin bits.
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

// One layout for every port; the reset values of the mode, speed and pull
// registers differ on ports A and B (the debug port's pins).
inline constexpr RegDef kRegisters[] = {
    {"MODER", 0x000, 0xFFFFFFFFu, kModerFields},     {"OTYPER", 0x004, 0x00000000u, kOtyperFields},
    {"OSPEEDR", 0x008, 0x00000000u, kOspeedrFields}, {"PUPDR", 0x00C, 0x00000000u, kPupdrFields},
    {"IDR", 0x010, 0x00000000u, kIdrFields},         {"ODR", 0x014, 0x00000000u, kOdrFields},
    {"BSRR", 0x018, 0x00000000u, kBsrrFields},       {"LCKR", 0x01C, 0x00000000u, kLckrFields},
    {"AFRL", 0x020, 0x00000000u, kAfrlFields},       {"AFRH", 0x024, 0x00000000u, kAfrhFields},
    {"BRR", 0x028, 0x00000000u, kBrrFields},         {"HSLVR", 0x02C, 0x00000000u, kHslvrFields},
    {"SECCFGR", 0x030, 0x0000FFFFu, kSeccfgrFields},
};

// Same offsets and fields as kRegisters; only MODER, OSPEEDR and PUPDR reset differently. In
// 0xABFFFFFF, the top byte 0xAB gives MODE15, MODE14 and MODE13 the value 2 and MODE12 the value
// 3. 0x0C000000 sets OSPEED13 to 3, and 0x64000000 gives PUPD15 1, PUPD14 2 and PUPD13 1.
inline constexpr RegDef kPortARegisters[] = {
    {"MODER", 0x000, 0xABFFFFFFu, kModerFields},     {"OTYPER", 0x004, 0x00000000u, kOtyperFields},
    {"OSPEEDR", 0x008, 0x0C000000u, kOspeedrFields}, {"PUPDR", 0x00C, 0x64000000u, kPupdrFields},
    {"IDR", 0x010, 0x00000000u, kIdrFields},         {"ODR", 0x014, 0x00000000u, kOdrFields},
    {"BSRR", 0x018, 0x00000000u, kBsrrFields},       {"LCKR", 0x01C, 0x00000000u, kLckrFields},
    {"AFRL", 0x020, 0x00000000u, kAfrlFields},       {"AFRH", 0x024, 0x00000000u, kAfrhFields},
    {"BRR", 0x028, 0x00000000u, kBrrFields},         {"HSLVR", 0x02C, 0x00000000u, kHslvrFields},
    {"SECCFGR", 0x030, 0x0000FFFFu, kSeccfgrFields},
};

// Differs from kRegisters in the same three registers. 0xFFFFFEBF leaves MODE3 and MODE4 at 2 and
// every other MODE field at 3, 0x000000C0 sets OSPEED3 to 3, and 0x00000100 sets PUPD4 to 1.
// Offsets must stay identical in all three tables, since offset() reads port A's only.
inline constexpr RegDef kPortBRegisters[] = {
    {"MODER", 0x000, 0xFFFFFEBFu, kModerFields},     {"OTYPER", 0x004, 0x00000000u, kOtyperFields},
    {"OSPEEDR", 0x008, 0x000000C0u, kOspeedrFields}, {"PUPDR", 0x00C, 0x00000100u, kPupdrFields},
    {"IDR", 0x010, 0x00000000u, kIdrFields},         {"ODR", 0x014, 0x00000000u, kOdrFields},
    {"BSRR", 0x018, 0x00000000u, kBsrrFields},       {"LCKR", 0x01C, 0x00000000u, kLckrFields},
    {"AFRL", 0x020, 0x00000000u, kAfrlFields},       {"AFRH", 0x024, 0x00000000u, kAfrhFields},
    {"BRR", 0x028, 0x00000000u, kBrrFields},         {"HSLVR", 0x02C, 0x00000000u, kHslvrFields},
    {"SECCFGR", 0x030, 0x0000FFFFu, kSeccfgrFields},
};

// The ports' bases: GPIOA first, then one every kPortStride bytes.
inline constexpr uint32_t kPortABase = 0x42020000u;
// Spacing between port bases: GPIOJ, index 9, lies at 0x42020000 + 9 × 0x400 = 0x42022400.
inline constexpr uint32_t kPortStride = 0x400u;
// Number of entries in kPort, GPIOA to GPIOJ, so valid port indices run from 0 to 9.
inline constexpr uint32_t kPortCount = 10;
// Being constexpr, it fills kPort at compile time and also serves indices chosen at run time. The
// port is not checked against kPortCount, so 10 would give 0x42022800, one stride past GPIOJ.
constexpr uint32_t port_base(uint32_t port) {
    return kPortABase + port * kPortStride;
}

// Each port (index 0 = GPIOA); any of them serves to look names up in.
inline constexpr PeripheralDef kPort[kPortCount] = {
    {"GPIOA", port_base(0), kPortARegisters}, {"GPIOB", port_base(1), kPortBRegisters},
    {"GPIOC", port_base(2), kRegisters},      {"GPIOD", port_base(3), kRegisters},
    {"GPIOE", port_base(4), kRegisters},      {"GPIOF", port_base(5), kRegisters},
    {"GPIOG", port_base(6), kRegisters},      {"GPIOH", port_base(7), kRegisters},
    {"GPIOI", port_base(8), kRegisters},      {"GPIOJ", port_base(9), kRegisters},
};
// A register's offset in every port.
consteval uint32_t offset(const char* reg_name) {
    // Reads port A's table, which gives the same offset as every other port's because all three
    // tables list the same names at the same offsets. offset("AFRH") is 0x024, so GPIOC's AFRH
    // lies at port_base(2) + 0x024 = 0x42020800 + 0x24 = 0x42020824.
    return kPort[0].offset(reg_name);
}

}  // namespace stm32u5::gpio
