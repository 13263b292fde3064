// Host board: the Kermit receiver of the co-processor's boot-loader model.
#include "coprocessor_kermit.h"

#include <string.h>

namespace coprocessor {

namespace {

constexpr uint8_t kMark = 0x01;
// Sequence numbers wrap: after 63 comes 0.
constexpr uint8_t kSequenceModulo = 64;
// Line noise answered instead of a packet: a mark, then a length no packet
// can have, then bytes that are not a packet.
constexpr uint8_t kGarbage[] = {0x01, 0xFF, 0x13, 0x8A, 0x55, 0x7E, 0x0D};

// Kermit's printable encoding, an offset of 32. For example, tochar(94) gives '~'.
constexpr uint8_t tochar(uint32_t value) {
    return static_cast<uint8_t>(value + 32);
}

// For a byte below 32 the unsigned result wraps to a large value.
constexpr uint32_t unchar(uint8_t value) {
    return static_cast<uint32_t>(value) - 32;
}

// Block check type 1 over bytes summing to `sum`.
constexpr uint8_t check1(uint32_t sum) {
    // Folds the top two bits of the low byte into its low six. For example, sum 0x1C3 gives s =
    // 0xC3, then (0xC3 + 3) & 0x3F = 6, which encodes as '&'.
    const uint32_t s = sum & 0xFFu;
    return tochar((s + ((s & 0xC0u) >> 6)) & 0x3Fu);
}

// The answer to a Send-Init: the thirteen fields described in the header.
constexpr uint8_t kParameters[] = {
    tochar(KermitReceiver::kMaxPacketLength),
    tochar(KermitReceiver::kTimeoutSeconds),
    tochar(0),   // NPAD
    0x40,        // PADC: ctl(NUL)
    tochar(13),  // EOL
    '#',         // QCTL
    'N',         // QBIN
    '1',         // CHKT
    ' ',         // REPT: none
    tochar(2),   // CAPAS: long packets
    tochar(0),   // WINDO
    tochar(KermitReceiver::kMaxLongPacketLength / 95),
    tochar(KermitReceiver::kMaxLongPacketLength % 95),
};
static_assert(sizeof(kParameters) == 13, "the boot loader answers Send-Init with 13 fields");

}  // namespace

// Resetting first keeps the sequence, packet count, last acknowledgement and file from an earlier
// transfer from carrying over.
void KermitReceiver::begin(Send send, void* context, KermitFault fault, uint32_t fault_packet) {
    reset();
    send_ = send;
    context_ = context;
    fault_ = fault;
    fault_packet_ = fault_packet;
    state_ = State::Receiving;
}

// Returns the receiver to Idle with the default QCTL and EOL; feed() ignores bytes until begin().
void KermitReceiver::reset() {
    *this = KermitReceiver{};
}

// Bytes after the one that ends Receiving are dropped.
void KermitReceiver::feed(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size && state_ == State::Receiving; i++) feed_byte(data[i]);
}

void KermitReceiver::feed_byte(uint8_t byte) {
    if (byte == kMark) {
        // A mark starts a packet wherever it comes (it never occurs inside
        // one: control bytes are prefixed).
        parse_ = Parse::Len;
        // A mark in the middle of a packet throws the partial packet away without a NAK.
        sum_ = 0;
        data_.clear();
        return;
    }
    switch (parse_) {
        case Parse::Mark: return;
        case Parse::Len:
            len_ = byte;
            sum_ += byte;
            // A LEN byte that is not printable waits silently for the next mark. LEN 1 or 2 is too
            // short to hold SEQ, TYPE and check, so it is NAKed. LEN 0 announces a long packet.
            if (byte < 32 || byte > 126) {
                parse_ = Parse::Mark;
            } else if (unchar(byte) != 0 && unchar(byte) < 3) {
                nak(expected_seq_);
                parse_ = Parse::Mark;
            } else {
                parse_ = Parse::Seq;
            }
            return;
        case Parse::Seq:
            seq_ = static_cast<uint8_t>(unchar(byte) % kSequenceModulo);
            sum_ += byte;
            parse_ = Parse::Type;
            return;
        case Parse::Type:
            type_ = byte;
            sum_ += byte;
            if (unchar(len_) == 0) {
                parse_ = Parse::LenX1;
            } else {
                // LEN counts SEQ, TYPE and check as well as the data. For example, '&' (6) gives 3
                // data bytes.
                expected_ = unchar(len_) - 3;
                parse_ = expected_ > 0 ? Parse::Data : Parse::Check;
            }
            return;
        case Parse::LenX1:
            lenx1_ = byte;
            sum_ += byte;
            parse_ = Parse::LenX2;
            return;
        case Parse::LenX2: {
            sum_ += byte;
            header_sum_ = sum_;
            // For example, LENX1 '!' (1) and LENX2 '#' (3) give 98. That count includes the one
            // check byte, so there are 97 data bytes.
            const uint32_t length = unchar(lenx1_) * 95 + unchar(byte);
            if (unchar(lenx1_) > 94 || unchar(byte) > 94 || length < 1) {
                nak(expected_seq_);
                parse_ = Parse::Mark;
                return;
            }
            expected_ = length - 1;
            parse_ = Parse::HeaderCheck;
            return;
        }
        case Parse::HeaderCheck:
            if (byte != check1(header_sum_)) {
                nak(expected_seq_);
                parse_ = Parse::Mark;
                return;
            }
            if (expected_ > kMaxLongPacketLength) {
                fail("Packet too long");
                return;
            }
            // The header check byte is included in the block check sum.
            sum_ += byte;
            parse_ = expected_ > 0 ? Parse::Data : Parse::Check;
            return;
        case Parse::Data:
            data_.push_back(byte);
            sum_ += byte;
            if (data_.size() == expected_) parse_ = Parse::Check;
            return;
        case Parse::Check:
            // Parsing returns to Mark first, so the EOL byte after the check is ignored.
            parse_ = Parse::Mark;
            if (byte != check1(sum_)) {
                // The NAK carries the expected number, since the packet's own SEQ may be the
                // damaged byte.
                nak(expected_seq_);
                return;
            }
            packet_received();
            return;
    }
}

// The sequence is checked first, then the armed fault, then the type. A faulted packet is neither
// counted nor advances expected_seq_, so the sender's retry is accepted normally; the fault
// strikes once. For example, Nak at fault_packet 0 NAKs the first Send-Init and acknowledges its
// resend.
void KermitReceiver::packet_received() {
    if (seq_ != expected_seq_) {
        const uint8_t previous = static_cast<uint8_t>((expected_seq_ + kSequenceModulo - 1) % kSequenceModulo);
        // A repeat of the previous packet gets the same acknowledgement again. Before any
        // acknowledgement has been sent, a repeat ends the transfer instead.
        if (seq_ == previous && !last_ack_.empty()) {
            send_(last_ack_.data(), last_ack_.size(), context_);
        } else {
            fail("Sequence error");
        }
        return;
    }
    if (fault_ != KermitFault::None && packets_ == fault_packet_) {
        const KermitFault fault = fault_;
        fault_ = KermitFault::None;
        switch (fault) {
            case KermitFault::Nak: nak(seq_); break;
            case KermitFault::WrongSequence:
                send_packet('Y', static_cast<uint8_t>((seq_ + 1) % kSequenceModulo), nullptr, 0);
                break;
            case KermitFault::Garbage: send_(kGarbage, sizeof(kGarbage), context_); break;
            case KermitFault::Stall: state_ = State::Stalled; break;
            case KermitFault::None: break;
        }
        return;
    }
    // The first accepted packet must be a Send-Init.
    if (packets_ == 0 && type_ != 'S') {
        fail("Send-Init expected");
        return;
    }
    if (strchr("SFADZBE", type_) == nullptr) {
        fail("Unsupported packet type");
        return;
    }
    packets_++;
    // For example, sequence 63 makes 0 the next expected number.
    expected_seq_ = static_cast<uint8_t>((seq_ + 1) % kSequenceModulo);
    switch (type_) {
        case 'S':
            take_parameters();
            acknowledge(seq_, kParameters, sizeof(kParameters));
            return;
        case 'F':
            // A file header starts a new file and drops anything decoded before it.
            file_.clear();
            file_complete_ = false;
            acknowledge(seq_, nullptr, 0);
            return;
        case 'A': acknowledge(seq_, nullptr, 0); return;
        case 'D':
            decode_data();
            acknowledge(seq_, nullptr, 0);
            return;
        case 'Z':
            // "D" in an end-of-file packet: the sender discards the file.
            file_complete_ = !(data_.size() == 1 && data_[0] == 'D');
            acknowledge(seq_, nullptr, 0);
            return;
        case 'B':
            acknowledge(seq_, nullptr, 0);
            state_ = State::Done;
            return;
        // An 'E' from the sender ends the transfer without an answer.
        default: state_ = State::Failed; return;  // 'E': the sender gave up
    }
}

// Reads the sender's Send-Init: field 4 is EOL in tochar form, and field 5 becomes QCTL only if it
// is printable and not a space. Absent fields keep the defaults.
void KermitReceiver::take_parameters() {
    if (data_.size() > 4) eol_ = static_cast<uint8_t>(unchar(data_[4]));
    if (data_.size() > 5 && data_[5] > 32 && data_[5] < 127) qctl_ = data_[5];
}

// After the prefix, bit 6 of the next byte is flipped when its low seven bits lie in '?'..'_' and
// are not the prefix. For example, "#M" decodes to CR and "##" to '#'. A prefix that is the last
// byte is kept as it is.
void KermitReceiver::decode_data() {
    for (size_t i = 0; i < data_.size(); i++) {
        uint8_t byte = data_[i];
        if (byte == qctl_ && i + 1 < data_.size()) {
            byte = data_[++i];
            const uint8_t low = byte & 0x7Fu;
            if (low != qctl_ && low >= 0x3F && low <= 0x5F) byte ^= 0x40u;
        }
        file_.push_back(byte);
    }
}

// Builds only normal packets. The sum runs from LEN through the data, and the EOL the sender asked
// for is appended. For example, an empty 'Y' with sequence 0 sums to 156, which gives check '>'.
void KermitReceiver::send_packet(uint8_t type, uint8_t seq, const uint8_t* data, size_t size) {
    std::vector<uint8_t> packet;
    packet.reserve(size + 6);
    packet.push_back(kMark);
    packet.push_back(tochar(static_cast<uint32_t>(size) + 3));
    packet.push_back(tochar(seq));
    packet.push_back(type);
    if (size > 0) packet.insert(packet.end(), data, data + size);
    uint32_t sum = 0;
    for (size_t i = 1; i < packet.size(); i++) sum += packet[i];
    packet.push_back(check1(sum));
    packet.push_back(eol_);
    send_(packet.data(), packet.size(), context_);
    // The acknowledgement is kept whole so a repeated packet can be answered with it.
    if (type == 'Y') last_ack_ = packet;
}

void KermitReceiver::acknowledge(uint8_t seq, const uint8_t* data, size_t size) {
    send_packet('Y', seq, data, size);
}

void KermitReceiver::nak(uint8_t seq) {
    send_packet('N', seq, nullptr, 0);
}

void KermitReceiver::fail(const char* text) {
    // The error packet carries the expected number and the text. Setting Failed stops feed().
    send_packet('E', expected_seq_, reinterpret_cast<const uint8_t*>(text), strlen(text));
    state_ = State::Failed;
    parse_ = Parse::Mark;
}

}  // namespace coprocessor
