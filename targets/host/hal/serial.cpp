// Host board: serial ports over the board's UART lines. Port n transmits
// and receives on line n; what is at the far end of a line is chosen by the
// simulator (the log port goes to the terminal, USART2 to the co-processor
// model by default).
//
// Each port has the registers of a chip UART as far as the firmware sees
// them: kernel-clock prescaler, baud-rate register and oversampling (so the
// actual rate is what the chip would run at), an 8-byte transmit FIFO
// whose bytes leave one frame time apart, an 8-byte receive FIFO with the
// error flags, receive and error interrupt enables, and auto-baud-rate
// detection. The host board has no DMA controller: transfers are byte-wise,
// as this system makes them anyway.

#include <hal/serial.h>

#include <host_coprocessor.h>
#include <host_uart.h>

#include <core/check.h>
#include <core/critical.h>
#include <core/thread.h>

#include <host_port.h>
#include <models/uart_line.h>

#include <stdlib.h>

#include <algorithm>

namespace {

constexpr uint32_t kSerialBaudMin = 10;
constexpr uint32_t kSerialBaudMax = 20000000;
// The ports' kernel clock: the system clock.
constexpr uint64_t kKernelClockHz = 160000000;
// Oversampling by 16 up to this rate, by 8 above.
constexpr uint32_t kOversampling16Max = 10000000;
constexpr uint32_t kPrescalerDivisors[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr size_t kFifoDepth = 8;
constexpr uint64_t kNsPerMs = 1000000;
constexpr uint64_t kNsPerSecond = 1000000000;
// A held line is looked at again after this long.
constexpr uint64_t kStallPollNs = 100000;
// Auto-baud detection is polled this often (about one byte at 115200).
constexpr uint64_t kAutoBaudPollNs = 100000;
constexpr uint32_t kSerialIrqPriority = 6;
// Interrupt lines of the ports (USART6 sits on a line of its own here: the
// simulated controller has fewer lines than the chip).
constexpr uint32_t kSerialIrqs[VornHalSerialIdMax] = {61, 62, 63, 64, 65, 120};
constexpr const char* kSerialIrqNames[VornHalSerialIdMax] = {"USART1", "USART2", "USART3", "UART4", "UART5", "USART6"};
static_assert(VornHalSerialIdMax <= HOST_UART_LINE_COUNT, "one line per port");

// The registers of one UART.
struct UartRegisters {
    bool enabled;
    bool tx_enabled;
    bool rx_enabled;
    bool over8;
    uint8_t prescaler;  // index into kPrescalerDivisors
    uint32_t brr;
    VornHalSerialConfigDataBits data_bits;
    VornHalSerialConfigParity parity;
    VornHalSerialConfigStopBits stop_bits;
    VornHalSerialHwFlowControl flow_control;

    // Transmitter: the line is busy until tx_free_ns; while the far end
    // holds the line, written bytes wait in the FIFO (held).
    uint64_t tx_free_ns;
    bool stalled;
    uint8_t held[kFifoDepth];
    size_t held_count;

    // Receiver.
    uint8_t rx_fifo[kFifoDepth];
    size_t rx_head;
    size_t rx_count;
    bool frame_error;
    bool noise_error;
    bool parity_error;
    bool overrun_error;
    bool rx_interrupt;
    bool error_interrupt;

    // Auto-baud-rate detection.
    bool abr_enabled;
    VornHalSerialAutoBaudRateMode abr_mode;
    bool abr_done;
    bool abr_error;
};

// The record of an initialised port.
struct VornHalSerial {
    VornHalSerialHandle* handle;
    UartRegisters* periph_ptr;
    VornHalSerialRxCallback rx_callback;
    VornHalSerialTxCallback tx_callback;
    void* callback_context;
};

UartRegisters uarts[VornHalSerialIdMax];
VornHalSerial* serials[VornHalSerialIdMax];
bool line_configured[VornHalSerialIdMax];  // a sink was set: no default far end

VornHalSerial* serial_record(VornHalSerialHandle* handle) {
    if (handle == nullptr) vorn_crash("Serial: handle is NULL");
    vorn_check(handle->id < VornHalSerialIdMax);
    VornHalSerial* serial = serials[handle->id];
    if (serial == nullptr) vorn_crash("Serial: handle is not initialized");
    return serial;
}

UartRegisters* serial_port(VornHalSerialHandle* handle) {
    return serial_record(handle)->periph_ptr;
}

uint64_t prescaled_clock(const UartRegisters* uart) {
    return kKernelClockHz / kPrescalerDivisors[uart->prescaler];
}

uint8_t prescaler_for(uint32_t baud_rate, bool over8) {
    const uint64_t divider = kKernelClockHz / baud_rate / (over8 ? 32768u : 65536u);
    if (divider == 0) return 0;
    if (divider < 2) return 1;
    if (divider < 4) return 2;
    if (divider < 6) return 3;
    if (divider < 8) return 4;
    if (divider < 10) return 5;
    if (divider < 12) return 6;
    if (divider < 16) return 7;
    if (divider < 32) return 8;
    if (divider < 64) return 9;
    if (divider <= 127) return 10;
    return 11;
}

// The baud-rate register for `baud_rate` at the port's prescaler and
// oversampling, rounded as the chip's reference code rounds it.
uint32_t brr_for(const UartRegisters* uart, uint64_t baud_rate) {
    const uint64_t clock = prescaled_clock(uart);
    if (!uart->over8) return static_cast<uint32_t>((clock + baud_rate / 2) / baud_rate);
    const uint64_t divider = (clock * 2 + baud_rate / 2) / baud_rate;
    return static_cast<uint32_t>((divider & 0xFFF0u) | ((divider & 0x000Fu) >> 1));
}

uint32_t actual_baud_rate(const UartRegisters* uart) {
    const uint64_t clock = prescaled_clock(uart);
    if (!uart->over8) return uart->brr == 0 ? 0 : static_cast<uint32_t>(clock / uart->brr);
    const uint32_t divider = (uart->brr & 0xFFF0u) | ((uart->brr & 0x0007u) << 1);
    return divider == 0 ? 0 : static_cast<uint32_t>(clock * 2 / divider);
}

// One frame on the line: start bit, word (data and parity) and stop bits.
uint64_t frame_ns(const UartRegisters* uart) {
    static constexpr uint32_t kWordBits[] = {7, 8, 9};
    static constexpr uint32_t kStopHalfBits[] = {1, 2, 3, 4};
    const uint64_t half_bits = 2 * (1 + kWordBits[uart->data_bits]) + kStopHalfBits[uart->stop_bits];
    const uint32_t rate = actual_baud_rate(uart);
    return rate == 0 ? 0 : (half_bits * kNsPerSecond + rate) / (2ull * rate);
}

void raise_rx_interrupt(VornHalSerialId id) {
    const UartRegisters* uart = &uarts[id];
    const bool error = uart->frame_error || uart->noise_error || uart->parity_error || uart->overrun_error;
    if ((uart->rx_interrupt && uart->rx_count > 0) || (uart->error_interrupt && error)) {
        host_irq_set_pending(kSerialIrqs[id]);
    }
}

// Whether auto-baud detection in `mode` accepts `byte` as sent.
bool abr_accepts(VornHalSerialAutoBaudRateMode mode, uint8_t byte) {
    switch (mode) {
        case VornHalSerialAutoBaudRateModeStartBit: return (byte & 0x01u) != 0;  // start bit alone, then high
        case VornHalSerialAutoBaudRateModeFallingEdge: return (byte & 0x03u) == 0x01u;
        case VornHalSerialAutoBaudRateMode0x7FFrame: return byte == 0x7Fu;
        case VornHalSerialAutoBaudRateMode0x55Frame: return byte == 0x55u;
    }
    return false;
}

// A byte whose stop bit has arrived on port `context`'s line.
void serial_line_receive(uint8_t byte, uint32_t sender_baud, void* context) {
    const VornHalSerialId id = static_cast<VornHalSerialId>(reinterpret_cast<uintptr_t>(context));
    UartRegisters* uart = &uarts[id];
    if (serials[id] == nullptr || !uart->enabled || !uart->rx_enabled) return;
    if (uart->abr_enabled && !uart->abr_done) {
        // The detection measures the sender's bits: on success the port
        // takes over the sender's rate as its registers can hold it.
        uart->abr_done = true;
        uart->abr_error = !abr_accepts(uart->abr_mode, byte);
        if (!uart->abr_error && sender_baud != 0) uart->brr = brr_for(uart, sender_baud);
    }
    bool frame_error = false;
    const uint8_t value = host_uart_line_sample(byte, sender_baud, actual_baud_rate(uart), &frame_error);
    if (uart->rx_count == kFifoDepth) {
        uart->overrun_error = true;
    } else {
        uart->rx_fifo[(uart->rx_head + uart->rx_count) % kFifoDepth] = value;
        uart->rx_count++;
        uart->frame_error = uart->frame_error || frame_error;
    }
    raise_rx_interrupt(id);
}

// The port's interrupt handler.
void serial_irq_handler(void* context) {
    const VornHalSerialId id = static_cast<VornHalSerialId>(reinterpret_cast<uintptr_t>(context));
    UartRegisters* uart = &uarts[id];
    VornHalSerial* serial = serials[id];
    if (serial == nullptr) return;
    uint32_t events = 0;
    if (uart->rx_count > 0) events |= VornHalSerialRxEventData;
    if (uart->frame_error) events |= VornHalSerialRxEventFrameError;
    if (uart->noise_error) events |= VornHalSerialRxEventNoiseError;
    if (uart->parity_error) events |= VornHalSerialRxEventParityError;
    if (uart->overrun_error) events |= VornHalSerialRxEventOverrunError;
    uart->frame_error = false;
    uart->noise_error = false;
    uart->parity_error = false;
    uart->overrun_error = false;
    if (serial->rx_callback != nullptr && events != 0) {
        serial->rx_callback(serial->handle, static_cast<VornHalSerialRxEvent>(events), serial->callback_context);
    }
}

// Puts `size` bytes on the line, the first starting when the line is free.
// Returns the time the last of them was written into the FIFO.
uint64_t serial_send(VornHalSerialId id, UartRegisters* uart, const uint8_t* data, size_t size) {
    const uint64_t now = host_time_now_ns();
    const uint64_t byte_ns = frame_ns(uart);
    const uint64_t start = std::max(now, uart->tx_free_ns);
    host_uart_line_transmit(id, data, size, actual_baud_rate(uart), start + byte_ns, byte_ns);
    uart->tx_free_ns = start + size * byte_ns;
    // The last byte entered the FIFO when at most eight bytes were still in
    // the FIFO and one in the shift register ahead of it.
    const uint64_t ahead = (kFifoDepth + 1) * byte_ns;
    return uart->tx_free_ns > now + ahead ? uart->tx_free_ns - ahead : now;
}

bool serial_tx_held(const UartRegisters* uart) {
    return uart->stalled || !uart->enabled || !uart->tx_enabled;
}

void serial_release_held(VornHalSerialId id, UartRegisters* uart) {
    if (uart->held_count == 0 || serial_tx_held(uart)) return;
    const size_t count = uart->held_count;
    uart->held_count = 0;
    serial_send(id, uart, uart->held, count);
}

// Waits until `time_ns` on the simulated CPU (the port's registers being
// polled meanwhile).
void serial_wait_until(uint64_t time_ns) {
    const uint64_t now = host_time_now_ns();
    if (time_ns > now) host_time_busy_wait_ns(time_ns - now);
}

void serial_flush_rx(UartRegisters* uart) {
    uart->rx_head = 0;
    uart->rx_count = 0;
    uart->frame_error = false;
    uart->noise_error = false;
    uart->parity_error = false;
    uart->overrun_error = false;
}

void serial_flush_tx(VornHalSerialId id, UartRegisters* uart) {
    serial_release_held(id, uart);
    while (uart->held_count > 0) {
        host_time_busy_wait_ns(kStallPollNs);
        serial_release_held(id, uart);
    }
    serial_wait_until(uart->tx_free_ns);
}

}  // namespace

// ---- Board controls -------------------------------------------------------

void host_uart_set_tx_sink(VornHalSerialId serial_id, HostUartTxSink sink, void* context) {
    vorn_check(serial_id < VornHalSerialIdMax);
    VornCriticalSection section;
    line_configured[serial_id] = true;
    host_uart_line_connect(serial_id, sink, context);
}

void host_uart_set_byte_timing(bool enabled) {
    host_uart_line_set_pacing(enabled);
}

void host_uart_set_tx_stalled(VornHalSerialId serial_id, bool stalled) {
    vorn_check(serial_id < VornHalSerialIdMax);
    UartRegisters* uart = &uarts[serial_id];
    uart->stalled = stalled;
    if (!stalled && serials[serial_id] != nullptr) serial_release_held(serial_id, uart);
}

void host_uart_receive(VornHalSerialId serial_id, const uint8_t* data, size_t size, uint32_t baud_rate) {
    vorn_check(serial_id < VornHalSerialIdMax);
    host_uart_line_send_to_mcu(serial_id, data, size, baud_rate, 0);
}

void host_uart_inject(VornHalSerialId serial_id, const uint8_t* data, size_t size) {
    vorn_check(serial_id < VornHalSerialIdMax);
    host_uart_line_inject(serial_id, data, size);
}

uint32_t host_uart_irq(VornHalSerialId serial_id) {
    vorn_check(serial_id < VornHalSerialIdMax);
    return kSerialIrqs[serial_id];
}

// ---- Serial ports -----------------------------------------------------------

void vorn_hal_serial_init(VornHalSerialHandle* handle, uint32_t baud_rate) {
    if (handle == nullptr) vorn_crash("Serial: handle is NULL");
    // USART3, UART4 and UART5 have no pins on this board.
    if (handle->id != VornHalSerialIdUsart1 && handle->id != VornHalSerialIdUsart2 &&
        handle->id != VornHalSerialIdUsart6) {
        vorn_crash("Invalid serial id");
    }
    vorn_check(serials[handle->id] == nullptr);
    if (handle->id == VornHalSerialIdUsart2 && !line_configured[handle->id]) host_coprocessor_attach();

    VornHalSerial* serial = static_cast<VornHalSerial*>(malloc(sizeof(VornHalSerial)));
    UartRegisters* uart = &uarts[handle->id];
    serial->handle = handle;
    serial->periph_ptr = uart;
    serial->rx_callback = nullptr;
    serial->tx_callback = nullptr;
    serial->callback_context = nullptr;
    {
        VornCriticalSection section;
        const bool stalled = uart->stalled;
        *uart = UartRegisters{};
        uart->stalled = stalled;
        uart->tx_free_ns = host_time_now_ns();
        serials[handle->id] = serial;
    }
    host_uart_line_set_receiver(handle->id, serial_line_receive,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(handle->id)));
    host_irq_set_name(kSerialIrqs[handle->id], kSerialIrqNames[handle->id]);
    host_irq_set_priority(kSerialIrqs[handle->id], kSerialIrqPriority);

    vorn_hal_serial_set_transfer_direction(handle, VornHalSerialDirectionTxRx);
    vorn_hal_serial_set_config(handle, VornHalSerialConfigDataBits8, VornHalSerialConfigParityNone,
                               VornHalSerialConfigStopBits_1);
    vorn_hal_serial_set_baud_rate(handle, baud_rate);
    vorn_hal_serial_set_hw_flow_control(handle, VornHalSerialHwFlowControlNone);
    vorn_hal_serial_resume(handle);
    vorn_hal_serial_clear(handle, VornHalSerialDirectionTxRx);
}

void vorn_hal_serial_deinit(VornHalSerialHandle* handle) {
    VornHalSerial* serial = serial_record(handle);
    const uint32_t irq = kSerialIrqs[handle->id];
    {
        VornCriticalSection section;
        host_irq_disable(irq);
        host_irq_clear_pending(irq);
        host_irq_set_handler(irq, nullptr, nullptr);
        serial->periph_ptr->enabled = false;
        serial->periph_ptr->held_count = 0;
        serial->periph_ptr->rx_interrupt = false;
        serial->periph_ptr->error_interrupt = false;
        serials[handle->id] = nullptr;
    }
    host_uart_line_set_receiver(handle->id, nullptr, nullptr);
    free(serial);
}

void vorn_hal_serial_set_config(VornHalSerialHandle* handle, VornHalSerialConfigDataBits data_bits,
                                VornHalSerialConfigParity parity, VornHalSerialConfigStopBits stop_bits) {
    UartRegisters* uart = serial_port(handle);
    if (data_bits > VornHalSerialConfigDataBits9) vorn_crash("Serial: Invalid data bits");
    if (parity > VornHalSerialConfigParityOdd) vorn_crash("Serial: Invalid parity");
    if (stop_bits > VornHalSerialConfigStopBits_2) vorn_crash("Serial: Invalid stop bits");
    const bool was_enabled = uart->enabled;
    if (was_enabled) vorn_hal_serial_suspend(handle);
    uart->data_bits = data_bits;
    uart->parity = parity;
    uart->stop_bits = stop_bits;
    if (was_enabled) vorn_hal_serial_resume(handle);
}

void vorn_hal_serial_set_transfer_direction(VornHalSerialHandle* handle, VornHalSerialDirection direction) {
    UartRegisters* uart = serial_port(handle);
    if (direction > VornHalSerialDirectionTxRx) vorn_crash("Serial: Invalid transfer direction");
    uart->tx_enabled = (direction & VornHalSerialDirectionTx) != 0;
    uart->rx_enabled = (direction & VornHalSerialDirectionRx) != 0;
    serial_release_held(handle->id, uart);
}

void vorn_hal_serial_set_hw_flow_control(VornHalSerialHandle* handle, VornHalSerialHwFlowControl mode) {
    UartRegisters* uart = serial_port(handle);
    vorn_check(mode <= VornHalSerialHwFlowControlRtsCts);
    uart->flow_control = mode;
}

bool vorn_hal_serial_is_baud_rate_supported(VornHalSerialHandle* handle, uint32_t baud_rate) {
    (void)handle;
    return baud_rate >= kSerialBaudMin && baud_rate <= kSerialBaudMax;
}

void vorn_hal_serial_set_baud_rate(VornHalSerialHandle* handle, uint32_t baud_rate) {
    UartRegisters* uart = serial_port(handle);
    vorn_check(vorn_hal_serial_is_baud_rate_supported(handle, baud_rate));
    // Bytes already written keep the rate they were written at.
    uart->over8 = baud_rate > kOversampling16Max;
    uart->prescaler = prescaler_for(baud_rate, uart->over8);
    uart->brr = brr_for(uart, baud_rate);
}

uint32_t vorn_hal_serial_get_baud_rate(VornHalSerialHandle* handle) {
    return actual_baud_rate(serial_port(handle));
}

bool vorn_hal_serial_set_auto_baud_rate(VornHalSerialHandle* handle, VornHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms) {
    UartRegisters* uart = serial_port(handle);
    vorn_check(mode <= VornHalSerialAutoBaudRateMode0x55Frame);
    {
        VornCriticalSection section;
        uart->abr_mode = mode;
        uart->abr_done = false;
        uart->abr_error = false;
        uart->abr_enabled = true;
    }
    const uint64_t deadline = host_time_now_ns() + static_cast<uint64_t>(timeout_ms) * kNsPerMs;
    while (!uart->abr_done && host_time_now_ns() < deadline) {
        host_time_busy_wait_ns(std::min(kAutoBaudPollNs, deadline - host_time_now_ns()));
        vorn_thread_yield();
    }
    VornCriticalSection section;
    uart->abr_enabled = false;
    return uart->abr_done && !uart->abr_error;
}

size_t vorn_hal_serial_tx(VornHalSerialHandle* handle, const uint8_t* buffer, size_t buffer_size, uint32_t timeout_ms) {
    UartRegisters* uart = serial_port(handle);
    vorn_check(buffer);
    vorn_check(buffer_size > 0);
    const VornHalSerialId id = handle->id;
    if (!host_uart_line_is_timed(id) && !serial_tx_held(uart)) {
        host_uart_line_transmit(id, buffer, buffer_size, actual_baud_rate(uart), host_time_now_ns(), 0);
        return buffer_size;
    }
    const bool forever = timeout_ms == VORN_HAL_SERIAL_WAIT_FOREVER;
    const uint64_t deadline = host_time_now_ns() + static_cast<uint64_t>(timeout_ms) * kNsPerMs;
    size_t written = 0;
    while (written < buffer_size) {
        if (serial_tx_held(uart)) {
            // Nothing leaves: the FIFO fills, then the writer waits.
            while (written < buffer_size && uart->held_count < kFifoDepth) {
                uart->held[uart->held_count++] = buffer[written++];
            }
            if (written == buffer_size) break;
            const uint64_t now = host_time_now_ns();
            if (!forever && now >= deadline) break;
            host_time_busy_wait_ns(forever ? kStallPollNs : std::min(kStallPollNs, deadline - now));
            continue;
        }
        serial_release_held(id, uart);
        size_t count = buffer_size - written;
        if (!forever) {
            // Byte k of the rest enters the FIFO once byte k - 9 has left.
            const uint64_t byte_ns = frame_ns(uart);
            const uint64_t start = std::max(host_time_now_ns(), uart->tx_free_ns);
            const uint64_t window = deadline + kFifoDepth * byte_ns;
            const size_t fit = window < start ? 0 : static_cast<size_t>((window - start) / byte_ns) + 1;
            count = std::min(count, fit);
            if (count == 0) {
                serial_wait_until(deadline);
                break;
            }
        }
        serial_wait_until(serial_send(id, uart, buffer + written, count));
        written += count;
        if (written < buffer_size) {
            serial_wait_until(deadline);
            break;
        }
    }
    return written;
}

void vorn_hal_serial_set_callback(VornHalSerialHandle* handle, VornHalSerialTxCallback tx_callback,
                                  VornHalSerialRxCallback rx_callback, void* context) {
    VornHalSerial* serial = serial_record(handle);
    VornCriticalSection section;
    serial->tx_callback = tx_callback;
    serial->rx_callback = rx_callback;
    serial->callback_context = context;
}

void vorn_hal_serial_async_rx_start(VornHalSerialHandle* handle, bool report_errors) {
    UartRegisters* uart = serial_port(handle);
    const uint32_t irq = kSerialIrqs[handle->id];
    VornCriticalSection section;
    host_irq_set_handler(irq, serial_irq_handler, reinterpret_cast<void*>(static_cast<uintptr_t>(handle->id)));
    host_irq_enable(irq);
    uart->rx_interrupt = true;
    uart->error_interrupt = report_errors;
    raise_rx_interrupt(handle->id);
}

void vorn_hal_serial_async_rx_stop(VornHalSerialHandle* handle) {
    UartRegisters* uart = serial_port(handle);
    const uint32_t irq = kSerialIrqs[handle->id];
    VornCriticalSection section;
    uart->rx_interrupt = false;
    uart->error_interrupt = false;
    host_irq_disable(irq);
    host_irq_clear_pending(irq);
    host_irq_set_handler(irq, nullptr, nullptr);
}

bool vorn_hal_serial_rx_available(VornHalSerialHandle* handle) {
    return serial_port(handle)->rx_count > 0;
}

uint8_t vorn_hal_serial_rx(VornHalSerialHandle* handle) {
    UartRegisters* uart = serial_port(handle);
    VornCriticalSection section;
    if (uart->rx_count == 0) return 0;
    const uint8_t byte = uart->rx_fifo[uart->rx_head];
    uart->rx_head = (uart->rx_head + 1) % kFifoDepth;
    uart->rx_count--;
    return byte;
}

void vorn_hal_serial_clear(VornHalSerialHandle* handle, VornHalSerialDirection direction) {
    UartRegisters* uart = serial_port(handle);
    if (direction & VornHalSerialDirectionTx) serial_flush_tx(handle->id, uart);
    if (direction & VornHalSerialDirectionRx) {
        VornCriticalSection section;
        serial_flush_rx(uart);
    }
}

void vorn_hal_serial_suspend(VornHalSerialHandle* handle) {
    serial_port(handle)->enabled = false;
}

void vorn_hal_serial_resume(VornHalSerialHandle* handle) {
    UartRegisters* uart = serial_port(handle);
    uart->enabled = true;
    serial_release_held(handle->id, uart);
}

bool vorn_hal_serial_is_enabled(VornHalSerialHandle* handle) {
    return serial_port(handle)->enabled;
}
