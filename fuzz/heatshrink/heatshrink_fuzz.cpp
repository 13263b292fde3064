// LZSS decoder fuzz harness. Input: 4 control bytes, then the payload.
//   byte 0: the (window, look-ahead) pair, an index into every valid pair
//           (for the round trip: every pair with a window up to 4 KiB)
//   byte 1: bytes per sink (1..64), byte 2: output buffer size (1..64)
//   byte 3: bit 0 clear: decode the payload as a stream;
//           bit 0 set: encode the payload with our encoder and check that
//           the decoder gives it back.
// Checks the decoder's contract: no error results, no count larger than the
// buffer, bounded output and calls, and finish says done in the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encode.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "heatshrink fuzz: %s\n", what);
        std::abort();
    }
}

struct Pair {
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

// The pairs with a window of at most 2^max_window bytes, smallest first.
std::vector<Pair> pairs_up_to(uint8_t max_window) {
    std::vector<Pair> pairs;
    for (uint8_t w = HEATSHRINK_MIN_WINDOW_BITS; w <= max_window; w++) {
        for (uint8_t l = HEATSHRINK_MIN_LOOKAHEAD_BITS; l < w; l++) pairs.push_back({w, l});
    }
    return pairs;
}

// The round trip's encoder sets up tables as large as the window for every
// input (1 MiB for the largest), which made it the bulk of each run; the
// inputs are at most 4 KiB, so windows up to 4 KiB cover what larger ones
// would do with them except the width of the distance field, which the
// decoder's own runs cover with every pair.
constexpr uint8_t kRoundTripMaxWindow = 12;

Pair pair_at(uint8_t index, bool round_trip) {
    static const std::vector<Pair> kAll = pairs_up_to(HEATSHRINK_MAX_WINDOW_BITS);
    static const std::vector<Pair> kRoundTrip = pairs_up_to(kRoundTripMaxWindow);
    const std::vector<Pair>& pairs = round_trip ? kRoundTrip : kAll;
    return pairs[index % pairs.size()];
}

std::vector<uint8_t> decode(const uint8_t* stream, size_t size, Pair p, size_t in_chunk, size_t out_chunk) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(static_cast<uint16_t>(in_chunk), p.window_sz2, p.lookahead_sz2);
    require(d != nullptr, "alloc failed");
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(out_chunk);
    // At most 2^L bytes per item of at least 8 bits.
    const size_t max_output = (size + 1) << p.lookahead_sz2;
    auto drain = [&]() {
        for (;;) {
            size_t got = 0;
            HSD_poll_res res = heatshrink_decoder_poll(d, buf.data(), buf.size(), &got);
            require(res == HSDR_POLL_EMPTY || res == HSDR_POLL_MORE, "poll failed");
            require(got <= buf.size(), "poll overran its buffer");
            require(res == HSDR_POLL_EMPTY || got == buf.size(), "poll said more with room left");
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got));
            require(out.size() <= max_output, "more output than the input can hold");
            if (res == HSDR_POLL_EMPTY) return;
        }
    };
    size_t pos = 0;
    while (pos < size) {
        size_t taken = 0;
        HSD_sink_res res = heatshrink_decoder_sink(d, stream + pos, size - pos, &taken);
        // After poll said empty the whole input buffer is free.
        size_t room = in_chunk < size - pos ? in_chunk : size - pos;
        require(res == HSDR_SINK_OK && taken == room, "sink took less than a whole buffer after a drain");
        pos += taken;
        drain();
    }
    require(heatshrink_decoder_finish(d) == HSDR_FINISH_DONE, "finish not done after the last poll");
    heatshrink_decoder_free(d);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    bool round_trip = (data[3] & 1) != 0;
    Pair p = pair_at(data[0], round_trip);
    size_t in_chunk = 1 + data[1] % 64;
    size_t out_chunk = 1 + data[2] % 64;
    const uint8_t* payload = data + 4;
    size_t payload_size = size - 4;
    if (!round_trip) {
        decode(payload, payload_size, p, in_chunk, out_chunk);
        return 0;
    }
    std::vector<uint8_t> stream(heatshrink_encode_bound(payload_size));
    size_t stream_size = 0;
    require(heatshrink_encode(payload, payload_size, p.window_sz2, p.lookahead_sz2, stream.data(), stream.size(),
                              &stream_size),
            "encode failed");
    std::vector<uint8_t> back = decode(stream.data(), stream_size, p, in_chunk, out_chunk);
    require(back.size() == payload_size && (payload_size == 0 || std::memcmp(back.data(), payload, payload_size) == 0),
            "round trip changed the data");
    return 0;
}
