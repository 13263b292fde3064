// Host board: the reset and clock controller's model.
#include "rcc_model.h"

#include <stm32u5/regs.h>

#include "bus.h"
#include "models.h"
#include "peripheral_model.h"

namespace {

namespace rcc = stm32u5::rcc;
using stm32u5::PeripheralDef;

// The peripherals the host board models, each with its clock-enable bit.
struct Gate {
    uint32_t base;
    uint32_t enable_offset;
    uint32_t enable_mask;
};

consteval Gate gate(uint32_t base, const char* enable_register, const char* enable) {
    return {base, rcc::kPeripheral.offset(enable_register), rcc::kPeripheral.field(enable_register, enable).mask()};
}

constexpr Gate kGates[] = {
    gate(stm32u5::gpdma::kBase, "AHB1ENR", "GPDMA1EN"),
    gate(stm32u5::flash::kBase, "AHB1ENR", "FLASHEN"),
    gate(stm32u5::gpio::port_base(0), "AHB2ENR1", "GPIOAEN"),
    gate(stm32u5::gpio::port_base(1), "AHB2ENR1", "GPIOBEN"),
    gate(stm32u5::gpio::port_base(2), "AHB2ENR1", "GPIOCEN"),
    gate(stm32u5::gpio::port_base(3), "AHB2ENR1", "GPIODEN"),
    gate(stm32u5::gpio::port_base(4), "AHB2ENR1", "GPIOEEN"),
    gate(stm32u5::gpio::port_base(5), "AHB2ENR1", "GPIOFEN"),
    gate(stm32u5::gpio::port_base(6), "AHB2ENR1", "GPIOGEN"),
    gate(stm32u5::gpio::port_base(7), "AHB2ENR1", "GPIOHEN"),
    gate(stm32u5::gpio::port_base(8), "AHB2ENR1", "GPIOIEN"),
    gate(stm32u5::gpio::port_base(9), "AHB2ENR1", "GPIOJEN"),
    gate(stm32u5::rng::kBase, "AHB2ENR1", "RNGEN"),
    gate(stm32u5::pwr::kBase, "AHB3ENR", "PWREN"),
    gate(stm32u5::syscfg::kBase, "APB3ENR", "SYSCFGEN"),
    // The tamper block shares the real-time clock's bus clock.
    gate(stm32u5::rtc::kBase, "APB3ENR", "RTCAPBEN"),
    gate(stm32u5::tamp::kBase, "APB3ENR", "RTCAPBEN"),
};

struct Rcc {
    ChipPeripheralFile regs{rcc::kPeripheral, {}, this};
};

Rcc* g_rcc;

bool gate_open(uint32_t base, void*) {
    return rcc_model_clock_enabled(base);
}

}  // namespace

bool rcc_model_clock_enabled(uint32_t base) {
    if (g_rcc == nullptr) return true;
    for (const Gate& entry : kGates) {
        if (entry.base == base) return (g_rcc->regs->stored(entry.enable_offset) & entry.enable_mask) != 0;
    }
    return true;
}

void rcc_model_power_on(void) {
    static Rcc rcc_model;
    g_rcc = &rcc_model;
    g_rcc->regs.map(0x400);
    chip_bus_set_gate(gate_open, nullptr);
}
