// Host board: the general-purpose DMA controller's channel allocator. The
// host board moves data without a DMA engine (each driver's host transport
// completes its transfers in virtual time and raises the channel's
// interrupt), so a channel here is its allocation state and its interrupt
// source.

#include <hal/dma.h>

#include <hal/interrupt.h>

#include <core/check.h>
#include <core/critical.h>

namespace {

constexpr uint32_t kGpdmaChannels = 16;
constexpr uint32_t kLpdmaChannels = 4;
// Channels 12 to 15 (two-dimensional addressing) are never handed out.
constexpr uint32_t kAllocatableChannels = 12;

struct Channel {
    bool allocated;
    uint32_t interrupt_id;
};

Channel gpdma[kGpdmaChannels];
// Same shape; nothing allocates from it in this system.
[[maybe_unused]] Channel lpdma[kLpdmaChannels];
bool clocks_on;

// The channel back in its reset state. The host board keeps no transfer
// configuration, so there is nothing else to clear.
void reset_channel(uint32_t channel) {
    (void)channel;
}

}  // namespace

extern "C" {

void vorn_hal_dma_init_early(void) {
    clocks_on = true;
}

void vorn_hal_dma_deinit_early(void) {
    clocks_on = false;
}

bool vorn_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel) {
    vorn_check(gpdma_channel != nullptr);
    __VornCriticalInfo critical = __vorn_critical_enter();
    for (uint32_t channel = kAllocatableChannels; channel-- > 0;) {
        if (gpdma[channel].allocated) continue;
        gpdma[channel].allocated = true;
        gpdma[channel].interrupt_id = VornHalInterruptIdGPDMA1Channel0 + channel;
        vorn_hal_interrupt_set_isr(static_cast<VornHalInterruptId>(gpdma[channel].interrupt_id), nullptr, nullptr);
        reset_channel(channel);
        *gpdma_channel = channel;
        __vorn_critical_exit(critical);
        return true;
    }
    __vorn_critical_exit(critical);
    return false;
}

void vorn_hal_dma_free_gpdma_channel(uint32_t gpdma_channel) {
    if (gpdma_channel >= kGpdmaChannels) vorn_crash("Invalid GPDMA channel");
    if (!gpdma[gpdma_channel].allocated) vorn_crash("GPDMA channel is not allocated");
    gpdma[gpdma_channel].allocated = false;
    reset_channel(gpdma_channel);
    vorn_hal_interrupt_set_isr(static_cast<VornHalInterruptId>(gpdma[gpdma_channel].interrupt_id), nullptr, nullptr);
}

uint32_t vorn_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel) {
    if (gpdma_channel >= kGpdmaChannels) vorn_crash("Invalid GPDMA channel");
    if (!gpdma[gpdma_channel].allocated) vorn_crash("GPDMA channel is not allocated");
    return gpdma[gpdma_channel].interrupt_id;
}

}  // extern "C"
