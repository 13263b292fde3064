// Host board: the UART models behind the serial ports.
//
// Port n of hal/serial.h transmits and receives on UART line n
// (models/uart_line.h). USART2's line goes to the co-processor's boot-loader
// model unless something else is connected (host_coprocessor.h).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <hal/serial.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives every byte the firmware transmits on a port.
typedef void (*HostUartTxSink)(const uint8_t* data, size_t size, void* context);

// Connects the transmit line of `serial_id` to `sink` (NULL: the bytes are
// lost, as on an unconnected pin). The sink replaces whatever was connected,
// the co-processor model on USART2 included.
void host_uart_set_tx_sink(VornHalSerialId serial_id, HostUartTxSink sink, void* context);

// With pacing on, each byte transmitted to a sink takes its time on the line
// (ten bit times at the port's baud rate) in simulated time. Bytes to a
// device model (the co-processor) always take their time.
void host_uart_set_byte_timing(bool enabled);

// Holds (true) or frees the transmit line of `serial_id`, as a far end
// holding off with flow control would: the port's transmit FIFO fills and
// transmits wait. Bytes already leaving the port when the line is held
// still go; held bytes leave once the line is freed.
void host_uart_set_tx_stalled(VornHalSerialId serial_id, bool stalled);

// Bytes from the far end of `serial_id`'s line, sent at `baud_rate` (0: at
// whatever rate the port runs), arriving one after another from now on.
// Call on the simulated CPU (a task or a model event).
void host_uart_receive(VornHalSerialId serial_id, const uint8_t* data, size_t size, uint32_t baud_rate);

// Bytes from an outside device (a pseudo-terminal, a real serial port) for
// `serial_id`'s receive side, callable from any host thread: they arrive at
// the port at the next scheduling point of the simulated CPU. A simulator
// that feeds a port this way also calls host_time_set_wait_for_external.
void host_uart_inject(VornHalSerialId serial_id, const uint8_t* data, size_t size);

// The interrupt line of a port on the simulated interrupt controller.
uint32_t host_uart_irq(VornHalSerialId serial_id);

#ifdef __cplusplus
}
#endif
