// GPIO ports A to J and the EXTI controller's lines 0 to 15: the board's
// pin table, pin configuration (with the standby pull mirror in the power
// controller), the line callbacks and the line handlers.
//
// A pin names its port by the port's register block, so `GpioPin::port` is
// the port's base address; the driver reaches every register through the
// register primitive.

#include <hal/gpio.h>

#include <hal/bus.h>

#include <core/check.h>
#include <core/critical.h>

#include <stm32u5/exti_vectors.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

namespace {

namespace gpio = stm32u5::gpio;
namespace exti = stm32u5::exti;
namespace pwr = stm32u5::pwr;

constexpr uint32_t kLineCount = 16;
// Shifted into the top four bits by kNvicPriorityShift: 10 << 4 = 0xA0.
constexpr uint32_t kExtiPriorityLevel = 10;

// The NVIC: one enable bit and one priority byte per line; the chip
// implements the top four bits of a priority byte.
namespace cortex = stm32u5::cortex;
// The enable bank for an interrupt number irq is ISER at irq / 32, written with bit irq % 32.
constexpr uint32_t kNvicIser0 = cortex::kNvic.address_at("ISER#", 0);
constexpr uint32_t kNvicIpr0 = cortex::kNvic.address_at("IPR#", 0);
constexpr uint32_t kNvicPriorityShift = 4;

// Port mode field values.
constexpr uint32_t kModeInput = 0;
// Two-bit MODER codes, written through set_field2.
constexpr uint32_t kModeOutput = 1;
constexpr uint32_t kModeAltFunction = 2;
constexpr uint32_t kModeAnalog = 3;

// Offsets inside a port's block, added to Resolved::base.
constexpr uint32_t kModer = gpio::offset("MODER");
constexpr uint32_t kOtyper = gpio::offset("OTYPER");
constexpr uint32_t kOspeedr = gpio::offset("OSPEEDR");
constexpr uint32_t kPupdr = gpio::offset("PUPDR");
constexpr uint32_t kIdr = gpio::offset("IDR");
// BSRR's low half sets pins and its high half resets them; bits written as 0 have no effect, so a
// plain write changes only the named pin.
constexpr uint32_t kBsrr = gpio::offset("BSRR");
// AFRL covers pins 0 to 7; the next word covers pins 8 to 15, which set_plain_mode reaches with
// (pin / 8) * 4.
constexpr uint32_t kAfrl = gpio::offset("AFRL");

constexpr uint32_t kExtiRtsr = exti::kPeripheral.address("RTSR1");
constexpr uint32_t kExtiFtsr = exti::kPeripheral.address("FTSR1");
constexpr uint32_t kExtiRpr = exti::kPeripheral.address("RPR1");
// The pending flags are cleared by writing 1 to them.
constexpr uint32_t kExtiFpr = exti::kPeripheral.address("FPR1");
constexpr uint32_t kExtiImr = exti::kPeripheral.address("IMR1");
constexpr uint32_t kExtiEmr = exti::kPeripheral.address("EMR1");
// EXTICR1 to EXTICR4 follow one another, each holding four lines' port selections.
constexpr uint32_t kExticr1 = exti::kPeripheral.address("EXTICR1");
// Four lines per selection register, one byte each.
constexpr uint32_t kExticrLinesPerRegister = 4;
// The bit position of EXTI1's field is the distance between fields, 8 for the byte-wide fields.
constexpr uint32_t kExticrFieldStride = exti::kPeripheral.field("EXTICR1", "EXTI1").bit;

// The standby pull registers: one pull-up and one pull-down register per
// port, the pairs one after the other.
constexpr uint32_t kPwrPucra = pwr::kPeripheral.address("PUCRA");
constexpr uint32_t kPwrPdcra = pwr::kPeripheral.address("PDCRA");
// The distance between one port's PUCR and the next, also used for the PDCR registers: port C (2)
// uses kPwrPucra + 2 * kPwrPullStride.
constexpr uint32_t kPwrPullStride = pwr::kPeripheral.offset("PUCRB") - pwr::kPeripheral.offset("PUCRA");

// Indexed by Resolved::port, so the order must run from A to J.
constexpr VornHalBus kPortBuses[gpio::kPortCount] = {
    VornHalBusGPIOA, VornHalBusGPIOB, VornHalBusGPIOC, VornHalBusGPIOD, VornHalBusGPIOE,
    VornHalBusGPIOF, VornHalBusGPIOG, VornHalBusGPIOH, VornHalBusGPIOI, VornHalBusGPIOJ,
};

// One entry per EXTI line, set by vorn_hal_gpio_add_int_callback; an entry with no callback is
// skipped by line_handler.
GpioInterrupt callbacks[kLineCount];

struct Resolved {
    uint32_t port;  // 0 (A) to 9 (J)
    uint32_t pin;   // 0 to 15
    uint32_t base;  // the port's registers
};

// Turns a pin into port index, pin number and register base, crashing on anything else. Example:
// base kPortABase + 2 * kPortStride with mask 1 << 3 gives port 2 and pin 3 (by counting trailing
// zeros). A mask of 0x0030 fails because it has two bits set.
Resolved resolve(const GpioPin* gpio) {
    if (gpio == nullptr) vorn_crash("Invalid argument");
    const uintptr_t base = reinterpret_cast<uintptr_t>(gpio->port);
    const uint16_t mask = gpio->pin;
    if (base < gpio::kPortABase || (base - gpio::kPortABase) % gpio::kPortStride != 0 ||
        (base - gpio::kPortABase) / gpio::kPortStride >= gpio::kPortCount || mask == 0 || (mask & (mask - 1)) != 0) {
        vorn_crash("Invalid argument");
    }
    return {static_cast<uint32_t>((base - gpio::kPortABase) / gpio::kPortStride),
            static_cast<uint32_t>(__builtin_ctz(mask)), static_cast<uint32_t>(base)};
}

// A two-bit field of pin `pin` (mode, speed, pull).
void set_field2(uint32_t address, uint32_t pin, uint32_t value) {
    // Pin 5 uses mask 3 << 10. value must be 0 to 3, because higher bits would reach pin + 1's
    // field.
    chip_reg_modify(address, 3u << (pin * 2), value << (pin * 2));
}

uint32_t exticr_address(uint32_t line) {
    return kExticr1 + (line / kExticrLinesPerRegister) * 4;
}

uint32_t exticr_shift(uint32_t line) {
    return (line % kExticrLinesPerRegister) * kExticrFieldStride;
}

uint32_t routed_port(uint32_t line) {
    // The port index currently selected for the line.
    return (chip_reg_read(exticr_address(line)) >> exticr_shift(line)) & 0xFFu;
}

// PUPDR takes code 1 for pull-up, 2 for pull-down and 0 for none. The power controller's PUCR and
// PDCR bits for the same pin are set to match, and the opposite bit is cleared, so the standby
// pull agrees with the run-mode pull and both are never set together. Any other pull crashes.
void set_pull(const Resolved& r, GpioPull pull) {
    const uint32_t bit = 1u << r.pin;
    const uint32_t pucr = kPwrPucra + r.port * kPwrPullStride;
    const uint32_t pdcr = kPwrPdcra + r.port * kPwrPullStride;
    switch (pull) {
        case GpioPullUp:
            set_field2(r.base + kPupdr, r.pin, 1);
            chip_reg_set(pucr, bit);
            chip_reg_clear(pdcr, bit);
            break;
        case GpioPullDown:
            set_field2(r.base + kPupdr, r.pin, 2);
            chip_reg_clear(pucr, bit);
            chip_reg_set(pdcr, bit);
            break;
        case GpioPullNo:
            set_field2(r.base + kPupdr, r.pin, 0);
            chip_reg_clear(pucr, bit);
            chip_reg_clear(pdcr, bit);
            break;
        default: vorn_crash(VORN_CRASH_MESSAGE_CHECK);
    }
}

// Interrupt and event modes: the pin an input, its line routed to its port
// and armed for the mode's edges. The interrupt mask is the callback
// functions' business.
void arm_line(const Resolved& r, GpioMode mode) {
    // The edge and event bits are only ever set here, so bits left by an earlier arming of the
    // same line stay in place.
    const uint32_t bit = 1u << r.pin;
    set_field2(r.base + kModer, r.pin, kModeInput);
    // Writing the byte hands the line to this port; a pin of the same number on the port that held
    // it before loses the line.
    chip_reg_modify(exticr_address(r.pin), 0xFFu << exticr_shift(r.pin), r.port << exticr_shift(r.pin));
    const bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall || mode == GpioModeEventRise ||
                      mode == GpioModeEventRiseFall;
    const bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall || mode == GpioModeEventFall ||
                      mode == GpioModeEventRiseFall;
    // By enum order, the modes from GpioModeEventRise upward are the event modes, which also set
    // the event mask bit.
    if (mode >= GpioModeEventRise) chip_reg_set(kExtiEmr, bit);
    if (rise) chip_reg_set(kExtiRtsr, bit);
    if (fall) chip_reg_set(kExtiFtsr, bit);
}

// Plain modes. A pin leaving an interrupt mode stops interrupting: its line,
// when routed here and unmasked, is masked, cleared and disarmed.
void set_plain_mode(const Resolved& r, GpioMode mode, GpioAltFn alt_fn) {
    const uint32_t bit = 1u << r.pin;
    // By enum order, the plain modes run up to GpioModeAnalog; anything past it crashes.
    if (static_cast<uint32_t>(mode) > GpioModeAnalog) vorn_crash(VORN_CRASH_MESSAGE_CHECK);
    // Only a line that is routed to this port and unmasked is torn down, so a pin of the same
    // number on another port keeps its line.
    if (routed_port(r.pin) == r.port && (chip_reg_read(kExtiImr) & bit) != 0) {
        chip_reg_clear(kExtiImr, bit);
        chip_reg_write(kExtiRpr, bit);
        chip_reg_write(kExtiFpr, bit);
        chip_reg_clear(kExtiRtsr, bit);
        chip_reg_clear(kExtiFtsr, bit);
    }
    const bool alternate = mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain;
    if (alternate) {
        vorn_check(static_cast<uint32_t>(alt_fn) < GpioAltFnUnused);
        // Pin 10 maps to kAfrl + 4 at shift 8.
        const uint32_t afr = r.base + kAfrl + (r.pin / 8) * 4;
        const uint32_t shift = (r.pin % 8) * 4;
        chip_reg_modify(afr, 0xFu << shift, static_cast<uint32_t>(alt_fn) << shift);
    }
    // OTYPER is written only for the output and alternate modes; input and analog modes leave it
    // as it was.
    if (mode == GpioModeOutputPushPull || mode == GpioModeAltFunctionPushPull) chip_reg_clear(r.base + kOtyper, bit);
    if (mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain) chip_reg_set(r.base + kOtyper, bit);
    // The mode defaults to input and is overridden in turn by output, alternate and analog.
    uint32_t field = kModeInput;
    if (mode == GpioModeOutputPushPull || mode == GpioModeOutputOpenDrain) field = kModeOutput;
    if (alternate) field = kModeAltFunction;
    if (mode == GpioModeAnalog) field = kModeAnalog;
    set_field2(r.base + kModer, r.pin, field);
}

void unmask_line(uint32_t line) {
    chip_reg_set(kExtiImr, 1u << line);
}

// The line's interrupt at its level, enabled.
void enable_line_irq(uint32_t line) {
    // The priority byte is written directly as 0xA0, without going through the PRIGROUP-based
    // priority_field.
    const uint32_t irq = stm32u5::irq_exti(line);
    chip_reg_write8(kNvicIpr0 + irq, static_cast<uint8_t>(kExtiPriorityLevel << kNvicPriorityShift));
    chip_reg_write(kNvicIser0 + (irq / 32) * 4, 1u << (irq % 32));
}

// Line handler n: the rising edge first, then the falling one; a line armed
// for both edges may call its callback twice for one entry.
void line_handler(uint32_t line) {
    // Each pending flag is cleared whether or not a callback is set.
    const uint32_t bit = 1u << line;
    const GpioInterrupt& entry = callbacks[line];
    if (chip_reg_read(kExtiRpr) & bit) {
        if (entry.callback != nullptr) entry.callback(entry.context);
        chip_reg_write(kExtiRpr, bit);
    }
    if (chip_reg_read(kExtiFpr) & bit) {
        if (entry.callback != nullptr) entry.callback(entry.context);
        chip_reg_write(kExtiFpr, bit);
    }
}

}  // namespace

// A port's register block: its base address (a constant initialiser, so
// that the pin table is constant data).
#define GPIO_PORT(n) reinterpret_cast<GpioPortRegs*>(static_cast<uintptr_t>(gpio::kPortABase + (n)*gpio::kPortStride))

extern "C" {

// Each entry gives the port by index and the pin by mask: GPIO_PORT(2) with 1 << 3 is port C, pin
// 3.
const GpioPin gpio_log_usart_tx = {GPIO_PORT(2), 1u << 3};
const GpioPin gpio_log_usart_rx = {GPIO_PORT(2), 1u << 2};
const GpioPin gpio_usart1_tx = {GPIO_PORT(1), 1u << 6};
const GpioPin gpio_usart1_rx = {GPIO_PORT(1), 1u << 7};
const GpioPin gpio_usart1_rts = {GPIO_PORT(1), 1u << 3};
const GpioPin gpio_usart1_cts = {GPIO_PORT(1), 1u << 4};
const GpioPin gpio_usart2_tx = {GPIO_PORT(0), 1u << 2};
const GpioPin gpio_usart2_rx = {GPIO_PORT(0), 1u << 3};
const GpioPin gpio_917_rst = {GPIO_PORT(0), 1u << 4};
const GpioPin gpio_917_swo = {GPIO_PORT(2), 1u << 7};
const GpioPin gpio_audio_en = {GPIO_PORT(2), 1u << 7};
const GpioPin gpio_i2s_sck = {GPIO_PORT(0), 1u << 8};
const GpioPin gpio_i2s_fs = {GPIO_PORT(0), 1u << 9};
const GpioPin gpio_i2s_sd = {GPIO_PORT(0), 1u << 10};
const GpioPin gpio_bq25798_irq = {GPIO_PORT(2), 1u << 0};
const GpioPin gpio_i2c_scl = {GPIO_PORT(1), 1u << 8};
const GpioPin gpio_i2c_sda = {GPIO_PORT(1), 1u << 9};
const GpioPin gpio_sd_card_ck = {GPIO_PORT(2), 1u << 12};
const GpioPin gpio_sd_card_cmd = {GPIO_PORT(3), 1u << 2};
const GpioPin gpio_sd_card_d0 = {GPIO_PORT(2), 1u << 8};
const GpioPin gpio_sd_card_d1 = {GPIO_PORT(2), 1u << 9};
const GpioPin gpio_sd_card_d2 = {GPIO_PORT(2), 1u << 10};
const GpioPin gpio_sd_card_d3 = {GPIO_PORT(2), 1u << 11};
const GpioPin gpio_usb_dm = {GPIO_PORT(0), 1u << 11};
const GpioPin gpio_usb_dp = {GPIO_PORT(0), 1u << 12};
const GpioPin gpio_ucpd_cc1 = {GPIO_PORT(0), 1u << 15};
const GpioPin gpio_ucpd_cc2 = {GPIO_PORT(1), 1u << 15};
const GpioPin gpio_back_display_spi_sclk = {GPIO_PORT(0), 1u << 5};
const GpioPin gpio_back_display_spi_sdin = {GPIO_PORT(0), 1u << 7};
const GpioPin gpio_back_display_cs = {GPIO_PORT(0), 1u << 6};
const GpioPin gpio_back_display_dc = {GPIO_PORT(2), 1u << 4};
const GpioPin gpio_back_display_fr = {GPIO_PORT(2), 1u << 5};
const GpioPin gpio_back_display_vcc_en = {GPIO_PORT(0), 1u << 0};
const GpioPin gpio_front_display_dclk_ospi_clk = {GPIO_PORT(1), 1u << 10};
const GpioPin gpio_front_display_sdi_ospi_d0 = {GPIO_PORT(1), 1u << 1};
const GpioPin gpio_front_display_le_ospi_d1 = {GPIO_PORT(1), 1u << 0};
const GpioPin gpio_front_display_gclk = {GPIO_PORT(1), 1u << 2};
const GpioPin gpio_front_display_scan_clk = {GPIO_PORT(1), 1u << 13};
const GpioPin gpio_front_display_scan_sdi = {GPIO_PORT(2), 1u << 1};
const GpioPin gpio_front_display_scan_latch = {GPIO_PORT(0), 1u << 1};
const GpioPin gpio_front_display_power_en = {GPIO_PORT(1), 1u << 12};

// The critical section covers the whole sequence of speed, then pull, then mode, so no other
// thread or handler sees a pin half-configured.
void vorn_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    VornCriticalSection critical;
    const Resolved r = resolve(gpio);
    vorn_check(static_cast<uint32_t>(speed) <= GpioSpeedVeryHigh);
    set_field2(r.base + kOspeedr, r.pin, speed);
    set_pull(r, pull);
    // By enum order, this range holds the interrupt and event modes, which go to arm_line.
    if (mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall) {
        arm_line(r, mode);
    } else {
        set_plain_mode(r, mode, alt_fn);
    }
}

void vorn_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // The alternate modes need a function, and set_plain_mode's check rejects GpioAltFnUnused, so
    // they are refused here first.
    vorn_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    vorn_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void vorn_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    // No pull and low speed.
    vorn_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void vorn_hal_gpio_write(const GpioPin* gpio, bool state) {
    const Resolved r = resolve(gpio);
    // resolve only validates the pin here. Pin 3 writes 0x8 to set or 0x80000 to reset.
    chip_reg_write(r.base + kBsrr, state ? gpio->pin : static_cast<uint32_t>(gpio->pin) << 16);
}

bool vorn_hal_gpio_read(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    return (chip_reg_read(r.base + kIdr) & gpio->pin) != 0;
}

void vorn_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    vorn_check(gpio != nullptr);
    vorn_check(cb != nullptr);
    VornCriticalSection critical;
    const Resolved r = resolve(gpio);
    // Only one callback per line: registering pin n on a second port fails this check.
    vorn_check(callbacks[r.pin].callback == nullptr);
    callbacks[r.pin] = {cb, ctx};
    // Unmasking starts delivery, but edges reach the callback only if init_ex has already armed
    // the line.
    unmask_line(r.pin);
}

void vorn_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    vorn_check(gpio != nullptr);
    VornCriticalSection critical;
    // Re-enables a line masked by vorn_hal_gpio_disable_int_callback; the callback and edges are
    // kept.
    unmask_line(resolve(gpio).pin);
}

void vorn_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    vorn_check(gpio != nullptr);
    VornCriticalSection critical;
    const uint32_t bit = 1u << resolve(gpio).pin;
    // The line is masked and both pending flags are cleared; the callback and edge selection stay,
    // so enable resumes the line.
    chip_reg_clear(kExtiImr, bit);
    chip_reg_write(kExtiRpr, bit);
    chip_reg_write(kExtiFpr, bit);
}

void vorn_hal_resources_init_early(void) {
    // The port clocks come first. All 16 line interrupts are enabled once at level 10, but EXTI
    // keeps each line masked until a callback unmasks it.
    for (VornHalBus bus : kPortBuses) vorn_hal_bus_enable(bus);
    for (uint32_t line = 0; line < kLineCount; line++) enable_line_irq(line);
}

void vorn_hal_resources_deinit_early(void) {
    // Only the port clocks are gated; the line interrupts stay enabled in the NVIC.
    for (VornHalBus bus : kPortBuses) vorn_hal_bus_disable(bus);
}

// The lines' vectors.
void VornExti0_Handler(void) {
    line_handler(0);
}
void VornExti1_Handler(void) {
    line_handler(1);
}
void VornExti2_Handler(void) {
    line_handler(2);
}
void VornExti3_Handler(void) {
    line_handler(3);
}
void VornExti4_Handler(void) {
    line_handler(4);
}
void VornExti5_Handler(void) {
    line_handler(5);
}
void VornExti6_Handler(void) {
    line_handler(6);
}
void VornExti7_Handler(void) {
    line_handler(7);
}
void VornExti8_Handler(void) {
    line_handler(8);
}
void VornExti9_Handler(void) {
    line_handler(9);
}
void VornExti10_Handler(void) {
    line_handler(10);
}
void VornExti11_Handler(void) {
    line_handler(11);
}
void VornExti12_Handler(void) {
    line_handler(12);
}
void VornExti13_Handler(void) {
    line_handler(13);
}
void VornExti14_Handler(void) {
    line_handler(14);
}
void VornExti15_Handler(void) {
    line_handler(15);
}

}  // extern "C"
