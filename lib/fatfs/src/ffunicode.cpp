// Corvane FAT library: OEM code page 850 and the Unicode upper-case mapping.
//
// The code page table maps bytes 0x80..0xFF of CP850 to Unicode. The upper-case
// mapping is the exFAT recommended up-case table expressed as runs; f_mkfs
// writes it (compressed) onto new exFAT volumes and the library uses it for
// every case-insensitive comparison and for exFAT name hashes.
#include "ff.h"

namespace {

// Indexed by the byte value minus 0x80.
const WCHAR kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// A run covers count characters start, start + step, start + 2 * step and so on, each mapping to
// itself plus delta; a made-up run {0x0100, 3, 2, -1} maps 0x0100, 0x0102 and 0x0104 one lower.
struct UpRun {
    WORD start;     // first character of the run
    WORD count;     // characters in the run
    BYTE step;      // 1: consecutive characters, 2: every other character
    int32_t delta;  // upper-case = character + delta
};

// Must stay sorted by start: ff_wtoupper stops at the first run starting above the character, and
// the first run that matches wins.
const UpRun kUpRuns[] = {
    {0x0061, 26, 1, -32},  {0x00E0, 23, 1, -32},  {0x00F8, 7, 1, -32},    {0x00FF, 1, 1, 121},   {0x0101, 24, 2, -1},
    {0x0133, 3, 2, -1},    {0x013A, 8, 2, -1},    {0x014B, 23, 2, -1},    {0x017A, 3, 2, -1},    {0x0180, 1, 1, 195},
    {0x0183, 2, 2, -1},    {0x0188, 1, 1, -1},    {0x018C, 1, 1, -1},     {0x0192, 1, 1, -1},    {0x0195, 1, 1, 97},
    {0x0199, 1, 1, -1},    {0x019A, 1, 1, 163},   {0x019E, 1, 1, 130},    {0x01A1, 3, 2, -1},    {0x01A8, 1, 1, -1},
    {0x01AD, 1, 1, -1},    {0x01B0, 1, 1, -1},    {0x01B4, 2, 2, -1},     {0x01B9, 1, 1, -1},    {0x01BD, 1, 1, -1},
    {0x01BF, 1, 1, 56},    {0x01C6, 1, 1, -2},    {0x01C9, 1, 1, -2},     {0x01CC, 1, 1, -2},    {0x01CE, 8, 2, -1},
    {0x01DD, 1, 1, -79},   {0x01DF, 9, 2, -1},    {0x01F3, 1, 1, -2},     {0x01F5, 1, 1, -1},    {0x01F9, 20, 2, -1},
    {0x0223, 9, 2, -1},    {0x023A, 1, 1, 10795}, {0x023C, 1, 1, -1},     {0x023E, 1, 1, 10792}, {0x0242, 1, 1, -1},
    {0x0247, 5, 2, -1},    {0x0253, 1, 1, -210},  {0x0254, 1, 1, -206},   {0x0256, 2, 1, -205},  {0x0259, 1, 1, -202},
    {0x025B, 1, 1, -203},  {0x0260, 1, 1, -205},  {0x0263, 1, 1, -207},   {0x0268, 1, 1, -209},  {0x0269, 1, 1, -211},
    {0x026B, 1, 1, 10743}, {0x026F, 1, 1, -211},  {0x0272, 1, 1, -213},   {0x0275, 1, 1, -214},  {0x027D, 1, 1, 10727},
    {0x0280, 1, 1, -218},  {0x0283, 1, 1, -218},  {0x0288, 1, 1, -218},   {0x0289, 1, 1, -69},   {0x028A, 2, 1, -217},
    {0x028C, 1, 1, -71},   {0x0292, 1, 1, -219},  {0x037B, 3, 1, 130},    {0x03AC, 1, 1, -38},   {0x03AD, 3, 1, -37},
    {0x03B1, 17, 1, -32},  {0x03C2, 1, 1, -31},   {0x03C3, 9, 1, -32},    {0x03CC, 1, 1, -64},   {0x03CD, 2, 1, -63},
    {0x03D9, 12, 2, -1},   {0x03F2, 1, 1, 7},     {0x03F8, 1, 1, -1},     {0x03FB, 1, 1, -1},    {0x0430, 32, 1, -32},
    {0x0450, 16, 1, -80},  {0x0461, 17, 2, -1},   {0x048B, 27, 2, -1},    {0x04C2, 7, 2, -1},    {0x04CF, 1, 1, -15},
    {0x04D1, 34, 2, -1},   {0x0561, 38, 1, -48},  {0x1D7D, 1, 1, 3814},   {0x1E01, 75, 2, -1},   {0x1EA1, 45, 2, -1},
    {0x1F00, 8, 1, 8},     {0x1F10, 6, 1, 8},     {0x1F20, 8, 1, 8},      {0x1F30, 8, 1, 8},     {0x1F40, 6, 1, 8},
    {0x1F51, 4, 2, 8},     {0x1F60, 8, 1, 8},     {0x1F70, 2, 1, 74},     {0x1F72, 4, 1, 86},    {0x1F76, 2, 1, 100},
    {0x1F78, 2, 1, 128},   {0x1F7A, 2, 1, 112},   {0x1F7C, 2, 1, 126},    {0x1F80, 8, 1, 8},     {0x1F90, 8, 1, 8},
    {0x1FA0, 8, 1, 8},     {0x1FB0, 2, 1, 8},     {0x1FB3, 1, 1, 9},      {0x1FCC, 1, 1, -9},    {0x1FD0, 2, 1, 8},
    {0x1FE0, 2, 1, 8},     {0x1FE5, 1, 1, 7},     {0x1FFC, 1, 1, -9},     {0x214E, 1, 1, -28},   {0x2170, 16, 1, -16},
    {0x2184, 1, 1, -1},    {0x24D0, 26, 1, -26},  {0x2C30, 47, 1, -48},   {0x2C61, 1, 1, -1},    {0x2C68, 3, 2, -1},
    {0x2C76, 1, 1, -1},    {0x2C81, 50, 2, -1},   {0x2D00, 38, 1, -7264}, {0xFF41, 26, 1, -32},
};

}  // namespace

extern "C" {

WCHAR ff_oem2uni(WCHAR oem, WORD cp) {
    (void)cp;
    // cp is ignored; bytes below 0x80 map to themselves, and values of 0x100 and above give 0.
    if (oem < 0x80) return oem;
    if (oem < 0x100) return kCp850[oem - 0x80];
    return 0;
}

WCHAR ff_uni2oem(DWORD uni, WORD cp) {
    (void)cp;
    if (uni < 0x80) return static_cast<WCHAR>(uni);
    if (uni >= 0x10000) return 0;
    // Linear search over all 128 entries; 0 means no mapping, as do values of 0x10000 and above.
    for (unsigned i = 0; i < 128; i++) {
        if (kCp850[i] == uni) return static_cast<WCHAR>(0x80 + i);
    }
    return 0;
}

DWORD ff_wtoupper(DWORD uni) {
    // ASCII is handled directly: below 0x61 unchanged, 0x61..0x7A lowered by 0x20 to 0x41..0x5A;
    // characters outside the BMP are unchanged.
    if (uni < 0x61) return uni;
    if (uni <= 0x7A) return uni - 0x20;
    if (uni >= 0x10000) return uni;
    for (const UpRun& r : kUpRuns) {
        if (uni < r.start) break;
        DWORD off = uni - r.start;
        // In a step-2 run an odd offset is not covered; example offset 3 from start skips that run
        // and goes on.
        if (off % r.step != 0) continue;
        // off / step counts the covered characters before this one; only the first count of them
        // map.
        if (off / r.step < r.count) return static_cast<DWORD>(static_cast<int32_t>(uni) + r.delta);
    }
    // A character in no run maps to itself.
    return uni;
}

}  // extern "C"
