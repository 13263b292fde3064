// Host board: the UART lines and their byte timing.
#include "uart_line.h"

#include <host_port.h>

namespace {

constexpr uint64_t kBitsPerByte = 10;  // start, 8 data, stop
constexpr uint64_t kNsPerSecond = 1000000000ull;

struct Line {
    HostUartLineSink sink;
    void* context;
};

Line lines[HOST_UART_LINE_COUNT];
bool pacing = false;

}  // namespace

extern "C" void host_uart_line_connect(uint32_t line, HostUartLineSink sink, void* context) {
    if (line >= HOST_UART_LINE_COUNT) return;
    lines[line].sink = sink;
    lines[line].context = context;
}

extern "C" void host_uart_line_set_pacing(bool enabled) {
    pacing = enabled;
}

extern "C" void host_uart_line_transmit(uint32_t line, const uint8_t* data, size_t size, uint32_t baud_rate) {
    if (line >= HOST_UART_LINE_COUNT || size == 0) return;
    if (pacing && baud_rate != 0) host_time_busy_wait_ns(size * kBitsPerByte * kNsPerSecond / baud_rate);
    if (lines[line].sink != nullptr) lines[line].sink(data, size, lines[line].context);
}
