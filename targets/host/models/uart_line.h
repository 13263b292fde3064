// Host board: the UART lines leaving the microcontroller. What a port
// transmits travels on its line to whatever is connected at the other end
// (the terminal, a device model, or nothing, as on an unconnected pin). With
// pacing on, each byte takes its time on the line: ten bit times (start,
// eight data bits, stop) at the line's baud rate, in simulated time.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_UART_LINE_COUNT 8u

// Receives every byte transmitted on a line.
typedef void (*HostUartLineSink)(const uint8_t* data, size_t size, void* context);

// Connects the far end of `line` to `sink` (NULL: nothing connected).
void host_uart_line_connect(uint32_t line, HostUartLineSink sink, void* context);

void host_uart_line_set_pacing(bool enabled);

// Sends `size` bytes on `line` at `baud_rate`: the time they take on the
// line passes (with pacing on), then the far end receives them.
void host_uart_line_transmit(uint32_t line, const uint8_t* data, size_t size, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
