/*
 * Builds and checks Kermit frames for tests. normal_packet wraps data with length, sequence and
 * type characters plus a check from block_check, and parse_packet reverses this for both normal
 * and long frames. to_char and un_char move values into and out of the printable range by shifting
 * them by 32. parse_packet reports errors through the caller's string, which must be empty on
 * entry.
 */
#include "kermit_test_support.h"

#include <random>

namespace kermit_test {

namespace {

constexpr uint8_t kMark = 0x01;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kPrefix = '#';

uint8_t to_char(uint32_t value) {
    return static_cast<uint8_t>(value + 32);
}
int un_char(uint8_t value) {
    return value - 32;
}

}  // namespace

uint8_t block_check(const Bytes& bytes) {
    unsigned sum = 0;
    for (uint8_t byte : bytes) sum += byte;
    sum %= 256;
    // Folds the top two bits of the byte sum into the low six. For example, a sum of 200 gives
    // (200 + 3) & 0x3F = 11, which is sent as 43.
    return to_char((sum + (sum & 0xC0) / 64) & 0x3F);
}

Bytes normal_packet(uint8_t seq, uint8_t type, const Bytes& data) {
    // The length counts sequence, type, data and check after itself, so 4 data bytes give
    // to_char(7).
    Bytes checked = {to_char(static_cast<uint32_t>(data.size()) + 3), to_char(seq), type};
    checked.insert(checked.end(), data.begin(), data.end());
    Bytes packet = {kMark};
    packet.insert(packet.end(), checked.begin(), checked.end());
    packet.push_back(block_check(checked));
    packet.push_back(kEnd);
    return packet;
}

Bytes session_params(uint32_t max_length, uint32_t max_ext_length) {
    // The extended limit goes out as two base-95 digits, so 1000 becomes 10 and 50.
    return {to_char(max_length),
            to_char(5),
            to_char(0),
            0x40,
            to_char(13),
            '#',
            'N',
            '1',
            to_char(0),
            to_char(2),
            to_char(0),
            to_char(max_ext_length / 95),
            to_char(max_ext_length % 95)};
}

std::optional<Packet> parse_packet(const Bytes& bytes, std::string* error) {
    size_t start = 0;
    while (start < bytes.size() && bytes[start] != kMark) start++;
    // Five bytes from the mark are needed, and no mark at all leaves zero. A shorter buffer counts
    // as incomplete rather than as an error.
    if (bytes.size() - start < 5) return std::nullopt;
    Packet packet = {};
    packet.seq = static_cast<uint8_t>(un_char(bytes[start + 2]));
    packet.type = bytes[start + 3];
    size_t data_start;
    size_t data_size;
    // A zero length marks a long packet: two base-95 length digits follow the type, then a check
    // over length through the second digit.
    if (bytes[start + 1] == to_char(0)) {
        packet.is_long = true;
        if (bytes.size() - start < 7) return std::nullopt;
        Bytes header(bytes.begin() + start + 1, bytes.begin() + start + 6);
        if (block_check(header) != bytes[start + 6]) *error = "header check";
        int ext_length = un_char(bytes[start + 4]) * 95 + un_char(bytes[start + 5]);
        if (ext_length < 1) *error = "extended length";
        data_start = start + 7;
        // The extended length covers the data plus the one check byte.
        data_size = ext_length - 1;
    } else {
        int length = un_char(bytes[start + 1]);
        if (length < 3) *error = "length";
        data_start = start + 4;
        data_size = length - 3;
    }
    // Returning an empty Packet rather than nothing lets callers tell a bad frame from a short
    // buffer.
    if (!error->empty()) return Packet{};
    if (bytes.size() < data_start + data_size + 2) return std::nullopt;
    packet.data.assign(bytes.begin() + data_start, bytes.begin() + data_start + data_size);
    Bytes checked(bytes.begin() + start + 1, bytes.begin() + data_start + data_size);
    if (block_check(checked) != bytes[data_start + data_size]) *error = "block check";
    if (bytes[data_start + data_size + 1] != kEnd) *error = "end byte";
    // Counts skipped leading bytes through the end byte.
    packet.size = data_start + data_size + 2;
    return packet;
}

Bytes prefix_decode(const Bytes& encoded) {
    Bytes decoded;
    for (size_t i = 0; i < encoded.size(); i++) {
        // A lone '#' at the end is kept as it is.
        if (encoded[i] != kPrefix || i + 1 == encoded.size()) {
            decoded.push_back(encoded[i]);
            continue;
        }
        uint8_t next = encoded[++i];
        decoded.push_back(next == kPrefix ? next : next ^ 0x40);
    }
    return decoded;
}

Bytes random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    // Each byte keeps the low 8 bits of a draw, and a fixed seed repeats the same sequence.
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
    return bytes;
}

}  // namespace kermit_test
