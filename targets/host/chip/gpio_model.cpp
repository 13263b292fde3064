// Host board: the GPIO ports A to J (gpio_model.h).
#include "gpio_model.h"

#include <stm32u5/regs.h>

#include <core/check.h>

#include <optional>

#include "exti_model.h"
#include "models.h"
#include "peripheral_model.h"

namespace {

namespace gpio = stm32u5::gpio;

constexpr uint32_t kPinCount = 16;
constexpr uint32_t kMaxListeners = 8;

constexpr uint32_t kModer = gpio::offset("MODER");
constexpr uint32_t kOtyper = gpio::offset("OTYPER");
constexpr uint32_t kPupdr = gpio::offset("PUPDR");
constexpr uint32_t kIdr = gpio::offset("IDR");
constexpr uint32_t kOdr = gpio::offset("ODR");
constexpr uint32_t kBsrr = gpio::offset("BSRR");
constexpr uint32_t kBrr = gpio::offset("BRR");
constexpr uint32_t kLckr = gpio::offset("LCKR");
constexpr uint32_t kLckk = gpio::kPort[0].field("LCKR", "LCKK").mask();

// The configuration registers a lock freezes, with their bits per pin
// (alternate functions: low and high pins).
struct Locked {
    uint32_t offset;
    uint32_t bits_per_pin;
    uint32_t first_pin;
};
constexpr Locked kLockedRegisters[] = {
    {gpio::offset("MODER"), 2, 0}, {gpio::offset("OTYPER"), 1, 0}, {gpio::offset("OSPEEDR"), 2, 0},
    {gpio::offset("PUPDR"), 2, 0}, {gpio::offset("AFRL"), 4, 0},   {gpio::offset("AFRH"), 4, 8},
};

constexpr uint32_t kModeOutput = 1;
constexpr uint32_t kModeAnalog = 3;
constexpr uint32_t kPullUp = 1;

void on_write(uint32_t offset, uint32_t before, uint32_t after, uint32_t written, void* context);

// A port: its registers as the map has them (ports A and B with their own
// reset values), and what the outside world does to its pins.
struct Port {
    explicit Port(uint32_t port) : index(port), regs(gpio::kPort[port], {}, this) { regs->set_write_hook(on_write); }

    uint32_t index;
    ChipPeripheralFile regs;
    uint16_t outside_driven = 0;  // pins the outside world drives
    uint16_t outside_level = 0;   // and the levels it drives them to
    // The lock key sequence: writes of LCKK = 1, 0, 1 with the same pins.
    uint32_t lock_step = 0;
    uint32_t lock_pins = 0;
    uint32_t locked = 0;  // pins whose configuration is frozen until reset
};

struct Listener {
    GpioModelListener callback;
    void* context;
};

std::optional<Port> ports[gpio::kPortCount];
Listener listeners[kMaxListeners];
uint32_t listener_count;

uint32_t field2(uint32_t reg, uint32_t pin) {
    return (reg >> (pin * 2)) & 3u;
}

// What the pins of the port read, from their configuration and the
// outside world.
uint32_t sample(Port& port) {
    const uint32_t moder = port.regs->stored(kModer);
    const uint32_t otyper = port.regs->stored(kOtyper);
    const uint32_t pupdr = port.regs->stored(kPupdr);
    const uint32_t odr = port.regs->stored(kOdr);
    uint32_t idr = 0;
    for (uint32_t pin = 0; pin < kPinCount; pin++) {
        const uint32_t bit = 1u << pin;
        const uint32_t mode = field2(moder, pin);
        const bool outside =
            (port.outside_driven & bit) ? (port.outside_level & bit) != 0 : field2(pupdr, pin) == kPullUp;
        bool level = outside;
        if (mode == kModeAnalog) {
            level = false;
        } else if (mode == kModeOutput) {
            const bool open_drain = (otyper & bit) != 0;
            level = (odr & bit) != 0 && (!open_drain || outside);
        }
        if (level) idr |= bit;
    }
    return idr;
}

// The input data register follows the pins; edges go to the EXTI lines.
void update_inputs(Port& port) {
    const uint32_t before = port.regs->stored(kIdr);
    const uint32_t after = sample(port);
    port.regs->hw_write(kIdr, 0xFFFFu, after);
    const uint32_t changed = before ^ after;
    for (uint32_t pin = 0; pin < kPinCount; pin++) {
        if (changed & (1u << pin)) exti_model_input_changed(port.index, pin, (after >> pin) & 1u);
    }
}

// What the chip does with `pins` may have changed.
void notify(Port& port, uint32_t pins) {
    update_inputs(port);
    if (pins == 0) return;
    for (uint32_t i = 0; i < listener_count; i++) listeners[i].callback(port.index, pins, listeners[i].context);
}

void set_output(Port& port, uint32_t set, uint32_t reset) {
    const uint32_t before = port.regs->stored(kOdr);
    // A pin both set and reset is set.
    const uint32_t after = ((before & ~reset) | set) & 0xFFFFu;
    port.regs->hw_write(kOdr, 0xFFFFu, after);
    notify(port, before ^ after);
}

// A write of the lock register: one step of the key sequence. Once the
// sequence is through, LCKK reads 1 and the register and the chosen pins'
// configuration hold until reset; a wrong step starts it over.
void lock_write(Port& port, uint32_t before, uint32_t written) {
    if (before & kLckk) {
        port.regs->hw_write(kLckr, 0xFFFFFFFFu, before);
        return;
    }
    const uint32_t pins = written & 0xFFFFu;
    const bool key = (written & kLckk) != 0;
    const bool expected_key = port.lock_step != 1;
    if (key != expected_key || (port.lock_step > 0 && pins != port.lock_pins)) {
        port.lock_step = 0;
        if (!key) {
            port.regs->hw_clear(kLckr, kLckk);
            return;
        }
    }
    port.lock_pins = pins;
    port.lock_step++;
    if (port.lock_step == 3) {
        port.locked = pins;
        port.lock_step = 0;
        port.regs->hw_write(kLckr, 0xFFFFFFFFu, pins | kLckk);
    } else {
        port.regs->hw_clear(kLckr, kLckk);
    }
}

// The locked pins' bits of a configuration register keep their value.
bool keep_locked(Port& port, uint32_t offset, uint32_t before) {
    for (const Locked& reg : kLockedRegisters) {
        if (reg.offset != offset) continue;
        const uint32_t field = (1u << reg.bits_per_pin) - 1;
        uint32_t mask = 0;
        for (uint32_t pin = reg.first_pin; pin < reg.first_pin + 32 / reg.bits_per_pin && pin < kPinCount; pin++) {
            if (port.locked & (1u << pin)) mask |= field << ((pin - reg.first_pin) * reg.bits_per_pin);
        }
        port.regs->hw_write(offset, mask, before);
        return true;
    }
    return false;
}

void on_write(uint32_t offset, uint32_t before, uint32_t after, uint32_t written, void* context) {
    Port& port = *static_cast<Port*>(context);
    if (port.locked != 0 && keep_locked(port, offset, before)) after = port.regs->stored(offset);
    if (offset == kLckr) {
        lock_write(port, before, written);
    } else if (offset == kBsrr) {
        set_output(port, written & 0xFFFFu, written >> 16);
    } else if (offset == kBrr) {
        set_output(port, 0, written & 0xFFFFu);
    } else if (offset == kOdr) {
        notify(port, before ^ after);
    } else if ((offset == kModer || offset == kOtyper || offset == kPupdr) && before != after) {
        // The listeners compare what they follow; any pin may have changed.
        notify(port, 0xFFFFu);
    }
}

Port& port_at(uint32_t port) {
    vorn_check(port < gpio::kPortCount && ports[port].has_value());
    return *ports[port];
}

}  // namespace

void gpio_model_power_on(void) {
    for (uint32_t i = 0; i < gpio::kPortCount; i++) {
        ports[i].emplace(i);
        ports[i]->regs.map(gpio::kPortStride);
        update_inputs(*ports[i]);
    }
}

void gpio_model_drive(uint32_t port, uint32_t pin, bool level) {
    vorn_check(pin < kPinCount);
    Port& p = port_at(port);
    p.outside_driven |= 1u << pin;
    p.outside_level = level ? (p.outside_level | (1u << pin)) : (p.outside_level & ~(1u << pin));
    update_inputs(p);
}

void gpio_model_release(uint32_t port, uint32_t pin) {
    vorn_check(pin < kPinCount);
    Port& p = port_at(port);
    p.outside_driven &= ~(1u << pin);
    update_inputs(p);
}

bool gpio_model_level(uint32_t port, uint32_t pin) {
    vorn_check(pin < kPinCount);
    return (port_at(port).regs->stored(kIdr) >> pin) & 1u;
}

bool gpio_model_chip_drives(uint32_t port, uint32_t pin) {
    vorn_check(pin < kPinCount);
    Port& p = port_at(port);
    if (field2(p.regs->stored(kModer), pin) != kModeOutput) return false;
    const bool open_drain = (p.regs->stored(kOtyper) >> pin) & 1u;
    return !open_drain || ((p.regs->stored(kOdr) >> pin) & 1u) == 0;
}

bool gpio_model_output_data(uint32_t port, uint32_t pin) {
    vorn_check(pin < kPinCount);
    return (port_at(port).regs->stored(kOdr) >> pin) & 1u;
}

uint32_t gpio_model_register(uint32_t port, uint32_t offset) {
    return port_at(port).regs->stored(offset);
}

void gpio_model_listen(GpioModelListener listener, void* context) {
    vorn_check(listener != nullptr && listener_count < kMaxListeners);
    listeners[listener_count++] = {listener, context};
}
