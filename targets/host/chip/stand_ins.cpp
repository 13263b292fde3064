// Host board: register files standing in for models this board does not
// have yet, mapped only where no model is: the NVIC's enable and priority
// registers, which reach the host port's interrupt controller.
#include <stm32u5/regs.h>

#include <host_port.h>

#include <optional>

#include "bus.h"
#include "models.h"
#include "peripheral_model.h"

namespace {

namespace cortex = stm32u5::cortex;

constexpr uint32_t kIser = cortex::kNvic.offset("ISER#");
constexpr uint32_t kIcer = cortex::kNvic.offset("ICER#");
constexpr uint32_t kIpr = cortex::kNvic.offset("IPR#");
constexpr uint32_t kIprEnd = kIpr + 4 * cortex::kNvic.reg("IPR#").count;
constexpr uint32_t kWords = cortex::kNvic.reg("ISER#").count;
// The chip implements the top four bits of a priority byte.
constexpr uint32_t kPriorityShift = 4;

void nvic_write(uint32_t offset, uint32_t before, uint32_t after, uint32_t written, void* context) {
    (void)context;
    if (offset >= kIser && offset < kIser + 4 * kWords) {
        for (uint32_t bit = 0; bit < 32; bit++) {
            if (written & (1u << bit)) host_irq_enable((offset - kIser) * 8 + bit);
        }
    } else if (offset >= kIcer && offset < kIcer + 4 * kWords) {
        for (uint32_t bit = 0; bit < 32; bit++) {
            if (written & (1u << bit)) host_irq_disable((offset - kIcer) * 8 + bit);
        }
    } else if (offset >= kIpr && offset < kIprEnd) {
        for (uint32_t byte = 0; byte < 4; byte++) {
            const uint32_t value = (after >> (byte * 8)) & 0xFFu;
            if (value == ((before >> (byte * 8)) & 0xFFu)) continue;
            host_irq_set_priority(offset - kIpr + byte, value >> kPriorityShift);
        }
    }
}

std::optional<ChipPeripheralFile> nvic;

}  // namespace

void chip_stand_ins_power_on(void) {
    if (!chip_bus_is_mapped(cortex::kNvic.base)) {
        nvic.emplace(cortex::kNvic, std::span<const ChipFieldOverride>{}, nullptr);
        (*nvic)->set_write_hook(nvic_write);
        nvic->map(0x400);
    }
}
