// Test side of the Kermit link: packets as a peer builds and checks them,
// written here from the protocol's rules rather than from the sender's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kermit_test {

using Bytes = std::vector<uint8_t>;

// Single-character block check over `bytes`.
uint8_t block_check(const Bytes& bytes);

// A normal packet: mark, length, sequence, type, data, check, carriage return.
Bytes normal_packet(uint8_t seq, uint8_t type, const Bytes& data = {});

// The 13 session parameters the co-processor's boot loader answers Send-Init
// with, for the given limits of a normal and a long packet.
Bytes session_params(uint32_t max_length, uint32_t max_ext_length);

struct Packet {
    uint8_t seq;
    uint8_t type;
    Bytes data;
    bool is_long;
    size_t size;  // bytes on the wire
};

// The packet at the front of `bytes` (leading bytes before the mark are
// skipped and counted in `size`). Nothing while the packet is incomplete;
// a framing or check error is described in `error`.
std::optional<Packet> parse_packet(const Bytes& bytes, std::string* error);

// The source bytes of a data packet's prefixed data: '#' followed by '#'
// stands for '#', '#' followed by any other byte for that byte XOR 0x40.
Bytes prefix_decode(const Bytes& encoded);

// Deterministic bytes from `seed`.
Bytes random_bytes(size_t size, uint32_t seed);

}  // namespace kermit_test
