/*
 * Turns a heatshrink-compressed byte source into an exact-length reader of decompressed bytes. A
 * read polls the heatshrink decoder for output; when the decoder runs dry, feed_decoder pulls
 * compressed bytes through the caller's callback into decode_buffer and sinks them into the
 * decoder. stream_position counts decompressed bytes delivered, and seeking forward is done by
 * reading into a scratch buffer. Rewinding resets the decoder and drops buffered input, so the
 * caller must move its source back to the first compressed byte.
 */
#include "compress.h"

#include <heatshrink_decoder.h>

#include <core/check.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>

// decode_buffer holds compressed bytes read from the callback but not yet accepted by the
// heatshrink decoder, kept at the front of the buffer.
struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    uint32_t stream_position;       // decompressed bytes delivered so far
    size_t decode_buffer_size;      // capacity of decode_buffer
    size_t decode_buffer_position;  // compressed bytes waiting in decode_buffer
    uint8_t* decode_buffer;         // owned, decode_buffer_size bytes
    CompressIoCallback read_cb;
    void* read_context;
};

namespace {

// Used only for its check on a null decoder; callers ignore the returned pointer.
CompressStreamDecoder* decoder_of(CompressStreamDecoder* decoder) {
    vorn_check(decoder != nullptr);
    return decoder;
}

// Tops up the input buffer through the read callback and sinks as much of
// it into the decoder as it accepts. False when nothing could be moved: the
// input has ended (or failed) and no buffered input is left.
bool feed_decoder(CompressStreamDecoder* decoder) {
    bool progress = false;
    // Reads only into free space; when the buffer is full, the step below can still make progress
    // by sinking.
    if (decoder->decode_buffer_position < decoder->decode_buffer_size) {
        const int32_t got =
            decoder->read_cb(decoder->read_context, decoder->decode_buffer + decoder->decode_buffer_position,
                             decoder->decode_buffer_size - decoder->decode_buffer_position);
        // A result of 0 or below counts as no input, so the end of the input and a read error look
        // the same here.
        if (got > 0) {
            // The clamp keeps a callback that reports more than it was offered from pushing the
            // position past the buffer.
            decoder->decode_buffer_position +=
                std::min(static_cast<size_t>(got), decoder->decode_buffer_size - decoder->decode_buffer_position);
            progress = true;
        }
    }
    // Sinks until the decoder accepts nothing more or the buffer is empty.
    while (decoder->decode_buffer_position > 0) {
        size_t taken = 0;
        const HSD_sink_res res =
            heatshrink_decoder_sink(decoder->decoder, decoder->decode_buffer, decoder->decode_buffer_position, &taken);
        if (res != HSDR_SINK_OK || taken == 0) break;
        // Unsunk bytes move to the front. Example: 100 buffered and 60 taken leaves 40 bytes at
        // offsets 0 to 39.
        memmove(decoder->decode_buffer, decoder->decode_buffer + taken, decoder->decode_buffer_position - taken);
        decoder->decode_buffer_position -= taken;
        progress = true;
    }
    return progress;
}

}  // namespace

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context) {
    vorn_check(type == CompressTypeHeatshrink);
    vorn_check(config != nullptr);
    vorn_check(read_cb != nullptr);
    const CompressConfigHeatshrink* hs_config = static_cast<const CompressConfigHeatshrink*>(config);
    // The heatshrink allocator takes 8-bit sizes, so larger values are refused here instead of
    // being truncated.
    if (hs_config->window_sz2 > UINT8_MAX || hs_config->lookahead_sz2 > UINT8_MAX) return nullptr;
    heatshrink_decoder* hsd =
        heatshrink_decoder_alloc(hs_config->input_buffer_sz, static_cast<uint8_t>(hs_config->window_sz2),
                                 static_cast<uint8_t>(hs_config->lookahead_sz2));
    if (hsd == nullptr) return nullptr;

    CompressStreamDecoder* decoder = static_cast<CompressStreamDecoder*>(malloc(sizeof(CompressStreamDecoder)));
    decoder->decoder = hsd;
    decoder->stream_position = 0;
    decoder->decode_buffer_size = hs_config->input_buffer_sz;
    decoder->decode_buffer_position = 0;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(decoder->decode_buffer_size));
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    decoder_of(decoder);
    heatshrink_decoder_free(decoder->decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    decoder_of(decoder);
    vorn_check(out != nullptr || size == 0);
    size_t produced = 0;
    while (produced < size) {
        size_t got = 0;
        const HSD_poll_res res = heatshrink_decoder_poll(decoder->decoder, out + produced, size - produced, &got);
        // Negative poll results are decoder errors; the bytes already produced stay in `out`, but
        // stream_position is not advanced.
        if (res < 0) return false;
        produced += got;
        if (produced == size) break;
        // More output is pending, so poll again before asking for input.
        if (res == HSDR_POLL_MORE) continue;
        // The decoder wants input. When none can be moved into it the
        // stream has ended (or its source failed) short of `size` bytes.
        if (!feed_decoder(decoder)) return false;
    }
    // Advanced only after all `size` bytes were produced, so a failed read leaves the position
    // where it was.
    decoder->stream_position += static_cast<uint32_t>(size);
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, uint32_t position) {
    decoder_of(decoder);
    // forward only: going back needs a rewind and a new decode from the start
    vorn_check(position >= decoder->stream_position);
    if (position == decoder->stream_position) return true;
    // Skipped bytes land in scratch pieces of at most one buffer size. Example: from 0 to 40000
    // with 16384 bytes gives reads of 16384, 16384 and 7232.
    uint8_t* scratch = static_cast<uint8_t*>(malloc(decoder->decode_buffer_size));
    bool ok = true;
    // Stops at the first failed read; the position then stays at the end of the last whole piece.
    while (ok && decoder->stream_position < position) {
        const size_t piece =
            std::min(static_cast<size_t>(position - decoder->stream_position), decoder->decode_buffer_size);
        ok = compress_stream_decoder_read(decoder, scratch, piece);
    }
    free(scratch);
    return ok;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    decoder_of(decoder);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->stream_position = 0;
    // Buffered compressed bytes belong to the old input position and would be decoded out of order
    // after the caller's rewind.
    decoder->decode_buffer_position = 0;
    return true;
}

uint32_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder) {
    vorn_check(decoder != nullptr);
    return decoder->stream_position;
}
