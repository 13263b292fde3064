// Decimal (and other bases) number parsing with explicit error codes.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,
    StrintParseAbsentError = 2,
    StrintParseOverflowError = 3,
} StrintParseError;

// Skips leading white space and an optional sign ("-" is a sign error for
// an unsigned result; two signs are an error); base 0 infers 16 from "0x",
// 2 from "0b", 8 from a leading "0", else 10. Digits are taken up to the
// first character that is not a digit of the base; none is an absent error,
// a value above UINT32_MAX an overflow error. `end`, when given, receives
// the position after the digits (the start of `str` on an error).
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
