// Reset and clock controller: oscillators, PLL1, bus prescalers, the
// peripherals' reset, clock-enable and sleep-mode clock bits, kernel clock
// selection, the backup domain's clock (LSE, RTC) and the reset flags.
#pragma once

#include <stm32u5/regdef.h>

namespace stm32u5::rcc {

// kRegisters offsets count from this address, so CSR, the highest at 0x0F4, sits at 0x46020CF4.
inline constexpr uint32_t kBase = 0x46020C00u;

// Each oscillator's ON bit has a read-only RDY bit above it, for example HSION 8 with HSIRDY 10
// and HSEON 16 with HSERDY 17. PLL1, PLL2 and PLL3 take the pairs 24/25, 26/27 and 28/29. Bits 11,
// 21 to 23, 30 and 31 are unnamed.
inline constexpr RegField kCrFields[] = {
    {"MSISON", 0, 1, RegAccess::kReadWrite},    {"MSIKERON", 1, 1, RegAccess::kReadWrite},
    {"MSISRDY", 2, 1, RegAccess::kReadOnly},    {"MSIPLLEN", 3, 1, RegAccess::kReadWrite},
    {"MSIKON", 4, 1, RegAccess::kReadWrite},    {"MSIKRDY", 5, 1, RegAccess::kReadOnly},
    {"MSIPLLSEL", 6, 1, RegAccess::kReadWrite}, {"MSIPLLFAST", 7, 1, RegAccess::kReadWrite},
    {"HSION", 8, 1, RegAccess::kReadWrite},     {"HSIKERON", 9, 1, RegAccess::kReadWrite},
    {"HSIRDY", 10, 1, RegAccess::kReadOnly},    {"HSI48ON", 12, 1, RegAccess::kReadWrite},
    {"HSI48RDY", 13, 1, RegAccess::kReadOnly},  {"SHSION", 14, 1, RegAccess::kReadWrite},
    {"SHSIRDY", 15, 1, RegAccess::kReadOnly},   {"HSEON", 16, 1, RegAccess::kReadWrite},
    {"HSERDY", 17, 1, RegAccess::kReadOnly},    {"HSEBYP", 18, 1, RegAccess::kReadWrite},
    {"CSSON", 19, 1, RegAccess::kReadWrite},    {"HSEEXT", 20, 1, RegAccess::kReadWrite},
    {"PLL1ON", 24, 1, RegAccess::kReadWrite},   {"PLL1RDY", 25, 1, RegAccess::kReadOnly},
    {"PLL2ON", 26, 1, RegAccess::kReadWrite},   {"PLL2RDY", 27, 1, RegAccess::kReadOnly},
    {"PLL3ON", 28, 1, RegAccess::kReadWrite},   {"PLL3RDY", 29, 1, RegAccess::kReadOnly},
};
// Four read-only 5-bit calibration fields fill bits 0 to 19, with MSICAL3 lowest, and bits 20 and
// 21 are unnamed. The two writable 4-bit range fields take 24 to 27 and 28 to 31, each holding 0
// to 15.
inline constexpr RegField kIcscr1Fields[] = {
    {"MSICAL3", 0, 5, RegAccess::kReadOnly},     {"MSICAL2", 5, 5, RegAccess::kReadOnly},
    {"MSICAL1", 10, 5, RegAccess::kReadOnly},    {"MSICAL0", 15, 5, RegAccess::kReadOnly},
    {"MSIBIAS", 22, 1, RegAccess::kReadWrite},   {"MSIRGSEL", 23, 1, RegAccess::kReadWrite},
    {"MSIKRANGE", 24, 4, RegAccess::kReadWrite}, {"MSISRANGE", 28, 4, RegAccess::kReadWrite},
};
// Same 5-bit layout as ICSCR1's calibration fields, with each MSITRIMn at the position of MSICALn,
// but writable.
inline constexpr RegField kIcscr2Fields[] = {
    {"MSITRIM3", 0, 5, RegAccess::kReadWrite},
    {"MSITRIM2", 5, 5, RegAccess::kReadWrite},
    {"MSITRIM1", 10, 5, RegAccess::kReadWrite},
    {"MSITRIM0", 15, 5, RegAccess::kReadWrite},
};
// HSICAL fills bits 0 to 11 and is read-only. HSITRIM spans 16 to 20, so it holds 0 to 31.
inline constexpr RegField kIcscr3Fields[] = {
    {"HSICAL", 0, 12, RegAccess::kReadOnly},
    {"HSITRIM", 16, 5, RegAccess::kReadWrite},
};
// SW at bits 0 to 1 is writable, while SWS at 2 to 3 is read-only. MCOSEL spans 24 to 27 and
// MCOPRE 28 to 30, leaving bit 31 unnamed.
inline constexpr RegField kCfgr1Fields[] = {
    {"SW", 0, 2, RegAccess::kReadWrite},       {"SWS", 2, 2, RegAccess::kReadOnly},
    {"STOPWUCK", 4, 1, RegAccess::kReadWrite}, {"STOPKERWUCK", 5, 1, RegAccess::kReadWrite},
    {"MCOSEL", 24, 4, RegAccess::kReadWrite},  {"MCOPRE", 28, 3, RegAccess::kReadWrite},
};
// HPRE is four bits (0 to 3), while PPRE1, PPRE2 and DPRE are three bits each at 4, 8 and 12,
// leaving bits 7 and 11 unnamed. Five one-bit DIS fields follow at 16 to 20.
inline constexpr RegField kCfgr2Fields[] = {
    {"HPRE", 0, 4, RegAccess::kReadWrite},      {"PPRE1", 4, 3, RegAccess::kReadWrite},
    {"PPRE2", 8, 3, RegAccess::kReadWrite},     {"DPRE", 12, 3, RegAccess::kReadWrite},
    {"AHB1DIS", 16, 1, RegAccess::kReadWrite},  {"AHB2DIS1", 17, 1, RegAccess::kReadWrite},
    {"AHB2DIS2", 18, 1, RegAccess::kReadWrite}, {"APB1DIS", 19, 1, RegAccess::kReadWrite},
    {"APB2DIS", 20, 1, RegAccess::kReadWrite},
};
// PPRE3 uses bit 4, the same position as PPRE1 in CFGR2, and bits 0 to 3 have no field here.
inline constexpr RegField kCfgr3Fields[] = {
    {"PPRE3", 4, 3, RegAccess::kReadWrite},
    {"AHB3DIS", 16, 1, RegAccess::kReadWrite},
    {"APB3DIS", 17, 1, RegAccess::kReadWrite},
};
// PLL1SRC and PLL1RGE are 2-bit fields at 0 and 2, and PLL1M and PLL1MBOOST are 4-bit fields at 8
// and 12. The enables PLL1PEN, PLL1QEN and PLL1REN follow at 16 to 18, one per divider field in
// kPll1divrFields.
inline constexpr RegField kPll1cfgrFields[] = {
    {"PLL1SRC", 0, 2, RegAccess::kReadWrite},     {"PLL1RGE", 2, 2, RegAccess::kReadWrite},
    {"PLL1FRACEN", 4, 1, RegAccess::kReadWrite},  {"PLL1M", 8, 4, RegAccess::kReadWrite},
    {"PLL1MBOOST", 12, 4, RegAccess::kReadWrite}, {"PLL1PEN", 16, 1, RegAccess::kReadWrite},
    {"PLL1QEN", 17, 1, RegAccess::kReadWrite},    {"PLL1REN", 18, 1, RegAccess::kReadWrite},
};
// PLL1N is 9 bits wide (0 to 8, so at most 511). PLL1P, PLL1Q and PLL1R are 7 bits each at 9, 16
// and 24, leaving bits 23 and 31 unnamed.
inline constexpr RegField kPll1divrFields[] = {
    {"PLL1N", 0, 9, RegAccess::kReadWrite},
    {"PLL1P", 9, 7, RegAccess::kReadWrite},
    {"PLL1Q", 16, 7, RegAccess::kReadWrite},
    {"PLL1R", 24, 7, RegAccess::kReadWrite},
};
// PLL1FRACN starts at bit 3 and is 13 bits wide, so it covers bits 3 to 15. A raw value v
// therefore appears in the register as v << 3, and bits 0 to 2 have no field.
inline constexpr RegField kPll1fracrFields[] = {
    {"PLL1FRACN", 3, 13, RegAccess::kReadWrite},
};
// The enables share bit positions with the flags in kCifrFields and the clear bits in kCicrFields,
// for example PLL1 at 6 in all three. Bits 9 and 10 have no enable here, although CIFR has CSSF at
// 10.
inline constexpr RegField kCierFields[] = {
    {"LSIRDYIE", 0, 1, RegAccess::kReadWrite},   {"LSERDYIE", 1, 1, RegAccess::kReadWrite},
    {"MSISRDYIE", 2, 1, RegAccess::kReadWrite},  {"HSIRDYIE", 3, 1, RegAccess::kReadWrite},
    {"HSERDYIE", 4, 1, RegAccess::kReadWrite},   {"HSI48RDYIE", 5, 1, RegAccess::kReadWrite},
    {"PLL1RDYIE", 6, 1, RegAccess::kReadWrite},  {"PLL2RDYIE", 7, 1, RegAccess::kReadWrite},
    {"PLL3RDYIE", 8, 1, RegAccess::kReadWrite},  {"MSIKRDYIE", 11, 1, RegAccess::kReadWrite},
    {"SHSIRDYIE", 12, 1, RegAccess::kReadWrite},
};
// Every flag is read-only. Each one matches by position a write-only bit in kCicrFields, for
// example HSERDYF and HSERDYC at 4.
inline constexpr RegField kCifrFields[] = {
    {"LSIRDYF", 0, 1, RegAccess::kReadOnly},   {"LSERDYF", 1, 1, RegAccess::kReadOnly},
    {"MSISRDYF", 2, 1, RegAccess::kReadOnly},  {"HSIRDYF", 3, 1, RegAccess::kReadOnly},
    {"HSERDYF", 4, 1, RegAccess::kReadOnly},   {"HSI48RDYF", 5, 1, RegAccess::kReadOnly},
    {"PLL1RDYF", 6, 1, RegAccess::kReadOnly},  {"PLL2RDYF", 7, 1, RegAccess::kReadOnly},
    {"PLL3RDYF", 8, 1, RegAccess::kReadOnly},  {"CSSF", 10, 1, RegAccess::kReadOnly},
    {"MSIKRDYF", 11, 1, RegAccess::kReadOnly}, {"SHSIRDYF", 12, 1, RegAccess::kReadOnly},
};
// Twelve write-only fields, one at the bit of each CIFR flag, including CSSC at 10.
inline constexpr RegField kCicrFields[] = {
    {"LSIRDYC", 0, 1, RegAccess::kWriteOnly},   {"LSERDYC", 1, 1, RegAccess::kWriteOnly},
    {"MSISRDYC", 2, 1, RegAccess::kWriteOnly},  {"HSIRDYC", 3, 1, RegAccess::kWriteOnly},
    {"HSERDYC", 4, 1, RegAccess::kWriteOnly},   {"HSI48RDYC", 5, 1, RegAccess::kWriteOnly},
    {"PLL1RDYC", 6, 1, RegAccess::kWriteOnly},  {"PLL2RDYC", 7, 1, RegAccess::kWriteOnly},
    {"PLL3RDYC", 8, 1, RegAccess::kWriteOnly},  {"CSSC", 10, 1, RegAccess::kWriteOnly},
    {"MSIKRDYC", 11, 1, RegAccess::kWriteOnly}, {"SHSIRDYC", 12, 1, RegAccess::kWriteOnly},
};
// For each peripheral, the reset bit here, the enable bit in kAhb1enrFields and the sleep-mode bit
// in kAhb1smenrFields share a position, for example CRC at 12 in all three.
inline constexpr RegField kAhb1rstrFields[] = {
    {"GPDMA1RST", 0, 1, RegAccess::kReadWrite}, {"CORDICRST", 1, 1, RegAccess::kReadWrite},
    {"FMACRST", 2, 1, RegAccess::kReadWrite},   {"MDF1RST", 3, 1, RegAccess::kReadWrite},
    {"CRCRST", 12, 1, RegAccess::kReadWrite},   {"JPEGRST", 15, 1, RegAccess::kReadWrite},
    {"TSCRST", 16, 1, RegAccess::kReadWrite},   {"RAMCFGRST", 17, 1, RegAccess::kReadWrite},
    {"DMA2DRST", 18, 1, RegAccess::kReadWrite}, {"GFXMMURST", 19, 1, RegAccess::kReadWrite},
    {"GPU2DRST", 20, 1, RegAccess::kReadWrite},
};
// GPIOA to GPIOJ take bits 0 to 9 in port order, the same positions they have in kAhb2enr1Fields
// and kAhb2smenr1Fields. Bits 11, 13, 15, 22, 25, 26, 29 and above are unnamed.
inline constexpr RegField kAhb2rstr1Fields[] = {
    {"GPIOARST", 0, 1, RegAccess::kReadWrite},     {"GPIOBRST", 1, 1, RegAccess::kReadWrite},
    {"GPIOCRST", 2, 1, RegAccess::kReadWrite},     {"GPIODRST", 3, 1, RegAccess::kReadWrite},
    {"GPIOERST", 4, 1, RegAccess::kReadWrite},     {"GPIOFRST", 5, 1, RegAccess::kReadWrite},
    {"GPIOGRST", 6, 1, RegAccess::kReadWrite},     {"GPIOHRST", 7, 1, RegAccess::kReadWrite},
    {"GPIOIRST", 8, 1, RegAccess::kReadWrite},     {"GPIOJRST", 9, 1, RegAccess::kReadWrite},
    {"ADC12RST", 10, 1, RegAccess::kReadWrite},    {"DCMI_PSSIRST", 12, 1, RegAccess::kReadWrite},
    {"OTGRST", 14, 1, RegAccess::kReadWrite},      {"AESRST", 16, 1, RegAccess::kReadWrite},
    {"HASHRST", 17, 1, RegAccess::kReadWrite},     {"RNGRST", 18, 1, RegAccess::kReadWrite},
    {"PKARST", 19, 1, RegAccess::kReadWrite},      {"SAESRST", 20, 1, RegAccess::kReadWrite},
    {"OCTOSPIMRST", 21, 1, RegAccess::kReadWrite}, {"OTFDEC1RST", 23, 1, RegAccess::kReadWrite},
    {"OTFDEC2RST", 24, 1, RegAccess::kReadWrite},  {"SDMMC1RST", 27, 1, RegAccess::kReadWrite},
    {"SDMMC2RST", 28, 1, RegAccess::kReadWrite},
};
// Four reset bits spaced four apart, at 0, 4, 8 and 12.
inline constexpr RegField kAhb2rstr2Fields[] = {
    {"FSMCRST", 0, 1, RegAccess::kReadWrite},
    {"OCTOSPI1RST", 4, 1, RegAccess::kReadWrite},
    {"OCTOSPI2RST", 8, 1, RegAccess::kReadWrite},
    {"HSPI1RST", 12, 1, RegAccess::kReadWrite},
};
// Five bits at 0, 5, 6, 9 and 10; the enable table adds PWREN at 2 and GTZC2EN at 12, which have
// no reset field here.
inline constexpr RegField kAhb3rstrFields[] = {
    {"LPGPIO1RST", 0, 1, RegAccess::kReadWrite}, {"ADC4RST", 5, 1, RegAccess::kReadWrite},
    {"DAC1RST", 6, 1, RegAccess::kReadWrite},    {"LPDMA1RST", 9, 1, RegAccess::kReadWrite},
    {"ADF1RST", 10, 1, RegAccess::kReadWrite},
};
// TIM2 to TIM7 take bits 0 to 5. Bit 11, where kApb1enr1Fields has WWDGEN, has no reset field.
inline constexpr RegField kApb1rstr1Fields[] = {
    {"TIM2RST", 0, 1, RegAccess::kReadWrite},    {"TIM3RST", 1, 1, RegAccess::kReadWrite},
    {"TIM4RST", 2, 1, RegAccess::kReadWrite},    {"TIM5RST", 3, 1, RegAccess::kReadWrite},
    {"TIM6RST", 4, 1, RegAccess::kReadWrite},    {"TIM7RST", 5, 1, RegAccess::kReadWrite},
    {"SPI2RST", 14, 1, RegAccess::kReadWrite},   {"USART2RST", 17, 1, RegAccess::kReadWrite},
    {"USART3RST", 18, 1, RegAccess::kReadWrite}, {"UART4RST", 19, 1, RegAccess::kReadWrite},
    {"UART5RST", 20, 1, RegAccess::kReadWrite},  {"I2C1RST", 21, 1, RegAccess::kReadWrite},
    {"I2C2RST", 22, 1, RegAccess::kReadWrite},   {"CRSRST", 24, 1, RegAccess::kReadWrite},
    {"USART6RST", 25, 1, RegAccess::kReadWrite},
};
// Six reset bits, spread from bit 1 to bit 23.
inline constexpr RegField kApb1rstr2Fields[] = {
    {"I2C4RST", 1, 1, RegAccess::kReadWrite},   {"LPTIM2RST", 5, 1, RegAccess::kReadWrite},
    {"I2C5RST", 6, 1, RegAccess::kReadWrite},   {"I2C6RST", 7, 1, RegAccess::kReadWrite},
    {"FDCAN1RST", 9, 1, RegAccess::kReadWrite}, {"UCPD1RST", 23, 1, RegAccess::kReadWrite},
};
// Nothing below bit 11 is named; the fields run from TIM1RST at 11 to DSIRST at 27.
inline constexpr RegField kApb2rstrFields[] = {
    {"TIM1RST", 11, 1, RegAccess::kReadWrite},   {"SPI1RST", 12, 1, RegAccess::kReadWrite},
    {"TIM8RST", 13, 1, RegAccess::kReadWrite},   {"USART1RST", 14, 1, RegAccess::kReadWrite},
    {"TIM15RST", 16, 1, RegAccess::kReadWrite},  {"TIM16RST", 17, 1, RegAccess::kReadWrite},
    {"TIM17RST", 18, 1, RegAccess::kReadWrite},  {"SAI1RST", 21, 1, RegAccess::kReadWrite},
    {"SAI2RST", 22, 1, RegAccess::kReadWrite},   {"USBRST", 24, 1, RegAccess::kReadWrite},
    {"GFXTIMRST", 25, 1, RegAccess::kReadWrite}, {"LTDCRST", 26, 1, RegAccess::kReadWrite},
    {"DSIRST", 27, 1, RegAccess::kReadWrite},
};
// Bit 0 is unnamed. RTCAPBEN, at 21 in kApb3enrFields, has no reset counterpart here.
inline constexpr RegField kApb3rstrFields[] = {
    {"SYSCFGRST", 1, 1, RegAccess::kReadWrite},  {"SPI3RST", 5, 1, RegAccess::kReadWrite},
    {"LPUART1RST", 6, 1, RegAccess::kReadWrite}, {"I2C3RST", 7, 1, RegAccess::kReadWrite},
    {"LPTIM1RST", 11, 1, RegAccess::kReadWrite}, {"LPTIM3RST", 12, 1, RegAccess::kReadWrite},
    {"LPTIM4RST", 13, 1, RegAccess::kReadWrite}, {"OPAMPRST", 14, 1, RegAccess::kReadWrite},
    {"COMPRST", 15, 1, RegAccess::kReadWrite},   {"VREFRST", 20, 1, RegAccess::kReadWrite},
};
// Adds bits that have no field in AHB1RSTR: FLASHEN 8, DCACHE2EN 21, GTZC1EN 24, BKPSRAMEN 28,
// DCACHE1EN 30 and SRAM1EN 31. Bit 29 is unnamed here but is ICACHESMEN in kAhb1smenrFields.
inline constexpr RegField kAhb1enrFields[] = {
    {"GPDMA1EN", 0, 1, RegAccess::kReadWrite},   {"CORDICEN", 1, 1, RegAccess::kReadWrite},
    {"FMACEN", 2, 1, RegAccess::kReadWrite},     {"MDF1EN", 3, 1, RegAccess::kReadWrite},
    {"FLASHEN", 8, 1, RegAccess::kReadWrite},    {"CRCEN", 12, 1, RegAccess::kReadWrite},
    {"JPEGEN", 15, 1, RegAccess::kReadWrite},    {"TSCEN", 16, 1, RegAccess::kReadWrite},
    {"RAMCFGEN", 17, 1, RegAccess::kReadWrite},  {"DMA2DEN", 18, 1, RegAccess::kReadWrite},
    {"GFXMMUEN", 19, 1, RegAccess::kReadWrite},  {"GPU2DEN", 20, 1, RegAccess::kReadWrite},
    {"DCACHE2EN", 21, 1, RegAccess::kReadWrite}, {"GTZC1EN", 24, 1, RegAccess::kReadWrite},
    {"BKPSRAMEN", 28, 1, RegAccess::kReadWrite}, {"DCACHE1EN", 30, 1, RegAccess::kReadWrite},
    {"SRAM1EN", 31, 1, RegAccess::kReadWrite},
};
// Beyond the bits of kAhb2rstr1Fields, it adds OTGHSPHYEN at 15 and SRAM2EN and SRAM3EN at 30 and
// 31.
inline constexpr RegField kAhb2enr1Fields[] = {
    {"GPIOAEN", 0, 1, RegAccess::kReadWrite},    {"GPIOBEN", 1, 1, RegAccess::kReadWrite},
    {"GPIOCEN", 2, 1, RegAccess::kReadWrite},    {"GPIODEN", 3, 1, RegAccess::kReadWrite},
    {"GPIOEEN", 4, 1, RegAccess::kReadWrite},    {"GPIOFEN", 5, 1, RegAccess::kReadWrite},
    {"GPIOGEN", 6, 1, RegAccess::kReadWrite},    {"GPIOHEN", 7, 1, RegAccess::kReadWrite},
    {"GPIOIEN", 8, 1, RegAccess::kReadWrite},    {"GPIOJEN", 9, 1, RegAccess::kReadWrite},
    {"ADC12EN", 10, 1, RegAccess::kReadWrite},   {"DCMI_PSSIEN", 12, 1, RegAccess::kReadWrite},
    {"OTGEN", 14, 1, RegAccess::kReadWrite},     {"OTGHSPHYEN", 15, 1, RegAccess::kReadWrite},
    {"AESEN", 16, 1, RegAccess::kReadWrite},     {"HASHEN", 17, 1, RegAccess::kReadWrite},
    {"RNGEN", 18, 1, RegAccess::kReadWrite},     {"PKAEN", 19, 1, RegAccess::kReadWrite},
    {"SAESEN", 20, 1, RegAccess::kReadWrite},    {"OCTOSPIMEN", 21, 1, RegAccess::kReadWrite},
    {"OTFDEC1EN", 23, 1, RegAccess::kReadWrite}, {"OTFDEC2EN", 24, 1, RegAccess::kReadWrite},
    {"SDMMC1EN", 27, 1, RegAccess::kReadWrite},  {"SDMMC2EN", 28, 1, RegAccess::kReadWrite},
    {"SRAM2EN", 30, 1, RegAccess::kReadWrite},   {"SRAM3EN", 31, 1, RegAccess::kReadWrite},
};
// SRAM6EN and SRAM5EN at 30 and 31 are the additions over kAhb2rstr2Fields.
inline constexpr RegField kAhb2enr2Fields[] = {
    {"FSMCEN", 0, 1, RegAccess::kReadWrite},     {"OCTOSPI1EN", 4, 1, RegAccess::kReadWrite},
    {"OCTOSPI2EN", 8, 1, RegAccess::kReadWrite}, {"HSPI1EN", 12, 1, RegAccess::kReadWrite},
    {"SRAM6EN", 30, 1, RegAccess::kReadWrite},   {"SRAM5EN", 31, 1, RegAccess::kReadWrite},
};
// PWREN at 2, GTZC2EN at 12 and SRAM4EN at 31 have no AHB3RSTR counterpart.
inline constexpr RegField kAhb3enrFields[] = {
    {"LPGPIO1EN", 0, 1, RegAccess::kReadWrite}, {"PWREN", 2, 1, RegAccess::kReadWrite},
    {"ADC4EN", 5, 1, RegAccess::kReadWrite},    {"DAC1EN", 6, 1, RegAccess::kReadWrite},
    {"LPDMA1EN", 9, 1, RegAccess::kReadWrite},  {"ADF1EN", 10, 1, RegAccess::kReadWrite},
    {"GTZC2EN", 12, 1, RegAccess::kReadWrite},  {"SRAM4EN", 31, 1, RegAccess::kReadWrite},
};
// WWDGEN at 11 is the only bit without an APB1RSTR1 reset field.
inline constexpr RegField kApb1enr1Fields[] = {
    {"TIM2EN", 0, 1, RegAccess::kReadWrite},    {"TIM3EN", 1, 1, RegAccess::kReadWrite},
    {"TIM4EN", 2, 1, RegAccess::kReadWrite},    {"TIM5EN", 3, 1, RegAccess::kReadWrite},
    {"TIM6EN", 4, 1, RegAccess::kReadWrite},    {"TIM7EN", 5, 1, RegAccess::kReadWrite},
    {"WWDGEN", 11, 1, RegAccess::kReadWrite},   {"SPI2EN", 14, 1, RegAccess::kReadWrite},
    {"USART2EN", 17, 1, RegAccess::kReadWrite}, {"USART3EN", 18, 1, RegAccess::kReadWrite},
    {"UART4EN", 19, 1, RegAccess::kReadWrite},  {"UART5EN", 20, 1, RegAccess::kReadWrite},
    {"I2C1EN", 21, 1, RegAccess::kReadWrite},   {"I2C2EN", 22, 1, RegAccess::kReadWrite},
    {"CRSEN", 24, 1, RegAccess::kReadWrite},    {"USART6EN", 25, 1, RegAccess::kReadWrite},
};
// Same six positions as kApb1rstr2Fields, with EN in place of RST.
inline constexpr RegField kApb1enr2Fields[] = {
    {"I2C4EN", 1, 1, RegAccess::kReadWrite},   {"LPTIM2EN", 5, 1, RegAccess::kReadWrite},
    {"I2C5EN", 6, 1, RegAccess::kReadWrite},   {"I2C6EN", 7, 1, RegAccess::kReadWrite},
    {"FDCAN1EN", 9, 1, RegAccess::kReadWrite}, {"UCPD1EN", 23, 1, RegAccess::kReadWrite},
};
// Same thirteen positions as kApb2rstrFields, with EN in place of RST.
inline constexpr RegField kApb2enrFields[] = {
    {"TIM1EN", 11, 1, RegAccess::kReadWrite},   {"SPI1EN", 12, 1, RegAccess::kReadWrite},
    {"TIM8EN", 13, 1, RegAccess::kReadWrite},   {"USART1EN", 14, 1, RegAccess::kReadWrite},
    {"TIM15EN", 16, 1, RegAccess::kReadWrite},  {"TIM16EN", 17, 1, RegAccess::kReadWrite},
    {"TIM17EN", 18, 1, RegAccess::kReadWrite},  {"SAI1EN", 21, 1, RegAccess::kReadWrite},
    {"SAI2EN", 22, 1, RegAccess::kReadWrite},   {"USBEN", 24, 1, RegAccess::kReadWrite},
    {"GFXTIMEN", 25, 1, RegAccess::kReadWrite}, {"LTDCEN", 26, 1, RegAccess::kReadWrite},
    {"DSIEN", 27, 1, RegAccess::kReadWrite},
};
// RTCAPBEN at 21 extends the APB3RSTR layout by one bit.
inline constexpr RegField kApb3enrFields[] = {
    {"SYSCFGEN", 1, 1, RegAccess::kReadWrite},  {"SPI3EN", 5, 1, RegAccess::kReadWrite},
    {"LPUART1EN", 6, 1, RegAccess::kReadWrite}, {"I2C3EN", 7, 1, RegAccess::kReadWrite},
    {"LPTIM1EN", 11, 1, RegAccess::kReadWrite}, {"LPTIM3EN", 12, 1, RegAccess::kReadWrite},
    {"LPTIM4EN", 13, 1, RegAccess::kReadWrite}, {"OPAMPEN", 14, 1, RegAccess::kReadWrite},
    {"COMPEN", 15, 1, RegAccess::kReadWrite},   {"VREFEN", 20, 1, RegAccess::kReadWrite},
    {"RTCAPBEN", 21, 1, RegAccess::kReadWrite},
};
// Matches kAhb1enrFields bit for bit and adds ICACHESMEN at 29, so bits 28 to 31 are all named
// here.
inline constexpr RegField kAhb1smenrFields[] = {
    {"GPDMA1SMEN", 0, 1, RegAccess::kReadWrite},   {"CORDICSMEN", 1, 1, RegAccess::kReadWrite},
    {"FMACSMEN", 2, 1, RegAccess::kReadWrite},     {"MDF1SMEN", 3, 1, RegAccess::kReadWrite},
    {"FLASHSMEN", 8, 1, RegAccess::kReadWrite},    {"CRCSMEN", 12, 1, RegAccess::kReadWrite},
    {"JPEGSMEN", 15, 1, RegAccess::kReadWrite},    {"TSCSMEN", 16, 1, RegAccess::kReadWrite},
    {"RAMCFGSMEN", 17, 1, RegAccess::kReadWrite},  {"DMA2DSMEN", 18, 1, RegAccess::kReadWrite},
    {"GFXMMUSMEN", 19, 1, RegAccess::kReadWrite},  {"GPU2DSMEN", 20, 1, RegAccess::kReadWrite},
    {"DCACHE2SMEN", 21, 1, RegAccess::kReadWrite}, {"GTZC1SMEN", 24, 1, RegAccess::kReadWrite},
    {"BKPSRAMSMEN", 28, 1, RegAccess::kReadWrite}, {"ICACHESMEN", 29, 1, RegAccess::kReadWrite},
    {"DCACHE1SMEN", 30, 1, RegAccess::kReadWrite}, {"SRAM1SMEN", 31, 1, RegAccess::kReadWrite},
};
// Same 26 fields and positions as kAhb2enr1Fields, with SMEN in place of EN.
inline constexpr RegField kAhb2smenr1Fields[] = {
    {"GPIOASMEN", 0, 1, RegAccess::kReadWrite},    {"GPIOBSMEN", 1, 1, RegAccess::kReadWrite},
    {"GPIOCSMEN", 2, 1, RegAccess::kReadWrite},    {"GPIODSMEN", 3, 1, RegAccess::kReadWrite},
    {"GPIOESMEN", 4, 1, RegAccess::kReadWrite},    {"GPIOFSMEN", 5, 1, RegAccess::kReadWrite},
    {"GPIOGSMEN", 6, 1, RegAccess::kReadWrite},    {"GPIOHSMEN", 7, 1, RegAccess::kReadWrite},
    {"GPIOISMEN", 8, 1, RegAccess::kReadWrite},    {"GPIOJSMEN", 9, 1, RegAccess::kReadWrite},
    {"ADC12SMEN", 10, 1, RegAccess::kReadWrite},   {"DCMI_PSSISMEN", 12, 1, RegAccess::kReadWrite},
    {"OTGSMEN", 14, 1, RegAccess::kReadWrite},     {"OTGHSPHYSMEN", 15, 1, RegAccess::kReadWrite},
    {"AESSMEN", 16, 1, RegAccess::kReadWrite},     {"HASHSMEN", 17, 1, RegAccess::kReadWrite},
    {"RNGSMEN", 18, 1, RegAccess::kReadWrite},     {"PKASMEN", 19, 1, RegAccess::kReadWrite},
    {"SAESSMEN", 20, 1, RegAccess::kReadWrite},    {"OCTOSPIMSMEN", 21, 1, RegAccess::kReadWrite},
    {"OTFDEC1SMEN", 23, 1, RegAccess::kReadWrite}, {"OTFDEC2SMEN", 24, 1, RegAccess::kReadWrite},
    {"SDMMC1SMEN", 27, 1, RegAccess::kReadWrite},  {"SDMMC2SMEN", 28, 1, RegAccess::kReadWrite},
    {"SRAM2SMEN", 30, 1, RegAccess::kReadWrite},   {"SRAM3SMEN", 31, 1, RegAccess::kReadWrite},
};
// Same six positions as kAhb2enr2Fields.
inline constexpr RegField kAhb2smenr2Fields[] = {
    {"FSMCSMEN", 0, 1, RegAccess::kReadWrite},     {"OCTOSPI1SMEN", 4, 1, RegAccess::kReadWrite},
    {"OCTOSPI2SMEN", 8, 1, RegAccess::kReadWrite}, {"HSPI1SMEN", 12, 1, RegAccess::kReadWrite},
    {"SRAM6SMEN", 30, 1, RegAccess::kReadWrite},   {"SRAM5SMEN", 31, 1, RegAccess::kReadWrite},
};
// Same eight positions as kAhb3enrFields.
inline constexpr RegField kAhb3smenrFields[] = {
    {"LPGPIO1SMEN", 0, 1, RegAccess::kReadWrite}, {"PWRSMEN", 2, 1, RegAccess::kReadWrite},
    {"ADC4SMEN", 5, 1, RegAccess::kReadWrite},    {"DAC1SMEN", 6, 1, RegAccess::kReadWrite},
    {"LPDMA1SMEN", 9, 1, RegAccess::kReadWrite},  {"ADF1SMEN", 10, 1, RegAccess::kReadWrite},
    {"GTZC2SMEN", 12, 1, RegAccess::kReadWrite},  {"SRAM4SMEN", 31, 1, RegAccess::kReadWrite},
};
// Same sixteen positions as kApb1enr1Fields, including WWDGSMEN at 11.
inline constexpr RegField kApb1smenr1Fields[] = {
    {"TIM2SMEN", 0, 1, RegAccess::kReadWrite},    {"TIM3SMEN", 1, 1, RegAccess::kReadWrite},
    {"TIM4SMEN", 2, 1, RegAccess::kReadWrite},    {"TIM5SMEN", 3, 1, RegAccess::kReadWrite},
    {"TIM6SMEN", 4, 1, RegAccess::kReadWrite},    {"TIM7SMEN", 5, 1, RegAccess::kReadWrite},
    {"WWDGSMEN", 11, 1, RegAccess::kReadWrite},   {"SPI2SMEN", 14, 1, RegAccess::kReadWrite},
    {"USART2SMEN", 17, 1, RegAccess::kReadWrite}, {"USART3SMEN", 18, 1, RegAccess::kReadWrite},
    {"UART4SMEN", 19, 1, RegAccess::kReadWrite},  {"UART5SMEN", 20, 1, RegAccess::kReadWrite},
    {"I2C1SMEN", 21, 1, RegAccess::kReadWrite},   {"I2C2SMEN", 22, 1, RegAccess::kReadWrite},
    {"CRSSMEN", 24, 1, RegAccess::kReadWrite},    {"USART6SMEN", 25, 1, RegAccess::kReadWrite},
};
// Same six positions as kApb1enr2Fields.
inline constexpr RegField kApb1smenr2Fields[] = {
    {"I2C4SMEN", 1, 1, RegAccess::kReadWrite},   {"LPTIM2SMEN", 5, 1, RegAccess::kReadWrite},
    {"I2C5SMEN", 6, 1, RegAccess::kReadWrite},   {"I2C6SMEN", 7, 1, RegAccess::kReadWrite},
    {"FDCAN1SMEN", 9, 1, RegAccess::kReadWrite}, {"UCPD1SMEN", 23, 1, RegAccess::kReadWrite},
};
// Same thirteen positions as kApb2enrFields.
inline constexpr RegField kApb2smenrFields[] = {
    {"TIM1SMEN", 11, 1, RegAccess::kReadWrite},   {"SPI1SMEN", 12, 1, RegAccess::kReadWrite},
    {"TIM8SMEN", 13, 1, RegAccess::kReadWrite},   {"USART1SMEN", 14, 1, RegAccess::kReadWrite},
    {"TIM15SMEN", 16, 1, RegAccess::kReadWrite},  {"TIM16SMEN", 17, 1, RegAccess::kReadWrite},
    {"TIM17SMEN", 18, 1, RegAccess::kReadWrite},  {"SAI1SMEN", 21, 1, RegAccess::kReadWrite},
    {"SAI2SMEN", 22, 1, RegAccess::kReadWrite},   {"USBSMEN", 24, 1, RegAccess::kReadWrite},
    {"GFXTIMSMEN", 25, 1, RegAccess::kReadWrite}, {"LTDCSMEN", 26, 1, RegAccess::kReadWrite},
    {"DSISMEN", 27, 1, RegAccess::kReadWrite},
};
// Same eleven positions as kApb3enrFields, including RTCAPBSMEN at 21.
inline constexpr RegField kApb3smenrFields[] = {
    {"SYSCFGSMEN", 1, 1, RegAccess::kReadWrite},  {"SPI3SMEN", 5, 1, RegAccess::kReadWrite},
    {"LPUART1SMEN", 6, 1, RegAccess::kReadWrite}, {"I2C3SMEN", 7, 1, RegAccess::kReadWrite},
    {"LPTIM1SMEN", 11, 1, RegAccess::kReadWrite}, {"LPTIM3SMEN", 12, 1, RegAccess::kReadWrite},
    {"LPTIM4SMEN", 13, 1, RegAccess::kReadWrite}, {"OPAMPSMEN", 14, 1, RegAccess::kReadWrite},
    {"COMPSMEN", 15, 1, RegAccess::kReadWrite},   {"VREFSMEN", 20, 1, RegAccess::kReadWrite},
    {"RTCAPBSMEN", 21, 1, RegAccess::kReadWrite},
};
// Fourteen 2-bit selectors are packed without gaps from bit 0 to 27, for example I2C4SEL at 14 to
// 15. Bit 28 is unnamed, and TIMICSEL takes three bits at 29 to 31.
inline constexpr RegField kCcipr1Fields[] = {
    {"USART1SEL", 0, 2, RegAccess::kReadWrite},  {"USART2SEL", 2, 2, RegAccess::kReadWrite},
    {"USART3SEL", 4, 2, RegAccess::kReadWrite},  {"UART4SEL", 6, 2, RegAccess::kReadWrite},
    {"UART5SEL", 8, 2, RegAccess::kReadWrite},   {"I2C1SEL", 10, 2, RegAccess::kReadWrite},
    {"I2C2SEL", 12, 2, RegAccess::kReadWrite},   {"I2C4SEL", 14, 2, RegAccess::kReadWrite},
    {"SPI2SEL", 16, 2, RegAccess::kReadWrite},   {"LPTIM2SEL", 18, 2, RegAccess::kReadWrite},
    {"SPI1SEL", 20, 2, RegAccess::kReadWrite},   {"SYSTICKSEL", 22, 2, RegAccess::kReadWrite},
    {"FDCAN1SEL", 24, 2, RegAccess::kReadWrite}, {"ICLKSEL", 26, 2, RegAccess::kReadWrite},
    {"TIMICSEL", 29, 3, RegAccess::kReadWrite},
};
// Widths vary: MDF1SEL, SAI1SEL and SAI2SEL are 3 bits; SAESSEL, SDMMCSEL, DSISEL and LTDCSEL are
// 1 bit; the rest are 2. Bits 3 to 4, 19 and 28 to 29 are unnamed, and OTGHSSEL takes the top two
// bits.
inline constexpr RegField kCcipr2Fields[] = {
    {"MDF1SEL", 0, 3, RegAccess::kReadWrite},   {"SAI1SEL", 5, 3, RegAccess::kReadWrite},
    {"SAI2SEL", 8, 3, RegAccess::kReadWrite},   {"SAESSEL", 11, 1, RegAccess::kReadWrite},
    {"RNGSEL", 12, 2, RegAccess::kReadWrite},   {"SDMMCSEL", 14, 1, RegAccess::kReadWrite},
    {"DSISEL", 15, 1, RegAccess::kReadWrite},   {"USART6SEL", 16, 2, RegAccess::kReadWrite},
    {"LTDCSEL", 18, 1, RegAccess::kReadWrite},  {"OCTOSPISEL", 20, 2, RegAccess::kReadWrite},
    {"HSPI1SEL", 22, 2, RegAccess::kReadWrite}, {"I2C5SEL", 24, 2, RegAccess::kReadWrite},
    {"I2C6SEL", 26, 2, RegAccess::kReadWrite},  {"OTGHSSEL", 30, 2, RegAccess::kReadWrite},
};
// LPUART1SEL (0 to 2) and SPI3SEL (3 to 4) are followed by an unnamed bit 5. ADCDACSEL spans 12 to
// 14, DAC1SEL is bit 15 and ADF1SEL spans 16 to 18.
inline constexpr RegField kCcipr3Fields[] = {
    {"LPUART1SEL", 0, 3, RegAccess::kReadWrite}, {"SPI3SEL", 3, 2, RegAccess::kReadWrite},
    {"I2C3SEL", 6, 2, RegAccess::kReadWrite},    {"LPTIM34SEL", 8, 2, RegAccess::kReadWrite},
    {"LPTIM1SEL", 10, 2, RegAccess::kReadWrite}, {"ADCDACSEL", 12, 3, RegAccess::kReadWrite},
    {"DAC1SEL", 15, 1, RegAccess::kReadWrite},   {"ADF1SEL", 16, 3, RegAccess::kReadWrite},
};
// LSEDRV is 2 bits at 3 to 4 and RTCSEL 2 bits at 8 to 9. LSERDY, LSECSSD and LSESYSRDY are
// read-only, and BDRST at 16 is the only field between RTCEN at 15 and LSCOEN at 24.
inline constexpr RegField kBdcrFields[] = {
    {"LSEON", 0, 1, RegAccess::kReadWrite},      {"LSERDY", 1, 1, RegAccess::kReadOnly},
    {"LSEBYP", 2, 1, RegAccess::kReadWrite},     {"LSEDRV", 3, 2, RegAccess::kReadWrite},
    {"LSECSSON", 5, 1, RegAccess::kReadWrite},   {"LSECSSD", 6, 1, RegAccess::kReadOnly},
    {"LSESYSEN", 7, 1, RegAccess::kReadWrite},   {"RTCSEL", 8, 2, RegAccess::kReadWrite},
    {"LSESYSRDY", 11, 1, RegAccess::kReadOnly},  {"LSEGFON", 12, 1, RegAccess::kReadWrite},
    {"RTCEN", 15, 1, RegAccess::kReadWrite},     {"BDRST", 16, 1, RegAccess::kReadWrite},
    {"LSCOEN", 24, 1, RegAccess::kReadWrite},    {"LSCOSEL", 25, 1, RegAccess::kReadWrite},
    {"LSION", 26, 1, RegAccess::kReadWrite},     {"LSIRDY", 27, 1, RegAccess::kReadWrite},
    {"LSIPREDIV", 28, 1, RegAccess::kReadWrite},
};
// Two 4-bit range fields take 8 to 11 and 12 to 15, and RMVF is at 23. Seven read-only reset flags
// follow from 25 to 31, with bit 24 unnamed.
inline constexpr RegField kCsrFields[] = {
    {"MSIKSRANGE", 8, 4, RegAccess::kReadWrite}, {"MSISSRANGE", 12, 4, RegAccess::kReadWrite},
    {"RMVF", 23, 1, RegAccess::kReadWrite},      {"OBLRSTF", 25, 1, RegAccess::kReadOnly},
    {"PINRSTF", 26, 1, RegAccess::kReadOnly},    {"BORRSTF", 27, 1, RegAccess::kReadOnly},
    {"SFTRSTF", 28, 1, RegAccess::kReadOnly},    {"IWDGRSTF", 29, 1, RegAccess::kReadOnly},
    {"WWDGRSTF", 30, 1, RegAccess::kReadOnly},   {"LPWRRSTF", 31, 1, RegAccess::kReadOnly},
};

// Offsets step by four, with no entries at places such as 0x004, 0x014 to 0x018 and 0x02C to
// 0x030. Traced through the field tables, PLL1DIVR's 0x01010280 holds PLL1N 128 (0x280 & 0x1FF)
// and PLL1P, PLL1Q and PLL1R each 1. CR's 0x35 sets MSISON, MSISRDY, MSIKON and MSIKRDY. ICSCR1's
// 0x44000000 gives both range fields 4. Each ICSCR2 trim field is 16. CSR's 0x0C004400 gives both
// ranges 4 and sets PINRSTF and BORRSTF. The SMENR values set all 32 bits, including unnamed ones.
inline constexpr RegDef kRegisters[] = {
    {"CR", 0x000, 0x00000035u, kCrFields},
    {"ICSCR1", 0x008, 0x44000000u, kIcscr1Fields},
    {"ICSCR2", 0x00C, 0x00084210u, kIcscr2Fields},
    {"ICSCR3", 0x010, 0x00100000u, kIcscr3Fields},
    {"CFGR1", 0x01C, 0x00000000u, kCfgr1Fields},
    {"CFGR2", 0x020, 0x00006000u, kCfgr2Fields},
    {"CFGR3", 0x024, 0x00000000u, kCfgr3Fields},
    {"PLL1CFGR", 0x028, 0x00000000u, kPll1cfgrFields},
    {"PLL1DIVR", 0x034, 0x01010280u, kPll1divrFields},
    {"PLL1FRACR", 0x038, 0x00000000u, kPll1fracrFields},
    {"CIER", 0x050, 0x00000000u, kCierFields},
    {"CIFR", 0x054, 0x00000000u, kCifrFields},
    {"CICR", 0x058, 0x00000000u, kCicrFields},
    {"AHB1RSTR", 0x060, 0x00000000u, kAhb1rstrFields},
    {"AHB2RSTR1", 0x064, 0x00000000u, kAhb2rstr1Fields},
    {"AHB2RSTR2", 0x068, 0x00000000u, kAhb2rstr2Fields},
    {"AHB3RSTR", 0x06C, 0x00000000u, kAhb3rstrFields},
    {"APB1RSTR1", 0x074, 0x00000000u, kApb1rstr1Fields},
    {"APB1RSTR2", 0x078, 0x00000000u, kApb1rstr2Fields},
    {"APB2RSTR", 0x07C, 0x00000000u, kApb2rstrFields},
    {"APB3RSTR", 0x080, 0x00000000u, kApb3rstrFields},
    {"AHB1ENR", 0x088, 0xD0200100u, kAhb1enrFields},
    {"AHB2ENR1", 0x08C, 0xC0000000u, kAhb2enr1Fields},
    {"AHB2ENR2", 0x090, 0x80000000u, kAhb2enr2Fields},
    {"AHB3ENR", 0x094, 0x80000000u, kAhb3enrFields},
    {"APB1ENR1", 0x09C, 0x00000000u, kApb1enr1Fields},
    {"APB1ENR2", 0x0A0, 0x00000000u, kApb1enr2Fields},
    {"APB2ENR", 0x0A4, 0x00000000u, kApb2enrFields},
    {"APB3ENR", 0x0A8, 0x00000000u, kApb3enrFields},
    {"AHB1SMENR", 0x0B0, 0xFFFFFFFFu, kAhb1smenrFields},
    {"AHB2SMENR1", 0x0B4, 0xFFFFFFFFu, kAhb2smenr1Fields},
    {"AHB2SMENR2", 0x0B8, 0xFFFFFFFFu, kAhb2smenr2Fields},
    {"AHB3SMENR", 0x0BC, 0xFFFFFFFFu, kAhb3smenrFields},
    {"APB1SMENR1", 0x0C4, 0xFFFFFFFFu, kApb1smenr1Fields},
    {"APB1SMENR2", 0x0C8, 0xFFFFFFFFu, kApb1smenr2Fields},
    {"APB2SMENR", 0x0CC, 0xFFFFFFFFu, kApb2smenrFields},
    {"APB3SMENR", 0x0D0, 0xFFFFFFFFu, kApb3smenrFields},
    {"CCIPR1", 0x0E0, 0x00000000u, kCcipr1Fields},
    {"CCIPR2", 0x0E4, 0x00000000u, kCcipr2Fields},
    {"CCIPR3", 0x0E8, 0x00000000u, kCcipr3Fields},
    {"BDCR", 0x0F0, 0x00000000u, kBdcrFields},
    {"CSR", 0x0F4, 0x0C004400u, kCsrFields},
};

// Ties the name RCC to kBase and the kRegisters table.
inline constexpr PeripheralDef kPeripheral{"RCC", kBase, kRegisters};

}  // namespace stm32u5::rcc
