// Peripheral bus clocks: the clock-enable and reset bits of the reset and
// clock controller, by identifier.
#include <hal/bus.h>

#include <core/check.h>
#include <core/critical.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/rcc.h>

namespace {

using stm32u5::RegField;
namespace rcc = stm32u5::rcc;

// One identifier's clock-enable and reset bits: a register address and a mask for each, built at
// compile time from the RCC register description by name.
struct BusBit {
    uint32_t enable_register;
    // The identifier's bit within enable_register, which also holds the bits of other peripherals.
    uint32_t enable_mask;
    uint32_t reset_register;  // 0: the peripheral has no reset bit
    uint32_t reset_mask;
    // True for identifiers on an APB register. Only these get the state checks in enable, disable
    // and reset.
    bool apb;
};

// Resolves the register and field names into addresses and masks. Being consteval, it runs only
// during constant evaluation, so kBits holds plain numbers at run time.
consteval BusBit bit(const char* enable_register, const char* enable, const char* reset_register, const char* reset,
                     bool apb) {
    return {rcc::kPeripheral.address(enable_register), rcc::kPeripheral.field(enable_register, enable).mask(),
            rcc::kPeripheral.address(reset_register), rcc::kPeripheral.field(reset_register, reset).mask(), apb};
}

// Builds an entry for an identifier without a reset bit. The reset address and mask stay zero,
// which is what is_in_reset, enable, disable and reset test to skip the reset step.
consteval BusBit bit_without_reset(const char* enable_register, const char* enable, bool apb) {
    return {rcc::kPeripheral.address(enable_register), rcc::kPeripheral.field(enable_register, enable).mask(), 0, 0,
            apb};
}

// In the order of VornHalBus.
constexpr BusBit kBits[] = {
    bit("AHB1ENR", "GPDMA1EN", "AHB1RSTR", "GPDMA1RST", false),          // GPDMA1
    bit("AHB1ENR", "CORDICEN", "AHB1RSTR", "CORDICRST", false),          // CORDIC
    bit("AHB1ENR", "FMACEN", "AHB1RSTR", "FMACRST", false),              // FMAC
    bit("AHB1ENR", "MDF1EN", "AHB1RSTR", "MDF1RST", false),              // MDF1
    bit_without_reset("AHB1ENR", "FLASHEN", false),                      // FLASH
    bit("AHB1ENR", "CRCEN", "AHB1RSTR", "CRCRST", false),                // CRC
    bit("AHB1ENR", "JPEGEN", "AHB1RSTR", "JPEGRST", false),              // JPEG
    bit("AHB1ENR", "TSCEN", "AHB1RSTR", "TSCRST", false),                // TSC
    bit("AHB1ENR", "RAMCFGEN", "AHB1RSTR", "RAMCFGRST", false),          // RAMCFG
    bit("AHB1ENR", "DMA2DEN", "AHB1RSTR", "DMA2DRST", false),            // DMA2D
    bit("AHB1ENR", "GFXMMUEN", "AHB1RSTR", "GFXMMURST", false),          // GFXMMU
    bit("AHB1ENR", "GPU2DEN", "AHB1RSTR", "GPU2DRST", false),            // GPU2D
    bit_without_reset("AHB1ENR", "DCACHE2EN", false),                    // DCACHE2
    bit_without_reset("AHB1ENR", "GTZC1EN", false),                      // GTZC1
    bit_without_reset("AHB1ENR", "BKPSRAMEN", false),                    // BKPSRAM
    bit_without_reset("AHB1ENR", "DCACHE1EN", false),                    // DCACHE1
    bit("AHB2ENR1", "GPIOAEN", "AHB2RSTR1", "GPIOARST", false),          // GPIOA
    bit("AHB2ENR1", "GPIOBEN", "AHB2RSTR1", "GPIOBRST", false),          // GPIOB
    bit("AHB2ENR1", "GPIOCEN", "AHB2RSTR1", "GPIOCRST", false),          // GPIOC
    bit("AHB2ENR1", "GPIODEN", "AHB2RSTR1", "GPIODRST", false),          // GPIOD
    bit("AHB2ENR1", "GPIOEEN", "AHB2RSTR1", "GPIOERST", false),          // GPIOE
    bit("AHB2ENR1", "GPIOFEN", "AHB2RSTR1", "GPIOFRST", false),          // GPIOF
    bit("AHB2ENR1", "GPIOGEN", "AHB2RSTR1", "GPIOGRST", false),          // GPIOG
    bit("AHB2ENR1", "GPIOHEN", "AHB2RSTR1", "GPIOHRST", false),          // GPIOH
    bit("AHB2ENR1", "GPIOIEN", "AHB2RSTR1", "GPIOIRST", false),          // GPIOI
    bit("AHB2ENR1", "GPIOJEN", "AHB2RSTR1", "GPIOJRST", false),          // GPIOJ
    bit("AHB2ENR1", "ADC12EN", "AHB2RSTR1", "ADC12RST", false),          // ADC12
    bit("AHB2ENR1", "DCMI_PSSIEN", "AHB2RSTR1", "DCMI_PSSIRST", false),  // DCMI_PSSI
    bit("AHB2ENR1", "OTGEN", "AHB2RSTR1", "OTGRST", false),              // OTG_HS
    bit_without_reset("AHB2ENR1", "OTGHSPHYEN", false),                  // USBPHY
    bit("AHB2ENR1", "AESEN", "AHB2RSTR1", "AESRST", false),              // AES
    bit("AHB2ENR1", "HASHEN", "AHB2RSTR1", "HASHRST", false),            // HASH
    bit("AHB2ENR1", "RNGEN", "AHB2RSTR1", "RNGRST", false),              // RNG
    bit("AHB2ENR1", "PKAEN", "AHB2RSTR1", "PKARST", false),              // PKA
    bit("AHB2ENR1", "SAESEN", "AHB2RSTR1", "SAESRST", false),            // SAES
    bit("AHB2ENR1", "OCTOSPIMEN", "AHB2RSTR1", "OCTOSPIMRST", false),    // OCTOSPIM
    bit("AHB2ENR1", "OTFDEC1EN", "AHB2RSTR1", "OTFDEC1RST", false),      // OTFDEC1
    bit("AHB2ENR1", "OTFDEC2EN", "AHB2RSTR1", "OTFDEC2RST", false),      // OTFDEC2
    bit("AHB2ENR1", "SDMMC1EN", "AHB2RSTR1", "SDMMC1RST", false),        // SDMMC1
    bit("AHB2ENR1", "SDMMC2EN", "AHB2RSTR1", "SDMMC2RST", false),        // SDMMC2
    bit("AHB2ENR2", "FSMCEN", "AHB2RSTR2", "FSMCRST", false),            // FSMC
    bit("AHB2ENR2", "OCTOSPI1EN", "AHB2RSTR2", "OCTOSPI1RST", false),    // OCTOSPI1
    bit("AHB2ENR2", "OCTOSPI2EN", "AHB2RSTR2", "OCTOSPI2RST", false),    // OCTOSPI2
    bit("AHB2ENR2", "HSPI1EN", "AHB2RSTR2", "HSPI1RST", false),          // HSPI1
    bit("AHB3ENR", "LPGPIO1EN", "AHB3RSTR", "LPGPIO1RST", false),        // LPGPIO1
    bit_without_reset("AHB3ENR", "PWREN", false),                        // PWR
    bit("AHB3ENR", "ADC4EN", "AHB3RSTR", "ADC4RST", false),              // ADC4
    bit("AHB3ENR", "DAC1EN", "AHB3RSTR", "DAC1RST", false),              // DAC1
    bit("AHB3ENR", "LPDMA1EN", "AHB3RSTR", "LPDMA1RST", false),          // LPDMA1
    bit("AHB3ENR", "ADF1EN", "AHB3RSTR", "ADF1RST", false),              // ADF1
    bit_without_reset("AHB3ENR", "GTZC2EN", false),                      // GTZC2
    bit("APB1ENR1", "TIM2EN", "APB1RSTR1", "TIM2RST", true),             // TIM2
    bit("APB1ENR1", "TIM3EN", "APB1RSTR1", "TIM3RST", true),             // TIM3
    bit("APB1ENR1", "TIM4EN", "APB1RSTR1", "TIM4RST", true),             // TIM4
    bit("APB1ENR1", "TIM5EN", "APB1RSTR1", "TIM5RST", true),             // TIM5
    bit("APB1ENR1", "TIM6EN", "APB1RSTR1", "TIM6RST", true),             // TIM6
    bit("APB1ENR1", "TIM7EN", "APB1RSTR1", "TIM7RST", true),             // TIM7
    bit_without_reset("APB1ENR1", "WWDGEN", true),                       // WWDG
    bit("APB1ENR1", "SPI2EN", "APB1RSTR1", "SPI2RST", true),             // SPI2
    bit("APB1ENR1", "USART2EN", "APB1RSTR1", "USART2RST", true),         // USART2
    bit("APB1ENR1", "USART3EN", "APB1RSTR1", "USART3RST", true),         // USART3
    bit("APB1ENR1", "UART4EN", "APB1RSTR1", "UART4RST", true),           // UART4
    bit("APB1ENR1", "UART5EN", "APB1RSTR1", "UART5RST", true),           // UART5
    bit("APB1ENR1", "I2C1EN", "APB1RSTR1", "I2C1RST", true),             // I2C1
    bit("APB1ENR1", "I2C2EN", "APB1RSTR1", "I2C2RST", true),             // I2C2
    bit("APB1ENR1", "CRSEN", "APB1RSTR1", "CRSRST", true),               // CRS
    bit("APB1ENR1", "USART6EN", "APB1RSTR1", "USART6RST", true),         // USART6
    bit("APB1ENR2", "I2C4EN", "APB1RSTR2", "I2C4RST", true),             // I2C4
    bit("APB1ENR2", "LPTIM2EN", "APB1RSTR2", "LPTIM2RST", true),         // LPTIM2
    bit("APB1ENR2", "I2C5EN", "APB1RSTR2", "I2C5RST", true),             // I2C5
    bit("APB1ENR2", "I2C6EN", "APB1RSTR2", "I2C6RST", true),             // I2C6
    bit("APB1ENR2", "FDCAN1EN", "APB1RSTR2", "FDCAN1RST", true),         // FDCAN1
    bit("APB1ENR2", "UCPD1EN", "APB1RSTR2", "UCPD1RST", true),           // UCPD1
    bit("APB2ENR", "TIM1EN", "APB2RSTR", "TIM1RST", true),               // TIM1
    bit("APB2ENR", "SPI1EN", "APB2RSTR", "SPI1RST", true),               // SPI1
    bit("APB2ENR", "TIM8EN", "APB2RSTR", "TIM8RST", true),               // TIM8
    bit("APB2ENR", "USART1EN", "APB2RSTR", "USART1RST", true),           // USART1
    bit("APB2ENR", "TIM15EN", "APB2RSTR", "TIM15RST", true),             // TIM15
    bit("APB2ENR", "TIM16EN", "APB2RSTR", "TIM16RST", true),             // TIM16
    bit("APB2ENR", "TIM17EN", "APB2RSTR", "TIM17RST", true),             // TIM17
    bit("APB2ENR", "SAI1EN", "APB2RSTR", "SAI1RST", true),               // SAI1
    bit("APB2ENR", "SAI2EN", "APB2RSTR", "SAI2RST", true),               // SAI2
    bit("APB2ENR", "USBEN", "APB2RSTR", "USBRST", true),                 // USB
    bit("APB2ENR", "GFXTIMEN", "APB2RSTR", "GFXTIMRST", true),           // GFXTIM
    bit("APB2ENR", "LTDCEN", "APB2RSTR", "LTDCRST", true),               // LTDC
    bit("APB2ENR", "DSIEN", "APB2RSTR", "DSIRST", true),                 // DSI
    bit("APB3ENR", "SYSCFGEN", "APB3RSTR", "SYSCFGRST", true),           // SYSCFG
    bit("APB3ENR", "SPI3EN", "APB3RSTR", "SPI3RST", true),               // SPI3
    bit("APB3ENR", "LPUART1EN", "APB3RSTR", "LPUART1RST", true),         // LPUART1
    bit("APB3ENR", "I2C3EN", "APB3RSTR", "I2C3RST", true),               // I2C3
    bit("APB3ENR", "LPTIM1EN", "APB3RSTR", "LPTIM1RST", true),           // LPTIM1
    bit("APB3ENR", "LPTIM3EN", "APB3RSTR", "LPTIM3RST", true),           // LPTIM3
    bit("APB3ENR", "LPTIM4EN", "APB3RSTR", "LPTIM4RST", true),           // LPTIM4
    bit("APB3ENR", "OPAMPEN", "APB3RSTR", "OPAMPRST", true),             // OPAMP
    bit("APB3ENR", "COMPEN", "APB3RSTR", "COMPRST", true),               // COMP
    bit("APB3ENR", "VREFEN", "APB3RSTR", "VREFRST", true),               // VREF
    bit_without_reset("APB3ENR", "RTCAPBEN", true),                      // RTCAPB
};
// The table must stay shorter than VornHalBusMax. Identifiers from its end up to VornHalBusMax get
// null from lookup, and every public call then does nothing for them.
static_assert(sizeof(kBits) / sizeof(kBits[0]) < VornHalBusMax);

// The APB register groups: clock-enable and reset registers.
struct ApbGroup {
    uint32_t enable_register;
    uint32_t reset_register;
};
// The four APB register pairs. Early init and deinit write these whole registers at once, so they
// reach every APB identifier, whatever its kBits entry says.
constexpr ApbGroup kApbGroups[] = {
    {rcc::kPeripheral.address("APB1ENR1"), rcc::kPeripheral.address("APB1RSTR1")},
    {rcc::kPeripheral.address("APB1ENR2"), rcc::kPeripheral.address("APB1RSTR2")},
    {rcc::kPeripheral.address("APB2ENR"), rcc::kPeripheral.address("APB2RSTR")},
    {rcc::kPeripheral.address("APB3ENR"), rcc::kPeripheral.address("APB3RSTR")},
};

// The identifier's bits; null for an identifier without one. Above the
// range is a fatal check.
const BusBit* lookup(VornHalBus bus) {
    // Identifiers at or above VornHalBusMax stop here as a fatal check. Those below it but past
    // the end of kBits fall through to null.
    vorn_check(static_cast<uint32_t>(bus) < VornHalBusMax);
    if (static_cast<uint32_t>(bus) >= sizeof(kBits) / sizeof(kBits[0])) return nullptr;
    return &kBits[bus];
}

bool is_enabled(const BusBit& entry) {
    return (chip_reg_read(entry.enable_register) & entry.enable_mask) != 0;
}

// Always false for an entry without a reset bit. So "not in reset" checks pass for such entries,
// and "in reset" checks need reset_register == 0 beside them, as in vorn_hal_bus_enable.
bool is_in_reset(const BusBit& entry) {
    return entry.reset_register != 0 && (chip_reg_read(entry.reset_register) & entry.reset_mask) != 0;
}

}  // namespace

extern "C" {

// Puts every APB peripheral in reset and stops its clock by writing whole registers. This sets up
// the state that vorn_hal_bus_enable checks for APB entries: clock off and, where a reset bit
// exists, in reset. Reset is asserted before the clock goes off, the same order
// vorn_hal_bus_disable uses.
void vorn_hal_bus_init_early(void) {
    VornCriticalSection critical;
    for (const ApbGroup& group : kApbGroups) {
        chip_reg_write(group.reset_register, 0xFFFFFFFFu);
        chip_reg_write(group.enable_register, 0);
    }
}

// Undoes the early setup for all APB registers at once: every clock on, then every reset released,
// the same order vorn_hal_bus_enable uses for a single bit.
void vorn_hal_bus_deinit_early(void) {
    VornCriticalSection critical;
    for (const ApbGroup& group : kApbGroups) {
        chip_reg_write(group.enable_register, 0xFFFFFFFFu);
        chip_reg_write(group.reset_register, 0);
    }
}

// Turns the clock on, reads it back, then releases reset, so the peripheral leaves reset with its
// clock running. An identifier without an entry does nothing. For an APB entry the clock must be
// off and the reset bit set, so a second enable trips the check. AHB entries are not checked and
// may be enabled again.
void vorn_hal_bus_enable(VornHalBus bus) {
    const BusBit* entry = lookup(bus);
    if (entry == nullptr) return;
    if (entry->apb) {
        vorn_check(!is_enabled(*entry));
        vorn_check(entry->reset_register == 0 || is_in_reset(*entry));
    }
    // The enable and reset registers hold bits of many peripherals, so each update runs inside the
    // critical section to keep another context's update of the same register from interleaving.
    VornCriticalSection critical;
    chip_reg_set(entry->enable_register, entry->enable_mask);
    // The read-back makes sure the clock runs before the peripheral is
    // touched.
    (void)chip_reg_read(entry->enable_register);
    // Skipped for entries without a reset bit, whose reset register field is 0 rather than an
    // address.
    if (entry->reset_register != 0) chip_reg_clear(entry->reset_register, entry->reset_mask);
}

// The exact reverse of enable: reset is asserted first, then the clock is stopped, which leaves an
// APB entry in the state the next enable checks for. An APB entry must be enabled and out of
// reset, so disabling it twice trips the check.
void vorn_hal_bus_disable(VornHalBus bus) {
    const BusBit* entry = lookup(bus);
    if (entry == nullptr) return;
    if (entry->apb) {
        vorn_check(is_enabled(*entry));
        vorn_check(!is_in_reset(*entry));
    }
    VornCriticalSection critical;
    if (entry->reset_register != 0) chip_reg_set(entry->reset_register, entry->reset_mask);
    chip_reg_clear(entry->enable_register, entry->enable_mask);
}

// Pulses the reset bit, set then cleared, with the clock left running. The APB checks run before
// the no-reset-bit return, so an APB entry without a reset bit is still checked to be enabled.
void vorn_hal_bus_reset(VornHalBus bus) {
    const BusBit* entry = lookup(bus);
    if (entry == nullptr) return;
    if (entry->apb) {
        vorn_check(is_enabled(*entry));
        vorn_check(!is_in_reset(*entry));
    }
    if (entry->reset_register == 0) return;
    VornCriticalSection critical;
    chip_reg_set(entry->reset_register, entry->reset_mask);
    // No wait sits between setting and clearing, so reset is held only for the time between the
    // two register writes.
    chip_reg_clear(entry->reset_register, entry->reset_mask);
}

// Reads the enable bit from hardware rather than from tracked state. Returns false for identifiers
// without an entry.
bool vorn_hal_bus_is_enabled(VornHalBus bus) {
    const BusBit* entry = lookup(bus);
    return entry != nullptr && is_enabled(*entry);
}

}  // extern "C"
