// Small utilities: CRC-32 against zlib, paths, hexadecimal and decimal
// parsing, colour, low-pass filter, dates.
#include <gtest/gtest.h>

#include <toolbox/color.h>
#include <toolbox/crc32.h>
#include <toolbox/datetime.h>
#include <toolbox/dsp.h>
#include <toolbox/hex.h>
#include <toolbox/path.h>
#include <toolbox/strint.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Copies the string's contents into a std::string, so EXPECT_EQ compares text rather than two
// pointers.
std::string cstr(const VornString* string) {
    return vorn_string_get_cstr(string);
}

}  // namespace

TEST(Crc32, EqualsZlibOnRandomBuffers) {
    // The fixed seed makes every run hash the same bytes.
    std::mt19937 random(10);
    // The sizes include zero, a single byte, lengths on both sides of 16 and 512, and one past
    // 65536. Each is checked against zlib's crc32 started from 0.
    for (size_t size : {0u, 1u, 3u, 15u, 16u, 511u, 512u, 513u, 4096u, 65537u}) {
        std::vector<uint8_t> data(size);
        for (auto& byte : data) byte = static_cast<uint8_t>(random());
        // zlib takes a uInt length, and the largest size here, 65537, fits in it.
        const uint32_t expected = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), expected) << size;
    }
}

TEST(Crc32, ContinuesOverSeveralBuffers) {
    std::mt19937 random(11);
    std::vector<uint8_t> data(3000);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    uint32_t crc = 0;
    // Passing the previous result back in as the seed continues the checksum. The pieces 7 + 0 +
    // 1000 + 1993 add up to 3000, so they cover the buffer exactly once, and the empty piece must
    // leave the value unchanged.
    crc = crc32_calc_buffer(crc, data.data(), 7);
    crc = crc32_calc_buffer(crc, data.data() + 7, 0);
    crc = crc32_calc_buffer(crc, data.data() + 7, 1000);
    crc = crc32_calc_buffer(crc, data.data() + 1007, 1993);
    EXPECT_EQ(crc, crc32_calc_buffer(0, data.data(), data.size()));
    // the check value of the IEEE 802.3 CRC
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
}

TEST(Path, CleanupAppendConcatDirname) {
    VornString* path = vorn_string_alloc_set_str(" \t/ext/dir///\r\n");
    // Surrounding whitespace and trailing slashes are removed, so " \t/ext/dir///\r\n" becomes
    // "/ext/dir".
    path_cleanup(path);
    EXPECT_EQ(cstr(path), "/ext/dir");

    struct {
        const char* folder;
        const char* name;
        const char* joined;
    } joins[] = {
        {"/ext/", "/a/b/", "/ext/a/b"},
        {"/ext/update/pkg", "firmware.dfu", "/ext/update/pkg/firmware.dfu"},
        {" /ext/pkg/ \n", " /firmware.dfu/ ", "/ext/pkg/firmware.dfu"},
        {"/ext", "", "/ext/"},
    };
    // Each row is checked twice: path_concat writes the result into path, then path is reset to
    // the folder and path_append must give the same string. A doubled slash at the seam collapses,
    // whitespace is trimmed from both parts, and an empty name leaves a trailing slash, as in
    // "/ext/".
    for (const auto& join : joins) {
        path_concat(join.folder, join.name, path);
        EXPECT_EQ(cstr(path), join.joined) << join.folder << " + " << join.name;
        vorn_string_set_str(path, join.folder);
        path_append(path, join.name);
        EXPECT_EQ(cstr(path), join.joined);
    }

    struct {
        const char* path;
        const char* dirname;
    } dirnames[] = {
        {"/ext/update/pkg/update.json", "/ext/update/pkg"},
        {"/ext/update/pkg/", "/ext/update"},
        {"update.json", "update.json"},
        {" /ext/a.json\n", "/ext"},
        {"/a", ""},
    };
    // Trailing slashes go before the last part is cut off, so "/ext/update/pkg/" gives
    // "/ext/update". A name with no slash comes back unchanged, and "/a" gives an empty string
    // rather than "/".
    for (const auto& item : dirnames) {
        path_extract_dirname(item.path, path);
        EXPECT_EQ(cstr(path), item.dirname) << item.path;
    }
    vorn_string_free(path);
}

TEST(Hex, DigitsAndPairs) {
    uint8_t value = 0;
    EXPECT_TRUE(hex_char_to_hex_nibble('0', &value) && value == 0);
    EXPECT_TRUE(hex_char_to_hex_nibble('9', &value) && value == 9);
    EXPECT_TRUE(hex_char_to_hex_nibble('a', &value) && value == 10);
    EXPECT_TRUE(hex_char_to_hex_nibble('F', &value) && value == 15);
    // The rejected characters are the neighbours of the accepted ranges: '/' and ':' sit on either
    // side of the digits, '@' comes before 'A', and 'g' and 'G' come after 'f' and 'F'.
    for (char c : {'g', 'G', '/', ':', '@', ' ', '\0'}) EXPECT_FALSE(hex_char_to_hex_nibble(c, &value)) << c;
    // The first character is the high nibble: 'a', '5' gives 0xA5.
    EXPECT_TRUE(hex_char_to_uint8('a', '5', &value));
    EXPECT_EQ(value, 0xA5);

    uint8_t out[4] = {};
    EXPECT_TRUE(hex_chars_to_uint8("00ff7E", out));
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x7E);
    // an incomplete last pair ends the conversion
    uint8_t odd[2] = {0x11, 0x22};
    // "ab" becomes 0xAB, and the lone 'c' stops the conversion without failing it, so odd[1] keeps
    // 0x22.
    EXPECT_TRUE(hex_chars_to_uint8("abc", odd));
    EXPECT_EQ(odd[0], 0xAB);
    EXPECT_EQ(odd[1], 0x22);
    EXPECT_FALSE(hex_chars_to_uint8("", out));
    // A bad pair fails the whole call even after a valid pair.
    EXPECT_FALSE(hex_chars_to_uint8("12zz", out));
}

TEST(Strint, TableOfInputs) {
    struct {
        const char* text;
        // Base 0 picks the base from the prefix: "0x" gives 16, "0b" gives 2, and a leading 0
        // gives 8, so "017" is 15. Base 16 also accepts "0x". Leading whitespace and a single '+'
        // count toward the consumed characters, so "  \t42:rest" ends after 5.
        uint8_t base;
        StrintParseError error;
        uint32_t value;
        size_t end;  // characters consumed on success
    } cases[] = {
        {"1234", 10, StrintParseNoError, 1234, 4},
        {"  \t42:rest", 10, StrintParseNoError, 42, 5},
        {"+7", 10, StrintParseNoError, 7, 2},
        {"-7", 10, StrintParseSignError, 0, 0},
        {"+-7", 10, StrintParseSignError, 0, 0},
        {"--7", 10, StrintParseSignError, 0, 0},
        {"", 10, StrintParseAbsentError, 0, 0},
        {"   ", 10, StrintParseAbsentError, 0, 0},
        {"abc", 10, StrintParseAbsentError, 0, 0},
        {"4294967295", 10, StrintParseNoError, 4294967295u, 10},
        {"4294967296", 10, StrintParseOverflowError, 0, 0},
        {"99999999999999999999", 10, StrintParseOverflowError, 0, 0},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"017", 0, StrintParseNoError, 15, 3},
        {"0", 0, StrintParseNoError, 0, 1},
        {"19", 0, StrintParseNoError, 19, 2},
        {"ff", 16, StrintParseNoError, 255, 2},
        {"0xff", 16, StrintParseNoError, 255, 4},
        {"12a", 10, StrintParseNoError, 12, 2},
    };
    for (const auto& item : cases) {
        uint32_t value = 0;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(item.text, &end, &value, item.base), item.error) << item.text;
        // Error rows hold 0 as value and end, which are not compared.
        if (item.error == StrintParseNoError) {
            EXPECT_EQ(value, item.value) << item.text;
            EXPECT_EQ(static_cast<size_t>(end - item.text), item.end) << item.text;
        }
    }
    uint32_t value = 0;
    // The end pointer may be null when the caller does not need it.
    EXPECT_EQ(strint_to_uint32("5", nullptr, &value, 10), StrintParseNoError);
    EXPECT_EQ(value, 5u);
}

TEST(Color, HexToRgb) {
    const Color color = color_hex_to_rgb(0x123456);
    EXPECT_EQ(color.r, 0x12);
    EXPECT_EQ(color.g, 0x34);
    EXPECT_EQ(color.b, 0x56);
    // the byte order of the record is that of a little-endian 0xRRGGBB value
    const uint32_t hex = 0xA1B2C3;
    Color raw;
    // The uint32_t in memory holds C3 B2 A1 00, and raw.r reads 0xA1 while raw.b reads 0xC3. The
    // record therefore keeps blue in its first byte and red in its third. This check holds only on
    // a little-endian host.
    memcpy(&raw, &hex, sizeof(raw));
    EXPECT_EQ(raw.r, 0xA1);
    EXPECT_EQ(raw.b, 0xC3);
}

TEST(ColorDeathTest, ValueAbove24BitsIsACheckFailure) {
    // The empty pattern accepts any message. Only the exit code 2 is checked.
    EXPECT_EXIT(color_hex_to_rgb(0x1000000), ::testing::ExitedWithCode(2), "");
}

TEST(Dsp, LowPass) {
    // The result is (1 - a)·first + a·second: 0.25·10 + 0.75·0 = 2.5, and a = 0 or a = 1 returns
    // the first or the second argument alone.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.75f), 2.5f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 1.0f), 4.0f);
}

TEST(DateTime, LeapYearsAndTimestamps) {
    // Years divisible by 4 are leap years, except centuries not divisible by 400, so 2000 and 2400
    // are leap years and 1900 and 2100 are not.
    for (uint16_t year : {2000, 2024, 1972, 2400}) EXPECT_TRUE(datetime_is_leap_year(year)) << year;
    for (uint16_t year : {1900, 2100, 2023, 1970}) EXPECT_FALSE(datetime_is_leap_year(year)) << year;
    // The first index picks the common (0) or leap (1) table, and month indices start at 0, so [1]
    // is February.
    EXPECT_EQ(datetime_days_per_month[0][1], 28);
    EXPECT_EQ(datetime_days_per_month[1][1], 29);

    auto timestamp = [](uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
        // The aggregate is filled by position, so this order must match DateTime's field order;
        // the last field is set to 0.
        DateTime datetime = {hour, minute, second, day, month, year, 0};
        return datetime_datetime_to_timestamp(&datetime);
    };
    EXPECT_EQ(timestamp(1970, 1, 1, 0, 0, 0), 0u);
    EXPECT_EQ(timestamp(1970, 1, 2, 0, 0, 0), 86400u);
    // The leap day adds exactly one day, just as 28 February does in 2023.
    EXPECT_EQ(timestamp(2024, 3, 1, 0, 0, 0) - timestamp(2024, 2, 29, 0, 0, 0), 86400u);
    EXPECT_EQ(timestamp(2023, 3, 1, 0, 0, 0) - timestamp(2023, 2, 28, 0, 0, 0), 86400u);
    // date(1) -u -d '2024-07-15 13:45:30' +%s
    EXPECT_EQ(timestamp(2024, 7, 15, 13, 45, 30), 1721051130u);
    // From 1970 to 2000 there are 30·365 + 7 leap days = 10957 days, and 10957 · 86400 =
    // 946684800.
    EXPECT_EQ(timestamp(2000, 1, 1, 0, 0, 0), 946684800u);
}
