// CRC-32 of IEEE 802.3 as zlib computes it (reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF), four bits at a time
// with a 16-entry table to keep the code small.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

// Progress of a pass over a file, in percent.
typedef void (*FileCrcProgressCb)(uint8_t percent, void* context);

// Continues `crc` (0 to start) over `size` bytes: the CRC over several
// buffers in a row equals the CRC over their concatenation.
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size);

// CRC-32 of a whole open file, read from its start in 512-byte chunks until
// its size is reached or a read returns nothing. With a callback, reports
// end offset * 100 / size after every chunk that ends on a multiple of 512.
uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context);

#ifdef __cplusplus
}
#endif
