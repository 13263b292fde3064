// Host board: the EXTI controller (exti_model.h).
#include "exti_model.h"

#include <stm32u5/irq.h>
#include <stm32u5/regs.h>

#include <host_port.h>

#include <array>
#include <optional>

#include "models.h"
#include "peripheral_model.h"

namespace {

namespace exti = stm32u5::exti;

constexpr uint32_t kPortLines = 16;

constexpr uint32_t kRtsr = exti::kPeripheral.offset("RTSR1");
constexpr uint32_t kFtsr = exti::kPeripheral.offset("FTSR1");
constexpr uint32_t kSwier = exti::kPeripheral.offset("SWIER1");
constexpr uint32_t kRpr = exti::kPeripheral.offset("RPR1");
constexpr uint32_t kFpr = exti::kPeripheral.offset("FPR1");
constexpr uint32_t kExticr1 = exti::kPeripheral.offset("EXTICR1");
constexpr uint32_t kImr = exti::kPeripheral.offset("IMR1");

// The pending flags are set by the lines and cleared by writing 1.
constexpr auto kOverrides = [] {
    // The list is sized to hold both field lists, and n ends exactly at that size.
    std::array<ChipFieldOverride, std::size(exti::kRpr1Fields) + std::size(exti::kFpr1Fields)> list{};
    size_t n = 0;
    for (const auto& field : exti::kRpr1Fields) list[n++] = {"RPR1", field.name, ChipFieldAccess::kWriteOneToClear};
    for (const auto& field : exti::kFpr1Fields) list[n++] = {"FPR1", field.name, ChipFieldAccess::kWriteOneToClear};
    return list;
}();

void on_write(uint32_t offset, uint32_t before, uint32_t after, uint32_t written, void* context);

struct Exti {
    // The write hook is installed only after the register file is built, and this is passed as the
    // callbacks' context.
    Exti() : regs(exti::kPeripheral, kOverrides, this) { regs->set_write_hook(on_write); }
    ChipPeripheralFile regs;
};

std::optional<Exti> model;

// Lines that are pending and unmasked interrupt the core.
void raise(uint32_t lines) {
    // A line reaches the NVIC only if it is in lines, pending (RPR or FPR) and unmasked in IMR; a
    // pending masked line waits for an IMR write.
    const uint32_t pending = (model->regs->stored(kRpr) | model->regs->stored(kFpr)) & model->regs->stored(kImr);
    for (uint32_t line = 0; line < kPortLines; line++) {
        if (lines & pending & (1u << line)) host_irq_set_pending(stm32u5::irq_exti(line));
    }
}

void on_write(uint32_t offset, uint32_t before, uint32_t after, uint32_t written, void* context) {
    (void)context;
    if (offset == kSwier) {
        // A software trigger is a rising edge on the line, whatever its
        // triggers; the bit does not stay set.
        model->regs->hw_clear(kSwier, 0xFFFFFFFFu);
        // Only the bits written as 1 become pending; the trigger registers are not consulted.
        model->regs->hw_set(kRpr, written & after);
        raise(written);
    } else if (offset == kImr) {
        // Only newly unmasked lines are raised, so a line whose flag was set while masked
        // interrupts now.
        raise(after & ~before);
    }
}

uint32_t routed_port(uint32_t line) {
    return (model->regs->stored(kExticr1 + (line / 4) * 4) >> ((line % 4) * 8)) & 0xFFu;
}

}  // namespace

void exti_model_power_on(void) {
    model.emplace();
    model->regs.map(0x400);
}

void exti_model_input_changed(uint32_t port, uint32_t pin, bool level) {
    // Before power-on the model is empty, so input changes are ignored.
    if (!model.has_value() || pin >= kPortLines || routed_port(pin) != port) return;
    const uint32_t bit = 1u << pin;
    if (level && (model->regs->stored(kRtsr) & bit)) model->regs->hw_set(kRpr, bit);
    if (!level && (model->regs->stored(kFtsr) & bit)) model->regs->hw_set(kFpr, bit);
    raise(bit);
}

uint32_t exti_model_register(uint32_t offset) {
    return model.has_value() ? model->regs->stored(offset) : 0;
}
