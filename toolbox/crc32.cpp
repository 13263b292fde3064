/*
 * Computes the CRC-32 described in crc32.h half a byte per table step. A 16-entry table is built
 * at compile time, and crc32_calc_buffer folds each byte in as two nibbles, low nibble first.
 * crc32_calc_file rewinds an open file and feeds it chunk by chunk through crc32_calc_buffer,
 * relying on it to continue a running CRC.
 */
#include "crc32.h"

#include <core/check.h>

#include <stdlib.h>

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kFileChunk = 512;

// Remainders of the sixteen 4-bit values.
constexpr std::array<uint32_t, 16> make_nibble_table() {
    std::array<uint32_t, 16> table{};
    for (uint32_t nibble = 0; nibble < 16; nibble++) {
        uint32_t value = nibble;
        for (int bit = 0; bit < 4; bit++) value = (value & 1u) ? (value >> 1) ^ kPolynomial : value >> 1;
        table[nibble] = value;
    }
    return table;
}

constexpr std::array<uint32_t, 16> kNibbleTable = make_nibble_table();
// Entry 8 equals the polynomial because its single set bit reaches bit 0 only on the fourth shift.
static_assert(kNibbleTable[1] == 0x1DB71064u && kNibbleTable[8] == 0xEDB88320u && kNibbleTable[15] == 0xBDBDF21Cu);

}  // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    // Inverting on entry undoes the inversion on exit, so a returned CRC passed back in resumes
    // the same register; 0 starts it at 0xFFFFFFFF.
    crc = ~crc;
    for (size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ kNibbleTable[crc & 0x0Fu];
        crc = (crc >> 4) ^ kNibbleTable[crc & 0x0Fu];
    }
    return ~crc;
}

uint32_t crc32_calc_file(File* file, FileCrcProgressCb progress_cb, void* context) {
    vorn_check(storage_file_is_open(file));
    vorn_check(storage_file_seek(file, 0, true));
    const uint64_t size = storage_file_size(file);
    uint8_t* chunk = static_cast<uint8_t*>(malloc(kFileChunk));
    uint32_t crc = 0;
    uint64_t offset = 0;
    while (offset < size) {
        const size_t read = storage_file_read(file, chunk, kFileChunk);
        if (read == 0) break;
        crc = crc32_calc_buffer(crc, chunk, read);
        offset += read;
        // For a 1300-byte file it reports 39 at 512 and 78 at 1024; the short last chunk reports
        // nothing. An empty file never enters the loop and returns 0.
        if (progress_cb != nullptr && offset % kFileChunk == 0) {
            progress_cb(static_cast<uint8_t>(offset * 100 / size), context);
        }
    }
    free(chunk);
    return crc;
}
