// The Cortex-M33 core's registers the system uses: NVIC, SCB, SysTick, the
// debug control block, DWT and MPU. They are architectural (the same on
// every Armv8-M Mainline core), so the vendor's map does not list them; the
// values here are those of the architecture reference. Reset values are
// given where the architecture fixes them, zero elsewhere.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::cortex {

inline constexpr RegAccess kRw = RegAccess::kReadWrite;
inline constexpr RegAccess kRo = RegAccess::kReadOnly;
inline constexpr RegAccess kWo = RegAccess::kWriteOnly;

// ---- NVIC: one bit (priority byte) per interrupt line ----
inline constexpr RegField kNvicWordFields[] = {{"BITS", 0, 32, kRw}};
inline constexpr RegField kNvicActiveFields[] = {{"BITS", 0, 32, kRo}};
inline constexpr RegField kNvicIprFields[] = {
    {"PRI_N0", 0, 8, kRw}, {"PRI_N1", 8, 8, kRw}, {"PRI_N2", 16, 8, kRw}, {"PRI_N3", 24, 8, kRw}};
inline constexpr RegField kNvicStirFields[] = {{"INTID", 0, 9, kWo}};
inline constexpr RegDef kNvicRegisters[] = {
    {"ISER#", 0x000, 0, kNvicWordFields, 16, 4, 0},
    {"ICER#", 0x080, 0, kNvicWordFields, 16, 4, 0},
    {"ISPR#", 0x100, 0, kNvicWordFields, 16, 4, 0},
    {"ICPR#", 0x180, 0, kNvicWordFields, 16, 4, 0},
    {"IABR#", 0x200, 0, kNvicActiveFields, 16, 4, 0},
    {"IPR#", 0x300, 0, kNvicIprFields, 124, 4, 0},
    {"STIR", 0xE00, 0, kNvicStirFields},
};
// Priority bits the chip implements in each 8-bit priority field (the
// upper ones; the lower bits read as zero).
inline constexpr uint32_t kNvicPriorityBits = 4;
inline constexpr PeripheralDef kNvic{"NVIC", 0xE000E100u, kNvicRegisters};

// ---- System control block ----
inline constexpr RegField kIcsrFields[] = {
    {"VECTACTIVE", 0, 9, kRo},  {"RETTOBASE", 11, 1, kRo}, {"VECTPENDING", 12, 9, kRo},
    {"ISRPENDING", 22, 1, kRo}, {"PENDSTCLR", 25, 1, kWo}, {"PENDSTSET", 26, 1, kRw},
    {"PENDSVCLR", 27, 1, kWo},  {"PENDSVSET", 28, 1, kRw}, {"PENDNMISET", 31, 1, kRw},
};
inline constexpr RegField kVtorFields[] = {{"TBLOFF", 7, 25, kRw}};
inline constexpr RegField kAircrFields[] = {
    {"VECTCLRACTIVE", 1, 1, kWo}, {"SYSRESETREQ", 2, 1, kRw}, {"PRIGROUP", 8, 3, kRw},
    {"ENDIANNESS", 15, 1, kRo},   {"VECTKEY", 16, 16, kRw},
};
inline constexpr RegField kCpuidFields[] = {
    {"REVISION", 0, 4, kRo}, {"PARTNO", 4, 12, kRo},      {"ARCHITECTURE", 16, 4, kRo},
    {"VARIANT", 20, 4, kRo}, {"IMPLEMENTER", 24, 8, kRo},
};
// The value AIRCR.VECTKEY must hold in a write for the write to take
// effect; reads give its complement (VECTKEYSTAT).
inline constexpr uint32_t kAircrVectKey = 0x05FAu;
inline constexpr RegField kScrFields[] = {
    {"SLEEPONEXIT", 1, 1, kRw}, {"SLEEPDEEP", 2, 1, kRw}, {"SEVONPEND", 4, 1, kRw}};
inline constexpr RegField kCcrFields[] = {
    {"UNALIGN_TRP", 3, 1, kRw}, {"DIV_0_TRP", 4, 1, kRw}, {"STKOFHFNMIGN", 10, 1, kRw}};
inline constexpr RegField kShprFields[] = {
    {"PRI_0", 0, 8, kRw}, {"PRI_1", 8, 8, kRw}, {"PRI_2", 16, 8, kRw}, {"PRI_3", 24, 8, kRw}};
inline constexpr RegField kShcsrFields[] = {{"MEMFAULTACT", 0, 1, kRw},    {"BUSFAULTACT", 1, 1, kRw},
                                            {"USGFAULTACT", 3, 1, kRw},    {"MEMFAULTENA", 16, 1, kRw},
                                            {"BUSFAULTENA", 17, 1, kRw},   {"USGFAULTENA", 18, 1, kRw},
                                            {"SECUREFAULTENA", 19, 1, kRw}};
// Every status bit is cleared by writing 1 to it.
inline constexpr RegField kCfsrFields[] = {
    // MemManage (MMFSR)
    {"IACCVIOL", 0, 1, kRw},
    {"DACCVIOL", 1, 1, kRw},
    {"MUNSTKERR", 3, 1, kRw},
    {"MSTKERR", 4, 1, kRw},
    {"MLSPERR", 5, 1, kRw},
    {"MMARVALID", 7, 1, kRw},
    // BusFault (BFSR)
    {"IBUSERR", 8, 1, kRw},
    {"PRECISERR", 9, 1, kRw},
    {"IMPRECISERR", 10, 1, kRw},
    {"UNSTKERR", 11, 1, kRw},
    {"STKERR", 12, 1, kRw},
    {"LSPERR", 13, 1, kRw},
    {"BFARVALID", 15, 1, kRw},
    // UsageFault (UFSR)
    {"UNDEFINSTR", 16, 1, kRw},
    {"INVSTATE", 17, 1, kRw},
    {"INVPC", 18, 1, kRw},
    {"NOCP", 19, 1, kRw},
    {"STKOF", 20, 1, kRw},
    {"UNALIGNED", 24, 1, kRw},
    {"DIVBYZERO", 25, 1, kRw},
};
inline constexpr RegField kHfsrFields[] = {{"VECTTBL", 1, 1, kRw}, {"FORCED", 30, 1, kRw}, {"DEBUGEVT", 31, 1, kRw}};
inline constexpr RegField kAddressFields[] = {{"ADDRESS", 0, 32, kRw}};
inline constexpr RegField kCpacrFields[] = {{"CP10", 20, 2, kRw}, {"CP11", 22, 2, kRw}};
inline constexpr RegDef kScbRegisters[] = {
    // Cortex-M33 r0p4.
    {"CPUID", 0x00, 0x410FD214u, kCpuidFields},
    {"ICSR", 0x04, 0, kIcsrFields},
    {"VTOR", 0x08, 0, kVtorFields},
    {"AIRCR", 0x0C, 0xFA050000u, kAircrFields},
    {"SCR", 0x10, 0, kScrFields},
    {"CCR", 0x14, 0x00000201u, kCcrFields},
    {"SHPR#", 0x18, 0, kShprFields, 3, 4, 1},
    {"SHCSR", 0x24, 0, kShcsrFields},
    {"CFSR", 0x28, 0, kCfsrFields},
    {"HFSR", 0x2C, 0, kHfsrFields},
    {"MMFAR", 0x34, 0, kAddressFields},
    {"BFAR", 0x38, 0, kAddressFields},
    {"CPACR", 0x88, 0, kCpacrFields},
};
inline constexpr PeripheralDef kScb{"SCB", 0xE000ED00u, kScbRegisters};

// ---- Floating-point extension: lazy state preservation ----
inline constexpr RegField kFpccrFields[] = {
    {"LSPACT", 0, 1, kRw}, {"USER", 1, 1, kRw},   {"THREAD", 3, 1, kRw}, {"HFRDY", 4, 1, kRw},  {"MMRDY", 5, 1, kRw},
    {"BFRDY", 6, 1, kRw},  {"MONRDY", 8, 1, kRw}, {"LSPEN", 30, 1, kRw}, {"ASPEN", 31, 1, kRw},
};
inline constexpr RegField kFpcarFields[] = {{"ADDRESS", 3, 29, kRw}};
inline constexpr RegDef kFpuRegisters[] = {
    {"FPCCR", 0x4, 0xC0000000u, kFpccrFields},
    {"FPCAR", 0x8, 0, kFpcarFields},
};
inline constexpr PeripheralDef kFpu{"FPU", 0xE000EF30u, kFpuRegisters};

// ---- SysTick ----
inline constexpr RegField kSysTickCtrlFields[] = {
    {"ENABLE", 0, 1, kRw}, {"TICKINT", 1, 1, kRw}, {"CLKSOURCE", 2, 1, kRw}, {"COUNTFLAG", 16, 1, kRo}};
inline constexpr RegField kSysTickLoadFields[] = {{"RELOAD", 0, 24, kRw}};
inline constexpr RegField kSysTickValFields[] = {{"CURRENT", 0, 24, kRw}};
inline constexpr RegDef kSysTickRegisters[] = {
    {"CTRL", 0x0, 0, kSysTickCtrlFields},
    {"LOAD", 0x4, 0, kSysTickLoadFields},
    {"VAL", 0x8, 0, kSysTickValFields},
    {"CALIB", 0xC, 0, {}},
};
inline constexpr PeripheralDef kSysTick{"SysTick", 0xE000E010u, kSysTickRegisters};

// ---- Debug control block ----
// C_* bits are the debugger's; software writes reach them only with
// DBGKEY in the upper half and cannot set C_DEBUGEN.
inline constexpr RegField kDhcsrFields[] = {{"C_DEBUGEN", 0, 1, kRw}, {"C_HALT", 1, 1, kRw}, {"DBGKEY", 16, 16, kWo}};
inline constexpr uint32_t kDhcsrDbgKey = 0xA05Fu;
inline constexpr RegField kDemcrFields[] = {{"MON_EN", 16, 1, kRw}, {"TRCENA", 24, 1, kRw}};
inline constexpr RegDef kDcbRegisters[] = {
    {"DHCSR", 0x0, 0, kDhcsrFields},
    {"DEMCR", 0xC, 0, kDemcrFields},
};
inline constexpr PeripheralDef kDcb{"DCB", 0xE000EDF0u, kDcbRegisters};

// ---- Data watchpoint and trace unit: the cycle counter ----
// The counter runs at the core clock while CYCCNTENA is set and DEMCR's
// TRCENA powers the trace logic.
inline constexpr RegField kDwtCtrlFields[] = {{"CYCCNTENA", 0, 1, kRw}};
inline constexpr RegField kDwtCyccntFields[] = {{"CYCCNT", 0, 32, kRw}};
inline constexpr RegDef kDwtRegisters[] = {
    {"CTRL", 0x000, 0, kDwtCtrlFields},
    {"CYCCNT", 0x004, 0, kDwtCyccntFields},
};
inline constexpr PeripheralDef kDwt{"DWT", 0xE0001000u, kDwtRegisters};

// ---- Memory protection unit ----
inline constexpr RegField kMpuCtrlFields[] = {
    {"ENABLE", 0, 1, kRw}, {"HFNMIENA", 1, 1, kRw}, {"PRIVDEFENA", 2, 1, kRw}};
inline constexpr RegField kMpuRnrFields[] = {{"REGION", 0, 8, kRw}};
inline constexpr RegField kMpuRbarFields[] = {
    {"XN", 0, 1, kRw}, {"AP", 1, 2, kRw}, {"SH", 3, 2, kRw}, {"BASE", 5, 27, kRw}};
inline constexpr RegField kMpuRlarFields[] = {{"EN", 0, 1, kRw}, {"ATTRINDX", 1, 3, kRw}, {"LIMIT", 5, 27, kRw}};
inline constexpr RegField kMpuMairFields[] = {
    {"ATTR0", 0, 8, kRw}, {"ATTR1", 8, 8, kRw}, {"ATTR2", 16, 8, kRw}, {"ATTR3", 24, 8, kRw}};
inline constexpr RegDef kMpuRegisters[] = {
    {"TYPE", 0x00, 0, {}},
    {"CTRL", 0x04, 0, kMpuCtrlFields},
    {"RNR", 0x08, 0, kMpuRnrFields},
    {"RBAR", 0x0C, 0, kMpuRbarFields},
    {"RLAR", 0x10, 0, kMpuRlarFields},
    {"MAIR0", 0x30, 0, kMpuMairFields},
    {"MAIR1", 0x34, 0, kMpuMairFields},
};
inline constexpr PeripheralDef kMpu{"MPU", 0xE000ED90u, kMpuRegisters};

}  // namespace stm32u5::cortex
