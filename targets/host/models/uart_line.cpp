// Host board: the UART lines and their byte timing.
//
// Bytes towards a device travel as chunks: one model event per chunk, at
// the time its last byte has arrived, so a long transmission costs a
// handful of events rather than one per byte. Bytes towards the
// microcontroller (prompts and acknowledgements, a few at a time) arrive
// one by one, one event at a time for the earliest.
#include "uart_line.h"

#include <host_port.h>

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
// Bytes per chunk delivered to a device: bounds how late a device sees the
// first bytes of a long transmission.
constexpr size_t kChunkBytes = 1024;
// A UART samples each bit in the middle (oversampling by 16, three samples):
// it reads a frame correctly while the rates differ by at most this much.
constexpr double kRateTolerance = 0.0375;
// Outside devices pace their own bytes; they are taken a microsecond apart.
constexpr uint64_t kInjectedByteNs = 1000;

struct Chunk {
    uint64_t time_ns;  // the last byte's stop bit has arrived
    uint32_t baud_rate;
    std::vector<uint8_t> data;
};

struct RxByte {
    uint64_t time_ns;
    uint32_t baud_rate;
    uint8_t byte;
};

struct Line {
    HostUartLineSink sink;
    void* sink_context;
    HostUartLineDevice device;
    void* device_context;
    std::vector<Chunk> to_device;
    bool to_device_scheduled;

    HostUartLineReceiver receiver;
    void* receiver_context;
    std::vector<RxByte> to_mcu;
    size_t to_mcu_head;
    uint64_t to_mcu_free_ns;
    uint32_t to_mcu_event;  // 0: none scheduled

    std::vector<uint8_t> injected;  // under inject_mutex
    HostUartLineTraffic traffic;
};

Line lines[HOST_UART_LINE_COUNT];
bool pacing = false;
pthread_mutex_t inject_mutex = PTHREAD_MUTEX_INITIALIZER;

Line* line_at(uint32_t line) {
    return line < HOST_UART_LINE_COUNT ? &lines[line] : nullptr;
}

// Traffic is counted as it arrives at its end of the line.
void count(uint64_t* bytes, uint64_t* ns, size_t size, uint32_t baud_rate) {
    *bytes += size;
    *ns += size * host_uart_line_byte_ns(baud_rate);
}

void to_device_event(void* context) {
    Line* line = static_cast<Line*>(context);
    line->to_device_scheduled = false;
    const uint64_t now = host_time_now_ns();
    while (!line->to_device.empty() && line->to_device.front().time_ns <= now) {
        Chunk chunk = std::move(line->to_device.front());
        line->to_device.erase(line->to_device.begin());
        if (line->device == nullptr) continue;
        count(&line->traffic.to_far_end_bytes, &line->traffic.to_far_end_ns, chunk.data.size(), chunk.baud_rate);
        line->device(chunk.data.data(), chunk.data.size(), chunk.baud_rate, line->device_context);
    }
    if (!line->to_device.empty()) {
        line->to_device_scheduled = true;
        host_event_schedule(line->to_device.front().time_ns, to_device_event, line);
    }
}

void schedule_to_mcu(Line* line);

void to_mcu_event(void* context) {
    Line* line = static_cast<Line*>(context);
    line->to_mcu_event = 0;
    const uint64_t now = host_time_now_ns();
    while (line->to_mcu_head < line->to_mcu.size() && line->to_mcu[line->to_mcu_head].time_ns <= now) {
        const RxByte byte = line->to_mcu[line->to_mcu_head++];
        count(&line->traffic.to_mcu_bytes, &line->traffic.to_mcu_ns, 1, byte.baud_rate);
        if (line->receiver != nullptr) line->receiver(byte.byte, byte.baud_rate, line->receiver_context);
    }
    if (line->to_mcu_head == line->to_mcu.size()) {
        line->to_mcu.clear();
        line->to_mcu_head = 0;
    }
    schedule_to_mcu(line);
}

void schedule_to_mcu(Line* line) {
    if (line->to_mcu_event != 0 || line->to_mcu_head >= line->to_mcu.size()) return;
    line->to_mcu_event = host_event_schedule(line->to_mcu[line->to_mcu_head].time_ns, to_mcu_event, line);
}

void queue_to_mcu(Line* line, const uint8_t* data, size_t size, uint32_t baud_rate, uint64_t not_before_ns,
                  uint64_t byte_ns) {
    uint64_t time = std::max({host_time_now_ns(), not_before_ns, line->to_mcu_free_ns});
    for (size_t i = 0; i < size; i++) {
        time += byte_ns;
        line->to_mcu.push_back({time, baud_rate, data[i]});
    }
    line->to_mcu_free_ns = time;
    schedule_to_mcu(line);
}

void inject_event(void* context) {
    Line* line = static_cast<Line*>(context);
    std::vector<uint8_t> bytes;
    pthread_mutex_lock(&inject_mutex);
    bytes.swap(line->injected);
    pthread_mutex_unlock(&inject_mutex);
    queue_to_mcu(line, bytes.data(), bytes.size(), 0, 0, kInjectedByteNs);
}

// The line level (true: high) at `t_ns` after the falling edge of the start
// bit of `byte` sent with bits of `bit_ns`.
bool line_level(uint8_t byte, double bit_ns, double t_ns) {
    const int64_t bit = static_cast<int64_t>(t_ns / bit_ns);
    if (bit <= 0) return false;                             // start bit
    if (bit <= 8) return ((byte >> (bit - 1)) & 1u) != 0u;  // data, LSB first
    return true;                                            // stop bit, then idle
}

// A line has one far end: a plain sink or a device.
void connect_far_end(uint32_t line, HostUartLineSink sink, HostUartLineDevice device, void* context) {
    Line* entry = line_at(line);
    if (entry == nullptr) return;
    entry->sink = sink;
    entry->sink_context = sink != nullptr ? context : nullptr;
    entry->device = device;
    entry->device_context = device != nullptr ? context : nullptr;
}

}  // namespace

extern "C" void host_uart_line_connect(uint32_t line, HostUartLineSink sink, void* context) {
    connect_far_end(line, sink, nullptr, context);
}

extern "C" void host_uart_line_connect_device(uint32_t line, HostUartLineDevice device, void* context) {
    connect_far_end(line, nullptr, device, context);
}

extern "C" void host_uart_line_set_pacing(bool enabled) {
    pacing = enabled;
}

extern "C" bool host_uart_line_is_timed(uint32_t line) {
    const Line* entry = line_at(line);
    return entry != nullptr && (pacing || entry->device != nullptr);
}

extern "C" uint64_t host_uart_line_byte_ns(uint32_t baud_rate) {
    if (baud_rate == 0) return 0;
    return (HOST_UART_LINE_BITS_PER_BYTE * kNsPerSecond + baud_rate / 2) / baud_rate;
}

extern "C" void host_uart_line_transmit(uint32_t line, const uint8_t* data, size_t size, uint32_t baud_rate,
                                        uint64_t first_end_ns, uint64_t byte_ns) {
    Line* entry = line_at(line);
    if (entry == nullptr || size == 0) return;
    if (entry->sink != nullptr) {
        count(&entry->traffic.to_far_end_bytes, &entry->traffic.to_far_end_ns, size, baud_rate);
        entry->sink(data, size, entry->sink_context);
        return;
    }
    if (entry->device == nullptr) return;
    for (size_t offset = 0; offset < size; offset += kChunkBytes) {
        const size_t count = std::min(kChunkBytes, size - offset);
        const uint64_t last_end = first_end_ns + (offset + count - 1) * byte_ns;
        entry->to_device.push_back({last_end, baud_rate, std::vector<uint8_t>(data + offset, data + offset + count)});
    }
    if (!entry->to_device_scheduled) {
        entry->to_device_scheduled = true;
        host_event_schedule(entry->to_device.front().time_ns, to_device_event, entry);
    }
}

extern "C" void host_uart_line_set_receiver(uint32_t line, HostUartLineReceiver receiver, void* context) {
    Line* entry = line_at(line);
    if (entry == nullptr) return;
    entry->receiver = receiver;
    entry->receiver_context = context;
}

extern "C" void host_uart_line_send_to_mcu(uint32_t line, const uint8_t* data, size_t size, uint32_t baud_rate,
                                           uint64_t not_before_ns) {
    Line* entry = line_at(line);
    if (entry == nullptr || size == 0) return;
    queue_to_mcu(entry, data, size, baud_rate, not_before_ns, host_uart_line_byte_ns(baud_rate));
}

extern "C" uint64_t host_uart_line_to_mcu_free_ns(uint32_t line) {
    const Line* entry = line_at(line);
    const uint64_t now = host_time_now_ns();
    return entry == nullptr ? now : std::max(now, entry->to_mcu_free_ns);
}

extern "C" void host_uart_line_cancel_to_mcu(uint32_t line) {
    Line* entry = line_at(line);
    if (entry == nullptr) return;
    if (entry->to_mcu_event != 0) host_event_cancel(entry->to_mcu_event);
    entry->to_mcu_event = 0;
    entry->to_mcu.clear();
    entry->to_mcu_head = 0;
    entry->to_mcu_free_ns = host_time_now_ns();
}

extern "C" void host_uart_line_inject(uint32_t line, const uint8_t* data, size_t size) {
    Line* entry = line_at(line);
    if (entry == nullptr || size == 0) return;
    pthread_mutex_lock(&inject_mutex);
    const bool first = entry->injected.empty();
    entry->injected.insert(entry->injected.end(), data, data + size);
    pthread_mutex_unlock(&inject_mutex);
    if (first) host_event_schedule(host_time_now_ns(), inject_event, entry);
}

extern "C" void host_uart_line_get_traffic(uint32_t line, HostUartLineTraffic* traffic) {
    const Line* entry = line_at(line);
    *traffic = entry != nullptr ? entry->traffic : HostUartLineTraffic{};
}

extern "C" uint8_t host_uart_line_sample(uint8_t byte, uint32_t sender_baud, uint32_t receiver_baud,
                                         bool* frame_error) {
    *frame_error = false;
    if (sender_baud == 0 || receiver_baud == 0 || sender_baud == receiver_baud) return byte;
    const double ratio = static_cast<double>(sender_baud) / receiver_baud;
    if (ratio >= 1.0 - kRateTolerance && ratio <= 1.0 + kRateTolerance) return byte;
    const double sender_bit = 1e9 / sender_baud;
    const double receiver_bit = 1e9 / receiver_baud;
    uint8_t value = 0;
    for (int bit = 0; bit < 8; bit++) {
        if (line_level(byte, sender_bit, (bit + 1.5) * receiver_bit)) value |= static_cast<uint8_t>(1u << bit);
    }
    *frame_error = true;
    return value;
}
