// The STM32U5 chip layer: reset clock, caches, the cycle counter, the log
// port (USART6), backup SRAM and the halt.
#include <core/check.h>
#include <hal/bus.h>
#include <hal/clock.h>
#include <hal/cortex.h>

#include "board_chip.h"

namespace {

// Reset and clock control.
constexpr uintptr_t kRcc = 0x46020C00u;
constexpr uintptr_t kRccCr = kRcc + 0x00u;
constexpr uintptr_t kRccCfgr1 = kRcc + 0x1Cu;
constexpr uintptr_t kRccCfgr2 = kRcc + 0x20u;
constexpr uintptr_t kRccCfgr3 = kRcc + 0x24u;
constexpr uintptr_t kRccPll1Cfgr = kRcc + 0x28u;
constexpr uintptr_t kRccCier = kRcc + 0x50u;
constexpr uintptr_t kRccAhb1Enr = kRcc + 0x88u;
constexpr uintptr_t kRccAhb3Enr = kRcc + 0x94u;
constexpr uint32_t kCrMsisOn = 1u << 0;
constexpr uint32_t kCrHseOn = 1u << 16;
constexpr uint32_t kCrHseByp = 1u << 18;
constexpr uint32_t kCrCssOn = 1u << 19;
constexpr uint32_t kCrPll1On = 1u << 24;
constexpr uint32_t kCrPll2On = 1u << 26;
constexpr uint32_t kCrPll3On = 1u << 28;
constexpr uint32_t kAhb1EnrBkpSramEn = 1u << 28;
constexpr uint32_t kAhb3EnrPwrEn = 1u << 2;

// Flash prefetch and instruction cache.
constexpr uintptr_t kFlashAcr = 0x40022000u;
constexpr uint32_t kFlashAcrPrften = 1u << 8;
constexpr uintptr_t kIcacheCr = 0x40030400u;
constexpr uint32_t kIcacheCrEn = 1u << 0;
constexpr uint32_t kIcacheCrCacheinv = 1u << 1;
constexpr uint32_t kIcacheCrWaysel = 1u << 2;
constexpr uintptr_t kIcacheSr = 0x40030404u;
constexpr uint32_t kIcacheSrBusy = 1u << 0;

// Cycle counter (DWT).
constexpr uintptr_t kDwtCtrl = 0xE0001000u;
constexpr uintptr_t kDwtCyccnt = 0xE0001004u;
constexpr uint32_t kDwtCtrlCyccntena = 1u << 0;

// Power controller: backup-domain write protection and USB Type-C
// dead-battery behaviour.
constexpr uintptr_t kPwr = 0x46020800u;
constexpr uintptr_t kPwrDbpr = kPwr + 0x28u;
constexpr uint32_t kPwrDbprDbp = 1u << 0;
constexpr uintptr_t kPwrUcpdr = kPwr + 0x2Cu;
constexpr uint32_t kPwrUcpdrDbdis = 1u << 0;
constexpr uintptr_t kBackupSram = 0x40036400u;

// USART6 (TX on PC3, alternate function 7).
constexpr uintptr_t kUsart6 = 0x40006400u;
constexpr uintptr_t kUsartCr1 = kUsart6 + 0x00u;
constexpr uintptr_t kUsartBrr = kUsart6 + 0x0Cu;
constexpr uintptr_t kUsartIsr = kUsart6 + 0x1Cu;
constexpr uintptr_t kUsartTdr = kUsart6 + 0x28u;
constexpr uint32_t kUsartCr1Ue = 1u << 0;
constexpr uint32_t kUsartCr1Te = 1u << 3;
constexpr uint32_t kUsartIsrTxe = 1u << 7;
constexpr uintptr_t kGpioC = 0x42020800u;
constexpr uintptr_t kGpioModer = kGpioC + 0x00u;
constexpr uintptr_t kGpioAfrl = kGpioC + 0x20u;
constexpr uint32_t kUsart6TxPin = 3;
constexpr uint32_t kAltFnUsart6 = 7;
constexpr uint32_t kModeAlternate = 2;

bool usart6_open;

}  // namespace

extern "C" {

void board_chip_system_init(void) {
    board_reg(kRccCr) = kCrMsisOn;
    board_reg(kRccCfgr1) = 0;
    board_reg(kRccCfgr2) = 0;
    board_reg(kRccCfgr3) = 0;
    board_reg(kRccCr) = board_reg(kRccCr) & ~(kCrHseOn | kCrCssOn | kCrPll1On | kCrPll2On | kCrPll3On);
    board_reg(kRccPll1Cfgr) = 0;
    board_reg(kRccCr) = board_reg(kRccCr) & ~kCrHseByp;
    board_reg(kRccCier) = 0;
}

// The clock driver's core clock: the reset oscillator until the clock tree
// is up, then PLL1.
uint32_t board_chip_core_clock_hz(void) {
    return vorn_hal_clock_get_core_freq();
}

void board_chip_caches_init(void) {
    board_reg(kFlashAcr) = board_reg(kFlashAcr) | kFlashAcrPrften;
    while (board_reg(kIcacheSr) & kIcacheSrBusy) {}
    board_reg(kIcacheCr) = (board_reg(kIcacheCr) & ~kIcacheCrWaysel) | kIcacheCrEn;
}

void board_chip_cycle_counter_start(void) {
    board_reg(kDwtCyccnt) = 0;
    board_reg(kDwtCtrl) = board_reg(kDwtCtrl) | kDwtCtrlCyccntena;
}

uint32_t board_chip_cycle_counter(void) {
    return board_reg(kDwtCyccnt);
}

void board_chip_jump_prepare(void) {
    board_reg(kPwrUcpdr) = board_reg(kPwrUcpdr) & ~kPwrUcpdrDbdis;
    board_reg(kIcacheCr) = board_reg(kIcacheCr) | kIcacheCrCacheinv;
    while (board_reg(kIcacheSr) & kIcacheSrBusy) {}
    board_reg(kIcacheCr) = board_reg(kIcacheCr) & ~kIcacheCrEn;
}

bool board_chip_log_port_open(VornHalSerialId serial_id, uint32_t baud_rate) {
    if (serial_id != VornHalSerialIdUsart6 || baud_rate == 0) return false;
    vorn_hal_bus_enable(VornHalBusGPIOC);
    // USART6 starts held in reset with its clock off (vorn_hal_bus_init_early).
    if (!vorn_hal_bus_is_enabled(VornHalBusUSART6)) vorn_hal_bus_enable(VornHalBusUSART6);
    board_reg(kGpioAfrl) =
        (board_reg(kGpioAfrl) & ~(0xFu << (4 * kUsart6TxPin))) | (kAltFnUsart6 << (4 * kUsart6TxPin));
    board_reg(kGpioModer) =
        (board_reg(kGpioModer) & ~(3u << (2 * kUsart6TxPin))) | (kModeAlternate << (2 * kUsart6TxPin));
    board_reg(kUsartCr1) = 0;
    // USART6 runs on PCLK1, which the clock tree keeps at the core clock.
    const uint32_t pclk1 = vorn_hal_clock_get_core_freq();
    board_reg(kUsartBrr) = (pclk1 + baud_rate / 2) / baud_rate;
    board_reg(kUsartCr1) = kUsartCr1Te | kUsartCr1Ue;
    usart6_open = true;
    return true;
}

void board_chip_log_port_write(const uint8_t* data, size_t size) {
    if (!usart6_open) return;
    for (size_t i = 0; i < size; i++) {
        while (!(board_reg(kUsartIsr) & kUsartIsrTxe)) {}
        board_reg(kUsartTdr) = data[i];
    }
}

uint32_t* board_chip_backup_memory(void) {
    board_reg(kRccAhb3Enr) = board_reg(kRccAhb3Enr) | kAhb3EnrPwrEn;
    board_reg(kRccAhb1Enr) = board_reg(kRccAhb1Enr) | kAhb1EnrBkpSramEn;
    const uint32_t settled = board_reg(kRccAhb1Enr);
    (void)settled;
    board_reg(kPwrDbpr) = board_reg(kPwrDbpr) | kPwrDbprDbp;
    while (!(board_reg(kPwrDbpr) & kPwrDbprDbp)) {}
    return reinterpret_cast<uint32_t*>(kBackupSram);
}

// The crash routine's last step: r0-r11 get the caller's values back (for
// the debugger), then the processor waits for ever with interrupts disabled;
// with a debugger attached it stops on a breakpoint first, on every round.
extern "C" void vorn_hal_cortex_halt(bool debugger_attached) {
    register uint32_t with_debugger __asm__("r0") = debugger_attached ? 1u : 0u;
    __asm__ volatile(
        "cbnz r0, 2f\n"
        "movw r12, #:lower16:__vorn_check_registers\n"
        "movt r12, #:upper16:__vorn_check_registers\n"
        "ldmia r12, {r0-r11}\n"
        "1:\n"
        "wfi\n"
        "b 1b\n"
        "2:\n"
        "movw r12, #:lower16:__vorn_check_registers\n"
        "movt r12, #:upper16:__vorn_check_registers\n"
        "ldmia r12, {r0-r11}\n"
        "3:\n"
        "bkpt #0\n"
        "wfi\n"
        "b 3b\n"
        :
        : "r"(with_debugger)
        : "memory");
    __builtin_unreachable();
}

}  // extern "C"
