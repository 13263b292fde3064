// The chip's interrupt lines (NVIC numbers) of the peripherals this system
// uses, under the reference manual's names. Look one up by name at compile
// time (irq("RTC")); the register-map test checks every entry.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5 {

inline constexpr IrqDef kIrqs[] = {
    {"PVD_PVM", 1},      {"RTC", 2},          {"TAMP", 4},          {"FLASH", 6},        {"RCC", 9},
    {"EXTI0", 11},       {"EXTI1", 12},       {"EXTI2", 13},        {"EXTI3", 14},       {"EXTI4", 15},
    {"EXTI5", 16},       {"EXTI6", 17},       {"EXTI7", 18},        {"EXTI8", 19},       {"EXTI9", 20},
    {"EXTI10", 21},      {"EXTI11", 22},      {"EXTI12", 23},       {"EXTI13", 24},      {"EXTI14", 25},
    {"EXTI15", 26},      {"GPDMA1_CH0", 29},  {"GPDMA1_CH1", 30},   {"GPDMA1_CH2", 31},  {"GPDMA1_CH3", 32},
    {"GPDMA1_CH4", 33},  {"GPDMA1_CH5", 34},  {"GPDMA1_CH6", 35},   {"GPDMA1_CH7", 36},  {"TIM5", 48},
    {"TIM8_BRK", 51},    {"TIM8_UP", 52},     {"TIM8_TRG_COM", 53}, {"TIM8_CC", 54},     {"I2C1_EV", 55},
    {"I2C1_ER", 56},     {"SPI1", 59},        {"SPI2", 60},         {"USART1", 61},      {"USART2", 62},
    {"USART3", 63},      {"UART4", 64},       {"UART5", 65},        {"LPUART1", 66},     {"LPTIM1", 67},
    {"LPTIM2", 68},      {"OTG_HS", 73},      {"OCTOSPI1", 76},     {"SDMMC1", 78},      {"SDMMC2", 79},
    {"GPDMA1_CH8", 80},  {"GPDMA1_CH9", 81},  {"GPDMA1_CH10", 82},  {"GPDMA1_CH11", 83}, {"GPDMA1_CH12", 84},
    {"GPDMA1_CH13", 85}, {"GPDMA1_CH14", 86}, {"GPDMA1_CH15", 87},  {"SAI1", 90},        {"RNG", 94},
    {"FPU", 95},         {"LPTIM3", 98},      {"UCPD1", 106},       {"LPTIM4", 110},     {"ICACHE", 107},
    {"LPDMA1_CH0", 114}, {"LPDMA1_CH1", 115}, {"LPDMA1_CH2", 116},  {"LPDMA1_CH3", 117}, {"DMA2D", 118},
    {"OCTOSPI2", 120},   {"USART6", 126},
};

// The number of the chip's interrupt lines (the vector table's length
// after the 16 system exceptions).
inline constexpr uint32_t kIrqLineCount = 141;

consteval uint32_t irq(const char* name) {
    for (const IrqDef& entry : kIrqs) {
        if (regdef_detail::same(entry.name, name)) return entry.number;
    }
    regdef_detail::register_name_not_in_table();
    return 0;
}

// Lines that come in a row: EXTI line n, GPDMA1 channel n.
constexpr uint32_t irq_exti(uint32_t line) {
    return irq("EXTI0") + line;
}
constexpr uint32_t irq_gpdma1(uint32_t channel) {
    return channel < 8 ? irq("GPDMA1_CH0") + channel : irq("GPDMA1_CH8") + (channel - 8);
}

}  // namespace stm32u5
