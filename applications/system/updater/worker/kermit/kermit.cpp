#include "kermit.h"

#include <core/check.h>
#include <core/log.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char* kTag = "Kermit";

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kPrefix = '#';
constexpr uint8_t kSeqModulo = 64;
constexpr uint8_t kExtLengthBase = 95;

constexpr uint32_t kDefaultMaxPacketLength = 94;
constexpr uint32_t kDefaultMaxExtPacketLength = 9024;
// The smallest long-packet limit with room for a prefixed byte and the check.
constexpr long kMinMaxExtPacketLength = 3;

// Printable characters carry the numbers of the protocol.
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kLastPrintable = 126;

// The file name on the wire.
constexpr char kFileName[] = "FIRMWA.RPS";
constexpr uint32_t kFileNameLength = sizeof(kFileName) - 1;

// The peer's answer to Send-Init carries exactly this many parameters.
constexpr int32_t kSessionParamsSize = sizeof(kermit_init_packet_t);

constexpr uint8_t tochar(uint32_t value) {
    return static_cast<uint8_t>(value + 32);
}
constexpr uint8_t unchar(uint8_t value) {
    return static_cast<uint8_t>(value - 32);
}
constexpr uint8_t ctl(uint8_t value) {
    return value ^ 0x40;
}

bool is_printable(uint8_t value) {
    return value >= kFirstPrintable && value <= kLastPrintable;
}

kermit_packet_t* kermit_packet_alloc(int32_t sz) {
    auto* packet = static_cast<kermit_packet_t*>(malloc(sizeof(kermit_packet_t)));
    packet->data = sz > 0 ? static_cast<uint8_t*>(malloc(sz)) : nullptr;
    packet->sz = sz;
    return packet;
}

void kermit_packet_free(kermit_packet_t* packet) {
    if (packet == nullptr) return;
    free(packet->data);
    free(packet);
}

// Single-character block check: the sum of the bytes folded into six bits.
uint8_t kermit_checksum(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; i++) sum = static_cast<uint8_t>(sum + data[i]);
    return tochar((sum + ((sum & 0xC0) >> 6)) & 0x3F);
}

uint8_t kermit_next_seq(kermit_t* kermit) {
    uint8_t seq = kermit->seq_counter;
    kermit->seq_counter = static_cast<uint8_t>((seq + 1) % kSeqModulo);
    return seq;
}

// A packet of `header`, the data and the footer; the block check covers
// everything after the mark.
template <typename Header>
kermit_packet_t* kermit_assemble_packet(const Header& header, const uint8_t* data, uint32_t size) {
    kermit_packet_t* packet =
        kermit_packet_alloc(static_cast<int32_t>(sizeof(Header) + size + sizeof(kermit_packet_footer_t)));
    memcpy(packet->data, &header, sizeof(header));
    if (size > 0) memcpy(packet->data + sizeof(header), data, size);
    size_t checked = sizeof(header) + size;
    kermit_packet_footer_t footer = {kermit_checksum(packet->data + 1, checked - 1), kEnd};
    memcpy(packet->data + checked, &footer, sizeof(footer));
    return packet;
}

kermit_packet_t* kermit_create_packet(kermit_t* kermit, uint8_t type, const uint8_t* data, uint32_t size) {
    vorn_check(size <= kermit->max_packet_length);
    vorn_check(data != nullptr || size == 0);
    const kermit_packet_header_t header = {kMark, tochar(size + 3), tochar(kermit_next_seq(kermit)), type};
    return kermit_assemble_packet(header, data, size);
}

kermit_packet_t* kermit_create_ext_packet(kermit_t* kermit, uint8_t type, const uint8_t* data, uint32_t size) {
    vorn_check(size <= kermit->max_ext_packet_length);
    vorn_check(data != nullptr || size == 0);
    // The extended length counts the data and the block check.
    uint32_t ext_length = size + 1;
    kermit_packet_ext_header_t header = {kMark,
                                         tochar(0),
                                         tochar(kermit_next_seq(kermit)),
                                         type,
                                         tochar(ext_length / kExtLengthBase),
                                         tochar(ext_length % kExtLengthBase),
                                         0};
    header.header_checksum = kermit_checksum(&header.blank, offsetof(kermit_packet_ext_header_t, header_checksum) -
                                                                offsetof(kermit_packet_ext_header_t, blank));
    return kermit_assemble_packet(header, data, size);
}

bool kermit_tx_and_release_packet(kermit_t* kermit, kermit_packet_t* packet) {
    int32_t sent = kermit->io->comms_send(kermit->io_context, packet->data, packet->sz);
    bool complete = sent == packet->sz;
    kermit_packet_free(packet);
    return complete;
}

kermit_packet_t* kermit_encode_file_header_packet(kermit_t* kermit) {
    return kermit_create_packet(kermit, KERMIT_PACKET_TYPE_FILE, reinterpret_cast<const uint8_t*>(kFileName),
                                kFileNameLength);
}

// The prefixed form of `byte` in `out`; its length, 1 or 2.
uint32_t kermit_encode_byte(uint8_t byte, uint8_t out[2]) {
    if ((byte & 0x60) == 0 || byte == 0x7F) {
        out[0] = kPrefix;
        out[1] = ctl(byte);
        return 2;
    }
    if (byte == kPrefix) {
        out[0] = kPrefix;
        out[1] = kPrefix;
        return 2;
    }
    out[0] = byte;
    return 1;
}

// Prefixes `count` source bytes into at most `max_data` bytes at `encoded`;
// the encoded size. A last byte that does not fit becomes the carry.
uint32_t kermit_encode_data(kermit_t* kermit, const uint8_t* source, size_t count, uint8_t* encoded,
                            uint32_t max_data) {
    kermit->has_carry = false;
    uint32_t encoded_size = 0;
    for (size_t i = 0; i < count; i++) {
        uint8_t form[2];
        uint32_t form_size = kermit_encode_byte(source[i], form);
        if (encoded_size + form_size > max_data) {
            // Only the last byte can miss the room: the ones before it take
            // at most twice their count.
            vorn_check(i + 1 == count);
            kermit->carry = source[i];
            kermit->has_carry = true;
            break;
        }
        memcpy(encoded + encoded_size, form, form_size);
        encoded_size += form_size;
    }
    // A packet always has room for one prefixed byte, so the file's bytes
    // keep moving.
    vorn_check(encoded_size > 0 || !kermit->has_carry);
    return encoded_size;
}

// The next piece of the file as a long 'D' packet, or an empty 'Z' packet
// once the file is exhausted and nothing is carried. Null when the file
// could not be read: a failed read must not look like the end of the file
// to the peer.
kermit_packet_t* kermit_encode_file_data_packet(kermit_t* kermit) {
    uint32_t max_length = kermit->max_ext_packet_length;
    vorn_check(max_length >= 2);
    // The peer's limit counts the block check too.
    const uint32_t max_data = max_length - 1;
    // Prefixing at most doubles a byte, so half of the limit in source bytes
    // nearly always fits; when it does not, the last of them is carried into
    // the next packet and read in place of a new one.
    size_t source_size = max_length / 2;
    auto* source = static_cast<uint8_t*>(malloc(source_size));
    auto* encoded = static_cast<uint8_t*>(malloc(max_data));
    size_t carried = 0;
    if (kermit->has_carry) source[carried++] = kermit->carry;
    int32_t read = 0;
    if (carried < source_size) {
        read = kermit->io->src_file_read(kermit->io_context, source + carried, source_size - carried);
        vorn_check(read <= static_cast<int32_t>(source_size - carried));
    }

    kermit_packet_t* packet = nullptr;
    if (read < 0) {
        VORN_LOG_E(kTag, "Failed to read the file: %ld", static_cast<long>(read));
    } else {
        uint32_t encoded_size =
            kermit_encode_data(kermit, source, carried + static_cast<size_t>(read), encoded, max_data);
        if (encoded_size == 0) {
            VORN_LOG_I(kTag, "EOF packet");
            packet = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_EOF, nullptr, 0);
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF;
        } else {
            packet = kermit_create_ext_packet(kermit, KERMIT_PACKET_TYPE_DATA, encoded, encoded_size);
        }
    }
    free(encoded);
    free(source);
    return packet;
}

// Takes over the peer's limits from its answer to Send-Init. Parameters the
// protocol cannot express (a character outside the printable range, a normal
// packet too short for the file name, a long packet without room for one
// prefixed byte and the check) are refused and the defaults stay.
bool kermit_parse_session_params(kermit_t* kermit, const kermit_packet_t* packet) {
    if (packet->sz != kSessionParamsSize) {
        VORN_LOG_E(kTag, "Invalid ACK packet size: %ld", static_cast<long>(packet->sz));
        return false;
    }
    const auto* params = reinterpret_cast<const kermit_init_packet_t*>(packet->data);
    long max_length = static_cast<long>(params->maxl) - kFirstPrintable;
    long max_ext_length = (static_cast<long>(params->maxlx1) - kFirstPrintable) * kExtLengthBase +
                          (static_cast<long>(params->maxlx2) - kFirstPrintable);
    if (!is_printable(params->maxl) || !is_printable(params->maxlx1) || !is_printable(params->maxlx2) ||
        max_length < static_cast<long>(kFileNameLength) || max_ext_length < kMinMaxExtPacketLength) {
        VORN_LOG_E(kTag, "Invalid session parameters: max len %ld, max ext len %ld", max_length, max_ext_length);
        return false;
    }
    kermit->max_packet_length = unchar(params->maxl);
    kermit->max_ext_packet_length = static_cast<uint32_t>(max_ext_length);
    VORN_LOG_I(kTag, "Established max len: %ld, max ext len: %ld", static_cast<long>(kermit->max_packet_length),
               static_cast<long>(kermit->max_ext_packet_length));
    return true;
}

bool kermit_process_ack(kermit_t* kermit, const kermit_packet_t* received) {
    bool acceptable = true;
    kermit_packet_t* response = nullptr;
    switch (kermit->file_transfer_state) {
        case KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA;
            acceptable = kermit_parse_session_params(kermit, received);
            response = kermit_encode_file_header_packet(kermit);
            break;
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA: response = kermit_encode_file_data_packet(kermit); break;
        case KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SEND_BREAK;
            response = kermit_create_packet(kermit, KERMIT_PACKET_TYPE_BREAK, nullptr, 0);
            break;
        case KERMIT_FILE_TRANSFER_STATE_SEND_BREAK:
            kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_DONE;
            VORN_LOG_I(kTag, "File transfer done");
            return true;
        default: VORN_LOG_E(kTag, "Invalid state for ACK packet: %d", kermit->file_transfer_state); return false;
    }
    if (response == nullptr) return false;
    bool sent = kermit_tx_and_release_packet(kermit, response);
    return acceptable && sent;
}

// Answers the packet just received; the caller frees it.
bool kermit_process_packet(kermit_t* kermit) {
    const kermit_rx_t& rx = kermit->rx;
    if ((rx.seq + 1) % kSeqModulo != kermit->seq_counter) {
        VORN_LOG_E(kTag, "Broken sequencing");
        return false;
    }
    switch (rx.type) {
        case KERMIT_PACKET_TYPE_NAK: VORN_LOG_E(kTag, "NAK received"); return false;
        case KERMIT_PACKET_TYPE_ACK: return kermit_process_ack(kermit, rx.contents);
        default: VORN_LOG_E(kTag, "Unsupported packet type: '%c' (%02xh)", rx.type, rx.type); return false;
    }
}

bool kermit_rx_error(kermit_t* kermit) {
    kermit->rx.state = KERMIT_PACKET_STATE_ERROR;
    return false;
}

bool kermit_feed_byte(kermit_t* kermit, uint8_t byte) {
    kermit_rx_t& rx = kermit->rx;
    switch (rx.state) {
        case KERMIT_PACKET_STATE_WAIT_MARK:
            if (byte == kMark) rx.state = KERMIT_PACKET_STATE_WAIT_LEN;
            return true;
        case KERMIT_PACKET_STATE_WAIT_LEN: {
            uint8_t length = unchar(byte);
            if (length > kermit->max_packet_length) {
                VORN_LOG_E(kTag, "Invalid packet length: %u > %lu", length,
                           static_cast<unsigned long>(kermit->max_packet_length));
                return kermit_rx_error(kermit);
            }
            if (rx.contents != nullptr) {
                VORN_LOG_E(kTag, "Packet already allocated but not processed");
                return kermit_rx_error(kermit);
            }
            if (length <= 2) {
                VORN_LOG_E(kTag, "Invalid packet length: %u < 3", length);
                return kermit_rx_error(kermit);
            }
            rx.len = length - 3;
            rx.contents = kermit_packet_alloc(rx.len);
            rx.state = KERMIT_PACKET_STATE_WAIT_SEQ;
            return true;
        }
        case KERMIT_PACKET_STATE_WAIT_SEQ:
            rx.seq = unchar(byte);
            rx.state = KERMIT_PACKET_STATE_WAIT_TYPE;
            return true;
        case KERMIT_PACKET_STATE_WAIT_TYPE:
            rx.type = byte;
            rx.state = rx.len > 0 ? KERMIT_PACKET_STATE_WAIT_CONTENTS : KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            return true;
        case KERMIT_PACKET_STATE_WAIT_CONTENTS:
            rx.contents->data[rx.contents->sz - rx.len] = byte;
            rx.len--;
            if (rx.len == 0) {
                rx.state = KERMIT_PACKET_STATE_WAIT_CHECKSUM;
            } else if (byte == kEnd) {
                // The packet ended early: the peer's length field was wrong.
                rx.state = KERMIT_PACKET_STATE_ERROR;
                return kermit_feed_byte(kermit, byte);
            }
            return true;
        case KERMIT_PACKET_STATE_WAIT_CHECKSUM:
            // Stored for completeness; the answer's check is not verified.
            rx.checksum = unchar(byte);
            rx.state = KERMIT_PACKET_STATE_WAIT_END;
            return true;
        case KERMIT_PACKET_STATE_WAIT_END: {
            if (byte != kEnd) {
                VORN_LOG_E(kTag, "Invalid end of packet");
                return kermit_rx_error(kermit);
            }
            bool result = kermit_process_packet(kermit);
            kermit_packet_free(rx.contents);
            rx.contents = nullptr;
            rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
            return result;
        }
        case KERMIT_PACKET_STATE_ERROR: VORN_LOG_E(kTag, "Error state"); [[fallthrough]];
        default: VORN_LOG_E(kTag, "Invalid state: %d", rx.state); return false;
    }
}

}  // namespace

kermit_t* kermit_alloc(const kermit_io_t* io, void* context) {
    vorn_check(io != nullptr);
    auto* kermit = static_cast<kermit_t*>(malloc(sizeof(kermit_t)));
    kermit->io = io;
    kermit->io_context = context;
    kermit->rx.contents = nullptr;
    kermit_reset_state(kermit);
    return kermit;
}

void kermit_free(kermit_t* kermit) {
    vorn_check(kermit != nullptr);
    kermit_reset_state(kermit);
    free(kermit);
}

void kermit_reset_state(kermit_t* kermit) {
    vorn_check(kermit != nullptr);
    kermit->seq_counter = 0;
    kermit->max_packet_length = kDefaultMaxPacketLength;
    kermit->max_ext_packet_length = kDefaultMaxExtPacketLength;
    kermit_packet_free(kermit->rx.contents);
    kermit->rx = {};
    kermit->rx.state = KERMIT_PACKET_STATE_WAIT_MARK;
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_IDLE;
    kermit->has_carry = false;
    kermit->carry = 0;
}

bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds) {
    vorn_check(kermit != nullptr);
    vorn_check(kermit->file_transfer_state == KERMIT_FILE_TRANSFER_STATE_IDLE);
    kermit->file_transfer_state = KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS;
    const kermit_init_packet_t init = {
        .maxl = tochar(kermit->max_packet_length),
        .timo = tochar(timeout_seconds),
        .npad = tochar(0),
        .padc = 0x40,
        .eol = tochar(kEnd),
        .qctl = kPrefix,
        .ebq = 'N',
        .bct = '1',
        .rpt = tochar(0),
        .capas = tochar(2),
        .wslots = tochar(0),
        .maxlx1 = tochar(kermit->max_ext_packet_length / kExtLengthBase),
        .maxlx2 = tochar(kermit->max_ext_packet_length % kExtLengthBase),
    };
    kermit_packet_t* packet =
        kermit_create_packet(kermit, KERMIT_PACKET_TYPE_INIT, reinterpret_cast<const uint8_t*>(&init), sizeof(init));
    return kermit_tx_and_release_packet(kermit, packet);
}

bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* bytes, size_t length) {
    vorn_check(kermit != nullptr);
    vorn_check(bytes != nullptr);
    vorn_check(length != 0);
    for (size_t i = 0; i < length; i++) {
        if (!kermit_feed_byte(kermit, bytes[i])) return false;
    }
    return true;
}

bool kermit_is_active(const kermit_t* kermit) {
    vorn_check(kermit != nullptr);
    return kermit->file_transfer_state != KERMIT_FILE_TRANSFER_STATE_DONE;
}
