// The scan of the front panel: 24 scan lines, each selecting one column of
// each 24-column block through the scan shift registers, run by timers and a
// circular DMA without CPU work per line.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_SCAN_LINES 24u

typedef struct {
    uint32_t dma_channel;
    uint8_t scan_order_table[FRONT_DISPLAY_SCAN_LINES];
} FrontDisplayScan;

// The bytes the scan shift registers get, one per scan line: with the lines
// lit, and blank (every line off).
extern const uint8_t front_display_scan_order_lit[FRONT_DISPLAY_SCAN_LINES];
#define FRONT_DISPLAY_SCAN_BLANK 0x20u

void front_display_scan_init(void);
void front_display_scan_deinit(void);
void front_display_scan_start(void);
void front_display_scan_output_enable(bool enable);
// Arms the end-of-pass interrupt that starts the next frame transfer.
void front_display_scan_data_sync_enable(void);

#ifdef __cplusplus
}
#endif
