// Host board: the Kermit receiver of the co-processor's boot-loader model.
//
// Receives one file: Send-Init, an optional file header and attributes,
// data packets (normal or long), end of file and break. It answers the
// Send-Init with thirteen parameter fields:
//
//   MAXL 94, TIME 5 s, NPAD 0, PADC NUL, EOL CR, QCTL '#', QBIN 'N' (no
//   eighth-bit prefixing: the link carries eight bits), CHKT '1', REPT
//   none, CAPAS long packets, WINDO 0 (stop and wait), MAXLX 9024 (as
//   MAXLX1 = 94, MAXLX2 = 94).
//
// Every packet's header check (long packets), block check (type 1) and
// sequence number are verified. A damaged packet is answered with a NAK for
// the expected number; the previous packet again (its acknowledgement was
// lost) with that acknowledgement again; any other number, or a packet
// longer than announced, ends the transfer with an error packet. Pure byte
// handling: no time, no line; answers leave through a callback.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace coprocessor {

// What the receiver does wrong on purpose, at one packet.
enum class KermitFault {
    None,
    Nak,            // answers the packet with a NAK
    WrongSequence,  // acknowledges it with the next sequence number
    Garbage,        // answers with line noise instead of a packet
    Stall,          // gives no answer and takes nothing more (Stalled)
};

class KermitReceiver {
public:
    enum class State { Idle, Receiving, Done, Failed, Stalled };
    using Send = void (*)(const uint8_t* data, size_t size, void* context);

    static constexpr uint32_t kMaxPacketLength = 94;
    static constexpr uint32_t kMaxLongPacketLength = 9024;
    static constexpr uint8_t kTimeoutSeconds = 5;

    // Starts a transfer. `fault` hits the packet numbered `fault_packet`
    // (0: the Send-Init, counting every new packet received).
    void begin(Send send, void* context, KermitFault fault = KermitFault::None, uint32_t fault_packet = 0);
    void reset();
    void feed(const uint8_t* data, size_t size);

    State state() const { return state_; }
    // The file received (complete once the end-of-file packet came).
    const std::vector<uint8_t>& file() const { return file_; }
    bool file_complete() const { return file_complete_; }
    // Packets received and accepted.
    uint32_t packets() const { return packets_; }

private:
    enum class Parse { Mark, Len, Seq, Type, LenX1, LenX2, HeaderCheck, Data, Check };

    void feed_byte(uint8_t byte);
    void packet_received();
    void send_packet(uint8_t type, uint8_t seq, const uint8_t* data, size_t size);
    void acknowledge(uint8_t seq, const uint8_t* data, size_t size);
    void nak(uint8_t seq);
    void fail(const char* text);
    void take_parameters();
    void decode_data();

    Send send_ = nullptr;
    void* context_ = nullptr;
    KermitFault fault_ = KermitFault::None;
    uint32_t fault_packet_ = 0;
    State state_ = State::Idle;

    Parse parse_ = Parse::Mark;
    uint8_t len_ = 0;
    uint8_t seq_ = 0;
    uint8_t type_ = 0;
    uint8_t lenx1_ = 0;
    uint32_t sum_ = 0;         // bytes after the mark so far
    uint32_t header_sum_ = 0;  // bytes of a long packet's header
    size_t expected_ = 0;      // data bytes of the packet
    std::vector<uint8_t> data_;

    uint8_t expected_seq_ = 0;
    uint32_t packets_ = 0;
    std::vector<uint8_t> last_ack_;  // the last acknowledgement sent, whole
    uint8_t qctl_ = '#';
    uint8_t eol_ = '\r';
    std::vector<uint8_t> file_;
    bool file_complete_ = false;
};

}  // namespace coprocessor
