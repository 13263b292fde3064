// The DMA controllers' bus clocks and the general-purpose DMA controller's
// channel allocator. Drivers take a channel, program it themselves and give
// it back; a channel taken or given back is first returned to its reset
// state here.

#include <hal/dma.h>

#include <hal/bus.h>
#include <hal/interrupt.h>

#include <core/check.h>
#include <core/critical.h>

#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

namespace {

namespace gpdma = stm32u5::gpdma;

constexpr uint32_t kGpdmaChannels = gpdma::kChannelCount;
constexpr uint32_t kLpdmaChannels = 4;
// Channels 12 to 15 (those with two-dimensional addressing) are never
// handed out.
constexpr uint32_t kAllocatableChannels = 12;

constexpr uint32_t kCr0 = gpdma::channel0_address("C#CR");
constexpr uint32_t kSr0 = gpdma::channel0_address("C#SR");
constexpr uint32_t kFcr0 = gpdma::channel0_address("C#FCR");
constexpr uint32_t kCrEn = gpdma::kPeripheral.field("C#CR", "EN").mask();
constexpr uint32_t kCrReset = gpdma::kPeripheral.field("C#CR", "RESET").mask();
constexpr uint32_t kCrSusp = gpdma::kPeripheral.field("C#CR", "SUSP").mask();
constexpr uint32_t kSrSuspf = gpdma::kPeripheral.field("C#SR", "SUSPF").mask();

// Every flag of the channel, by its clear bit.
constexpr uint32_t kAllFlags = [] {
    uint32_t mask = 0;
    for (const auto& field : gpdma::kPeripheral.reg("C#FCR").fields) mask |= field.mask();
    return mask;
}();

// The channel's configuration registers, zero out of reset.
constexpr uint32_t kConfiguration0[] = {
    gpdma::channel0_address("C#CR"),  gpdma::channel0_address("C#TR1"),  gpdma::channel0_address("C#TR2"),
    gpdma::channel0_address("C#BR1"), gpdma::channel0_address("C#SAR"),  gpdma::channel0_address("C#DAR"),
    gpdma::channel0_address("C#LLR"), gpdma::channel0_address("C#LBAR"),
};

struct Channel {
    bool allocated;
    uint32_t interrupt_id;
};

Channel gpdma_channels[kGpdmaChannels];
// Same shape; nothing allocates from it in this system.
[[maybe_unused]] Channel lpdma_channels[kLpdmaChannels];

// The channel back in its reset state: an enabled channel is suspended
// (once the current burst is done) and reset, which disables it; then its
// flags are cleared and its configuration zeroed.
void reset_channel(uint32_t channel) {
    const uint32_t cr = gpdma::channel_address(kCr0, channel);
    const uint32_t sr = gpdma::channel_address(kSr0, channel);
    if (chip_reg_read(cr) & kCrEn) {
        chip_reg_set(cr, kCrSusp);
        chip_reg_wait_set(sr, kSrSuspf);
        chip_reg_set(cr, kCrReset);
        chip_reg_wait_clear(cr, kCrEn);
    }
    chip_reg_write(gpdma::channel_address(kFcr0, channel), kAllFlags);
    for (uint32_t reg : kConfiguration0) chip_reg_write(gpdma::channel_address(reg, channel), 0);
}

void check_allocated(uint32_t gpdma_channel) {
    if (gpdma_channel >= kGpdmaChannels) vorn_crash("Invalid GPDMA channel");
    if (!gpdma_channels[gpdma_channel].allocated) vorn_crash("GPDMA channel is not allocated");
}

}  // namespace

extern "C" {

void vorn_hal_dma_init_early(void) {
    vorn_hal_bus_enable(VornHalBusGPDMA1);
    vorn_hal_bus_enable(VornHalBusLPDMA1);
}

void vorn_hal_dma_deinit_early(void) {
    vorn_hal_bus_disable(VornHalBusGPDMA1);
    vorn_hal_bus_disable(VornHalBusLPDMA1);
}

bool vorn_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel) {
    vorn_check(gpdma_channel != nullptr);
    __VornCriticalInfo critical = __vorn_critical_enter();
    for (uint32_t channel = kAllocatableChannels; channel-- > 0;) {
        if (gpdma_channels[channel].allocated) continue;
        gpdma_channels[channel].allocated = true;
        gpdma_channels[channel].interrupt_id = VornHalInterruptIdGPDMA1Channel0 + channel;
        vorn_hal_interrupt_set_isr(static_cast<VornHalInterruptId>(gpdma_channels[channel].interrupt_id), nullptr,
                                   nullptr);
        reset_channel(channel);
        *gpdma_channel = channel;
        __vorn_critical_exit(critical);
        return true;
    }
    __vorn_critical_exit(critical);
    return false;
}

// The channel is reset and its handler removed before it is marked free:
// an allocation meanwhile (another thread, an interrupt) cannot take a
// channel whose reset is still to come.
void vorn_hal_dma_free_gpdma_channel(uint32_t gpdma_channel) {
    check_allocated(gpdma_channel);
    reset_channel(gpdma_channel);
    vorn_hal_interrupt_set_isr(static_cast<VornHalInterruptId>(gpdma_channels[gpdma_channel].interrupt_id), nullptr,
                               nullptr);
    VornCriticalSection critical;
    gpdma_channels[gpdma_channel].allocated = false;
}

uint32_t vorn_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel) {
    check_allocated(gpdma_channel);
    return gpdma_channels[gpdma_channel].interrupt_id;
}

}  // extern "C"
