// LZSS decoder: the reference streams made by the original encoder, buffer
// sizes down to one byte, the sink/poll/finish contract, streams cut short
// and garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <regex>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "hs_test_util.h"

using namespace hs_test;

namespace {

// Directory holding the reference streams and their plain files; each test here reads from it.
const std::string kFixtures = HS_FIXTURE_DIR;

// One reference stream paired with the plain file it must decode to, with the window and
// look-ahead bits taken from the stream's name.
struct FixtureStream {
    std::string stream;  // NAME.wWlL.hs
    std::string plain;   // NAME.bin
    uint8_t window_sz2;
    uint8_t lookahead_sz2;
};

// Scans the fixture directory for names of the form NAME.wWlL.hs; for example "text.w8l4.hs" gives
// plain "text.bin", window 8 and look-ahead 4. It returns an empty list when the directory can not
// be opened, which then fails the count check in the first test.
std::vector<FixtureStream> fixture_streams() {
    std::vector<FixtureStream> list;
    // regex_match must cover the whole name, and \w excludes '.', so names such as
    // "archive.w10l5.tar.hsds" and the .bin files are skipped.
    const std::regex name_re(R"((\w+)\.w(\d+)l(\d+)\.hs)");
    DIR* dir = opendir(kFixtures.c_str());
    if (dir == nullptr) return list;
    while (dirent* e = readdir(dir)) {
        std::smatch m;
        std::string name = e->d_name;
        if (!std::regex_match(name, m, name_re)) continue;
        list.push_back({name, m[1].str() + ".bin", static_cast<uint8_t>(std::stoi(m[2].str())),
                        static_cast<uint8_t>(std::stoi(m[3].str()))});
    }
    closedir(dir);
    // readdir order is unspecified, so sorting by stream name keeps test order and trace output
    // stable from run to run.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.stream < b.stream; });
    return list;
}

// An empty prefix, or one equal to the whole, counts as a prefix; a longer one never does.
bool is_prefix(const Bytes& prefix, const Bytes& whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// Every fixture must decode to its plain twin under each buffer set; the {1, 1, 1} set feeds and
// drains one byte at a time, and {7, 3, 5} uses sizes that share no factor, so item boundaries
// land at every position in the chunks. The count of 50 catches a fixture directory that is
// missing or only partly filled.
TEST(HeatshrinkDecoder, ReproducesEveryReferenceStream) {
    auto streams = fixture_streams();
    ASSERT_EQ(streams.size(), 50u) << "fixtures missing in " << kFixtures;
    struct Buffers {
        size_t in_chunk;
        size_t out_chunk;
        uint16_t input_buffer;
    };
    const Buffers kBuffers[] = {{16384, 16384, 16384}, {4096, 4096, 256}, {1, 1, 1}, {7, 3, 5}};
    for (const auto& f : streams) {
        Bytes stream = read_file(kFixtures + "/" + f.stream);
        Bytes plain = read_file(kFixtures + "/" + f.plain);
        for (const auto& b : kBuffers) {
            SCOPED_TRACE(f.stream + " in " + std::to_string(b.in_chunk) + " out " + std::to_string(b.out_chunk) +
                         " buffer " + std::to_string(b.input_buffer));
            Decoded d = decode(stream, f.window_sz2, f.lookahead_sz2, b.in_chunk, b.out_chunk, b.input_buffer);
            EXPECT_TRUE(d.ok);
            EXPECT_TRUE(d.data == plain) << "decoded " << d.data.size() << " bytes, expected " << plain.size();
        }
    }
}

// The .hsds file carries a 7-byte header: bytes 0 to 3 the magic, byte 4 the version, bytes 5 and
// 6 the window and look-ahead bits. Only bytes from offset 7 are passed to the decoder.
TEST(HeatshrinkDecoder, CompressedArchiveDecodesToItsPlainTwin) {
    Bytes file = read_file(kFixtures + "/archive.w10l5.tar.hsds");
    Bytes tar = read_file(kFixtures + "/archive.tar");
    // A size above 7 makes bytes 5 and 6 readable and leaves at least one byte of payload.
    ASSERT_GT(file.size(), 7u);
    // Stream header: magic "HSDS", version, window, look-ahead.
    ASSERT_EQ(std::memcmp(file.data(), "HSDS", 4), 0);
    uint8_t window_sz2 = file[5];
    uint8_t lookahead_sz2 = file[6];
    EXPECT_EQ(window_sz2, 10);
    EXPECT_EQ(lookahead_sz2, 5);
    Bytes stream(file.begin() + 7, file.end());
    Decoded d = decode(stream, window_sz2, lookahead_sz2, 16384, 512, 16384);
    EXPECT_TRUE(d.ok);
    EXPECT_TRUE(d.data == tar);
}

// The table accepts a non-zero input buffer, a window of 4 to 15 bits and a look-ahead of 3 bits
// up to one less than the window. Each rejected case breaks exactly one of these rules, for
// example {64, 8, 8}, where the look-ahead equals the window.
TEST(HeatshrinkDecoder, AllocationChecksItsParameters) {
    struct Case {
        uint16_t input_buffer;
        uint8_t window_sz2;
        uint8_t lookahead_sz2;
        bool valid;
    };
    const Case kCases[] = {{1, 4, 3, true},    {16384, 15, 14, true}, {256, 10, 5, true},  {0, 8, 4, false},
                           {64, 3, 2, false},  {64, 16, 4, false},    {64, 8, 2, false},   {64, 8, 8, false},
                           {64, 8, 9, false},  {64, 4, 4, false},     {64, 15, 15, false}, {64, 0, 0, false},
                           {64, 255, 3, false}};
    for (const auto& c : kCases) {
        heatshrink_decoder* d = heatshrink_decoder_alloc(c.input_buffer, c.window_sz2, c.lookahead_sz2);
        EXPECT_EQ(d != nullptr, c.valid) << "buffer " << c.input_buffer << " w" << int(c.window_sz2) << " l"
                                         << int(c.lookahead_sz2);
        // Rejected cases pass nullptr here, so this also exercises free on a null decoder.
        heatshrink_decoder_free(d);
    }
}

// Each argument is made null in turn while the others are valid, so every error result is checked
// on its own.
TEST(HeatshrinkDecoder, NullArgumentsAreReported) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(16, 8, 4);
    ASSERT_NE(d, nullptr);
    uint8_t buf[4] = {};
    size_t n = 0;
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, buf, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(d, nullptr, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_sink(d, buf, 1, nullptr), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, buf, 4, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(d, nullptr, 4, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(d, buf, 4, nullptr), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
    heatshrink_decoder_reset(nullptr);
    heatshrink_decoder_free(nullptr);
    heatshrink_decoder_free(d);
}

// Literal bytes as a bit stream (tag 1 + 8 bits each), zero-padded.
Bytes literals(const std::string& text) {
    Bytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        acc = (acc << 9) | 0x100u | c;
        bits += 9;
        while (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    // The last partial byte is padded with zero bits on the right; eight characters make 72 bits,
    // so "abcdefgh" needs no padding.
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

// With a 4-byte input buffer, the first sink fills it and a second sink before any poll takes
// nothing. The poll turns the 32 buffered bits into three 9-bit literals and frees the whole
// buffer, so the next sink takes 4 bytes again.
TEST(HeatshrinkDecoder, SinkTakesOnlyTheFreeInputSpace) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(4, 8, 4);
    ASSERT_NE(d, nullptr);
    Bytes stream = literals("abcdefgh");  // 9 bytes
    size_t taken = 0;
    EXPECT_EQ(heatshrink_decoder_sink(d, stream.data(), stream.size(), &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(heatshrink_decoder_sink(d, stream.data() + 4, stream.size() - 4, &taken), HSDR_SINK_FULL);
    EXPECT_EQ(taken, 0u);
    uint8_t out[16];
    size_t got = 0;
    EXPECT_EQ(heatshrink_decoder_poll(d, out, sizeof out, &got), HSDR_POLL_EMPTY);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), got), "abc");  // 32 bits: 3 whole literals
    EXPECT_EQ(heatshrink_decoder_sink(d, stream.data() + 4, stream.size() - 4, &taken), HSDR_SINK_OK);
    EXPECT_EQ(taken, 4u);
    heatshrink_decoder_free(d);
}

TEST(HeatshrinkDecoder, PollSaysMoreOnlyWhileOutputIsPending) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(64, 8, 4);
    ASSERT_NE(d, nullptr);
    // "ab", then a reference one byte back of 7 bytes: "abbbbbbbb".
    // Bits: 1 01100001 1 01100010 0 00000000 0110 (+ padding).
    const Bytes stream = {0xB0, 0xD8, 0x80, 0x0C};
    size_t taken = 0;
    ASSERT_EQ(heatshrink_decoder_sink(d, stream.data(), stream.size(), &taken), HSDR_SINK_OK);
    // finish reports MORE while buffered input still has output to give.
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_MORE);
    uint8_t out[4];
    size_t got = 0;
    std::string text;
    EXPECT_EQ(heatshrink_decoder_poll(d, out, 4, &got), HSDR_POLL_MORE);
    text.append(reinterpret_cast<char*>(out), got);
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_MORE);
    EXPECT_EQ(heatshrink_decoder_poll(d, out, 4, &got), HSDR_POLL_MORE);
    text.append(reinterpret_cast<char*>(out), got);
    // The last byte fills the buffer exactly; nothing is pending after it.
    EXPECT_EQ(heatshrink_decoder_poll(d, out, 1, &got), HSDR_POLL_EMPTY);
    text.append(reinterpret_cast<char*>(out), got);
    EXPECT_EQ(text, "abbbbbbbb");
    EXPECT_EQ(heatshrink_decoder_finish(d), HSDR_FINISH_DONE);
    EXPECT_EQ(heatshrink_decoder_poll(d, out, 4, &got), HSDR_POLL_EMPTY);
    EXPECT_EQ(got, 0u);
    // A zero-size output buffer gives nothing and loses nothing.
    heatshrink_decoder_reset(d);
    ASSERT_EQ(heatshrink_decoder_sink(d, stream.data(), stream.size(), &taken), HSDR_SINK_OK);
    // After reset the same stream is sunk again, and polling into zero bytes must report MORE with
    // nothing copied, leaving all nine bytes pending.
    EXPECT_EQ(heatshrink_decoder_poll(d, out, 0, &got), HSDR_POLL_MORE);
    EXPECT_EQ(got, 0u);
    heatshrink_decoder_free(d);
}

// The reference 0x07 points one byte back before anything was written, so it copies from the
// initial window; it must give eight zero bytes in both rounds. Without the reset, the second
// round would instead repeat the last letter left in the window.
TEST(HeatshrinkDecoder, WindowStartsAsZeroBytesAndResetRestoresIt) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(64, 4, 3);
    ASSERT_NE(d, nullptr);
    // 0 0000 111: a reference one byte back, 8 bytes long, before any output.
    const Bytes zeros_ref = {0x07};
    const Bytes letters = literals("xyz");
    for (int round = 0; round < 2; round++) {
        size_t taken = 0;
        uint8_t out[32];
        size_t got = 0;
        ASSERT_EQ(heatshrink_decoder_sink(d, zeros_ref.data(), zeros_ref.size(), &taken), HSDR_SINK_OK);
        EXPECT_EQ(heatshrink_decoder_poll(d, out, sizeof out, &got), HSDR_POLL_EMPTY);
        EXPECT_EQ(Bytes(out, out + got), Bytes(8, 0));
        // Fill the window with other bytes; reset must forget them.
        ASSERT_EQ(heatshrink_decoder_sink(d, letters.data(), letters.size(), &taken), HSDR_SINK_OK);
        EXPECT_EQ(heatshrink_decoder_poll(d, out, sizeof out, &got), HSDR_POLL_EMPTY);
        heatshrink_decoder_reset(d);
    }
    heatshrink_decoder_free(d);
}

// The input buffers of 1 to 8 bytes are smaller than or close to one 30-bit reference (1 + 15 + 14
// bits), so references keep straddling sink calls.
TEST(HeatshrinkDecoder, PollEmptyMeansTheInputBufferIsFree) {
    // After poll says empty, the whole input buffer is free again: every
    // buffered byte was taken into the decoder's state.
    // Long references (up to 30 bits) against bytes left in the buffer.
    const Params kParams[] = {{15, 14}, {14, 12}, {12, 11}, {8, 4}, {4, 3}};
    for (const auto& p : kParams) {
        Bytes stream = encode(sample_text(3000), p.window_sz2, p.lookahead_sz2);
        const std::string name = "w" + std::to_string(p.window_sz2) + "l" + std::to_string(p.lookahead_sz2);
        for (uint16_t buffer = 1; buffer <= 8; buffer++) {
            for (size_t out_size = 1; out_size <= 3; out_size++) {
                SCOPED_TRACE(name + " buffer " + std::to_string(buffer) + " out " + std::to_string(out_size));
                heatshrink_decoder* d = heatshrink_decoder_alloc(buffer, p.window_sz2, p.lookahead_sz2);
                ASSERT_NE(d, nullptr);
                size_t pos = 0;
                bool ok = true;
                // steps is capped at the stream size, so a sink that keeps taking nothing ends the
                // loop instead of hanging it.
                for (size_t steps = 0; ok && pos < stream.size() && steps <= stream.size(); steps++) {
                    size_t taken = 0;
                    // After a full drain, each sink must take a whole buffer, or the rest of the
                    // stream when less remains.
                    size_t expected = std::min<size_t>(buffer, stream.size() - pos);
                    ok = heatshrink_decoder_sink(d, stream.data() + pos, stream.size() - pos, &taken) == HSDR_SINK_OK &&
                         taken == expected;
                    pos += taken;
                    uint8_t out[3];
                    size_t got = 0;
                    // Polls until the decoder stops reporting MORE, which leaves the buffer empty
                    // before the next sink.
                    while (heatshrink_decoder_poll(d, out, out_size, &got) == HSDR_POLL_MORE) {}
                }
                EXPECT_TRUE(ok) << "sink took less than a whole buffer after poll said empty, at " << pos;
                heatshrink_decoder_free(d);
            }
        }
    }
}

// Cuts at every length from 0 to 39 bytes, then at about 50 evenly spaced lengths. Each truncated
// stream must decode without error to a strict prefix of the plain text, both one byte at a time
// and in 4096-byte chunks.
TEST(HeatshrinkDecoder, StreamCutShortEndsWithAPrefix) {
    const char* const kStreams[] = {"text.w8l4.hs", "repeat.w13l8.hs", "random.w4l3.hs", "text.w15l14.hs",
                                    "repeat.w14l7.hs"};
    for (const char* name : kStreams) {
        auto all = fixture_streams();
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.stream == name; });
        ASSERT_NE(it, all.end()) << name;
        Bytes stream = read_file(kFixtures + "/" + it->stream);
        Bytes plain = read_file(kFixtures + "/" + it->plain);
        std::vector<size_t> cuts;
        for (size_t n = 0; n < 40 && n < stream.size(); n++) cuts.push_back(n);
        for (size_t n = 40; n < stream.size(); n += stream.size() / 50 + 1) cuts.push_back(n);
        for (size_t n : cuts) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(n));
            // n is always below the stream size, so the cut loses at least one byte and the
            // decoded output must stay shorter than the plain text.
            Bytes part(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(n));
            for (size_t chunk : {size_t{1}, size_t{4096}}) {
                Decoded d = decode(part, it->window_sz2, it->lookahead_sz2, chunk, chunk == 1 ? 1 : 4096);
                EXPECT_TRUE(d.ok);
                EXPECT_TRUE(is_prefix(d.data, plain));
                EXPECT_LT(d.data.size(), plain.size());
            }
        }
    }
}

// Random input for every parameter pair, with lengths 300, 397 and 494, input chunks of 1, 51 and
// 101 and output chunks of 1, 334 and 667. The call cap inside decode turns a hang into a failure.
TEST(HeatshrinkDecoder, GarbageNeverOverrunsOrHangs) {
    for (const auto& p : all_params()) {
        for (uint32_t seed = 0; seed < 3; seed++) {
            // Adding window * 31 + look-ahead to the seed gives each parameter pair different
            // junk.
            Bytes junk = sample_random(300 + 97 * seed, seed + p.window_sz2 * 31 + p.lookahead_sz2);
            SCOPED_TRACE("w" + std::to_string(p.window_sz2) + " l" + std::to_string(p.lookahead_sz2) + " seed " +
                         std::to_string(seed));
            Decoded d = decode(junk, p.window_sz2, p.lookahead_sz2, 1 + seed * 50, 1 + seed * 333, 16);
            EXPECT_TRUE(d.ok);
            // No item is shorter than 8 bits, none yields more than 2^L bytes.
            EXPECT_LE(d.data.size(), junk.size() << p.lookahead_sz2);
        }
    }
}

}  // namespace
