// Extended interrupt controller: edge selection, software trigger, pending
// flags, the port chosen for each line, interrupt and event masks.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::exti {

// Base for every offset in kRegisters: RTSR1 lies at 0x46022000 and EMR1 at 0x46022000 + 0x084 =
// 0x46022084.
inline constexpr uint32_t kBase = 0x46022000u;

inline constexpr RegField kRtsr1Fields[] = {
    {"RT0", 0, 1, RegAccess::kReadWrite},   {"RT1", 1, 1, RegAccess::kReadWrite},
    {"RT2", 2, 1, RegAccess::kReadWrite},   {"RT3", 3, 1, RegAccess::kReadWrite},
    {"RT4", 4, 1, RegAccess::kReadWrite},   {"RT5", 5, 1, RegAccess::kReadWrite},
    {"RT6", 6, 1, RegAccess::kReadWrite},   {"RT7", 7, 1, RegAccess::kReadWrite},
    {"RT8", 8, 1, RegAccess::kReadWrite},   {"RT9", 9, 1, RegAccess::kReadWrite},
    {"RT10", 10, 1, RegAccess::kReadWrite}, {"RT11", 11, 1, RegAccess::kReadWrite},
    {"RT12", 12, 1, RegAccess::kReadWrite}, {"RT13", 13, 1, RegAccess::kReadWrite},
    {"RT14", 14, 1, RegAccess::kReadWrite}, {"RT15", 15, 1, RegAccess::kReadWrite},
    {"RT16", 16, 1, RegAccess::kReadWrite}, {"RT17", 17, 1, RegAccess::kReadWrite},
    {"RT18", 18, 1, RegAccess::kReadWrite}, {"RT19", 19, 1, RegAccess::kReadWrite},
    {"RT20", 20, 1, RegAccess::kReadWrite}, {"RT21", 21, 1, RegAccess::kReadWrite},
    {"RT22", 22, 1, RegAccess::kReadWrite}, {"RT23", 23, 1, RegAccess::kReadWrite},
    {"RT24", 24, 1, RegAccess::kReadWrite}, {"RT25", 25, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kFtsr1Fields[] = {
    {"FT0", 0, 1, RegAccess::kReadWrite},   {"FT1", 1, 1, RegAccess::kReadWrite},
    {"FT2", 2, 1, RegAccess::kReadWrite},   {"FT3", 3, 1, RegAccess::kReadWrite},
    {"FT4", 4, 1, RegAccess::kReadWrite},   {"FT5", 5, 1, RegAccess::kReadWrite},
    {"FT6", 6, 1, RegAccess::kReadWrite},   {"FT7", 7, 1, RegAccess::kReadWrite},
    {"FT8", 8, 1, RegAccess::kReadWrite},   {"FT9", 9, 1, RegAccess::kReadWrite},
    {"FT10", 10, 1, RegAccess::kReadWrite}, {"FT11", 11, 1, RegAccess::kReadWrite},
    {"FT12", 12, 1, RegAccess::kReadWrite}, {"FT13", 13, 1, RegAccess::kReadWrite},
    {"FT14", 14, 1, RegAccess::kReadWrite}, {"FT15", 15, 1, RegAccess::kReadWrite},
    {"FT16", 16, 1, RegAccess::kReadWrite}, {"FT17", 17, 1, RegAccess::kReadWrite},
    {"FT18", 18, 1, RegAccess::kReadWrite}, {"FT19", 19, 1, RegAccess::kReadWrite},
    {"FT20", 20, 1, RegAccess::kReadWrite}, {"FT21", 21, 1, RegAccess::kReadWrite},
    {"FT22", 22, 1, RegAccess::kReadWrite}, {"FT23", 23, 1, RegAccess::kReadWrite},
    {"FT24", 24, 1, RegAccess::kReadWrite}, {"FT25", 25, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kSwier1Fields[] = {
    {"SWI0", 0, 1, RegAccess::kReadWrite},   {"SWI1", 1, 1, RegAccess::kReadWrite},
    {"SWI2", 2, 1, RegAccess::kReadWrite},   {"SWI3", 3, 1, RegAccess::kReadWrite},
    {"SWI4", 4, 1, RegAccess::kReadWrite},   {"SWI5", 5, 1, RegAccess::kReadWrite},
    {"SWI6", 6, 1, RegAccess::kReadWrite},   {"SWI7", 7, 1, RegAccess::kReadWrite},
    {"SWI8", 8, 1, RegAccess::kReadWrite},   {"SWI9", 9, 1, RegAccess::kReadWrite},
    {"SWI10", 10, 1, RegAccess::kReadWrite}, {"SWI11", 11, 1, RegAccess::kReadWrite},
    {"SWI12", 12, 1, RegAccess::kReadWrite}, {"SWI13", 13, 1, RegAccess::kReadWrite},
    {"SWI14", 14, 1, RegAccess::kReadWrite}, {"SWI15", 15, 1, RegAccess::kReadWrite},
    {"SWI16", 16, 1, RegAccess::kReadWrite}, {"SWI17", 17, 1, RegAccess::kReadWrite},
    {"SWI18", 18, 1, RegAccess::kReadWrite}, {"SWI19", 19, 1, RegAccess::kReadWrite},
    {"SWI20", 20, 1, RegAccess::kReadWrite}, {"SWI21", 21, 1, RegAccess::kReadWrite},
    {"SWI22", 22, 1, RegAccess::kReadWrite}, {"SWI23", 23, 1, RegAccess::kReadWrite},
    {"SWI24", 24, 1, RegAccess::kReadWrite}, {"SWI25", 25, 1, RegAccess::kReadWrite},
};
// RPIFn sits at bit n, the position line n has in RTSR1, so a mask computed for RTSR1 also picks
// out that line's flag here.
inline constexpr RegField kRpr1Fields[] = {
    {"RPIF0", 0, 1, RegAccess::kReadWrite},   {"RPIF1", 1, 1, RegAccess::kReadWrite},
    {"RPIF2", 2, 1, RegAccess::kReadWrite},   {"RPIF3", 3, 1, RegAccess::kReadWrite},
    {"RPIF4", 4, 1, RegAccess::kReadWrite},   {"RPIF5", 5, 1, RegAccess::kReadWrite},
    {"RPIF6", 6, 1, RegAccess::kReadWrite},   {"RPIF7", 7, 1, RegAccess::kReadWrite},
    {"RPIF8", 8, 1, RegAccess::kReadWrite},   {"RPIF9", 9, 1, RegAccess::kReadWrite},
    {"RPIF10", 10, 1, RegAccess::kReadWrite}, {"RPIF11", 11, 1, RegAccess::kReadWrite},
    {"RPIF12", 12, 1, RegAccess::kReadWrite}, {"RPIF13", 13, 1, RegAccess::kReadWrite},
    {"RPIF14", 14, 1, RegAccess::kReadWrite}, {"RPIF15", 15, 1, RegAccess::kReadWrite},
    {"RPIF16", 16, 1, RegAccess::kReadWrite}, {"RPIF17", 17, 1, RegAccess::kReadWrite},
    {"RPIF18", 18, 1, RegAccess::kReadWrite}, {"RPIF19", 19, 1, RegAccess::kReadWrite},
    {"RPIF20", 20, 1, RegAccess::kReadWrite}, {"RPIF21", 21, 1, RegAccess::kReadWrite},
    {"RPIF22", 22, 1, RegAccess::kReadWrite}, {"RPIF23", 23, 1, RegAccess::kReadWrite},
    {"RPIF24", 24, 1, RegAccess::kReadWrite}, {"RPIF25", 25, 1, RegAccess::kReadWrite},
};
// Mirrors kRpr1Fields, again bit n for line n. A line's RPIF and FPIF flags are kept in two
// separate registers, at offsets 0x00C and 0x010, so reading both takes two accesses.
inline constexpr RegField kFpr1Fields[] = {
    {"FPIF0", 0, 1, RegAccess::kReadWrite},   {"FPIF1", 1, 1, RegAccess::kReadWrite},
    {"FPIF2", 2, 1, RegAccess::kReadWrite},   {"FPIF3", 3, 1, RegAccess::kReadWrite},
    {"FPIF4", 4, 1, RegAccess::kReadWrite},   {"FPIF5", 5, 1, RegAccess::kReadWrite},
    {"FPIF6", 6, 1, RegAccess::kReadWrite},   {"FPIF7", 7, 1, RegAccess::kReadWrite},
    {"FPIF8", 8, 1, RegAccess::kReadWrite},   {"FPIF9", 9, 1, RegAccess::kReadWrite},
    {"FPIF10", 10, 1, RegAccess::kReadWrite}, {"FPIF11", 11, 1, RegAccess::kReadWrite},
    {"FPIF12", 12, 1, RegAccess::kReadWrite}, {"FPIF13", 13, 1, RegAccess::kReadWrite},
    {"FPIF14", 14, 1, RegAccess::kReadWrite}, {"FPIF15", 15, 1, RegAccess::kReadWrite},
    {"FPIF16", 16, 1, RegAccess::kReadWrite}, {"FPIF17", 17, 1, RegAccess::kReadWrite},
    {"FPIF18", 18, 1, RegAccess::kReadWrite}, {"FPIF19", 19, 1, RegAccess::kReadWrite},
    {"FPIF20", 20, 1, RegAccess::kReadWrite}, {"FPIF21", 21, 1, RegAccess::kReadWrite},
    {"FPIF22", 22, 1, RegAccess::kReadWrite}, {"FPIF23", 23, 1, RegAccess::kReadWrite},
    {"FPIF24", 24, 1, RegAccess::kReadWrite}, {"FPIF25", 25, 1, RegAccess::kReadWrite},
};
// One bit per line from 0 to 25, bit n for line n, at offset 0x014 directly after FPR1.
inline constexpr RegField kSeccfgr1Fields[] = {
    {"SEC0", 0, 1, RegAccess::kReadWrite},   {"SEC1", 1, 1, RegAccess::kReadWrite},
    {"SEC2", 2, 1, RegAccess::kReadWrite},   {"SEC3", 3, 1, RegAccess::kReadWrite},
    {"SEC4", 4, 1, RegAccess::kReadWrite},   {"SEC5", 5, 1, RegAccess::kReadWrite},
    {"SEC6", 6, 1, RegAccess::kReadWrite},   {"SEC7", 7, 1, RegAccess::kReadWrite},
    {"SEC8", 8, 1, RegAccess::kReadWrite},   {"SEC9", 9, 1, RegAccess::kReadWrite},
    {"SEC10", 10, 1, RegAccess::kReadWrite}, {"SEC11", 11, 1, RegAccess::kReadWrite},
    {"SEC12", 12, 1, RegAccess::kReadWrite}, {"SEC13", 13, 1, RegAccess::kReadWrite},
    {"SEC14", 14, 1, RegAccess::kReadWrite}, {"SEC15", 15, 1, RegAccess::kReadWrite},
    {"SEC16", 16, 1, RegAccess::kReadWrite}, {"SEC17", 17, 1, RegAccess::kReadWrite},
    {"SEC18", 18, 1, RegAccess::kReadWrite}, {"SEC19", 19, 1, RegAccess::kReadWrite},
    {"SEC20", 20, 1, RegAccess::kReadWrite}, {"SEC21", 21, 1, RegAccess::kReadWrite},
    {"SEC22", 22, 1, RegAccess::kReadWrite}, {"SEC23", 23, 1, RegAccess::kReadWrite},
    {"SEC24", 24, 1, RegAccess::kReadWrite}, {"SEC25", 25, 1, RegAccess::kReadWrite},
};
// Same layout as SECCFGR1, at the next offset 0x018. Both cover exactly the 26 lines that RTSR1
// covers, so a line mask built for one of the nine per-line registers is valid in all of them.
inline constexpr RegField kPrivcfgr1Fields[] = {
    {"PRIV0", 0, 1, RegAccess::kReadWrite},   {"PRIV1", 1, 1, RegAccess::kReadWrite},
    {"PRIV2", 2, 1, RegAccess::kReadWrite},   {"PRIV3", 3, 1, RegAccess::kReadWrite},
    {"PRIV4", 4, 1, RegAccess::kReadWrite},   {"PRIV5", 5, 1, RegAccess::kReadWrite},
    {"PRIV6", 6, 1, RegAccess::kReadWrite},   {"PRIV7", 7, 1, RegAccess::kReadWrite},
    {"PRIV8", 8, 1, RegAccess::kReadWrite},   {"PRIV9", 9, 1, RegAccess::kReadWrite},
    {"PRIV10", 10, 1, RegAccess::kReadWrite}, {"PRIV11", 11, 1, RegAccess::kReadWrite},
    {"PRIV12", 12, 1, RegAccess::kReadWrite}, {"PRIV13", 13, 1, RegAccess::kReadWrite},
    {"PRIV14", 14, 1, RegAccess::kReadWrite}, {"PRIV15", 15, 1, RegAccess::kReadWrite},
    {"PRIV16", 16, 1, RegAccess::kReadWrite}, {"PRIV17", 17, 1, RegAccess::kReadWrite},
    {"PRIV18", 18, 1, RegAccess::kReadWrite}, {"PRIV19", 19, 1, RegAccess::kReadWrite},
    {"PRIV20", 20, 1, RegAccess::kReadWrite}, {"PRIV21", 21, 1, RegAccess::kReadWrite},
    {"PRIV22", 22, 1, RegAccess::kReadWrite}, {"PRIV23", 23, 1, RegAccess::kReadWrite},
    {"PRIV24", 24, 1, RegAccess::kReadWrite}, {"PRIV25", 25, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kExticr1Fields[] = {
    {"EXTI0", 0, 8, RegAccess::kReadWrite},
    {"EXTI1", 8, 8, RegAccess::kReadWrite},
    {"EXTI2", 16, 8, RegAccess::kReadWrite},
    {"EXTI3", 24, 8, RegAccess::kReadWrite},
};
inline constexpr RegField kExticr2Fields[] = {
    {"EXTI4", 0, 8, RegAccess::kReadWrite},
    {"EXTI5", 8, 8, RegAccess::kReadWrite},
    {"EXTI6", 16, 8, RegAccess::kReadWrite},
    {"EXTI7", 24, 8, RegAccess::kReadWrite},
};
inline constexpr RegField kExticr3Fields[] = {
    {"EXTI8", 0, 8, RegAccess::kReadWrite},
    {"EXTI9", 8, 8, RegAccess::kReadWrite},
    {"EXTI10", 16, 8, RegAccess::kReadWrite},
    {"EXTI11", 24, 8, RegAccess::kReadWrite},
};
inline constexpr RegField kExticr4Fields[] = {
    {"EXTI12", 0, 8, RegAccess::kReadWrite},
    {"EXTI13", 8, 8, RegAccess::kReadWrite},
    {"EXTI14", 16, 8, RegAccess::kReadWrite},
    {"EXTI15", 24, 8, RegAccess::kReadWrite},
};
// A single read-write bit at bit 0, the only field in LOCKR, which sits at 0x070 right after
// EXTICR4.
inline constexpr RegField kLockrFields[] = {
    {"LOCK", 0, 1, RegAccess::kReadWrite},
};
// Per-line interrupt mask with the RTSR1 layout, bit n for line n.
inline constexpr RegField kImr1Fields[] = {
    {"IM0", 0, 1, RegAccess::kReadWrite},   {"IM1", 1, 1, RegAccess::kReadWrite},
    {"IM2", 2, 1, RegAccess::kReadWrite},   {"IM3", 3, 1, RegAccess::kReadWrite},
    {"IM4", 4, 1, RegAccess::kReadWrite},   {"IM5", 5, 1, RegAccess::kReadWrite},
    {"IM6", 6, 1, RegAccess::kReadWrite},   {"IM7", 7, 1, RegAccess::kReadWrite},
    {"IM8", 8, 1, RegAccess::kReadWrite},   {"IM9", 9, 1, RegAccess::kReadWrite},
    {"IM10", 10, 1, RegAccess::kReadWrite}, {"IM11", 11, 1, RegAccess::kReadWrite},
    {"IM12", 12, 1, RegAccess::kReadWrite}, {"IM13", 13, 1, RegAccess::kReadWrite},
    {"IM14", 14, 1, RegAccess::kReadWrite}, {"IM15", 15, 1, RegAccess::kReadWrite},
    {"IM16", 16, 1, RegAccess::kReadWrite}, {"IM17", 17, 1, RegAccess::kReadWrite},
    {"IM18", 18, 1, RegAccess::kReadWrite}, {"IM19", 19, 1, RegAccess::kReadWrite},
    {"IM20", 20, 1, RegAccess::kReadWrite}, {"IM21", 21, 1, RegAccess::kReadWrite},
    {"IM22", 22, 1, RegAccess::kReadWrite}, {"IM23", 23, 1, RegAccess::kReadWrite},
    {"IM24", 24, 1, RegAccess::kReadWrite}, {"IM25", 25, 1, RegAccess::kReadWrite},
};
inline constexpr RegField kEmr1Fields[] = {
    {"EM0", 0, 1, RegAccess::kReadWrite},   {"EM1", 1, 1, RegAccess::kReadWrite},
    {"EM2", 2, 1, RegAccess::kReadWrite},   {"EM3", 3, 1, RegAccess::kReadWrite},
    {"EM4", 4, 1, RegAccess::kReadWrite},   {"EM5", 5, 1, RegAccess::kReadWrite},
    {"EM6", 6, 1, RegAccess::kReadWrite},   {"EM7", 7, 1, RegAccess::kReadWrite},
    {"EM8", 8, 1, RegAccess::kReadWrite},   {"EM9", 9, 1, RegAccess::kReadWrite},
    {"EM10", 10, 1, RegAccess::kReadWrite}, {"EM11", 11, 1, RegAccess::kReadWrite},
    {"EM12", 12, 1, RegAccess::kReadWrite}, {"EM13", 13, 1, RegAccess::kReadWrite},
    {"EM14", 14, 1, RegAccess::kReadWrite}, {"EM15", 15, 1, RegAccess::kReadWrite},
    {"EM16", 16, 1, RegAccess::kReadWrite}, {"EM17", 17, 1, RegAccess::kReadWrite},
    {"EM18", 18, 1, RegAccess::kReadWrite}, {"EM19", 19, 1, RegAccess::kReadWrite},
    {"EM20", 20, 1, RegAccess::kReadWrite}, {"EM21", 21, 1, RegAccess::kReadWrite},
    {"EM22", 22, 1, RegAccess::kReadWrite}, {"EM23", 23, 1, RegAccess::kReadWrite},
    {"EM24", 24, 1, RegAccess::kReadWrite}, {"EM25", 25, 1, RegAccess::kReadWrite},
};

// The first seven registers sit four bytes apart from 0x000 to 0x018. Offsets then jump to 0x060
// for EXTICR1 to LOCKR, and again to 0x080 for the two masks, so addresses come from the offsets,
// not the order. Every register here resets to zero.
inline constexpr RegDef kRegisters[] = {
    {"RTSR1", 0x000, 0x00000000u, kRtsr1Fields},         {"FTSR1", 0x004, 0x00000000u, kFtsr1Fields},
    {"SWIER1", 0x008, 0x00000000u, kSwier1Fields},       {"RPR1", 0x00C, 0x00000000u, kRpr1Fields},
    {"FPR1", 0x010, 0x00000000u, kFpr1Fields},           {"SECCFGR1", 0x014, 0x00000000u, kSeccfgr1Fields},
    {"PRIVCFGR1", 0x018, 0x00000000u, kPrivcfgr1Fields}, {"EXTICR1", 0x060, 0x00000000u, kExticr1Fields},
    {"EXTICR2", 0x064, 0x00000000u, kExticr2Fields},     {"EXTICR3", 0x068, 0x00000000u, kExticr3Fields},
    {"EXTICR4", 0x06C, 0x00000000u, kExticr4Fields},     {"LOCKR", 0x070, 0x00000000u, kLockrFields},
    {"IMR1", 0x080, 0x00000000u, kImr1Fields},           {"EMR1", 0x084, 0x00000000u, kEmr1Fields},
};

// Ties kBase to the table; EXTICR3, for example, resolves to 0x46022000 + 0x068 = 0x46022068.
inline constexpr PeripheralDef kPeripheral{"EXTI", kBase, kRegisters};

}  // namespace stm32u5::exti
