// Host board: GPIO ports A to J and the EXTI controller, as registers the
// configuration writes and the board's models read and drive.
//
// A port keeps the registers the firmware sees (mode, output type, speed,
// pull, input and output data, alternate functions); the EXTI controller
// keeps the port selection, triggers, masks and pending flags of its sixteen
// lines, and the power controller's standby pull registers are mirrored. A
// model drives an input's level (host_gpio_set_input): an armed edge sets
// the line's pending flag and raises the line's interrupt, whose handler
// calls the registered callback as on the chip.

#include <hal/gpio.h>

#include <host_gpio.h>

#include <core/check.h>
#include <core/critical.h>

#include <host_port.h>

#include <stddef.h>

// The register block of a port, in the chip's order.
struct GpioPortRegs {
    // Each mode, speed and pull register holds a two-bit field per pin, with pin n at bits 2n and
    // 2n+1. A mode field of all ones is analog, so the reset value 0xFFFFFFFF leaves all sixteen
    // pins analog.
    uint32_t moder;
    uint32_t otyper;
    uint32_t ospeedr;
    uint32_t pupdr;
    // The firmware never writes idr; refresh_input recomputes one bit of it whenever a pin's mode,
    // driven level or outside level changes.
    uint32_t idr;
    uint32_t odr;
    // vorn_hal_gpio_write stores its set or reset word here, but the level it drives is kept in
    // odr by drive_output.
    uint32_t bsrr;
    uint32_t lckr;
    // There are four bits per pin: afr[0] holds pins 0 to 7 and afr[1] holds pins 8 to 15.
    uint32_t afr[2];
    uint32_t brr;
};

namespace {

constexpr uint32_t kPortCount = 10;
// There is one EXTI line per pin number. Pin n of every port competes for line n, and exticr picks
// which port drives it.
constexpr uint32_t kLineCount = 16;
// EXTI0 to EXTI15 are interrupt lines 11 to 26 of the chip.
constexpr uint32_t kExtiIrqBase = 11;
constexpr uint32_t kExtiIrqPriority = 10;
// Indexed by line number and handed to host_irq_set_name when prepare_irq first registers the
// line.
constexpr const char* kExtiIrqNames[kLineCount] = {
    "EXTI0", "EXTI1", "EXTI2",  "EXTI3",  "EXTI4",  "EXTI5",  "EXTI6",  "EXTI7",
    "EXTI8", "EXTI9", "EXTI10", "EXTI11", "EXTI12", "EXTI13", "EXTI14", "EXTI15",
};

// Port mode field values.
constexpr uint32_t kModeInput = 0;
constexpr uint32_t kModeOutput = 1;
constexpr uint32_t kModeAltFunction = 2;
constexpr uint32_t kModeAnalog = 3;

// Every bit mask is indexed by line number (pin number), not by port.
struct Exti {
    uint32_t rtsr;               // rising triggers
    uint32_t ftsr;               // falling triggers
    uint32_t rpr;                // rising pending
    uint32_t fpr;                // falling pending
    uint32_t imr;                // interrupt mask (1 = enabled)
    uint32_t emr;                // event mask
    uint8_t exticr[kLineCount];  // port index routed to each line
    // Set once prepare_irq has registered the line's host interrupt, so later calls skip the
    // registration.
    bool irq_ready[kLineCount];
};

// Mirrors the pull choice per port and pin. A pull-up sets the pucr bit and clears the pdcr bit, a
// pull-down does the reverse, and no pull clears both.
struct PowerPulls {
    uint32_t pucr[kPortCount];
    uint32_t pdcr[kPortCount];
};

// Per-pin model state: the output watcher for models that follow a driven pin, and the level a
// model drives onto an input.
struct PinModel {
    HostGpioOutputCallback watcher;
    void* watcher_context;
    bool level_outside;  // what the outside world drives onto an input
};

// Ports out of reset: every pin analog (mode field 3), no pull.
GpioPortRegs ports[kPortCount] = {
    {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0}, {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0},
    {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0}, {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0},
    {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0}, {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0},
    {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0}, {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0},
    {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0}, {0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0, {0, 0}, 0},
};
// The configured mode of every pin (the port registers lose interrupt and
// event modes, which are input modes there).
GpioMode pin_modes[kPortCount][16];
// Stays false until the pin's first init, so host_gpio_get_mode reports analog for it, as out of
// reset.
bool pin_modes_set[kPortCount][16];
PinModel pin_models[kPortCount][16];
Exti exti;
PowerPulls power_pulls;
// One bit per port; vorn_hal_resources_init_early sets all ten bits (0x3FF).
uint32_t port_clocks;
// Indexed by line, so one callback serves the pin number on whichever port exticr routes to that
// line.
GpioInterrupt callbacks[kLineCount];

struct Resolved {
    uint32_t port;
    uint32_t pin;
};

// Finds the port index from the pointer's offset into ports and the pin number from the mask's
// lowest set bit. A null pin, a foreign port, a zero mask or a mask with more than one bit set
// (such as 0x0030) crashes. For example, mask 1u << 12 gives pin 12.
Resolved resolve(const GpioPin* gpio) {
    if (gpio == nullptr) vorn_crash("Invalid argument");
    const ptrdiff_t index = gpio->port - ports;
    const uint16_t mask = gpio->pin;
    if (index < 0 || index >= static_cast<ptrdiff_t>(kPortCount) || mask == 0 || (mask & (mask - 1)) != 0) {
        vorn_crash("Invalid argument");
    }
    return {static_cast<uint32_t>(index), static_cast<uint32_t>(__builtin_ctz(mask))};
}

uint32_t field2(uint32_t reg, uint32_t pin) {
    return (reg >> (pin * 2)) & 3u;
}

// value must fit in two bits, or it spills into the next pin's field.
void set_field2(uint32_t& reg, uint32_t pin, uint32_t value) {
    reg = (reg & ~(3u << (pin * 2))) | (value << (pin * 2));
}

// The input data register follows the driven level on outputs and the
// outside level elsewhere (an analog pin reads 0).
void refresh_input(uint32_t port_index, uint32_t pin) {
    GpioPortRegs& port = ports[port_index];
    const uint32_t mode = field2(port.moder, pin);
    // Starts low, so an analog pin reads 0.
    bool level = false;
    // An alternate-function pin reads back odr, just as an output pin does.
    if (mode == kModeOutput || mode == kModeAltFunction) {
        level = (port.odr >> pin) & 1u;
    } else if (mode == kModeInput) {
        level = pin_models[port_index][pin].level_outside;
    }
    port.idr = (port.idr & ~(1u << pin)) | (static_cast<uint32_t>(level) << pin);
}

// Declared ahead because prepare_irq installs it as the handler.
void exti_handler(void* context);

void prepare_irq(uint32_t line) {
    if (exti.irq_ready[line]) return;
    exti.irq_ready[line] = true;
    const uint32_t irq = kExtiIrqBase + line;
    host_irq_set_name(irq, kExtiIrqNames[line]);
    host_irq_set_priority(irq, kExtiIrqPriority);
    // The line number travels in the context pointer, and exti_handler casts it back.
    host_irq_set_handler(irq, exti_handler, reinterpret_cast<void*>(static_cast<uintptr_t>(line)));
    host_irq_enable(irq);
}

// Raises the host interrupt only when the line is unmasked and has a rising or falling flag
// pending. It registers the interrupt first if needed.
void raise_if_pending(uint32_t line) {
    const uint32_t bit = 1u << line;
    if ((exti.imr & bit) && ((exti.rpr | exti.fpr) & bit)) {
        prepare_irq(line);
        host_irq_set_pending(kExtiIrqBase + line);
    }
}

// Calls the callback once for each pending flag, so a rise and a fall pending together give two
// calls. Each flag is cleared after its call, so an edge of the same direction that arrives during
// the call is merged into it.
void exti_handler(void* context) {
    const uint32_t line = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context));
    const uint32_t bit = 1u << line;
    if (exti.rpr & bit) {
        if (callbacks[line].callback) callbacks[line].callback(callbacks[line].context);
        exti.rpr &= ~bit;
    }
    if (exti.fpr & bit) {
        if (callbacks[line].callback) callbacks[line].callback(callbacks[line].context);
        exti.fpr &= ~bit;
    }
}

// Updates odr whatever the pin's mode; refresh_input then shows that level in idr only for output
// and alternate-function modes.
void drive_output(uint32_t port_index, uint32_t pin, bool level) {
    GpioPortRegs& port = ports[port_index];
    const bool before = (port.odr >> pin) & 1u;
    if (level) {
        port.odr |= 1u << pin;
    } else {
        port.odr &= ~(1u << pin);
    }
    refresh_input(port_index, pin);
    const PinModel& model = pin_models[port_index][pin];
    // The watcher runs only on a change, so writing the level the pin already drives calls
    // nothing.
    if (before != level && model.watcher) model.watcher(level, model.watcher_context);
}

}  // namespace

extern "C" {

// Each pin is a pointer into ports plus a single-bit mask, the two parts resolve expects.
const GpioPin gpio_log_usart_tx = {&ports[2], 1u << 3};
const GpioPin gpio_log_usart_rx = {&ports[2], 1u << 2};
const GpioPin gpio_usart1_tx = {&ports[1], 1u << 6};
const GpioPin gpio_usart1_rx = {&ports[1], 1u << 7};
const GpioPin gpio_usart1_rts = {&ports[1], 1u << 3};
const GpioPin gpio_usart1_cts = {&ports[1], 1u << 4};
const GpioPin gpio_usart2_tx = {&ports[0], 1u << 2};
const GpioPin gpio_usart2_rx = {&ports[0], 1u << 3};
const GpioPin gpio_917_rst = {&ports[0], 1u << 4};
const GpioPin gpio_917_swo = {&ports[2], 1u << 7};
const GpioPin gpio_audio_en = {&ports[2], 1u << 7};
const GpioPin gpio_i2s_sck = {&ports[0], 1u << 8};
const GpioPin gpio_i2s_fs = {&ports[0], 1u << 9};
const GpioPin gpio_i2s_sd = {&ports[0], 1u << 10};
const GpioPin gpio_bq25798_irq = {&ports[2], 1u << 0};
const GpioPin gpio_i2c_scl = {&ports[1], 1u << 8};
const GpioPin gpio_i2c_sda = {&ports[1], 1u << 9};
const GpioPin gpio_sd_card_ck = {&ports[2], 1u << 12};
const GpioPin gpio_sd_card_cmd = {&ports[3], 1u << 2};
const GpioPin gpio_sd_card_d0 = {&ports[2], 1u << 8};
const GpioPin gpio_sd_card_d1 = {&ports[2], 1u << 9};
const GpioPin gpio_sd_card_d2 = {&ports[2], 1u << 10};
const GpioPin gpio_sd_card_d3 = {&ports[2], 1u << 11};
const GpioPin gpio_usb_dm = {&ports[0], 1u << 11};
const GpioPin gpio_usb_dp = {&ports[0], 1u << 12};
const GpioPin gpio_ucpd_cc1 = {&ports[0], 1u << 15};
const GpioPin gpio_ucpd_cc2 = {&ports[1], 1u << 15};
const GpioPin gpio_back_display_spi_sclk = {&ports[0], 1u << 5};
const GpioPin gpio_back_display_spi_sdin = {&ports[0], 1u << 7};
const GpioPin gpio_back_display_cs = {&ports[0], 1u << 6};
const GpioPin gpio_back_display_dc = {&ports[2], 1u << 4};
const GpioPin gpio_back_display_fr = {&ports[2], 1u << 5};
const GpioPin gpio_back_display_vcc_en = {&ports[0], 1u << 0};
const GpioPin gpio_front_display_dclk_ospi_clk = {&ports[1], 1u << 10};
const GpioPin gpio_front_display_sdi_ospi_d0 = {&ports[1], 1u << 1};
const GpioPin gpio_front_display_le_ospi_d1 = {&ports[1], 1u << 0};
const GpioPin gpio_front_display_gclk = {&ports[1], 1u << 2};
const GpioPin gpio_front_display_scan_clk = {&ports[1], 1u << 13};
const GpioPin gpio_front_display_scan_sdi = {&ports[2], 1u << 1};
const GpioPin gpio_front_display_scan_latch = {&ports[0], 1u << 1};
const GpioPin gpio_front_display_power_en = {&ports[1], 1u << 12};

// Runs in a critical section and sets speed, then pull, then mode. Interrupt and event modes only
// route the line and set triggers; the line stays masked until vorn_hal_gpio_add_int_callback or
// vorn_hal_gpio_enable_int_callback unmasks it.
void vorn_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    VornCriticalSection critical;
    const Resolved r = resolve(gpio);
    GpioPortRegs& port = ports[r.port];
    const uint32_t bit = 1u << r.pin;

    vorn_check(static_cast<uint32_t>(speed) <= GpioSpeedVeryHigh);
    set_field2(port.ospeedr, r.pin, speed);

    switch (pull) {
        case GpioPullUp:
            set_field2(port.pupdr, r.pin, 1);
            power_pulls.pucr[r.port] |= bit;
            power_pulls.pdcr[r.port] &= ~bit;
            break;
        case GpioPullDown:
            set_field2(port.pupdr, r.pin, 2);
            power_pulls.pdcr[r.port] |= bit;
            power_pulls.pucr[r.port] &= ~bit;
            break;
        case GpioPullNo:
            set_field2(port.pupdr, r.pin, 0);
            power_pulls.pucr[r.port] &= ~bit;
            power_pulls.pdcr[r.port] &= ~bit;
            break;
        default: vorn_crash(VORN_CRASH_MESSAGE_CHECK);
    }

    // This relies on GpioMode listing the interrupt modes and then the event modes as one
    // contiguous range ending at GpioModeEventRiseFall.
    if (mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall) {
        set_field2(port.moder, r.pin, kModeInput);
        exti.exticr[r.pin] = static_cast<uint8_t>(r.port);
        const bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                          mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
        const bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                          mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
        if (rise) exti.rtsr |= bit;
        if (fall) exti.ftsr |= bit;
        if (mode >= GpioModeEventRise) exti.emr |= bit;
    } else {
        // Any other mode value above GpioModeAnalog crashes.
        if (static_cast<uint32_t>(mode) > GpioModeAnalog) vorn_crash(VORN_CRASH_MESSAGE_CHECK);
        // A pin leaving an interrupt mode stops interrupting.
        if (exti.exticr[r.pin] == r.port && (exti.imr & bit)) {
            exti.imr &= ~bit;
            exti.rpr &= ~bit;
            exti.fpr &= ~bit;
            exti.rtsr &= ~bit;
            exti.ftsr &= ~bit;
        }
        if (mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain) {
            // alt_fn must fit the four-bit field. For example, pin 10 lands in afr[1] at shift 8.
            vorn_check(static_cast<uint32_t>(alt_fn) < GpioAltFnUnused);
            uint32_t& afr = port.afr[r.pin / 8];
            const uint32_t shift = (r.pin % 8) * 4;
            afr = (afr & ~(0xFu << shift)) | (static_cast<uint32_t>(alt_fn) << shift);
        }
        // Input and analog modes leave otyper as it was.
        if (mode == GpioModeOutputPushPull || mode == GpioModeAltFunctionPushPull) port.otyper &= ~bit;
        if (mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain) port.otyper |= bit;
        uint32_t field = kModeInput;
        if (mode == GpioModeOutputPushPull || mode == GpioModeOutputOpenDrain) field = kModeOutput;
        if (mode == GpioModeAltFunctionPushPull || mode == GpioModeAltFunctionOpenDrain) field = kModeAltFunction;
        if (mode == GpioModeAnalog) field = kModeAnalog;
        set_field2(port.moder, r.pin, field);
    }
    // Keeps the full mode, including interrupt and event modes that moder records as plain input.
    pin_modes[r.port][r.pin] = mode;
    pin_modes_set[r.port][r.pin] = true;
    // Refreshing here makes idr match the new mode at once; a pin switched to output reads its odr
    // bit straight away.
    refresh_input(r.port, r.pin);
}

void vorn_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    // Alternate-function modes need vorn_hal_gpio_init_ex, which takes the function number.
    vorn_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    vorn_hal_gpio_init_ex(gpio, mode, pull, speed, GpioAltFnUnused);
}

void vorn_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode) {
    vorn_hal_gpio_init(gpio, mode, GpioPullNo, GpioSpeedLow);
}

void vorn_hal_gpio_write(const GpioPin* gpio, bool state) {
    const Resolved r = resolve(gpio);
    // The set/reset register: the mask sets, the mask shifted up by 16
    // resets.
    ports[r.port].bsrr = state ? gpio->pin : static_cast<uint32_t>(gpio->pin) << 16;
    drive_output(r.port, r.pin, state);
}

// Returns idr: the driven level for outputs, the outside level for inputs and interrupt modes, and
// 0 for analog pins.
bool vorn_hal_gpio_read(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    return (ports[r.port].idr >> r.pin) & 1u;
}

// Only one callback may hold a line; a second pin with the same number on any port fails the
// check. An edge already pending from while the line was masked fires right away.
void vorn_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback cb, void* ctx) {
    vorn_check(gpio != nullptr);
    vorn_check(cb != nullptr);
    VornCriticalSection critical;
    const Resolved r = resolve(gpio);
    vorn_check(callbacks[r.pin].callback == nullptr);
    callbacks[r.pin] = {cb, ctx};
    prepare_irq(r.pin);
    exti.imr |= 1u << r.pin;
    raise_if_pending(r.pin);
}

void vorn_hal_gpio_enable_int_callback(const GpioPin* gpio) {
    vorn_check(gpio != nullptr);
    VornCriticalSection critical;
    const Resolved r = resolve(gpio);
    prepare_irq(r.pin);
    exti.imr |= 1u << r.pin;
    raise_if_pending(r.pin);
}

// Clears the mask, both pending flags and the host interrupt's pending state, so any edge recorded
// before this call is dropped.
void vorn_hal_gpio_disable_int_callback(const GpioPin* gpio) {
    vorn_check(gpio != nullptr);
    VornCriticalSection critical;
    const Resolved r = resolve(gpio);
    const uint32_t bit = 1u << r.pin;
    exti.imr &= ~bit;
    exti.rpr &= ~bit;
    exti.fpr &= ~bit;
    host_irq_clear_pending(kExtiIrqBase + r.pin);
}

// Turns on all ten port clocks and registers every line's interrupt in advance.
void vorn_hal_resources_init_early(void) {
    port_clocks = (1u << kPortCount) - 1;
    for (uint32_t line = 0; line < kLineCount; line++) prepare_irq(line);
}

void vorn_hal_resources_deinit_early(void) {
    port_clocks = 0;
}

// Models call this from their events, tests from a task: both run while the
// simulated CPU is theirs, so no critical section is needed.
void host_gpio_set_input(const GpioPin* gpio, bool level) {
    // Sets the outside level and detects an edge from the change in idr. An output or analog pin
    // stores the level but shows no change and raises nothing.
    const Resolved r = resolve(gpio);
    PinModel& model = pin_models[r.port][r.pin];
    const bool before = (ports[r.port].idr >> r.pin) & 1u;
    model.level_outside = level;
    refresh_input(r.port, r.pin);
    const bool after = (ports[r.port].idr >> r.pin) & 1u;
    // For example, pin 12 of port B in GpioModeInterruptRiseFall has exticr[12] == 1; if a model
    // drives it from 1 to 0, ftsr is set, so fpr gets bit 12.
    if (before == after || exti.exticr[r.pin] != r.port) return;
    const uint32_t bit = 1u << r.pin;
    // Pending flags are set even while the line is masked; raise_if_pending only raises the
    // interrupt when imr allows it.
    if (after && (exti.rtsr & bit)) exti.rpr |= bit;
    if (!after && (exti.ftsr & bit)) exti.fpr |= bit;
    raise_if_pending(r.pin);
}

bool host_gpio_get_output(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    return (ports[r.port].odr >> r.pin) & 1u;
}

GpioMode host_gpio_get_mode(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    return pin_modes_set[r.port][r.pin] ? pin_modes[r.port][r.pin] : GpioModeAnalog;
}

GpioAltFn host_gpio_get_alt_fn(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    // Returns GpioAltFnUnused when the pin is not in alternate-function mode, even if afr still
    // holds an old value.
    if (field2(ports[r.port].moder, r.pin) != kModeAltFunction) return GpioAltFnUnused;
    return static_cast<GpioAltFn>((ports[r.port].afr[r.pin / 8] >> ((r.pin % 8) * 4)) & 0xFu);
}

GpioPull host_gpio_get_pull(const GpioPin* gpio) {
    const Resolved r = resolve(gpio);
    // Returns the field as vorn_hal_gpio_init_ex wrote it: 0 for no pull, 1 for up and 2 for down,
    // cast straight to GpioPull.
    return static_cast<GpioPull>(field2(ports[r.port].pupdr, r.pin));
}

// Each pin has a single watcher, which a later call replaces; a null callback stops the watching.
void host_gpio_watch_output(const GpioPin* gpio, HostGpioOutputCallback callback, void* context) {
    const Resolved r = resolve(gpio);
    pin_models[r.port][r.pin].watcher = callback;
    pin_models[r.port][r.pin].watcher_context = context;
}

uint32_t host_gpio_exti_irq(uint32_t line) {
    vorn_check(line < kLineCount);
    return kExtiIrqBase + line;
}

}  // extern "C"
