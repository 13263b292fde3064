// Hexadecimal digits: 0-9, A-F and a-f.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The value of one digit; false for any other character.
bool hex_char_to_hex_nibble(char c, uint8_t* nibble);
// The byte of two digits, high digit first.
bool hex_char_to_uint8(char hi, char low, uint8_t* value);
// Converts character pairs into consecutive bytes of `out` until the string
// ends or a pair is incomplete. False at the first invalid pair and for an
// empty string. The caller sizes `out` (strlen(str) / 2 bytes).
bool hex_chars_to_uint8(const char* str, uint8_t* out);

#ifdef __cplusplus
}
#endif
