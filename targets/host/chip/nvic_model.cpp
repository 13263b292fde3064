// Host board: the NVIC model. ISER/ICER, ISPR/ICPR and IABR are views of
// the host port's interrupt controller; IPR holds the priority fields
// (only the implemented upper bits) and gives each line the preemption
// level the grouping makes of it; STIR pends a line.
//
// The chip has 141 lines and the host port HOST_IRQ_COUNT of them: the
// lines beyond read as zero and ignore writes, as the banks beyond the
// chip's last line do on the chip.
#include "nvic_model.h"

#include <core/check.h>

#include <stm32u5/regs/cortex.h>

#include "chip/bus.h"
#include "chip/models.h"
#include "host_port.h"

namespace {

using namespace stm32u5::cortex;

constexpr uint32_t kBase = kNvic.base;
constexpr uint32_t kIser = kNvic.offset("ISER#");
constexpr uint32_t kIcer = kNvic.offset("ICER#");
constexpr uint32_t kIspr = kNvic.offset("ISPR#");
constexpr uint32_t kIcpr = kNvic.offset("ICPR#");
constexpr uint32_t kIabr = kNvic.offset("IABR#");
constexpr uint32_t kIpr = kNvic.offset("IPR#");
constexpr uint32_t kBanks = kNvic.reg("ISER#").count;
constexpr uint32_t kBankBytes = 4 * kBanks;
constexpr uint32_t kIprBytes = 4 * kNvic.reg("IPR#").count;
constexpr uint32_t kStirAddress = kNvic.address("STIR");
constexpr uint32_t kStirIntid = kNvic.field("STIR", "INTID").mask();
constexpr uint8_t kImplemented = static_cast<uint8_t>(0xFFu << (8 - kNvicPriorityBits));

struct Nvic {
    uint8_t priority[kIprBytes];
    uint32_t prigroup;
};

Nvic nvic;

bool exists(uint32_t line) {
    return line < HOST_IRQ_COUNT;
}

// The host port's scale is the chip's: the implemented bits of the group
// (preemption) part, the sub-priority bits dropped.
uint32_t preemption_level(uint8_t field) {
    const uint32_t group_mask = kImplemented & (0xFFu << (nvic.prigroup + 1)) & 0xFFu;
    return (field & group_mask) >> (8 - kNvicPriorityBits);
}

uint32_t read_bank(uint32_t bank, bool (*bit)(uint32_t line)) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < 32; i++) {
        const uint32_t line = 32 * bank + i;
        if (exists(line) && bit(line)) value |= 1u << i;
    }
    return value;
}

void write_bank(uint32_t bank, uint32_t value, void (*action)(uint32_t line)) {
    for (uint32_t i = 0; i < 32; i++) {
        const uint32_t line = 32 * bank + i;
        if ((value >> i) & 1u && exists(line)) action(line);
    }
}

bool is_active(uint32_t line) {
    return host_irq_active() == static_cast<int32_t>(line);
}

uint32_t read(uint32_t offset, uint32_t width, void* context) {
    (void)context;
    if (offset >= kIpr && offset < kIpr + kIprBytes) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < width; i++) value |= uint32_t(nvic.priority[offset - kIpr + i]) << (8 * i);
        return value;
    }
    // The bit registers are word registers.
    vorn_check(width == 4);
    const uint32_t bank = (offset % kBankBytes) / 4;
    if (offset >= kIser && offset < kIser + kBankBytes) return read_bank(bank, host_irq_is_enabled);
    if (offset >= kIcer && offset < kIcer + kBankBytes) return read_bank(bank, host_irq_is_enabled);
    if (offset >= kIspr && offset < kIspr + kBankBytes) return read_bank(bank, host_irq_is_pending);
    if (offset >= kIcpr && offset < kIcpr + kBankBytes) return read_bank(bank, host_irq_is_pending);
    if (offset >= kIabr && offset < kIabr + kBankBytes) return read_bank(bank, is_active);
    // Reserved words between the banks.
    return 0;
}

void write(uint32_t offset, uint32_t value, uint32_t width, void* context) {
    (void)context;
    if (offset >= kIpr && offset < kIpr + kIprBytes) {
        for (uint32_t i = 0; i < width; i++) {
            const uint32_t line = offset - kIpr + i;
            nvic.priority[line] = static_cast<uint8_t>(value >> (8 * i)) & kImplemented;
            if (exists(line)) host_irq_set_priority(line, preemption_level(nvic.priority[line]));
        }
        return;
    }
    vorn_check(width == 4);
    const uint32_t bank = (offset % kBankBytes) / 4;
    if (offset >= kIser && offset < kIser + kBankBytes) write_bank(bank, value, host_irq_enable);
    if (offset >= kIcer && offset < kIcer + kBankBytes) write_bank(bank, value, host_irq_disable);
    if (offset >= kIspr && offset < kIspr + kBankBytes) write_bank(bank, value, host_irq_set_pending);
    if (offset >= kIcpr && offset < kIcpr + kBankBytes) write_bank(bank, value, host_irq_clear_pending);
    // IABR is read-only; reserved words ignore writes.
}

uint32_t read_stir(uint32_t offset, uint32_t width, void* context) {
    (void)offset;
    (void)width;
    (void)context;
    return 0;  // write-only
}

void write_stir(uint32_t offset, uint32_t value, uint32_t width, void* context) {
    (void)offset;
    (void)context;
    vorn_check(width == 4);
    const uint32_t line = value & kStirIntid;
    if (exists(line)) host_irq_set_pending(line);
}

}  // namespace

void nvic_model_power_on(void) {
    nvic = {};
    chip_bus_map("NVIC", kBase, kIpr + kIprBytes, read, write, nullptr);
    chip_bus_map("NVIC.STIR", kStirAddress, 4, read_stir, write_stir, nullptr);
}

extern "C" {

uint8_t nvic_model_priority_field(uint32_t line) {
    vorn_check(line < kIprBytes);
    return nvic.priority[line];
}

void nvic_model_set_priority_grouping(uint32_t prigroup) {
    nvic.prigroup = prigroup;
    for (uint32_t line = 0; line < HOST_IRQ_COUNT; line++) {
        host_irq_set_priority(line, preemption_level(nvic.priority[line]));
    }
}

}  // extern "C"
