// Host board: the USB Power Delivery source model.
#include "pd_source.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "host_port.h"

namespace pd_source {
namespace {

constexpr uint64_t kNsPerUs = 1000ull;
constexpr uint64_t kNsPerMs = 1000000ull;
// 300 kbit/s on the line.
constexpr uint64_t kBitNs = 1000000000ull / 300000ull;
// Frame length in line bits; at 1e9 / 300000 = 3333 ns a bit (integer division). Every byte, CRC
// included, takes 10 bits after 4b5b coding.
constexpr uint64_t kPreambleBits = 64;
constexpr uint64_t kOrderedSetBits = 20;
constexpr uint64_t kEndOfPacketBits = 5;
constexpr uint64_t kCrcBytes = 4;
constexpr uint64_t kBitsPerByte = 10;  // 4b5b

constexpr uint64_t kFirstCapsNs = 150 * kNsPerMs;
constexpr uint64_t kCapsRepeatNs = 150 * kNsPerMs;
constexpr uint32_t kCapsCount = 50;
constexpr uint64_t kGoodCrcTimeoutNs = 1100 * kNsPerUs;
// Retries after the first try: a message goes out at most three times before counting as
// unacknowledged.
constexpr uint32_t kRetryCount = 2;
constexpr uint64_t kInterFrameNs = 25 * kNsPerUs;
constexpr uint64_t kResponseNs = 5 * kNsPerMs;
constexpr uint64_t kTransitionNs = 30 * kNsPerMs;
constexpr uint64_t kHardResetRecoveryNs = 700 * kNsPerMs;

constexpr uint32_t kSafeVoltageMv = 5000;
constexpr size_t kMaxObjects = 7;

constexpr uint8_t kControlGoodCrc = 1;
constexpr uint8_t kControlAccept = 3;
constexpr uint8_t kControlReject = 4;
constexpr uint8_t kControlPsRdy = 6;
constexpr uint8_t kDataSourceCapabilities = 1;
constexpr uint8_t kDataRequest = 2;

// What acknowledging a frame's GoodCRC triggers: capabilities marked acknowledged, PS_RDY
// scheduled, or the supply switched to the accepted values.
enum class After : uint8_t { None, Caps, Accept, PsRdy };

enum class Event : uint8_t { SendCaps, Pump, FrameEnd, GoodCrcTimeout, Response, PsRdy, DeliverHardReset };

// Raw frames keep wants_goodcrc false, so they get no message id and wait for no GoodCRC.
// `attempts` counts failed tries.
struct Frame {
    std::vector<uint8_t> bytes;
    uint8_t ordered_set = 0;
    bool crc_ok = true;
    bool wants_goodcrc = false;
    After after = After::None;
    uint32_t attempts = 0;
};

struct Model {
    SinkPort port = {};
    bool connected = false;

    // 0 when detached, otherwise the CC line (1 or 2) in use.
    uint8_t line = 0;
    uint8_t advert = HostPdSourceAdvertDefault;
    std::vector<uint32_t> caps;
    uint8_t revision = 2;
    HostPdSourceAnswer answer = HostPdSourceAnswerAccept;

    // restart() bumps `epoch`, so every event scheduled before it is dropped on arrival; `seq`
    // changes at each frame start and acknowledgement, so FrameEnd and GoodCrcTimeout events of
    // older frames are ignored.
    uint32_t epoch = 0;
    uint32_t seq = 0;
    uint8_t msg_id = 0;
    std::deque<Frame> queue;
    bool busy = false;  // a frame on the line or waiting for its GoodCRC
    bool awaiting_goodcrc = false;
    Frame current;
    bool pump_scheduled = false;
    // A frame starts only after both the source's and the sink's transmissions end.
    uint64_t line_busy_until = 0;
    uint64_t sink_busy_until = 0;

    uint32_t caps_sent = 0;
    bool caps_acked = false;
    // Accept or Reject, decided when the Request arrives and sent by the Response event.
    bool response_accept = false;
    uint32_t supply_mv = 0;
    uint32_t supply_ma = 0;
    // Values of an accepted Request; they become the supply only when the PS_RDY is acknowledged.
    uint32_t pending_mv = 0;
    uint32_t pending_ma = 0;

    std::vector<HostPdSourceSinkMessage> records;
    uint32_t unacknowledged = 0;
};

Model& model() {
    static Model instance;
    return instance;
}

uint32_t advert_current(uint8_t advert) {
    switch (advert) {
        case HostPdSourceAdvert1A5: return 1500;
        case HostPdSourceAdvert3A0: return 3000;
        default: return 500;
    }
}

// Type in bits 0-4, bits 5 and 8 set (data and power role of a source), revision in 6-7, id in
// 9-11, object count in 12-14. Source_Capabilities with one object, revision 2 and id 0 gives
// 0x11A1.
uint16_t source_header(uint8_t msg_type, size_t nb_objects, uint8_t msg_id) {
    Model& m = model();
    return static_cast<uint16_t>((msg_type & 0x1F) | (1u << 5) | ((m.revision & 0x3u) << 6) | (1u << 8) |
                                 ((msg_id & 0x7u) << 9) | ((nb_objects & 0x7u) << 12));
}

std::vector<uint8_t> message_bytes(uint8_t msg_type, const uint32_t* objects, size_t count) {
    std::vector<uint8_t> bytes(2 + count * 4);
    // pump() overwrites this id with the current one when the frame leaves.
    uint16_t header = source_header(msg_type, count, 0);
    bytes[0] = static_cast<uint8_t>(header);
    bytes[1] = static_cast<uint8_t>(header >> 8);
    for (size_t i = 0; i < count; i++) {
        for (size_t b = 0; b < 4; b++) bytes[2 + i * 4 + b] = static_cast<uint8_t>(objects[i] >> (8 * b));
    }
    return bytes;
}

// Epoch in bits 32-63, seq's low 24 bits in 8-31, kind in 0-7: epoch 3, seq 5 and FrameEnd give
// 0x0000000300000502. on_event() unpacks the same fields.
void* event_context(Event kind, uint32_t seq) {
    uint64_t packed = (static_cast<uint64_t>(model().epoch) << 32) | (static_cast<uint64_t>(seq & 0xFFFFFF) << 8) |
                      static_cast<uint64_t>(kind);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(packed));
}

void on_event(void* context);

void schedule(uint64_t time_ns, Event kind, uint32_t seq = 0) {
    host_event_schedule(time_ns, on_event, event_context(kind, seq));
}

uint64_t line_free_at() {
    Model& m = model();
    return std::max({host_time_now_ns(), m.line_busy_until, m.sink_busy_until});
}

// Starts the next frame when the line is free.
void pump() {
    Model& m = model();
    // One frame in flight and at most one deferred pump at a time.
    if (m.busy || m.queue.empty() || m.pump_scheduled) return;
    uint64_t start = line_free_at();
    if (start > host_time_now_ns()) {
        m.pump_scheduled = true;
        schedule(start, Event::Pump);
        return;
    }
    m.current = std::move(m.queue.front());
    m.queue.pop_front();
    m.busy = true;
    // Bits 1-3 of the second byte are header bits 9-11; msg_id advances only on acknowledgement.
    if (m.current.wants_goodcrc) {
        // The message id goes in when the message leaves (retries keep it).
        m.current.bytes[1] = static_cast<uint8_t>((m.current.bytes[1] & ~(0x7u << 1)) | ((m.msg_id & 0x7u) << 1));
    }
    // A new seq makes any FrameEnd or timeout still pending for an earlier frame stale.
    m.seq++;
    uint64_t end = host_time_now_ns() + frame_ns(m.current.bytes.size());
    m.line_busy_until = end;
    schedule(end, Event::FrameEnd, m.seq);
}

void enqueue(Frame frame) {
    model().queue.push_back(std::move(frame));
    pump();
}

void enqueue_message(uint8_t msg_type, const uint32_t* objects, size_t count, After after) {
    Frame frame;
    frame.bytes = message_bytes(msg_type, objects, count);
    frame.wants_goodcrc = true;
    frame.after = after;
    enqueue(std::move(frame));
}

// A frame sent with no sink or no line is lost, but the source still waits for its GoodCRC and
// retries.
void deliver(const Frame& frame) {
    Model& m = model();
    if (!m.connected || m.line == 0) return;
    m.port.receive(frame.ordered_set, frame.bytes.data(), frame.bytes.size(), frame.crc_ok, m.port.context);
}

void acknowledged() {
    Model& m = model();
    uint64_t now = host_time_now_ns();
    m.seq++;  // the GoodCRC timeout no longer applies
    m.busy = false;
    m.awaiting_goodcrc = false;
    m.msg_id = (m.msg_id + 1) % 8;
    switch (m.current.after) {
        case After::Caps: m.caps_acked = true; break;
        // The supply changes through a PS_RDY sent 30 ms after the Accept is acknowledged.
        case After::Accept: schedule(now + kTransitionNs, Event::PsRdy); break;
        case After::PsRdy:
            m.supply_mv = m.pending_mv;
            m.supply_ma = m.pending_ma;
            break;
        case After::None: break;
    }
    pump();
}

void not_acknowledged() {
    Model& m = model();
    m.current.attempts++;
    m.busy = false;
    m.awaiting_goodcrc = false;
    // Retries go to the front of the queue, ahead of other frames; the third failure gives up.
    if (m.current.attempts <= kRetryCount) {
        m.queue.push_front(std::move(m.current));
    } else {
        m.unacknowledged++;
        // Lost capabilities repeat after 150 ms, up to 50 sends as counted by send_caps().
        if (m.current.after == After::Caps && !m.caps_acked && m.caps_sent < kCapsCount) {
            schedule(host_time_now_ns() + kCapsRepeatNs, Event::SendCaps);
        }
    }
    pump();
}

// Back to 5 V with nothing in flight (attach, detach, hard reset).
void restart() {
    // The epoch bump drops all pending events except send_goodcrc() deliveries, which carry no
    // epoch. seq, line reservations and pending values are kept.
    Model& m = model();
    m.epoch++;
    m.queue.clear();
    m.busy = false;
    m.awaiting_goodcrc = false;
    m.pump_scheduled = false;
    m.msg_id = 0;
    m.caps_sent = 0;
    m.caps_acked = false;
    // Attached gives 5 V at the advertised Type-C current; detached gives 0.
    m.supply_mv = m.line != 0 ? kSafeVoltageMv : 0;
    m.supply_ma = m.line != 0 ? advert_current(m.advert) : 0;
}

void send_caps() {
    Model& m = model();
    if (m.line == 0 || m.caps.empty()) return;
    m.caps_sent++;
    enqueue_message(kDataSourceCapabilities, m.caps.data(), m.caps.size(), After::Caps);
}

// Answers a Request: Accept when the object it names allows it.
bool request_fits(uint32_t request) {
    Model& m = model();
    // Bits 28-31 name a 1-based object; 0 or a position past the list is rejected.
    uint32_t position = request >> 28;
    if (position == 0 || position > m.caps.size()) return false;
    uint32_t pdo = m.caps[position - 1];
    uint32_t type = pdo >> 30;
    // Fixed supply: the operating current (bits 10-19, 10 mA) must not exceed the object's maximum
    // (bits 0-9). host_pd_source_fixed(5000, 3000) holds 100 and 300, so 300 fits at 5000 mV and
    // 3000 mA and 301 is rejected.
    if (type == 0) {
        uint32_t operating_ma = ((request >> 10) & 0x3FF) * 10;
        uint32_t max_ma = (pdo & 0x3FF) * 10;
        if (operating_ma > max_ma) return false;
        m.pending_mv = ((pdo >> 10) & 0x3FF) * 50;
        m.pending_ma = operating_ma;
        return true;
    }
    // Programmable supply (type 3, subtype 0): voltage in 20 mV and current in 50 mA units must
    // fall within the object's 100 mV range and 50 mA limit. Other types are rejected.
    if (type == 3 && ((pdo >> 28) & 0x3) == 0) {
        uint32_t voltage_mv = ((request >> 9) & 0xFFF) * 20;
        uint32_t current_ma = (request & 0x7F) * 50;
        uint32_t min_mv = ((pdo >> 8) & 0xFF) * 100;
        uint32_t max_mv = ((pdo >> 17) & 0xFF) * 100;
        uint32_t max_ma = (pdo & 0x7F) * 50;
        if (voltage_mv < min_mv || voltage_mv > max_mv || current_ma > max_ma) return false;
        m.pending_mv = voltage_mv;
        m.pending_ma = current_ma;
        return true;
    }
    return false;
}

void on_event(void* context) {
    Model& m = model();
    uint64_t packed = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
    if (static_cast<uint32_t>(packed >> 32) != m.epoch) return;
    Event kind = static_cast<Event>(packed & 0xFF);
    uint32_t seq = static_cast<uint32_t>((packed >> 8) & 0xFFFFFF);
    uint64_t now = host_time_now_ns();
    switch (kind) {
        case Event::SendCaps: send_caps(); break;
        case Event::Pump:
            m.pump_scheduled = false;
            pump();
            break;
        case Event::FrameEnd:
            // Ignored for an earlier frame or one already given up.
            if (seq != (m.seq & 0xFFFFFF) || !m.busy) break;
            deliver(m.current);
            if (m.current.wants_goodcrc) {
                m.awaiting_goodcrc = true;
                // Same seq, so an acknowledgement, which bumps seq, cancels the timeout.
                schedule(now + kGoodCrcTimeoutNs, Event::GoodCrcTimeout, m.seq);
            } else {
                m.busy = false;
                pump();
            }
            break;
        case Event::GoodCrcTimeout:
            if (seq != (m.seq & 0xFFFFFF) || !m.busy) break;
            not_acknowledged();
            break;
        case Event::Response:
            if (m.response_accept) {
                enqueue_message(kControlAccept, nullptr, 0, After::Accept);
            } else {
                enqueue_message(kControlReject, nullptr, 0, After::None);
            }
            break;
        case Event::PsRdy: enqueue_message(kControlPsRdy, nullptr, 0, After::PsRdy); break;
        case Event::DeliverHardReset:
            if (m.connected && m.line != 0) m.port.hard_reset(m.port.context);
            // The source restarted when sending the reset; capabilities follow 700 ms after it
            // reaches the sink.
            schedule(now + kHardResetRecoveryNs, Event::SendCaps);
            break;
    }
}

// Logs every sink frame and hard reset, attached or not; objects are read little-endian, as many
// as the header counts and the bytes hold.
void record(const uint8_t* data, size_t size, bool hard_reset) {
    Model& m = model();
    HostPdSourceSinkMessage message = {};
    message.time_ns = host_time_now_ns();
    message.hard_reset = hard_reset;
    if (!hard_reset && size >= 2) {
        message.header = static_cast<uint16_t>(data[0] | (data[1] << 8));
        message.nb_objects = static_cast<uint8_t>((message.header >> 12) & 0x7);
        for (size_t i = 0; i < message.nb_objects && 2 + i * 4 + 4 <= size; i++) {
            const uint8_t* object = &data[2 + i * 4];
            message.objects[i] = static_cast<uint32_t>(object[0]) | (static_cast<uint32_t>(object[1]) << 8) |
                                 (static_cast<uint32_t>(object[2]) << 16) | (static_cast<uint32_t>(object[3]) << 24);
        }
    }
    m.records.push_back(message);
}

// GoodCRC for a message of the sink: leaves as soon as the line is free,
// ahead of anything queued.
void send_goodcrc(uint8_t msg_id) {
    Model& m = model();
    Frame frame;
    frame.bytes.resize(2);
    uint16_t header = source_header(kControlGoodCrc, 0, msg_id);
    frame.bytes[0] = static_cast<uint8_t>(header);
    frame.bytes[1] = static_cast<uint8_t>(header >> 8);
    // Bypasses the queue: reserves the line from the end of current transmissions plus 25 us, and
    // extending line_busy_until delays queued frames behind it. It echoes the sink's id.
    uint64_t start = line_free_at() + kInterFrameNs;
    uint64_t end = start + frame_ns(frame.bytes.size());
    m.line_busy_until = std::max(m.line_busy_until, end);
    // Delivered by a one-off event of its own.
    struct Delivery {
        static void run(void* context) {
            Frame* pending = static_cast<Frame*>(context);
            deliver(*pending);
            delete pending;
        }
    };
    // Heap-allocated and freed by its delivery event, which ignores epoch changes.
    host_event_schedule(end, Delivery::run, new Frame(std::move(frame)));
}

}  // namespace

void connect_sink(const SinkPort* port) {
    Model& m = model();
    // A null port disconnects; the old copy stays but is unused.
    m.connected = port != nullptr;
    if (port != nullptr) m.port = *port;
}

uint8_t cc_state(uint8_t line) {
    Model& m = model();
    // Only the attached line shows the advertisement; the other line and a detached source read 0.
    return (m.line != 0 && m.line == line) ? m.advert : 0;
}

// A 2-byte GoodCRC takes 64 + 20 + 60 + 5 = 149 bits, 496617 ns.
uint64_t frame_ns(size_t size) {
    return (kPreambleBits + kOrderedSetBits + (size + kCrcBytes) * kBitsPerByte + kEndOfPacketBits) * kBitNs;
}

// Preamble and ordered set only: 84 bits, 279972 ns.
uint64_t hard_reset_ns() {
    return (kPreambleBits + kOrderedSetBits) * kBitNs;
}

// The sink's transmissions do not count here.
bool line_busy() {
    return model().line_busy_until > host_time_now_ns();
}

void sink_transmit_begin(uint64_t end_ns) {
    Model& m = model();
    // max keeps an earlier end from shortening the reservation.
    m.sink_busy_until = std::max(m.sink_busy_until, end_ns);
}

void sink_frame(const uint8_t* data, size_t size) {
    Model& m = model();
    record(data, size, false);
    if (m.line == 0 || size < 2) return;
    uint16_t header = static_cast<uint16_t>(data[0] | (data[1] << 8));
    uint8_t msg_type = header & 0x1F;
    uint8_t msg_id = (header >> 9) & 0x7;
    size_t nb_objects = (header >> 12) & 0x7;
    // A GoodCRC acknowledges only when one is awaited with the current id; any other is dropped
    // without reply.
    if (nb_objects == 0 && msg_type == kControlGoodCrc) {
        if (m.awaiting_goodcrc && msg_id == m.msg_id) {
            acknowledged();
        }
        return;
    }
    // Every other sink message gets a GoodCRC, whatever its type.
    send_goodcrc(msg_id);
    // A one-object Request is answered 5 ms later; request_fits() runs only when the answer is
    // Accept, so Reject leaves the pending values untouched.
    if (nb_objects == 1 && msg_type == kDataRequest && size >= 6) {
        uint32_t request = static_cast<uint32_t>(data[2]) | (static_cast<uint32_t>(data[3]) << 8) |
                           (static_cast<uint32_t>(data[4]) << 16) | (static_cast<uint32_t>(data[5]) << 24);
        m.response_accept = m.answer == HostPdSourceAnswerAccept && request_fits(request);
        schedule(host_time_now_ns() + kResponseNs, Event::Response);
    }
}

void sink_hard_reset() {
    Model& m = model();
    record(nullptr, 0, true);
    // Attached, the source drops to 5 V and offers capabilities again after 700 ms.
    if (m.line == 0) return;
    restart();
    schedule(host_time_now_ns() + kHardResetRecoveryNs, Event::SendCaps);
}

}  // namespace pd_source

using namespace pd_source;

// Keeps the sink connection and advertisement; with no line, restart() sets the supply to 0.
extern "C" void host_pd_source_reset(void) {
    Model& m = model();
    m.line = 0;
    m.caps.clear();
    m.revision = 2;
    m.answer = HostPdSourceAnswerAccept;
    m.records.clear();
    m.unacknowledged = 0;
    m.line_busy_until = 0;
    m.sink_busy_until = 0;
    restart();
}

extern "C" void host_pd_source_attach(uint8_t cc_line, HostPdSourceAdvert advert) {
    Model& m = model();
    // Any other line counts as detached.
    m.line = (cc_line == 1 || cc_line == 2) ? cc_line : 0;
    m.advert = static_cast<uint8_t>(advert);
    restart();
    if (m.connected) m.port.cc_changed(m.port.context);
    // Only capabilities set before attaching are sent, 150 ms later.
    if (m.line != 0 && !m.caps.empty()) schedule(host_time_now_ns() + kFirstCapsNs, Event::SendCaps);
}

extern "C" void host_pd_source_detach(void) {
    Model& m = model();
    m.line = 0;
    restart();
    if (m.connected) m.port.cc_changed(m.port.context);
}

extern "C" void host_pd_source_set_capabilities(const uint32_t* objects, size_t count) {
    Model& m = model();
    // The header's 3-bit count limits this to seven; nothing is sent here.
    count = std::min(count, kMaxObjects);
    m.caps.assign(objects, objects + count);
}

extern "C" uint32_t host_pd_source_fixed(uint32_t voltage_mv, uint32_t current_ma) {
    // Type bits 30-31 stay 0: 9000 mV and 2000 mA give 180 << 10 | 200 = 0x2D0C8.
    return ((voltage_mv / 50) & 0x3FF) << 10 | ((current_ma / 10) & 0x3FF);
}

extern "C" uint32_t host_pd_source_pps(uint32_t voltage_min_mv, uint32_t voltage_max_mv, uint32_t current_ma) {
    // Type 3 with bits 28-29 clear, the form request_fits() accepts: maximum voltage in bits
    // 17-24, minimum in 8-15 (100 mV), current in 0-6 (50 mA).
    return (3u << 30) | ((voltage_max_mv / 100) & 0xFF) << 17 | ((voltage_min_mv / 100) & 0xFF) << 8 |
           ((current_ma / 50) & 0x7F);
}

extern "C" void host_pd_source_set_revision(uint8_t revision) {
    model().revision = revision & 0x3;
}

extern "C" void host_pd_source_set_answer(HostPdSourceAnswer answer) {
    model().answer = answer;
}

extern "C" void host_pd_source_send_capabilities(void) {
    send_caps();
}

// Takes an id and waits for GoodCRC, but acknowledgement triggers nothing.
extern "C" void host_pd_source_send_control(uint8_t msg_type) {
    enqueue_message(msg_type, nullptr, 0, After::None);
}

extern "C" void host_pd_source_send_data(uint8_t msg_type, const uint32_t* objects, size_t count) {
    enqueue_message(msg_type, objects, std::min(count, kMaxObjects), After::None);
}

// Sent as given: no id, no GoodCRC, no retries.
extern "C" void host_pd_source_send_raw(uint8_t ordered_set, const uint8_t* bytes, size_t size, bool crc_ok) {
    Frame frame;
    frame.bytes.assign(bytes, bytes + size);
    frame.ordered_set = ordered_set;
    frame.crc_ok = crc_ok;
    enqueue(std::move(frame));
}

extern "C" void host_pd_source_send_hard_reset(void) {
    Model& m = model();
    if (m.line == 0) return;
    // Queued frames and pending events go before the reset takes the line.
    restart();
    uint64_t end = line_free_at() + hard_reset_ns();
    m.line_busy_until = end;
    schedule(end, Event::DeliverHardReset);
}

extern "C" void host_pd_source_get_supply(uint32_t* voltage_mv, uint32_t* current_ma) {
    Model& m = model();
    if (voltage_mv != nullptr) *voltage_mv = m.supply_mv;
    if (current_ma != nullptr) *current_ma = m.supply_ma;
}

extern "C" size_t host_pd_source_sink_message_count(void) {
    return model().records.size();
}

extern "C" bool host_pd_source_get_sink_message(size_t index, HostPdSourceSinkMessage* message) {
    Model& m = model();
    // Returns false for an out-of-range index or null output.
    if (index >= m.records.size() || message == nullptr) return false;
    *message = m.records[index];
    return true;
}

extern "C" void host_pd_source_clear_sink_messages(void) {
    model().records.clear();
}

// Cleared only by host_pd_source_reset().
extern "C" uint32_t host_pd_source_get_unacknowledged_count(void) {
    return model().unacknowledged;
}
