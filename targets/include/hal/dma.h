// Hardware layer: the general-purpose DMA controller's channels, handed out
// to drivers on request.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Controller clocks on / off.
void vorn_hal_dma_init_early(void);
void vorn_hal_dma_deinit_early(void);

// Takes the highest free channel of 0..11 (12..15 are never handed out);
// false when none is free.
bool vorn_hal_dma_allocate_gpdma_channel(uint32_t* gpdma_channel);
// Gives a channel back; resets it and removes the handler of its source.
void vorn_hal_dma_free_gpdma_channel(uint32_t gpdma_channel);
// The interrupt source (VornHalInterruptId) of an allocated channel. Fatal
// checks: "Invalid GPDMA channel", "GPDMA channel is not allocated".
uint32_t vorn_hal_dma_get_gpdma_interrupt_id(uint32_t gpdma_channel);

#ifdef __cplusplus
}
#endif
