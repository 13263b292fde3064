// Host board: the general-purpose DMA controller GPDMA1, its channels'
// control and status (no transfers yet).
//
// A channel is idle out of reset (IDLEF set). Writing EN = 1 starts it
// (active, IDLEF clear); software cannot clear EN: a channel stops by
// suspension (SUSP = 1: once the current burst is done, SUSPF and IDLEF
// are set) and reset (RESET = 1, taken only while the channel is suspended
// or idle: EN and SUSP clear, the channel idle). The transfer registers
// take writes only while the channel is disabled. Status flags are cleared
// by writing 1 to their bit in the flag clear register; a suspension with
// SUSPIE set raises the channel's interrupt. The masked interrupt status
// register shows the channels with an enabled flag set.
#include <stm32u5/irq.h>
#include <stm32u5/regs.h>

#include <host_port.h>

#include <optional>

#include "models.h"
#include "peripheral_model.h"

namespace {

namespace gpdma = stm32u5::gpdma;

constexpr uint32_t kChannels = gpdma::kChannelCount;
constexpr uint32_t kStride = gpdma::kChannelStride;
// The block's size on the bus.
constexpr uint32_t kSize = 0x1000;

// Channel 0's registers; channel n's are kStride * n further.
constexpr uint32_t kLbar = gpdma::kPeripheral.offset("C#LBAR");
constexpr uint32_t kFcr = gpdma::kPeripheral.offset("C#FCR");
constexpr uint32_t kSr = gpdma::kPeripheral.offset("C#SR");
constexpr uint32_t kCr = gpdma::kPeripheral.offset("C#CR");
constexpr uint32_t kTransferRegisters[] = {
    gpdma::kPeripheral.offset("C#LBAR"), gpdma::kPeripheral.offset("C#TR1"), gpdma::kPeripheral.offset("C#TR2"),
    gpdma::kPeripheral.offset("C#BR1"),  gpdma::kPeripheral.offset("C#SAR"), gpdma::kPeripheral.offset("C#DAR"),
    gpdma::kPeripheral.offset("C#LLR"),
};
constexpr uint32_t kMisr = gpdma::kPeripheral.offset("MISR");

constexpr uint32_t kCrEn = gpdma::kPeripheral.field("C#CR", "EN").mask();
constexpr uint32_t kCrReset = gpdma::kPeripheral.field("C#CR", "RESET").mask();
constexpr uint32_t kCrSusp = gpdma::kPeripheral.field("C#CR", "SUSP").mask();
constexpr uint32_t kCrSuspie = gpdma::kPeripheral.field("C#CR", "SUSPIE").mask();
constexpr uint32_t kSrIdlef = gpdma::kPeripheral.field("C#SR", "IDLEF").mask();
constexpr uint32_t kSrSuspf = gpdma::kPeripheral.field("C#SR", "SUSPF").mask();
// The flags, their clear bits and their interrupt enables share positions.
constexpr uint32_t kFlags = [] {
    uint32_t mask = 0;
    for (const auto& field : gpdma::kCFcrxFields) mask |= field.mask();
    return mask;
}();

// The end of the burst in flight when a suspension is asked for.
constexpr uint64_t kSuspendNs = 100;

// RESET is a command: it reads 0.
constexpr ChipFieldOverride kOverrides[] = {{"C#CR", "RESET", ChipFieldAccess::kWriteOnly}};

void on_write(uint32_t offset, uint32_t before, uint32_t after, uint32_t written, void* context);

struct Channel {
    uint32_t index;
    bool suspending;
    uint32_t suspend_event;
};

struct Gpdma {
    Gpdma() : regs(gpdma::kPeripheral, kOverrides, this) {
        regs->set_write_hook(on_write);
        for (uint32_t i = 0; i < kChannels; i++) channels[i] = {i, false, 0};
    }
    ChipPeripheralFile regs;
    Channel channels[kChannels];
};

std::optional<Gpdma> model;

uint32_t reg(uint32_t channel0_offset, uint32_t channel) {
    return channel0_offset + channel * kStride;
}

bool enabled(uint32_t channel) {
    return (model->regs->stored(reg(kCr, channel)) & kCrEn) != 0;
}

void update_misr(uint32_t channel) {
    const bool active = (model->regs->stored(reg(kSr, channel)) & model->regs->stored(reg(kCr, channel)) & kFlags) != 0;
    model->regs->hw_write(kMisr, 1u << channel, active ? 1u << channel : 0);
}

void suspend_done(void* context) {
    Channel& channel = *static_cast<Channel*>(context);
    channel.suspending = false;
    const uint32_t cr = model->regs->stored(reg(kCr, channel.index));
    if (!(cr & kCrEn) || !(cr & kCrSusp)) return;
    model->regs->hw_set(reg(kSr, channel.index), kSrSuspf | kSrIdlef);
    update_misr(channel.index);
    if (cr & kCrSuspie) host_irq_set_pending(stm32u5::irq_gpdma1(channel.index));
}

// A write of the channel's control register: EN only set by software,
// suspension and resumption, reset in a steady state.
void control(Channel& channel, uint32_t before, uint32_t after, uint32_t written) {
    const uint32_t cr = reg(kCr, channel.index);
    const uint32_t sr = reg(kSr, channel.index);
    if ((before & kCrEn) && !(after & kCrEn)) model->regs->hw_set(cr, kCrEn);
    if (!(before & kCrEn) && (after & kCrEn)) model->regs->hw_clear(sr, kSrIdlef);
    const bool running = (model->regs->stored(cr) & kCrEn) != 0;
    if (!(before & kCrSusp) && (after & kCrSusp) && running && !channel.suspending) {
        channel.suspending = true;
        channel.suspend_event = host_event_schedule(host_time_now_ns() + kSuspendNs, suspend_done, &channel);
    }
    if ((before & kCrSusp) && !(after & kCrSusp) && running) model->regs->hw_clear(sr, kSrIdlef);
    if (written & kCrReset) {
        const bool suspended = (model->regs->stored(cr) & kCrSusp) && (model->regs->stored(sr) & kSrSuspf);
        if (!running || suspended) {
            if (channel.suspending) host_event_cancel(channel.suspend_event);
            channel.suspending = false;
            model->regs->hw_clear(cr, kCrEn | kCrSusp);
            model->regs->hw_set(sr, kSrIdlef);
        }
    }
    update_misr(channel.index);
}

void on_write(uint32_t offset, uint32_t before, uint32_t after, uint32_t written, void* context) {
    (void)context;
    if (offset < kLbar) return;
    const uint32_t index = (offset - kLbar) / kStride;
    const uint32_t channel0_offset = offset - index * kStride;
    if (channel0_offset == kCr) {
        control(model->channels[index], before, after, written);
    } else if (channel0_offset == kFcr) {
        model->regs->hw_clear(reg(kSr, index), written & kFlags);
        update_misr(index);
    } else if (enabled(index)) {
        // The transfer registers hold while the channel runs.
        for (uint32_t transfer : kTransferRegisters) {
            if (channel0_offset == transfer) model->regs->hw_write(offset, 0xFFFFFFFFu, before);
        }
    }
}

}  // namespace

void gpdma_model_power_on(void) {
    model.emplace();
    model->regs.map(kSize);
}
