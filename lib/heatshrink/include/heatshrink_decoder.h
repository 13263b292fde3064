// LZSS decoder for heatshrink-format streams: public interface.
//
// Written for this project from the published stream format; it offers the
// decoder calls of the usual heatshrink API under their usual names, so that
// callers do not depend on which implementation sits underneath.
//
// Stream format (bits, most significant bit of each byte first):
//   1, then 8 bits                  a literal byte
//   0, then W bits, then L bits     a back-reference: the W-bit field holds
//                                   distance - 1, the L-bit field length - 1
// W (window_sz2) and L (lookahead_sz2) are fixed for a stream and are not
// stored in it. A back-reference copies `length` bytes starting `distance`
// bytes behind the output position (the source may overlap the bytes being
// written); before the first 2^W output bytes the window reads as zero
// bytes. The bits after the last complete item are padding.
//
// Use:
//   heatshrink_decoder* d = heatshrink_decoder_alloc(16384, 10, 5);
//   for each piece of compressed input:
//       while the piece is not used up:
//           heatshrink_decoder_sink(d, piece + used, size - used, &n);  used += n
//           do { res = heatshrink_decoder_poll(d, out, sizeof out, &got); consume(out, got); }
//           while (res == HSDR_POLL_MORE);
//   at the end of the input: heatshrink_decoder_finish(d) says HSDR_FINISH_DONE
//   (poll first while it says HSDR_FINISH_MORE).
//   heatshrink_decoder_free(d);
//
// Memory: one heap block of about input_buffer_size + 2^window_sz2 bytes,
// taken by heatshrink_decoder_alloc. Not thread-safe: one user per decoder.
#ifndef CORVANE_HEATSHRINK_DECODER_H
#define CORVANE_HEATSHRINK_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Valid parameters: 4 <= window_sz2 <= 15, 3 <= lookahead_sz2 < window_sz2.
#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef struct heatshrink_decoder heatshrink_decoder;

typedef enum {
    HSDR_SINK_OK = 0,          // some input was taken (*input_size says how much)
    HSDR_SINK_FULL = 1,        // the input buffer is full: poll first
    HSDR_SINK_ERROR_NULL = -1  // a null argument
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY = 0,           // all input used up: sink more
    HSDR_POLL_MORE = 1,            // the output buffer is full and more output is pending: poll again
    HSDR_POLL_ERROR_NULL = -1,     // a null argument
    HSDR_POLL_ERROR_UNKNOWN = -2,  // corrupt decoder state
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE = 0,        // no more output can come from the input given
    HSDR_FINISH_MORE = 1,        // output is still pending: poll
    HSDR_FINISH_ERROR_NULL = -1  // a null argument
} HSD_finish_res;

// A decoder with an input buffer of input_buffer_size bytes (at least 1) and
// a window of 2^window_sz2 bytes. Returns null for parameters outside the
// ranges above or an input buffer size of 0.
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size, uint8_t window_sz2, uint8_t lookahead_sz2);

// Frees the decoder (null is ignored).
void heatshrink_decoder_free(heatshrink_decoder* hsd);

// Back to the state right after allocation: no buffered input, zero window.
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

// Copies up to `size` bytes of compressed input into the decoder's input
// buffer, as many as it has room for; *input_size := the count taken.
// HSDR_SINK_FULL (and *input_size = 0) when there is no room at all.
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size, size_t* input_size);

// Decodes buffered input into out_buf (at most out_buf_size bytes);
// *output_size := the count written. HSDR_POLL_MORE when out_buf was filled
// and more output is pending, HSDR_POLL_EMPTY when the buffered input is used
// up (a partly received item is kept for the next sink).
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf, size_t out_buf_size,
                                     size_t* output_size);

// Called when no more input will come: HSDR_FINISH_DONE when the input given
// can yield no more output (the bits left, if any, are padding or an item cut
// short), HSDR_FINISH_MORE when poll still has output to give.
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif

#endif  // CORVANE_HEATSHRINK_DECODER_H
