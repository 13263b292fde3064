// LZSS encoder: round trips through our decoder for every window and
// look-ahead size, output no larger than the original encoder's, edges.
#include <gtest/gtest.h>

#include <dirent.h>
#include <regex>
#include <string>

#include "heatshrink_decoder.h"
#include "heatshrink_encode.h"
#include "hs_test_util.h"

using namespace hs_test;

namespace {

const std::string kFixtures = HS_FIXTURE_DIR;

std::string params_name(const Params& p) {
    return "w" + std::to_string(p.window_sz2) + " l" + std::to_string(p.lookahead_sz2);
}

// Every valid window and look-ahead pair from all_params, with each of the four grid samples, must
// stay within heatshrink_encode_bound and decode back exactly.
TEST(HeatshrinkEncode, RoundTripsForEveryWindowAndLookahead) {
    for (const auto& p : all_params()) {
        for (const auto& sample : grid_samples(p.window_sz2)) {
            SCOPED_TRACE(params_name(p) + " " + sample.name);
            Bytes stream = encode(sample.data, p.window_sz2, p.lookahead_sz2);
            EXPECT_LE(stream.size(), heatshrink_encode_bound(sample.data.size()));
            Decoded d = decode(stream, p.window_sz2, p.lookahead_sz2, 4096, 4096, 1024);
            EXPECT_TRUE(d.ok);
            EXPECT_TRUE(d.data == sample.data) << "decoded " << d.data.size() << " of " << sample.data.size();
        }
    }
}

TEST(HeatshrinkEncode, RoundTripsThroughOddBufferSizes) {
    const Params kParams[] = {{4, 3}, {8, 4}, {13, 4}, {15, 14}};
    for (const auto& p : kParams) {
        for (const auto& sample : grid_samples(p.window_sz2)) {
            SCOPED_TRACE(params_name(p) + " " + sample.name);
            Bytes stream = encode(sample.data, p.window_sz2, p.lookahead_sz2);
            // An input buffer of 2 bytes and chunks of 3 and 5 never line up with item boundaries.
            // At w15 l14, a single 30-bit reference spans more than one buffer fill.
            Decoded d = decode(stream, p.window_sz2, p.lookahead_sz2, 3, 5, 2);
            EXPECT_TRUE(d.ok);
            EXPECT_TRUE(d.data == sample.data);
        }
    }
}

TEST(HeatshrinkEncode, RoundTripsAcrossBlocksAndRepeatsItself) {
    // Several parse blocks of text, random bytes and runs in turn: matches
    // reach back across block boundaries and into other kinds of data.
    Bytes data;
    // Pieces rotate between text, random and repetitive data with a fresh seed for each piece. The
    // loop stops after 12 pieces at 316000 bytes.
    for (uint32_t part = 0; data.size() < 300000; part++) {
        Bytes piece = part % 3 == 0   ? sample_text(40000, part + 1)
                      : part % 3 == 1 ? sample_random(9000, part + 1)
                                      : sample_repetitive(30000);
        data.insert(data.end(), piece.begin(), piece.end());
    }
    const Params kParams[] = {{4, 3}, {8, 4}, {13, 4}, {15, 4}, {15, 14}};
    for (const auto& p : kParams) {
        SCOPED_TRACE(params_name(p));
        Bytes stream = encode(data, p.window_sz2, p.lookahead_sz2);
        Decoded d = decode(stream, p.window_sz2, p.lookahead_sz2, 4096, 4096, 1024);
        EXPECT_TRUE(d.ok);
        EXPECT_TRUE(d.data == data) << "decoded " << d.data.size() << " of " << data.size();
        // Encoding the same data twice must give identical bytes, so the output depends only on
        // the input and the parameters.
        EXPECT_TRUE(encode(data, p.window_sz2, p.lookahead_sz2) == stream) << "a second run differs";
    }
}

// Uses the same NAME.wWlL.hs naming as the fixture files. For each stream, our encoding of
// NAME.bin must be no larger than the reference and must decode back with the decode defaults.
TEST(HeatshrinkEncode, NoLargerThanTheOriginalEncoder) {
    const std::regex name_re(R"((\w+)\.w(\d+)l(\d+)\.hs)");
    DIR* dir = opendir(kFixtures.c_str());
    ASSERT_NE(dir, nullptr);
    int compared = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        std::smatch m;
        if (!std::regex_match(name, m, name_re)) continue;
        auto w = static_cast<uint8_t>(std::stoi(m[2].str()));
        auto l = static_cast<uint8_t>(std::stoi(m[3].str()));
        Bytes plain = read_file(kFixtures + "/" + m[1].str() + ".bin");
        Bytes reference = read_file(kFixtures + "/" + name);
        Bytes ours = encode(plain, w, l);
        EXPECT_LE(ours.size(), reference.size()) << name;
        Decoded d = decode(ours, w, l);
        EXPECT_TRUE(d.ok && d.data == plain) << name;
        compared++;
    }
    closedir(dir);
    EXPECT_EQ(compared, 50);
}

TEST(HeatshrinkEncode, Edges) {
    // 'A' (0x41) is tag 1 then 01000001, so the bits are 10100000 1, padded to A0 80.
    EXPECT_TRUE(encode({}, 8, 4).empty());
    // One literal: 9 bits, two bytes.
    EXPECT_EQ(encode({'A'}, 8, 4), (Bytes{0xA0, 0x80}));
    uint8_t out[16];
    size_t size = 99;
    const uint8_t in[4] = {1, 2, 3, 4};
    struct Case {
        uint8_t window_sz2;
        uint8_t lookahead_sz2;
    };
    // Window 3, window 16, look-ahead 2, and look-ahead equal to the window (8/8 and 4/4) must
    // each be refused. size started at 99, so checking it for 0 shows that a refusal clears it.
    const Case kBad[] = {{3, 2}, {16, 4}, {8, 2}, {8, 8}, {4, 4}};
    for (const auto& c : kBad) {
        EXPECT_FALSE(heatshrink_encode(in, sizeof in, c.window_sz2, c.lookahead_sz2, out, sizeof out, &size));
        EXPECT_EQ(size, 0u);
    }
    EXPECT_FALSE(heatshrink_encode(nullptr, 4, 8, 4, out, sizeof out, &size));
    EXPECT_FALSE(heatshrink_encode(in, 4, 8, 4, nullptr, sizeof out, &size));
    EXPECT_FALSE(heatshrink_encode(in, 4, 8, 4, out, sizeof out, nullptr));
    // Too small an output buffer: nothing reported, nothing written past it.
    uint8_t small[5] = {0, 0, 0, 0, 0xEE};
    EXPECT_FALSE(heatshrink_encode(in, sizeof in, 8, 4, small, 4, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(small[4], 0xEE);
    EXPECT_TRUE(heatshrink_encode(in, sizeof in, 8, 4, small, 5, &size));
    EXPECT_EQ(size, 5u);
    // The checked values (0, 2 and 9) match nine bits per input byte, rounded up to whole bytes.
    EXPECT_EQ(heatshrink_encode_bound(0), 0u);
    EXPECT_EQ(heatshrink_encode_bound(1), 2u);
    EXPECT_EQ(heatshrink_encode_bound(8), 9u);
}

}  // namespace
