// Host board: the USB Power Delivery source model's side toward the
// device's Type-C / Power Delivery interface (the behaviour is described in
// host_pd_source.h).
#pragma once

#include <host_pd_source.h>

#include <stddef.h>
#include <stdint.h>

namespace pd_source {

// What the device's interface receives from the line.
struct SinkPort {
    // The advertisement changed (attach, detach).
    void (*cc_changed)(void* context);
    // A whole frame arrived (ordered-set type as the receiver reports it).
    void (*receive)(uint8_t ordered_set, const uint8_t* data, size_t size, bool crc_ok, void* context);
    // A Hard Reset ordered set arrived.
    void (*hard_reset)(void* context);
    void* context;
};

// Connects the device's interface (nullptr disconnects).
void connect_sink(const SinkPort* port);

// Type-C state (0..3) the source puts on `line` (1 or 2) through Rp.
uint8_t cc_state(uint8_t line);

// Wire time of a frame of `size` bytes (header and objects; the CRC is
// added) and of a Hard Reset ordered set.
uint64_t frame_ns(size_t size);
uint64_t hard_reset_ns();

// True while a frame of the source is on the line.
bool line_busy();

// The sink's frames: one is on the line until `end_ns`; then it arrives
// whole (or a Hard Reset does).
void sink_transmit_begin(uint64_t end_ns);
void sink_frame(const uint8_t* data, size_t size);
void sink_hard_reset();

}  // namespace pd_source
