// Host board: the pins as the board's parts see them (host_gpio.h) and the
// co-processor's reset lines (host_power.h), over the GPIO ports' and the
// EXTI controller's register models.
#include <host_gpio.h>
#include <host_power.h>

#include <core/check.h>

#include <stm32u5/irq.h>
#include <stm32u5/regs.h>

#include <chip/exti_model.h>
#include <chip/gpio_model.h>

namespace {

namespace gpio = stm32u5::gpio;
namespace exti = stm32u5::exti;

// Pins per GPIO port. This sizes the watcher table, and host_gpio_exti_irq uses it to check that
// an EXTI line is below 16.
constexpr uint32_t kPinCount = 16;

// MODER field values. host_gpio_get_mode reports the remaining value, 3, as analog.
constexpr uint32_t kModeInput = 0;
constexpr uint32_t kModeOutput = 1;
constexpr uint32_t kModeAltFunction = 2;

struct Resolved {
    uint32_t port;
    uint32_t pin;
};

// Each port/pin has its own watcher. The stored level lets on_pins call back only when the output
// data bit differs from what it last reported.
struct Watcher {
    HostGpioOutputCallback callback;
    void* context;
    bool level;  // the output data bit last reported
};

// Zero-initialised as a static, so a null callback marks a pin nobody watches.
Watcher watchers[gpio::kPortCount][kPinCount];
// Set once on_pins has been registered with the GPIO model, so later watches do not register it
// again.
bool listening;

// The port index comes from the register block's address: (base - port A base) / stride. The pin
// is the index of the mask's single set bit; mask 0x0010 gives pin 4. A zero mask, a mask with
// more than one bit, or a misaligned base fails the checks.
Resolved resolve(const GpioPin* gpio) {
    vorn_check(gpio != nullptr);
    const uintptr_t base = reinterpret_cast<uintptr_t>(gpio->port);
    const uint32_t mask = gpio->pin;
    vorn_check(base >= gpio::kPortABase && (base - gpio::kPortABase) % gpio::kPortStride == 0);
    const uint32_t port = static_cast<uint32_t>((base - gpio::kPortABase) / gpio::kPortStride);
    vorn_check(port < gpio::kPortCount && mask != 0 && (mask & (mask - 1)) == 0);
    return {port, static_cast<uint32_t>(__builtin_ctz(mask))};
}

// Each pin has a two-bit field, so pin 5 reads bits 10–11.
uint32_t field2(uint32_t reg, uint32_t pin) {
    return (reg >> (pin * 2)) & 3u;
}

// The GPIO model passes a port and a bitmask of pins. Only watched pins in the mask whose output
// bit changed since the last report reach their callback.
void on_pins(uint32_t port, uint32_t pins, void* context) {
    (void)context;
    for (uint32_t pin = 0; pin < kPinCount; pin++) {
        Watcher& watcher = watchers[port][pin];
        if (!(pins & (1u << pin)) || watcher.callback == nullptr) continue;
        const bool level = gpio_model_output_data(port, pin);
        if (level == watcher.level) continue;
        watcher.level = level;
        watcher.callback(level, watcher.context);
    }
}

}  // namespace

extern "C" {

void host_gpio_set_input(const GpioPin* gpio, bool level) {
    const Resolved r = resolve(gpio);
    gpio_model_drive(r.port, r.pin, level);
}

bool host_gpio_get_output(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    return gpio_model_output_data(r.port, r.pin);
}

// The mode as the registers tell it: an input whose line is routed to its
// port and armed is in an interrupt mode (an event mode when its event is
// unmasked).
GpioMode host_gpio_get_mode(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    const uint32_t mode = field2(gpio_model_register(r.port, gpio::offset("MODER")), r.pin);
    const bool open_drain = (gpio_model_register(r.port, gpio::offset("OTYPER")) >> r.pin) & 1u;
    if (mode == kModeOutput) return open_drain ? GpioModeOutputOpenDrain : GpioModeOutputPushPull;
    if (mode == kModeAltFunction) return open_drain ? GpioModeAltFunctionOpenDrain : GpioModeAltFunctionPushPull;
    if (mode != kModeInput) return GpioModeAnalog;
    // Each EXTICR register holds four lines of 8 bits, and the registers are 4 bytes apart. Pin 6
    // reads EXTICR1 + 4, bits 16–23. If the byte is not this port's index, the line belongs to
    // another port and the pin is a plain input.
    const uint32_t exticr = exti_model_register(exti::kPeripheral.offset("EXTICR1") + (r.pin / 4) * 4);
    if (((exticr >> ((r.pin % 4) * 8)) & 0xFFu) != r.port) return GpioModeInput;
    const bool rise = (exti_model_register(exti::kPeripheral.offset("RTSR1")) >> r.pin) & 1u;
    const bool fall = (exti_model_register(exti::kPeripheral.offset("FTSR1")) >> r.pin) & 1u;
    const bool event = (exti_model_register(exti::kPeripheral.offset("EMR1")) >> r.pin) & 1u;
    if (rise && fall) return event ? GpioModeEventRiseFall : GpioModeInterruptRiseFall;
    if (rise) return event ? GpioModeEventRise : GpioModeInterruptRise;
    if (fall) return event ? GpioModeEventFall : GpioModeInterruptFall;
    return GpioModeInput;
}

GpioAltFn host_gpio_get_alt_fn(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    if (field2(gpio_model_register(r.port, gpio::offset("MODER")), r.pin) != kModeAltFunction) return GpioAltFnUnused;
    // AFRL holds pins 0–7 and AFRH pins 8–15, four bits each. Pin 10 reads AFRH bits 8–11.
    const uint32_t afr = gpio_model_register(r.port, r.pin < 8 ? gpio::offset("AFRL") : gpio::offset("AFRH"));
    return static_cast<GpioAltFn>((afr >> ((r.pin % 8) * 4)) & 0xFu);
}

GpioPull host_gpio_get_pull(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    // The two-bit PUPDR field is returned unchanged as the GpioPull value.
    return static_cast<GpioPull>(field2(gpio_model_register(r.port, gpio::offset("PUPDR")), r.pin));
}

void host_gpio_watch_output(const GpioPin* gpio, HostGpioOutputCallback callback, void* context) {
    const Resolved r = resolve(gpio);
    if (!listening) {
        gpio_model_listen(on_pins, nullptr);
        listening = true;
    }
    // The level is seeded from the current output, so the first callback comes only on a later
    // change. Passing a null callback stops reports for the pin.
    watchers[r.port][r.pin] = {callback, context, gpio_model_output_data(r.port, r.pin)};
}

uint32_t host_gpio_exti_irq(uint32_t line) {
    vorn_check(line < kPinCount);
    return stm32u5::irq_exti(line);
}

}  // extern "C"

// The co-processor's reset and boot-select lines: a line the chip does not
// drive reads high (the co-processor's pull-ups).
namespace {

struct CoprocessorLines {
    HostCoprocessorLinesSink sink;
    void* context;
    bool reset_high;
    bool boot_high;
};

// Both lines start high, as undriven lines read through the co-processor's pull-ups.
CoprocessorLines lines = {nullptr, nullptr, true, true};

// A line reads high when the chip does not drive it, or when it drives it high.
bool line_high(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    return !gpio_model_chip_drives(r.port, r.pin) || gpio_model_output_data(r.port, r.pin);
}

// Any GPIO change re-reads both lines, whatever pins changed. The sink hears only when either
// level differs from the stored one.
void on_lines(uint32_t port, uint32_t pins, void* context) {
    (void)port;
    (void)pins;
    (void)context;
    const bool reset_high = line_high(&gpio_917_rst);
    const bool boot_high = line_high(&gpio_917_swo);
    if (reset_high == lines.reset_high && boot_high == lines.boot_high) return;
    lines.reset_high = reset_high;
    lines.boot_high = boot_high;
    if (lines.sink != nullptr) lines.sink(reset_high, boot_high, lines.context);
}

}  // namespace

extern "C" void host_power_set_coprocessor_lines_sink(HostCoprocessorLinesSink sink, void* context) {
    // This flag is kept apart from listening, so on_lines is registered once alongside on_pins.
    // The baseline levels are taken at that moment, so the first report comes only on a later
    // change.
    static bool listening_to_lines = false;
    if (!listening_to_lines) {
        gpio_model_listen(on_lines, nullptr);
        listening_to_lines = true;
        lines.reset_high = line_high(&gpio_917_rst);
        lines.boot_high = line_high(&gpio_917_swo);
    }
    lines.sink = sink;
    lines.context = context;
}
