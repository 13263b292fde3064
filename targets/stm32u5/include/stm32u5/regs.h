// Every register definition of the chip, and the list of the peripherals
// of the vendor's map they cover (what the register-map test walks).
#pragma once

#include <stm32u5/irq.h>
#include <stm32u5/regdef.h>
#include <stm32u5/regs/cortex.h>
#include <stm32u5/regs/dbgmcu.h>
#include <stm32u5/regs/exti.h>
#include <stm32u5/regs/flash.h>
#include <stm32u5/regs/gpdma.h>
#include <stm32u5/regs/gpio.h>
#include <stm32u5/regs/otg.h>
#include <stm32u5/regs/pwr.h>
#include <stm32u5/regs/rcc.h>
#include <stm32u5/regs/rng.h>
#include <stm32u5/regs/rtc.h>
#include <stm32u5/regs/syscfg.h>
#include <stm32u5/regs/tamp.h>

namespace stm32u5 {

// The chip's own peripherals (the core's registers are architectural and
// not in the map).
inline constexpr const PeripheralDef* kMappedPeripherals[] = {
    &rcc::kPeripheral,  &pwr::kPeripheral, &flash::kPeripheral, &rtc::kPeripheral,    &tamp::kPeripheral,
    &exti::kPeripheral, &rng::kPeripheral, &gpdma::kPeripheral, &dbgmcu::kPeripheral, &syscfg::kPeripheral,
    &otg::kPeripheral,  &gpio::kPort[0],   &gpio::kPort[1],     &gpio::kPort[2],      &gpio::kPort[3],
    &gpio::kPort[4],    &gpio::kPort[5],   &gpio::kPort[6],     &gpio::kPort[7],      &gpio::kPort[8],
    &gpio::kPort[9],
};

}  // namespace stm32u5
