// Decompressing reader of heatshrink (LZSS) streams, used by the tar archive
// in its compressed mode.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

// The header at the start of a compressed archive file (little-endian); the
// compressed stream follows it directly.
typedef struct __attribute__((packed)) {
    uint32_t magic;         // kHeatshrinkStreamMagic: the bytes H, S, D, S
    uint8_t version;        // not checked
    uint8_t window_sz2;     // base-2 logarithm of the window size
    uint8_t lookahead_sz2;  // base-2 logarithm of the look-ahead size
} HeatshrinkStreamHeader;

#define HEATSHRINK_STREAM_MAGIC 0x53445348u

#ifdef __cplusplus
static_assert(sizeof(HeatshrinkStreamHeader) == 7, "the stream header has 7 bytes");
static_assert(offsetof(HeatshrinkStreamHeader, magic) == 0, "magic at offset 0");
static_assert(offsetof(HeatshrinkStreamHeader, version) == 4, "version at offset 4");
static_assert(offsetof(HeatshrinkStreamHeader, window_sz2) == 5, "window size at offset 5");
static_assert(offsetof(HeatshrinkStreamHeader, lookahead_sz2) == 6, "look-ahead size at offset 6");
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

// Reads up to `size` bytes of compressed input into `buffer`; returns the
// count read (0 at the end of the input, negative on an error).
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

// The stream object behind the archive's compressed mode.
typedef struct {
    CompressConfigHeatshrink heatshrink_config;
    File* stream;  // the archive file (owned by the archive)
    CompressStreamDecoder* decoder;
} HeatshrinkStream;

// A decoder for `type` with its configuration (a CompressConfigHeatshrink),
// reading compressed input through `read_cb`. Null when the configuration
// is out of the decoder's range (window 4..15, look-ahead 3..window - 1,
// input buffer of at least one byte).
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config, CompressIoCallback read_cb,
                                                     void* read_context);

void compress_stream_decoder_free(CompressStreamDecoder* decoder);

// Produces exactly `size` decompressed bytes into `out`. False on a corrupt
// stream or when the input ends first (the bytes produced are then lost).
bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);

// Moves forward to the decompressed offset `position`, decoding and
// discarding what lies before it. A position behind the current one is a
// check failure (rewind first). False when the stream ends before it.
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, uint32_t position);

// Back to the start of the decompressed stream; the caller moves its input
// back to the start of the compressed stream.
bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder);

// Decompressed bytes delivered so far.
uint32_t compress_stream_decoder_tell(const CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
