// Scan of the front panel. At the end of a scan pass (when a frame is
// waiting) the scan DMA's interrupt arms the scan timer's frame point; there
// the timer's interrupt sends the Vsync command during the warm-up and
// starts the frame transfer.
#include "front_display_scan.h"

#include "front_display_driver.h"

#include <core/check.h>
#include <hal/dma.h>
#include <hal/front_display_bus.h>
#include <hal/interrupt.h>

#include <string.h>

const uint8_t front_display_scan_order_lit[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01,
};

namespace {

FrontDisplayScan led_scan;

// End of a scan pass while a frame waits: wait for the next frame point.
void front_display_scan_dma_isr(void* context) {
    FrontDisplayScan* scan = static_cast<FrontDisplayScan*>(context);
    if (!vorn_hal_front_display_scan_dma_interrupt_is_enabled(scan->dma_channel) ||
        !vorn_hal_front_display_scan_dma_is_complete(scan->dma_channel)) {
        return;
    }
    vorn_hal_front_display_scan_dma_clear_complete(scan->dma_channel);
    vorn_hal_front_display_scan_dma_interrupt_enable(scan->dma_channel, false);
    vorn_hal_front_display_scan_frame_point_clear();
    vorn_hal_front_display_scan_frame_point_interrupt_enable(true);
}

// The frame point: the frame goes out before the next scan line starts.
void front_display_scan_timer_isr(void* context) {
    (void)context;
    front_display_driver_vsync_trig();
    front_display_driver_send_buf_start();
    vorn_hal_front_display_scan_frame_point_interrupt_enable(false);
    vorn_hal_front_display_scan_frame_point_clear();
}

}  // namespace

void front_display_scan_init(void) {
    FrontDisplayScan* scan = &led_scan;
    memset(scan, 0, sizeof(*scan));
    memset(scan->scan_order_table, FRONT_DISPLAY_SCAN_BLANK, sizeof(scan->scan_order_table));

    vorn_hal_front_display_scan_timer_set_isr(front_display_scan_timer_isr, scan);
    vorn_hal_front_display_scan_timers_init();
    vorn_hal_front_display_scan_port_init();
    vorn_check(vorn_hal_dma_allocate_gpdma_channel(&scan->dma_channel));
    vorn_hal_front_display_scan_dma_init(scan->dma_channel, scan->scan_order_table, sizeof(scan->scan_order_table));
    vorn_hal_interrupt_set_isr_ex(
        static_cast<VornHalInterruptId>(vorn_hal_dma_get_gpdma_interrupt_id(scan->dma_channel)),
        VornHalInterruptPriorityKamiSama, front_display_scan_dma_isr, scan);
}

void front_display_scan_deinit(void) {
    FrontDisplayScan* scan = &led_scan;
    vorn_hal_dma_free_gpdma_channel(scan->dma_channel);
    vorn_hal_front_display_scan_port_deinit();
    vorn_hal_front_display_scan_timers_deinit();
    vorn_hal_front_display_scan_timer_set_isr(nullptr, nullptr);
}

void front_display_scan_start(void) {
    vorn_hal_front_display_scan_timer_start();
}

void front_display_scan_output_enable(bool enable) {
    if (enable) {
        memcpy(led_scan.scan_order_table, front_display_scan_order_lit, sizeof(led_scan.scan_order_table));
    } else {
        memset(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_BLANK, sizeof(led_scan.scan_order_table));
    }
}

void front_display_scan_data_sync_enable(void) {
    vorn_hal_front_display_scan_dma_clear_complete(led_scan.dma_channel);
    vorn_hal_front_display_scan_dma_interrupt_enable(led_scan.dma_channel, true);
}
