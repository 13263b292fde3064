// The front panel's model: the LED driver chain decoding its dual-line
// stream (commands by latch-enable length, register writes, greyscale
// memory), the scan switches and the image they light. The streams here are
// built clock by clock, independently of the firmware's encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "host_front_panel.h"
#include "models/led_chain.h"

namespace {

constexpr uint32_t kChips = 9;
constexpr uint32_t kLines = 24;
constexpr uint32_t kChannels = 16;

// The lit scan table: the byte that switches on column k of each block.
constexpr uint8_t kLitScan[kLines] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
                                      0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

// Clock by clock: the latch-enable line in the higher bit of each pair,
// the data line in the lower, four clocks a byte.
class Stream {
public:
    // A 16-bit word, most significant bit first, latch enable high during
    // its last `latch` clocks.
    Stream& word(uint16_t value, uint32_t latch = 0) {
        for (int bit = 15; bit >= 0; bit--) clock(bit < static_cast<int>(latch), (value >> bit) & 1);
        return *this;
    }
    // One word per chip (the first lands in the farthest chip), latch enable
    // high during the last `latch` clocks of the last one.
    Stream& chain(const uint16_t (&words)[kChips], uint32_t latch) {
        for (uint32_t chip = kChips; chip-- > 0;) word(words[chip], chip == 0 ? latch : 0);
        return *this;
    }
    // A register write: Preactive, then the same value in every chip.
    Stream& reg(uint32_t command, const uint16_t (&values)[kChips]) {
        word(0, 14);
        return chain(values, command);
    }
    void send() {
        led_chain_shift(bytes_.data(), bytes_.size());
        led_chain_idle();
        bytes_.clear();
    }

private:
    void clock(bool latch_enable, bool data) {
        current_ = static_cast<uint8_t>(current_ << 2 | (latch_enable ? 2 : 0) | (data ? 1 : 0));
        if (++clocks_ % 4 == 0) bytes_.push_back(current_);
    }
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    uint32_t clocks_ = 0;
};

void fill(uint16_t (&words)[kChips], uint16_t value) {
    for (uint16_t& word : words) word = value;
}

// Powered, configured for 24 scan lines, operating, write position at 0.
void bring_up() {
    led_chain_set_power(true);
    uint16_t words[kChips];
    fill(words, 0x1730);
    Stream().reg(4, words).send();
    fill(words, 0);
    Stream().reg(12, words).send();
    Stream().word(0, 3).send();
}

// Loads the greyscale memory: slot (line, channel) of chip j gets
// value(j, line, channel).
template <typename Value>
void load(Value value) {
    Stream stream;
    for (uint32_t line = 0; line < kLines; line++) {
        for (uint32_t channel = 0; channel < kChannels; channel++) {
            uint16_t words[kChips];
            for (uint32_t chip = 0; chip < kChips; chip++) words[chip] = value(chip, line, channel);
            stream.chain(words, 1);
        }
    }
    stream.send();
}

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> image(HOST_FRONT_PANEL_IMAGE_SIZE);
    host_front_panel_snapshot(image.data());
    return image;
}

HostFrontPanelStats stats() {
    HostFrontPanelStats s;
    host_front_panel_get_stats(&s);
    return s;
}

}  // namespace

// A register write reaches every chip: the word shifted last lands in the
// chip nearest the microcontroller. It needs the Preactive command first.
TEST(LedChain, RegisterWritesNeedPreactiveAndFillEachChip) {
    led_chain_set_power(true);
    const uint16_t words[kChips] = {0x7FFF, 0x73FF, 0x5FFF, 0x7FFF, 0x73FF, 0x5FFF, 0x7FFF, 0x73FF, 0x5FFF};
    struct Case {
        uint32_t command;
        uint32_t reg;
    };
    for (const Case& c : {Case{4, 0}, Case{6, 1}, Case{8, 2}, Case{10, 3}}) {
        Stream().reg(c.command, words).send();
        const HostFrontPanelStats s = stats();
        for (uint32_t chip = 0; chip < kChips; chip++) EXPECT_EQ(s.config[chip][c.reg], words[chip]) << c.command;
    }
    // without Preactive the chips ignore it
    uint16_t other[kChips];
    fill(other, 0x1234);
    Stream().chain(other, 4).send();
    HostFrontPanelStats s = stats();
    EXPECT_EQ(s.config[0][0], 0x7FFF);
    EXPECT_EQ(s.unknown_commands, 1u);
    EXPECT_EQ(s.preactive_count, 4u);
    EXPECT_FALSE(s.operating);

    Stream().reg(12, other).send();
    EXPECT_TRUE(stats().operating);
    Stream().reg(13, other).send();
    EXPECT_FALSE(stats().operating);
    // a latch-enable run longer than any command
    Stream().word(0, 16).send();
    EXPECT_EQ(stats().unknown_commands, 2u);
}

// Where the greyscale word of (chip, scan line, channel) lights up: three
// chips a block (red, green, blue), the scan line's column in each block,
// channels 0..7 on rows 15..8 and 8..15 on rows 0..7.
TEST(LedChain, EachSlotLightsItsPixel) {
    bring_up();
    led_chain_scan(kLitScan, kLines);
    struct Case {
        uint32_t chip, line, channel;
        uint32_t x, y, colour;  // colour 0 red, 1 green, 2 blue
    };
    const Case cases[] = {
        {0, 0, 0, 0, 15, 0}, {1, 0, 7, 0, 8, 1},    {2, 1, 8, 1, 0, 2},
        {4, 5, 8, 29, 0, 1}, {6, 12, 3, 60, 12, 0}, {8, 23, 15, 71, 7, 2},
    };
    for (const Case& c : cases) {
        load([&](uint32_t chip, uint32_t line, uint32_t channel) -> uint16_t {
            return chip == c.chip && line == c.line && channel == c.channel ? 0xFFFF : 0;
        });
        const std::vector<uint8_t> image = snapshot();
        for (uint32_t i = 0; i < image.size(); i++) {
            const bool expected = i == (c.y * HOST_FRONT_PANEL_WIDTH + c.x) * 3 + c.colour;
            ASSERT_EQ(image[i], expected ? 255 : 0) << "chip " << c.chip << " line " << c.line << " byte " << i;
        }
    }
}

// The scan byte of a line selects the column that line's memory lights:
// the lit table walks the columns in order, 0x20 blanks, and a line whose
// byte is moved shows its memory in the other column.
TEST(LedChain, ScanBytesSelectColumns) {
    bring_up();
    load(
        [](uint32_t chip, uint32_t line, uint32_t channel) -> uint16_t { return chip == 0 && line == 0 ? 0xFFFF : 0; });
    for (uint32_t column = 0; column < kLines; column++) {
        uint8_t table[kLines];
        std::memset(table, 0x20, sizeof(table));
        table[0] = kLitScan[column];
        led_chain_scan(table, kLines);
        const std::vector<uint8_t> image = snapshot();
        EXPECT_EQ(stats().lit_columns, 1u);
        EXPECT_EQ(image[(0 * HOST_FRONT_PANEL_WIDTH + column) * 3], 255) << column;
        // the blank bit wins over the decoders
        table[0] = static_cast<uint8_t>(kLitScan[column] | 0x20);
        led_chain_scan(table, kLines);
        EXPECT_EQ(stats().lit_columns, 0u);
    }
    led_chain_scan(kLitScan, kLines);
    EXPECT_EQ(stats().lit_columns, kLines);
    led_chain_scan(nullptr, 0);
    EXPECT_EQ(stats().lit_columns, 0u);
    EXPECT_EQ(snapshot(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 0));
}

// Nothing lights before the chips operate; the memory write position wraps
// after the configured scan lines and Vsync sets it back to the start.
TEST(LedChain, OperationAndWritePosition) {
    led_chain_set_power(true);
    uint16_t words[kChips];
    fill(words, 0x1730);
    Stream().reg(4, words).send();
    led_chain_scan(kLitScan, kLines);
    load([](uint32_t, uint32_t, uint32_t) -> uint16_t { return 0xFFFF; });
    EXPECT_EQ(host_front_panel_change_count(), 0u);
    fill(words, 0);
    Stream().reg(12, words).send();
    EXPECT_EQ(snapshot(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 255));

    // after a full pass of latches the next one lands on slot 0 again ...
    fill(words, 0);
    for (uint32_t i = 0; i < kLines * kChannels; i++) Stream().chain(words, 1).send();
    fill(words, 0xFFFF);
    Stream().chain(words, 1).send();
    std::vector<uint8_t> image = snapshot();
    EXPECT_EQ(image[(15 * HOST_FRONT_PANEL_WIDTH) * 3], 255);  // line 0, channel 0
    // ... and after Vsync the next latch lands on slot 0 again
    Stream().word(0, 3).send();
    fill(words, 0);
    Stream().chain(words, 1).send();
    image = snapshot();
    EXPECT_EQ(image[(15 * HOST_FRONT_PANEL_WIDTH) * 3], 0);
    EXPECT_EQ(stats().vsync_count, 1u);
    EXPECT_EQ(stats().latch_count, 2 * kLines * kChannels + 2);
}

// Counting changes: only a different image counts; the watcher hears each.
TEST(LedChain, ChangesAreCountedAndReported) {
    static std::vector<uint32_t> heard;
    host_front_panel_set_change_callback([](uint32_t count, void*) { heard.push_back(count); }, nullptr);
    bring_up();
    led_chain_scan(kLitScan, kLines);
    load([](uint32_t, uint32_t line, uint32_t) -> uint16_t { return line == 3 ? 0x8000 : 0; });
    load([](uint32_t, uint32_t line, uint32_t) -> uint16_t { return line == 3 ? 0x8000 : 0; });
    EXPECT_EQ(host_front_panel_change_count(), 1u);
    std::vector<uint8_t> image(HOST_FRONT_PANEL_IMAGE_SIZE);
    EXPECT_EQ(host_front_panel_snapshot(image.data()), 1u);
    led_chain_scan(nullptr, 0);
    EXPECT_EQ(heard, (std::vector<uint32_t>{1, 2}));
    host_front_panel_set_change_callback(nullptr, nullptr);
}

// Cutting the supply clears the chips: configuration, memory and counts.
TEST(LedChain, PowerCycleForgetsEverything) {
    bring_up();
    led_chain_scan(kLitScan, kLines);
    load([](uint32_t, uint32_t, uint32_t) -> uint16_t { return 0xFFFF; });
    led_chain_set_power(false);
    HostFrontPanelStats s = stats();
    EXPECT_FALSE(s.powered);
    EXPECT_EQ(snapshot(), std::vector<uint8_t>(HOST_FRONT_PANEL_IMAGE_SIZE, 0));
    // an unpowered chain takes no clocks
    uint16_t words[kChips];
    fill(words, 0);
    Stream().reg(12, words).send();
    led_chain_set_power(true);
    s = stats();
    EXPECT_TRUE(s.powered);
    EXPECT_FALSE(s.operating);
    EXPECT_EQ(s.config[0][0], 0);
    EXPECT_EQ(s.latch_count, 0u);
    EXPECT_EQ(s.preactive_count, 0u);
}

// The PWM value back to the 8-bit level: (v / 65535)^0.35, rounded.
TEST(LedChain, GreyscaleBackToLevels) {
    struct Case {
        uint16_t pwm;
        uint8_t level;
    };
    for (const Case& c : {Case{0, 0}, Case{65535, 255}, Case{32767, 200}, Case{1, 5}, Case{16383, 157}}) {
        EXPECT_EQ(led_chain_level(c.pwm), c.level) << c.pwm;
    }
    // monotonic over the whole range
    for (uint32_t v = 1; v <= 65535; v++) ASSERT_LE(led_chain_level(v - 1), led_chain_level(v));
}
