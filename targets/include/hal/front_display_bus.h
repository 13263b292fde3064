// Hardware layer: the transport of the front panel. The LED driver chain
// takes a dual-line serial stream (data and latch enable) from the octal
// SPI port, sent by a general-purpose DMA channel; the scan runs by itself
// on two timers (scan line timer and greyscale clock), a second SPI port
// feeding the scan shift registers and a circular DMA channel. The panel
// supply has an enable pin that is read back.
//
// The driver owns its DMA channels (hal/dma.h) and installs their handlers
// (hal/interrupt.h); this layer programs the peripherals.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Panel supply (PB12) ----
// Output driven by the firmware, pull-up, interrupt on both edges; the
// input level is read back (a supply fault pulls it low). Attaching the
// callback and enabling the interrupt drop edges latched while it was off
// (the firmware's own driving of the pin).
void vorn_hal_display_power_pin_init(void);
void vorn_hal_display_power_enable(void);
void vorn_hal_display_power_disable(void);
bool vorn_hal_display_power_pin_read(void);
typedef void (*VornHalDisplayPowerPinCallback)(void* context);
void vorn_hal_display_power_pin_attach_callback(VornHalDisplayPowerPinCallback callback, void* context);
void vorn_hal_display_power_pin_interrupt_enable(void);
void vorn_hal_display_power_pin_interrupt_disable(void);

// ---- Driver chain port (octal SPI, two data lines, 20 MHz) ----
// Each byte is sent most significant bits first, two bits per clock: the
// higher bit of each pair on the latch-enable line, the lower on the data
// line.
void vorn_hal_front_display_port_init(void);
// Bus reset, clock off, pins back to inputs.
void vorn_hal_front_display_port_deinit(void);
// Writes one byte into the port's data register (four clocks).
void vorn_hal_front_display_port_write_byte(uint8_t byte);

// The port's DMA channel: memory to port, bursts of 64, high priority.
void vorn_hal_front_display_port_dma_init(uint32_t channel);
// Source and length of the next transfer; the channel is not enabled.
void vorn_hal_front_display_port_dma_setup(uint32_t channel, const uint8_t* data, uint32_t size);
// Starts the transfer set up last.
void vorn_hal_front_display_port_dma_enable(uint32_t channel);
bool vorn_hal_front_display_port_dma_is_complete(uint32_t channel);
void vorn_hal_front_display_port_dma_clear_complete(uint32_t channel);
// Transfer-complete interrupt of the channel.
void vorn_hal_front_display_port_dma_interrupt_enable(uint32_t channel, bool enable);
bool vorn_hal_front_display_port_dma_interrupt_is_enabled(uint32_t channel);

// ---- Scan ----
// Scan line timer (18 us per line; the frame point 1 us before the end of
// each line; the scan latch pulse) and the greyscale clock timer it starts
// every line (138 pulses at 8 MHz).
void vorn_hal_front_display_scan_timers_init(void);
// The greyscale timer, then the scan timer: reset, clock off, pins back to
// inputs, the scan timer's interrupt disabled.
void vorn_hal_front_display_scan_timers_deinit(void);
void vorn_hal_front_display_scan_timer_start(void);
// Handler of the scan timer's interrupt (the frame point compare).
typedef void (*VornHalFrontDisplayScanIsr)(void* context);
void vorn_hal_front_display_scan_timer_set_isr(VornHalFrontDisplayScanIsr isr, void* context);
void vorn_hal_front_display_scan_frame_point_clear(void);
void vorn_hal_front_display_scan_frame_point_interrupt_enable(bool enable);

// Scan shift-register port (SPI2, 20 MHz, transmit only), started with the
// byte 0x20 (all lines off).
void vorn_hal_front_display_scan_port_init(void);
void vorn_hal_front_display_scan_port_deinit(void);

// The scan DMA channel: `size` bytes of `table` to the scan port, one byte
// per scan line, round and round; the transfer-complete event marks the end
// of each pass.
void vorn_hal_front_display_scan_dma_init(uint32_t channel, const uint8_t* table, uint32_t size);
void vorn_hal_front_display_scan_dma_clear_complete(uint32_t channel);
bool vorn_hal_front_display_scan_dma_is_complete(uint32_t channel);
void vorn_hal_front_display_scan_dma_interrupt_enable(uint32_t channel, bool enable);
bool vorn_hal_front_display_scan_dma_interrupt_is_enabled(uint32_t channel);

#ifdef __cplusplus
}
#endif
