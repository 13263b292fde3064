// The front panel's portable encoding: brightness rules, gamma table,
// transmit order, word and command encoding, frames and register writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "front_display.h"
#include "front_display_driver.h"
#include "front_display_scan.h"

namespace {

// An override of 255 means automatic, taken from the sensor level. Any other override is used
// directly as the percentage.
struct BrightnessCase {
    uint32_t override_value;
    uint8_t sensor_level;
    uint32_t percent;
};

// Bytes of a word as the port sends them: four clocks a byte, the data
// line's bit in the lower bit of each pair.
uint16_t decode_word(const uint8_t* bytes) {
    // Each byte carries four clocks as bit pairs, highest pair first. Bit 0 of a pair is data and
    // bit 1 is latch enable. For example, bytes 0x01, 0x04, 0x05, 0x10 give the data nibbles 1, 2,
    // 3, 4, which is 0x1234.
    uint16_t word = 0;
    for (int i = 0; i < 4; i++) {
        for (int pair = 3; pair >= 0; pair--) word = static_cast<uint16_t>(word << 1 | ((bytes[i] >> (2 * pair)) & 1));
    }
    return word;
}

// Clocks of the latch-enable line high at the end of `size` bytes.
uint32_t trailing_latch(const uint8_t* bytes, size_t size) {
    // Walks backwards from the lowest pair of the last byte and stops at the first pair whose
    // latch bit is clear. For example, a final byte 0x57 (pairs 11, 01, …) gives one clock.
    uint32_t clocks = 0;
    for (size_t i = size; i-- > 0;) {
        for (int pair = 0; pair < 4; pair++) {
            if (!((bytes[i] >> (2 * pair + 1)) & 1)) return clocks;
            clocks++;
        }
    }
    return clocks;
}

// Any latch-enable bit anywhere in the bytes.
uint32_t latch_bits(const uint8_t* bytes, size_t size) {
    uint32_t count = 0;
    // The mask 0xAA selects the latch bit of all four pairs in a byte.
    for (size_t i = 0; i < size; i++) count += __builtin_popcount(bytes[i] & 0xAA);
    return count;
}

}  // namespace

TEST(FrontDisplayBrightness, OverrideOrAutomaticFromSensorLevel) {
    // The automatic cases follow min(100, level² × 3 / 4 + 25), with the level capped at 10. Level
    // 4 gives 12 + 25 = 37, level 5 gives 18 + 25 = 43, level 9 gives 60 + 25 = 85, and level 200
    // is treated as 10, giving 100.
    const BrightnessCase cases[] = {
        {255, 0, 25}, {255, 4, 37}, {255, 10, 100}, {255, 200, 100}, {60, 7, 60},
        {255, 1, 25}, {255, 5, 43}, {255, 9, 85},   {0, 10, 0},      {100, 0, 100},
    };
    for (const BrightnessCase& c : cases) {
        EXPECT_EQ(front_display_get_brightness(c.override_value, c.sensor_level), c.percent)
            << c.override_value << ", " << int(c.sensor_level);
    }
    for (uint32_t level = 0; level < 256; level++) {
        const uint32_t clamped = level > 10 ? 10 : level;
        EXPECT_EQ(front_display_light_sensor_level_to_brightness(static_cast<uint8_t>(level)),
                  std::min<uint32_t>(100, clamped * clamped * 3 / 4 + 25))
            << level;
    }
}

TEST(FrontDisplayGamma, TableEndsAndBrightness) {
    std::array<uint16_t, 256> lut;
    struct Case {
        uint8_t brightness;
        uint16_t top;
    };
    // The top entry scales with brightness and truncates: 50 gives 65535 × 50 / 100 = 32767, and
    // 25 gives 16383. Values above 100 stay at full scale.
    for (const Case& c : {Case{100, 65535}, Case{200, 65535}, Case{50, 32767}, Case{25, 16383}, Case{0, 0}}) {
        front_display_gamma_lut_generate(lut.data(), FRONT_DISPLAY_GAMMA, c.brightness);
        EXPECT_EQ(lut[0], 0) << int(c.brightness);
        EXPECT_EQ(lut[255], c.top) << int(c.brightness);
        for (int i = 1; i < 256; i++) ASSERT_LE(lut[i - 1], lut[i]) << int(c.brightness) << " at " << i;
    }
    front_display_gamma_lut_generate(lut.data(), FRONT_DISPLAY_GAMMA, 0);
    EXPECT_EQ(std::set<uint16_t>(lut.begin(), lut.end()), std::set<uint16_t>{0});
    // the curve: (i / 255)^(1 / 0.35) of the full scale, truncated
    front_display_gamma_lut_generate(lut.data(), FRONT_DISPLAY_GAMMA, 100);
    // Low entries round down to zero: (5 / 255)^(1 / 0.35) of 65535 is below one.
    EXPECT_EQ(lut[5], 0);
    EXPECT_EQ(lut[128], 9146);
    EXPECT_EQ(lut[200], 32735);
}

TEST(FrontDisplayIndexLut, SlotsMapToPixels) {
    std::array<uint16_t, FRONT_DISPLAY_SLOTS> lut;
    front_display_index_lut_generate(lut.data());
    struct Case {
        uint32_t slot;
        uint32_t x, y;
    };
    // A pixel index is y × 72 + x. Slots 0 to 2 sit 24 columns apart on row 15, slot 3 moves to
    // row 14, and slot 48 starts the next column, 49.
    const Case cases[] = {
        {0, 48, 15}, {1, 24, 15}, {2, 0, 15}, {3, 48, 14},  {21, 48, 8},
        {24, 48, 0}, {45, 48, 7}, {47, 0, 7}, {48, 49, 15}, {1151, 23, 7},
    };
    for (const Case& c : cases) EXPECT_EQ(lut[c.slot], c.y * 72 + c.x) << "slot " << c.slot;
    // every pixel exactly once
    EXPECT_EQ(std::set<uint16_t>(lut.begin(), lut.end()).size(), FRONT_DISPLAY_SLOTS);
    // Distinct entries equal in number to the slots, all below the pixel count, mean no two slots
    // share a pixel.
    EXPECT_LT(*std::max_element(lut.begin(), lut.end()), FRONT_DISPLAY_PIXELS);
}

TEST(FrontDisplayEncoding, WordsAndCommands) {
    struct Case {
        uint16_t word;
        uint32_t clocks;
        std::array<uint8_t, 4> bytes;
    };
    // The clock count is how many final clocks carry latch enable. The preactive bytes 0x0A, 0xAA,
    // 0xAA, 0xAA hold 2 + 12 = 14 such clocks. A count of 16 latches every clock, so 0xFFFF
    // becomes four 0xFF bytes.
    const Case cases[] = {
        {0x0000, LedDriverCmdPreactive, {0x0A, 0xAA, 0xAA, 0xAA}},
        {0xFFFF, LedDriverCmdDataLatch, {0x55, 0x55, 0x55, 0x57}},
        {0x0000, LedDriverCmdWriteCfg1, {0x00, 0x00, 0x00, 0xAA}},
        {0x1234, LedDriverCmdNone, {0x01, 0x04, 0x05, 0x10}},
        {0x89AB, LedDriverCmdVsync, {0x40, 0x41, 0x44, 0x6F}},
        {0xFFFF, 16, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 4> out{};
        led_driver_encode_cmd_16(out.data(), c.word, c.clocks);
        EXPECT_EQ(out, c.bytes) << std::hex << c.word << " / " << std::dec << c.clocks;
        EXPECT_EQ(decode_word(out.data()), c.word);
        EXPECT_EQ(trailing_latch(out.data(), 4), c.clocks);
    }
}

TEST(FrontDisplayEncoding, RegisterWrite) {
    FrontDisplayDriver* driver = front_display_driver_get();
    const uint16_t data[3] = {0x7FFF, 0x73FF, 0x5FFF};
    struct Case {
        LedDriverCommand cmd;
        uint8_t last;
    };
    for (const Case& c : {Case{LedDriverCmdWriteCfg1, 0xFF}, Case{LedDriverCmdEnOp, 0xFF}}) {
        led_driver_encode_reg(driver, c.cmd, data);
        const uint8_t* bytes = driver->spi_buf;
        // A register write starts with the same 4-byte preactive word seen above.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0x0A, 0xAA, 0xAA, 0xAA}));
        for (int w = 0; w < 9; w++) {
            // Nine words follow, one per chip. They cycle through data[2], data[1], data[0], so
            // word 0 carries 0x5FFF and word 8 carries 0x7FFF.
            EXPECT_EQ(decode_word(&bytes[4 + 4 * w]), data[2 - w % 3]) << "word " << w;
        }
        EXPECT_EQ(trailing_latch(bytes, FRONT_DISPLAY_REG_WRITE_SIZE), static_cast<uint32_t>(c.cmd));
        // Latch bits appear only in the command's trailing clocks: the total in the words equals
        // the trailing count.
        EXPECT_EQ(latch_bits(bytes + 4, 36), static_cast<uint32_t>(c.cmd));
        // The last word is 0x7FFF, so its final byte has every data bit set. With the latch on all
        // four of its clocks, that byte is 0xFF.
        EXPECT_EQ(bytes[39], c.last);
    }
    // the configuration's last command on the value 0 ends in 0xAA
    const uint16_t zero[3] = {0, 0, 0};
    led_driver_encode_reg(driver, LedDriverCmdWriteCfg1, zero);
    EXPECT_EQ(driver->spi_buf[39], 0xAA);
    // With zero data, the latch bits alone make 0xAA. A 0x00 in the byte before shows the latch
    // stays within the last four clocks.
    EXPECT_EQ(driver->spi_buf[38], 0x00);
}

// A frame: the pixel of each slot as three gamma words (blue, green, red),
// black pixels as zero bytes, the data-latch command on the last word of
// every group of three pixels.
TEST(FrontDisplayEncoding, FrameInTransmitOrder) {
    FrontDisplayDriver* driver = front_display_driver_get();
    front_display_index_lut_generate(driver->index_lut);
    front_display_gamma_lut_generate(driver->gamma_lut, FRONT_DISPLAY_GAMMA, 100);
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    // Every fifth pixel ((i / 3) % 5 == 0) is black to exercise the zero-byte path. The rest carry
    // i × 7, truncated.
    for (uint32_t i = 0; i < frame.size(); i++) frame[i] = (i / 3) % 5 == 0 ? 0 : static_cast<uint8_t>(i * 7);
    led_driver_encode_buffer(driver, frame.data());
    for (uint32_t slot = 0; slot < FRONT_DISPLAY_SLOTS; slot++) {
        const uint8_t* pixel = &frame[3 * driver->index_lut[slot]];
        // Each slot takes 12 bytes: three 4-byte words.
        const uint8_t* bytes = &driver->spi_buf[slot * 12];
        for (int c = 0; c < 3; c++) {
            ASSERT_EQ(decode_word(&bytes[4 * c]), driver->gamma_lut[pixel[c]]) << "slot " << slot << " colour " << c;
        }
        ASSERT_EQ(latch_bits(bytes, 12), slot % 3 == 2 ? 1u : 0u) << "slot " << slot;
        if (slot % 3 == 2) {
            // Bit 1 of byte 11 is the latch of the slot's very last clock, where the data-latch
            // command sits.
            ASSERT_EQ(bytes[11] & 0x02, 0x02);
        }
        if (pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) {
            // Only bytes 0 to 10 must be zero, because byte 11 may carry the latch bit.
            for (int b = 0; b < 11; b++) {
                ASSERT_EQ(bytes[b], 0) << "slot " << slot;
            }
        }
    }
    // the empty frame is the same stream for a black frame
    std::vector<uint8_t> black(FRONT_DISPLAY_FRAME_SIZE, 0);
    led_driver_encode_buffer(driver, black.data());
    const std::vector<uint8_t> encoded(driver->spi_buf, driver->spi_buf + FRONT_DISPLAY_SPI_BUF_SIZE);
    // Filling with 0x33 first means any byte the empty encoder fails to write differs from the
    // black-frame stream.
    memset(driver->spi_buf, 0x33, FRONT_DISPLAY_SPI_BUF_SIZE);
    led_driver_encode_empty_buffer(driver);
    EXPECT_EQ(std::vector<uint8_t>(driver->spi_buf, driver->spi_buf + FRONT_DISPLAY_SPI_BUF_SIZE), encoded);
    // The stream has one latch bit per group of three slots.
    EXPECT_EQ(latch_bits(driver->spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE), FRONT_DISPLAY_SLOTS / 3);
}

TEST(FrontDisplayScan, OrderTables) {
    // each lit byte enables one decoder and never the blank bit
    for (uint8_t byte : front_display_scan_order_lit) {
        EXPECT_EQ(byte & FRONT_DISPLAY_SCAN_BLANK, 0);
        // The mask 0x43 covers bits 0, 1 and 6. Exactly one of them must be set in each byte.
        EXPECT_EQ(__builtin_popcount(byte & 0x43), 1) << int(byte);
    }
    // The distinct bytes must number exactly FRONT_DISPLAY_SCAN_LINES.
    EXPECT_EQ(
        std::set<uint8_t>(std::begin(front_display_scan_order_lit), std::end(front_display_scan_order_lit)).size(),
        FRONT_DISPLAY_SCAN_LINES);
}
