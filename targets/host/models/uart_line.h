// Host board: the UART lines between the microcontroller and the far ends.
//
// A line carries bytes both ways. Towards the far end, what a port
// transmits goes either to a plain sink (the terminal, a test's buffer),
// which receives it at once, or to a device model, which receives each
// chunk when the stop bit of its last byte has arrived, together with the
// rate it was sent at. Towards the microcontroller, a device model (or an
// outside device on another host thread) queues bytes that arrive one after
// another at their byte times; the receiver on the microcontroller's side
// (the port) gets each byte at its arrival time with the sender's rate.
//
// A byte is ten bit times on the line (start, eight data bits, stop). A
// receiver whose rate differs from the sender's by more than a UART
// tolerates (host_uart_line_sample) gets garbage with a framing error.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_UART_LINE_COUNT 8u
#define HOST_UART_LINE_BITS_PER_BYTE 10u

// A plain far end: receives every byte transmitted on a line, at once.
typedef void (*HostUartLineSink)(const uint8_t* data, size_t size, void* context);
// A device at the far end: receives transmitted bytes when the last of them
// has arrived, with the rate they were sent at.
typedef void (*HostUartLineDevice)(const uint8_t* data, size_t size, uint32_t baud_rate, void* context);
// The microcontroller's side: receives one byte when its stop bit has
// arrived. `baud_rate` is the sender's rate; 0 for an outside device, which
// runs at whatever rate the receiver is set to.
typedef void (*HostUartLineReceiver)(uint8_t byte, uint32_t baud_rate, void* context);

// Connects the far end of `line` to `sink` (NULL: nothing connected, as on
// an unconnected pin). Replaces a connected device.
void host_uart_line_connect(uint32_t line, HostUartLineSink sink, void* context);
// Connects a device model to the far end of `line`. Replaces a sink.
void host_uart_line_connect_device(uint32_t line, HostUartLineDevice device, void* context);

// With pacing on, bytes to a plain sink take their time on the line too.
// Bytes to a device always do.
void host_uart_line_set_pacing(bool enabled);
// Whether bytes sent on `line` take their time (pacing on or a device
// connected).
bool host_uart_line_is_timed(uint32_t line);

// The time one byte takes on a line at `baud_rate`, in nanoseconds.
uint64_t host_uart_line_byte_ns(uint32_t baud_rate);

// Sends `size` bytes from the microcontroller on `line` at `baud_rate`: the
// first byte's stop bit ends at `first_end_ns`, each further byte `byte_ns`
// later. A plain sink receives them now; a device receives them in chunks
// at the times their last byte arrives.
void host_uart_line_transmit(uint32_t line, const uint8_t* data, size_t size, uint32_t baud_rate, uint64_t first_end_ns,
                             uint64_t byte_ns);

// Sets the receiver on the microcontroller's side of `line`.
void host_uart_line_set_receiver(uint32_t line, HostUartLineReceiver receiver, void* context);
// Queues bytes from the far end towards the microcontroller at
// `baud_rate`, starting no earlier than `not_before_ns` and after anything
// queued before. Call on the simulated CPU (a model event or a task).
void host_uart_line_send_to_mcu(uint32_t line, const uint8_t* data, size_t size, uint32_t baud_rate,
                                uint64_t not_before_ns);
// When the last byte queued towards the microcontroller will have arrived
// (now or earlier when nothing is queued).
uint64_t host_uart_line_to_mcu_free_ns(uint32_t line);
// Drops the bytes queued towards the microcontroller that have not arrived
// yet (the far end was reset).
void host_uart_line_cancel_to_mcu(uint32_t line);
// Bytes from an outside device, callable from any host thread: they arrive
// at the next scheduling point of the simulated CPU, at the receiver's rate.
void host_uart_line_inject(uint32_t line, const uint8_t* data, size_t size);

// What has travelled on a line: bytes each way, counted when they have
// arrived, and the time they took on the wire at the rates they were sent
// at (ten bit times per byte). Bytes from an outside device have no rate of
// their own and count no time.
typedef struct {
    uint64_t to_far_end_bytes;
    uint64_t to_far_end_ns;
    uint64_t to_mcu_bytes;
    uint64_t to_mcu_ns;
} HostUartLineTraffic;
void host_uart_line_get_traffic(uint32_t line, HostUartLineTraffic* traffic);

// What a receiver at `receiver_baud` reads from `byte` sent at
// `sender_baud`: the byte itself within the tolerance of a UART (3.75 %),
// otherwise the bits it samples in the middle of its own bit times, with
// `frame_error` set.
uint8_t host_uart_line_sample(uint8_t byte, uint32_t sender_baud, uint32_t receiver_baud, bool* frame_error);

#ifdef __cplusplus
}
#endif
