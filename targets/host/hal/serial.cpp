// Host board: serial ports over the board's UART lines. Port n transmits on
// line n; what is at the far end of a line is chosen by the simulator (the
// log port goes to the terminal).

#include <hal/serial.h>

#include <host_uart.h>

#include <core/check.h>
#include <core/critical.h>

#include <models/uart_line.h>

namespace {

constexpr uint32_t kSerialBaudMin = 10;
constexpr uint32_t kSerialBaudMax = 20000000;
static_assert(VornHalSerialIdMax <= HOST_UART_LINE_COUNT, "one line per port");

struct HostUart {
    bool initialised;
    uint32_t baud_rate;
};

HostUart host_uarts[VornHalSerialIdMax];

HostUart* serial_port(VornHalSerialHandle* handle) {
    if (handle == nullptr) vorn_crash("Serial: handle is NULL");
    vorn_check(handle->id < VornHalSerialIdMax);
    HostUart* port = &host_uarts[handle->id];
    if (!port->initialised) vorn_crash("Serial: handle is not initialized");
    return port;
}

}  // namespace

void host_uart_set_tx_sink(VornHalSerialId serial_id, HostUartTxSink sink, void* context) {
    vorn_check(serial_id < VornHalSerialIdMax);
    VornCriticalSection section;
    host_uart_line_connect(serial_id, sink, context);
}

void host_uart_set_byte_timing(bool enabled) {
    host_uart_line_set_pacing(enabled);
}

void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate) {
    if (handle == nullptr) vorn_crash("Serial: handle is NULL");
    // USART3, UART4 and UART5 have no pins on this board.
    if (handle->id != VornHalSerialIdUsart1 && handle->id != VornHalSerialIdUsart2 &&
        handle->id != VornHalSerialIdUsart6) {
        vorn_crash("Invalid serial id");
    }
    HostUart* port = &host_uarts[handle->id];
    vorn_check(!port->initialised);
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    port->initialised = true;
    port->baud_rate = baud_rate;
}

void vorn_hal_serial_deinit(VornHalSerialHandle* handle) {
    HostUart* port = serial_port(handle);
    port->initialised = false;
    port->baud_rate = 0;
}

bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kSerialBaudMin && baud_rate <= kSerialBaudMax;
}

uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle) {
    return serial_port(handle)->baud_rate;
}

size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout_ms) {
    (void)timeout_ms;  // the model's transmitter never stalls
    HostUart* port = serial_port(handle);
    vorn_check(buffer);
    vorn_check(buffer_size > 0);
    host_uart_line_transmit(handle->id, buffer, buffer_size, port->baud_rate);
    return buffer_size;
}
