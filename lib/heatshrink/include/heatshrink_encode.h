// LZSS encoder for heatshrink-format streams (host tools only; the device
// only decodes). The output is the bit stream heatshrink_decoder.h
// describes, for the same window_sz2 / lookahead_sz2 pair, and decodes with
// any decoder of that format.
//
// The whole input is compressed in one call. For every position the longest
// match within the window is looked up with bounded effort (hash chains of
// the shortest match that pays and of eight bytes, runs of one byte apart);
// the parse is chosen per block of input by dynamic programming over the
// bit cost of literals (9 bits) and back-references (1 + window_sz2 +
// lookahead_sz2 bits), so the output is never larger than the all-literal
// stream. The stream may refer to the zero bytes the decoder's window holds
// before the first output. The output depends only on the input and the
// two sizes.
#ifndef CORVANE_HEATSHRINK_ENCODE_H
#define CORVANE_HEATSHRINK_ENCODE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Largest output heatshrink_encode can produce for `input_size` bytes:
// 9 bits per byte, rounded up to whole bytes.
size_t heatshrink_encode_bound(size_t input_size);

// Compresses in[0..in_size) into out (out_capacity bytes);
// *out_size := the stream's length in bytes. False (and *out_size = 0) for
// parameters outside 4 <= window_sz2 <= 15, 3 <= lookahead_sz2 < window_sz2,
// null pointers (in may be null when in_size is 0), an output buffer smaller
// than the stream, or an allocation failure.
bool heatshrink_encode(const uint8_t* in, size_t in_size, uint8_t window_sz2, uint8_t lookahead_sz2, uint8_t* out,
                       size_t out_capacity, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif  // CORVANE_HEATSHRINK_ENCODE_H
