// Host board: the UART models behind the serial ports.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <hal/serial.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives every byte the firmware transmits on a port.
typedef void (*HostUartTxSink)(const uint8_t* data, size_t size, void* context);

// Connects the transmit line of `serial_id` to `sink` (NULL: the bytes are
// lost, as on an unconnected pin).
void host_uart_set_tx_sink(VornHalSerialId serial_id, HostUartTxSink sink, void* context);

// With pacing on, each transmitted byte takes its time on the line (ten bit
// times at the port's baud rate) in simulated time.
void host_uart_set_byte_timing(bool enabled);

#ifdef __cplusplus
}
#endif
