// The STM32U5 chip layer: reset clock, the log port (USART6) and the halt.
#include <core/check.h>
#include <hal/bus.h>
#include <hal/clock.h>
#include <hal/cortex.h>
#include <hal/gpio.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/rcc.h>

#include "board_chip.h"

namespace {

namespace rcc = stm32u5::rcc;

constexpr uint32_t kRccCr = rcc::kPeripheral.address("CR");
constexpr uint32_t kRccCrOff =
    rcc::kPeripheral.field("CR", "HSEON").mask() | rcc::kPeripheral.field("CR", "CSSON").mask() |
    rcc::kPeripheral.field("CR", "PLL1ON").mask() | rcc::kPeripheral.field("CR", "PLL2ON").mask() |
    rcc::kPeripheral.field("CR", "PLL3ON").mask();

// USART6, the log port (its pin PC3 on alternate function 7). Only the
// registers of a polled transmitter, until the serial ports' driver takes
// the port over.
constexpr uintptr_t kUsart6 = 0x40006400u;
constexpr uintptr_t kUsartCr1 = kUsart6 + 0x00u;
constexpr uintptr_t kUsartBrr = kUsart6 + 0x0Cu;
constexpr uintptr_t kUsartIsr = kUsart6 + 0x1Cu;
constexpr uintptr_t kUsartTdr = kUsart6 + 0x28u;
constexpr uint32_t kUsartCr1Ue = 1u << 0;
constexpr uint32_t kUsartCr1Te = 1u << 3;
constexpr uint32_t kUsartIsrTxe = 1u << 7;

bool usart6_open;

}  // namespace

extern "C" {

// The clock controller as after a reset, whatever ran before (a boot
// loader that jumped here): the system on MSIS, the bus prescalers
// undivided, HSE, its security and the PLLs off, no clock interrupt.
void board_chip_system_init(void) {
    chip_reg_set(kRccCr, rcc::kPeripheral.field("CR", "MSISON").mask());
    chip_reg_write(rcc::kPeripheral.address("CFGR1"), 0);
    chip_reg_write(rcc::kPeripheral.address("CFGR2"), 0);
    chip_reg_write(rcc::kPeripheral.address("CFGR3"), 0);
    chip_reg_clear(kRccCr, kRccCrOff);
    chip_reg_write(rcc::kPeripheral.address("PLL1CFGR"), 0);
    chip_reg_clear(kRccCr, rcc::kPeripheral.field("CR", "HSEBYP").mask());
    chip_reg_write(rcc::kPeripheral.address("CIER"), 0);
}

// The clock driver's core clock: the reset oscillator until the clock tree
// is up, then PLL1.
uint32_t board_chip_core_clock_hz(void) {
    return vorn_hal_clock_get_core_freq();
}

bool board_chip_log_port_open(VornHalSerialId serial_id, uint32_t baud_rate) {
    if (serial_id != VornHalSerialIdUsart6 || baud_rate == 0) return false;
    // USART6 starts held in reset with its clock off (vorn_hal_bus_init_early).
    if (!vorn_hal_bus_is_enabled(VornHalBusUSART6)) vorn_hal_bus_enable(VornHalBusUSART6);
    vorn_hal_gpio_init_ex(&gpio_log_usart_tx, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn7USART6);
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
