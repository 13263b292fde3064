// The chip's interrupt vectors the shared drivers own: the lines of the
// dispatch table's sources, the EXTI lines of the pins, the tamper line
// (LSE clock security), the FPU line and the NMI (HSE clock security). The vector table of a board built
// for the chip takes them from here.
#pragma once

#include <hal/interrupt.h>

#include <stm32u5/exti_vectors.h>
#include <stm32u5/irq.h>

extern "C" {
// The common entry of every source's line: calls the handler installed for
// the source of the active line.
void vorn_hal_interrupt_entry(void);
void NMI_Handler(void);
void TAMP_IRQHandler(void);
void FPU_IRQHandler(void);
}

namespace stm32u5 {

inline constexpr int32_t kNoInterruptLine = -1;

// The line of each interrupt source, by VornHalInterruptId.
inline constexpr int32_t kInterruptSourceLines[VornHalInterruptIdMax] = {
    irq("SDMMC1"),      irq("GPDMA1_CH0"),  irq("GPDMA1_CH1"),  irq("GPDMA1_CH2"),  irq("GPDMA1_CH3"),
    irq("GPDMA1_CH4"),  irq("GPDMA1_CH5"),  irq("GPDMA1_CH6"),  irq("GPDMA1_CH7"),  irq("GPDMA1_CH8"),
    irq("GPDMA1_CH9"),  irq("GPDMA1_CH10"), irq("GPDMA1_CH11"), irq("GPDMA1_CH12"), irq("GPDMA1_CH13"),
    irq("GPDMA1_CH14"), irq("GPDMA1_CH15"), irq("LPDMA1_CH0"),  irq("LPDMA1_CH1"),  irq("LPDMA1_CH2"),
    irq("LPDMA1_CH3"),  irq("DMA2D"),
    kNoInterruptLine,  // GPU2D: the chip variant has none
    kNoInterruptLine,  // GPU2D error
    irq("USART1"),      irq("USART2"),      irq("USART3"),      irq("USART6"),      irq("UART4"),
    irq("UART5"),       irq("RCC"),         irq("LPUART1"),     irq("LPTIM1"),      irq("LPTIM2"),
    irq("LPTIM3"),      irq("LPTIM4"),      irq("UCPD1"),       irq("OTG_HS"),
};

using Vector = void (*)(void);

// The vector of interrupt line `line`, or `fallback` when no shared driver
// owns it.
constexpr Vector line_vector(uint32_t line, Vector fallback) {
    if (line == irq("TAMP")) return TAMP_IRQHandler;
    if (line == irq("FPU")) return FPU_IRQHandler;
    for (uint32_t exti = 0; exti < 16; exti++) {
        if (line == irq_exti(exti)) return kExtiVectors[exti];
    }
    for (int32_t source_line : kInterruptSourceLines) {
        if (source_line == static_cast<int32_t>(line)) return vorn_hal_interrupt_entry;
    }
    return fallback;
}

}  // namespace stm32u5
