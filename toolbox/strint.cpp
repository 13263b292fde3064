/*
 * Parses an unsigned 32-bit integer from C text in bases 2 to 36, or base 0 to pick the base from
 * a prefix, and returns separate codes for a sign, for no digits and for overflow rather than
 * clamping.
 */
#include "strint.h"

#include <core/check.h>

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Value of `c` as a digit, or 36 for a character that is no digit.
uint8_t digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 10);
    // 36 is not below any accepted base, so the test `digit_value(c) < base` alone ends the run of
    // digits.
    return 36;
}

}  // namespace

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    vorn_check(str != nullptr);
    vorn_check(out != nullptr);
    // Set first so that every error return leaves `*end` at `str`; only a successful parse moves
    // it.
    if (end != nullptr) *end = const_cast<char*>(str);
    if (base == 1 || base > 36) return StrintParseAbsentError;

    const char* cursor = str;
    while (is_space(*cursor)) cursor++;
    bool negative = false;
    if (*cursor == '+' || *cursor == '-') {
        negative = *cursor == '-';
        cursor++;
        if (*cursor == '+' || *cursor == '-') return StrintParseSignError;
    }
    if (negative) return StrintParseSignError;

    // a prefix counts only when a digit of its base follows it
    if (cursor[0] == '0' && (cursor[1] == 'x' || cursor[1] == 'X') && (base == 0 || base == 16) &&
        digit_value(cursor[2]) < 16) {
        base = 16;
        cursor += 2;
    } else if (cursor[0] == '0' && (cursor[1] == 'b' || cursor[1] == 'B') && (base == 0 || base == 2) &&
               digit_value(cursor[2]) < 2) {
        base = 2;
        cursor += 2;
    } else if (base == 0) {
        // Example: "0xg" with base 0 fails the hex test because g is no hex digit, takes base 8
        // from the leading "0", parses the value 0 and leaves `end` at the "x".
        base = cursor[0] == '0' ? 8 : 10;
    }

    uint64_t value = 0;
    const char* digits = cursor;
    bool overflow = false;
    while (digit_value(*cursor) < base) {
        value = value * base + digit_value(*cursor);
        // Capping at UINT32_MAX keeps `value * base + digit` well inside 64 bits for any base up
        // to 36, while the remaining digits are still consumed.
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
        cursor++;
    }
    if (cursor == digits) return StrintParseAbsentError;
    if (overflow) return StrintParseOverflowError;
    *out = static_cast<uint32_t>(value);
    if (end != nullptr) *end = const_cast<char*>(cursor);
    return StrintParseNoError;
}
