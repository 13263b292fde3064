// Nesting check for JSON text from files, made before cJSON parses it.
// cJSON parses nested arrays and objects recursively (up to 1000 levels),
// which would overrun a small thread stack; the files this firmware reads
// are flat.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Deepest nesting of arrays and objects accepted in a file.
#define JSON_NESTING_MAX 16u

// True when no array or object of the text (brackets inside strings do not
// count) lies deeper than `max_depth` levels. Reads at most `size` bytes.
bool json_nesting_within(const char* text, size_t size, size_t max_depth);

#ifdef __cplusplus
}
#endif
