/*
 * Shared helpers for the LZSS tests: binary file input and output that records failures in gtest,
 * a decoder driver, an encoder wrapper, seeded sample data and the grid of valid parameters.
 * decode feeds a stream through sink, poll and finish with chosen chunk and buffer sizes, and
 * reports whether every call succeeded together with all output bytes. encode sizes its buffer
 * with heatshrink_encode_bound and trims the result to the reported size. The sample generators
 * use a small xorshift generator, so a given seed always produces the same bytes.
 */
#include "hs_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "heatshrink_decoder.h"
#include "heatshrink_encode.h"

namespace hs_test {

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A read failure is recorded but does not stop the test; the caller gets an empty vector.
    if (!f) ADD_FAILURE() << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) ADD_FAILURE() << "cannot write " << path;
}

// Returns the untouched result when the decoder can not be allocated. Otherwise it alternates sink
// and full drain until all input is taken, then calls finish and drains until finish reports DONE.
// ok is false on any error result, on any count larger than the buffer it refers to, or once the
// call cap is passed.
Decoded decode(const Bytes& stream, uint8_t window_sz2, uint8_t lookahead_sz2, size_t in_chunk, size_t out_chunk,
               uint16_t input_buffer) {
    Decoded result;
    heatshrink_decoder* d = heatshrink_decoder_alloc(input_buffer, window_sz2, lookahead_sz2);
    if (d == nullptr) return result;
    Bytes out(out_chunk);
    // Every call either moves input or output, so a correct decoder needs
    // far fewer calls than this.
    const size_t max_calls = 4 * (stream.size() + 1) * (1 << 16) / out_chunk + 4 * stream.size() + 64;
    size_t calls = 0;
    auto drain = [&]() -> bool {
        for (;;) {
            size_t got = 0;
            HSD_poll_res res = heatshrink_decoder_poll(d, out.data(), out.size(), &got);
            result.polls++;
            // Each poll also counts toward the shared cap, so a decoder that keeps returning MORE
            // without end still stops the loop.
            if (++calls > max_calls || res < 0 || got > out.size()) return false;
            result.data.insert(result.data.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(got));
            if (res == HSDR_POLL_EMPTY) return true;
        }
    };
    size_t pos = 0;
    bool ok = true;
    // A sink may take fewer than n bytes when the input buffer is full; pos then advances only by
    // taken, and the drain frees room for the rest.
    while (ok && pos < stream.size()) {
        size_t n = std::min(in_chunk, stream.size() - pos);
        size_t taken = 0;
        HSD_sink_res res = heatshrink_decoder_sink(d, stream.data() + pos, n, &taken);
        if (res < 0 || taken > n || ++calls > max_calls) ok = false;
        pos += taken;
        if (ok) ok = drain();
    }
    while (ok) {
        HSD_finish_res res = heatshrink_decoder_finish(d);
        if (res == HSDR_FINISH_DONE) break;
        // Any result other than DONE or MORE, or passing the cap, ends the loop with ok false.
        if (res != HSDR_FINISH_MORE || ++calls > max_calls) ok = false;
        if (ok) ok = drain();
    }
    result.ok = ok;
    heatshrink_decoder_free(d);
    return result;
}

// Only checks with EXPECT, so a failed encode still returns a buffer trimmed to the size the
// encoder reported.
Bytes encode(const Bytes& data, uint8_t window_sz2, uint8_t lookahead_sz2) {
    Bytes out(heatshrink_encode_bound(data.size()));
    size_t size = 0;
    bool ok = heatshrink_encode(data.data(), data.size(), window_sz2, lookahead_sz2, out.data(), out.size(), &size);
    EXPECT_TRUE(ok) << "encode w" << int(window_sz2) << " l" << int(lookahead_sz2);
    out.resize(size);
    return out;
}

namespace {

// A 32-bit xorshift generator with shifts 13, 17 and 5; a zero state would stay zero, which is why
// the callers add 1 or 7 to the scaled seed.
struct XorShift {
    uint32_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

}  // namespace

// Chooses words by xorshift and ends each with a space, or a newline about one time in twelve. The
// result is cut to exactly size bytes, possibly in the middle of a word.
Bytes sample_text(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the",    "update", "package", "resources", "archive", "card", "flash",   "window", "a",    "of",
        "device", "and",    "bytes",   "firmware",  "reads",   "to",   "writes",  "image",  "is",   "in",
        "stream", "header", "entry",   "file",      "folder",  "with", "display", "power",  "LED.", "OLED,",
    };
    XorShift r{seed * 2654435761u + 1};
    Bytes out;
    while (out.size() < size) {
        const char* w = kWords[r.next() % (sizeof kWords / sizeof kWords[0])];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        out.push_back(r.next() % 12 == 0 ? '\n' : ' ');
    }
    out.resize(size);
    return out;
}

Bytes sample_random(size_t size, uint32_t seed) {
    XorShift r{seed * 2654435761u + 7};
    Bytes out(size);
    // Keeps bits 11 to 18 of each generator output.
    for (auto& b : out) b = static_cast<uint8_t>(r.next() >> 11);
    return out;
}

// Each cycle is 700 zeros, 40 copies of the 9-byte pattern (360 bytes), 300 bytes counting 0 to 6
// and 17000 bytes of 0xFF, 18360 bytes in all. A 20000-byte sample is one cycle plus 1640 bytes of
// the next.
Bytes sample_repetitive(size_t size) {
    Bytes out;
    const char kPattern[] = "ABCABCABD";
    while (out.size() < size) {
        out.insert(out.end(), 700, 0);  // long runs of one byte
        for (int i = 0; i < 40; i++) out.insert(out.end(), kPattern, kPattern + 9);
        for (int i = 0; i < 300; i++) out.push_back(static_cast<uint8_t>(i % 7));
        out.insert(out.end(), 17000, 0xFF);  // longer than the longest reference
    }
    out.resize(size);
    return out;
}

// Two copies of a random block exactly one window long, so the second half matches at the greatest
// distance the window allows; for example, window 8 gives 512 bytes.
Bytes sample_window_period(uint8_t window_sz2) {
    Bytes block = sample_random(size_t{1} << window_sz2, window_sz2);
    Bytes out = block;
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// Peer tests reserve room for exactly this many samples per parameter pair, so adding one here
// needs a matching change there.
std::vector<Sample> grid_samples(uint8_t window_sz2) {
    return {
        {"text", sample_text(3000)},
        {"random", sample_random(1500)},
        {"repetitive", sample_repetitive(20000)},
        {"window_period", sample_window_period(window_sz2)},
    };
}

// Pairs each window size from the minimum to the maximum with every look-ahead from the minimum up
// to one less than the window.
std::vector<Params> all_params() {
    std::vector<Params> params;
    for (uint8_t w = HEATSHRINK_MIN_WINDOW_BITS; w <= HEATSHRINK_MAX_WINDOW_BITS; w++) {
        for (uint8_t l = HEATSHRINK_MIN_LOOKAHEAD_BITS; l < w; l++) params.push_back({w, l});
    }
    return params;
}

}  // namespace hs_test
