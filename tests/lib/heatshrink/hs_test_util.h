// Helpers shared by the LZSS tests: files, whole-stream decoding through the
// sink/poll/finish calls, and the sample data of the round-trip tests.
#ifndef CORVANE_TESTS_HS_TEST_UTIL_H
#define CORVANE_TESTS_HS_TEST_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hs_test {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& data);

struct Decoded {
    Bytes data;
    bool ok = false;  // no call failed and finish said done
    size_t polls = 0;
};

// Decodes `stream` with a decoder of `input_buffer` bytes, feeding it
// `in_chunk` bytes per sink and polling into an `out_chunk`-byte buffer.
// Stops with ok = false if a call fails or after a bounded number of calls
// (a decoder that never finishes).
Decoded decode(const Bytes& stream, uint8_t window_sz2, uint8_t lookahead_sz2, size_t in_chunk = 4096,
               size_t out_chunk = 4096, uint16_t input_buffer = 256);

// Our encoder; fails the calling test through gtest when it fails.
Bytes encode(const Bytes& data, uint8_t window_sz2, uint8_t lookahead_sz2);

// Sample inputs (deterministic).
Bytes sample_text(size_t size, uint32_t seed = 1);
Bytes sample_random(size_t size, uint32_t seed = 2);
Bytes sample_repetitive(size_t size);
// Random bytes of one window size, twice: the only matches reach exactly one
// window back.
Bytes sample_window_period(uint8_t window_sz2);

struct Sample {
    std::string name;
    Bytes data;
};
// The samples of the round-trip grid for one window size.
std::vector<Sample> grid_samples(uint8_t window_sz2);

// Every (window, look-ahead) pair of the format: 4..15 x 3..window-1.
struct Params {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};
std::vector<Params> all_params();

}  // namespace hs_test

#endif  // CORVANE_TESTS_HS_TEST_UTIL_H
