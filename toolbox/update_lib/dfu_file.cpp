/*
 * Validates DfuSe firmware images read from storage and hands their element data, one flash page
 * at a time, to a caller's task. Validation runs in three passes, each seeking to where it starts
 * reading: a whole-file CRC, then the prefix and suffix checked against a USB identity (which
 * yields the target count), then a walk over every target and element header that checks bounds,
 * page alignment, addressability and page overlaps. dfu_file_process_targets repeats that walk and
 * hands each element to dfu_file_perform_task_for_update_pages, which leaves the file at the next
 * element header. The write walk makes none of the layout bounds checks itself; those come from
 * dfu_file_validate_targets.
 */
#include "dfu_file.h"

#include <core/check.h>
#include <core/log.h>
#include <hal/flash.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>

constexpr const char kTag[] = "DfuFile";

// Passed as `reference` to dfu_file_validate_headers, where the three fields are compared with the
// suffix's vendor, product and device words.
const DfuValidationParams qel_dfu_params = {
    .vendor = 0x0483,
    .product = 0xDF11,
    .device = 0xFFFF,
};

namespace {

// File layout.
constexpr size_t kPrefixSize = 11;
constexpr size_t kSuffixSize = 16;
// A target prefix is 274 bytes and ends with its 4-byte little-endian element count at offset 270;
// each element then has an 8-byte header (address, then size) followed by its data.
constexpr size_t kTargetPrefixSize = 274;
constexpr size_t kTargetElementCountOffset = 270;
constexpr size_t kElementHeaderSize = 8;
constexpr uint8_t kDfuSeVersion = 1;
constexpr uint16_t kBcdDfu = 0x011A;
// Byte 11 of the suffix must hold the suffix's own length.
constexpr uint8_t kSuffixLength = 16;
constexpr uint32_t kResidueCrc = 0xFFFFFFFFu;
// CRC reads use 512-byte chunks, so progress is reported only when the running offset lands on a
// multiple of 512.
constexpr size_t kCrcChunk = 512;

// The task's page index has 8 bits, so only the first 256 pages of the
// internal flash (2 MiB from its base) can be addressed; an element reaching
// beyond them is refused rather than wrapped onto low pages.
constexpr uint32_t kAddressablePages = 256;

// Computed in 64 bits so that base plus 256 pages cannot wrap; with 2048-byte pages the limit is
// base + 0x80000.
uint64_t addressable_end() {
    return static_cast<uint64_t>(vorn_hal_flash_get_base()) +
           static_cast<uint64_t>(kAddressablePages) * vorn_hal_flash_get_page_size();
}

// Little-endian decoders for the fields of the prefix, suffix, target prefix and element headers.
uint16_t le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// The task's address check lets the element at `address` of `size` bytes
// through: both its first address and its end (no check: every element).
bool element_accepted(const DfuUpdateTask* task, uint32_t address, uint32_t size) {
    if (task->address_cb == nullptr) return true;
    const uint64_t end = static_cast<uint64_t>(address) + size;
    // The end is one past the last byte: address 0x1000 with size 0x200 asks about 0x1000 and
    // 0x1200. The 64-bit sum is clamped so it cannot wrap in a 32-bit size_t.
    return task->address_cb(address) && task->address_cb(static_cast<size_t>(std::min<uint64_t>(end, SIZE_MAX)));
}

// An element with data that the 8-bit page index cannot reach (or below the
// flash): refused with an error line rather than wrapped onto low pages.
bool element_addressable(uint32_t address, uint32_t size) {
    const uint64_t end = static_cast<uint64_t>(address) + size;
    // A zero-size element passes whatever its address, since it claims no page; any other element
    // must start at or after the flash base and end no later than addressable_end().
    if (size == 0 || (address >= vorn_hal_flash_get_base() && end <= addressable_end())) return true;
    VORN_LOG_E(kTag, "Element at 0x%08lX, size %lu lies beyond the addressable pages",
               static_cast<unsigned long>(address), static_cast<unsigned long>(size));
    return false;
}

void report(const DfuUpdateTask* task, uint8_t percent) {
    // A null progress callback makes every report a no-op.
    if (task->progress_cb != nullptr) task->progress_cb(percent, task->context);
}

}  // namespace

bool dfu_file_validate_crc(File* file, FileCrcProgressCb progress_cb, void* context) {
    // The caller must pass an open file; the function seeks to offset 0 itself, so the prior
    // position does not matter.
    vorn_check(storage_file_is_open(file));
    if (!storage_file_seek(file, 0, true)) return false;
    const uint64_t size = storage_file_size(file);
    uint8_t* chunk = static_cast<uint8_t*>(malloc(kCrcChunk));
    uint32_t crc = 0;
    uint64_t offset = 0;
    while (offset < size) {
        const size_t read = storage_file_read(file, chunk, kCrcChunk);
        // A zero-byte read ends the loop early; the offset then falls short of the size and the
        // result is false.
        if (read == 0) break;
        offset += read;
        // Progress is reported only at chunk boundaries, so a final partial chunk never reports.
        // Size is nonzero inside the loop, so the division is defined.
        if (progress_cb != nullptr && offset % kCrcChunk == 0) {
            progress_cb(static_cast<uint8_t>(offset * 100 / size), context);
        }
        crc = crc32_calc_buffer(crc, chunk, read);
    }
    free(chunk);
    // a file that could not be read to its end is not the file the CRC covers
    return offset == size && crc == kResidueCrc;
}

uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference) {
    vorn_check(reference != nullptr);
    if (!storage_file_is_open(file) || !storage_file_seek(file, 0, true)) return 0;
    const uint64_t size = storage_file_size(file);
    // A file shorter than prefix plus suffix (27 bytes) cannot hold both headers.
    if (size < kPrefixSize + kSuffixSize) return 0;

    uint8_t prefix[kPrefixSize];
    if (storage_file_read(file, prefix, sizeof(prefix)) != sizeof(prefix)) return 0;
    if (memcmp(prefix, "DfuSe", 5) != 0) return 0;
    if (prefix[5] != kDfuSeVersion) return 0;
    // Bytes 6 to 9 of the prefix hold the image size without the suffix: a 1000-byte file must
    // declare 984.
    if (le32(prefix + 6) != size - kSuffixSize) return 0;

    if (!storage_file_seek(file, static_cast<uint32_t>(size - kSuffixSize), true)) return 0;
    uint8_t suffix[kSuffixSize];
    if (storage_file_read(file, suffix, sizeof(suffix)) != sizeof(suffix)) return 0;
    // Suffix fields are read from its start: device word at 0, product at 2, vendor at 4, format
    // version word at 6 and length byte at 11.
    if (suffix[11] != kSuffixLength) return 0;
    if (le16(suffix + 6) != kBcdDfu) return 0;
    if (le16(suffix + 4) != reference->vendor) return 0;
    if (le16(suffix + 2) != reference->product) return 0;
    if (le16(suffix + 0) != reference->device) return 0;
    // Byte 10 of the prefix is the target count, so a valid image declaring 0 targets gives the
    // same result as a failure.
    return prefix[10];
}

bool dfu_file_validate_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets) {
    vorn_check(task != nullptr);
    if (!storage_file_is_open(file)) return false;
    const uint64_t size = storage_file_size(file);
    if (size < kPrefixSize + kSuffixSize || !storage_file_seek(file, kPrefixSize, true)) return false;
    const uint64_t data_end = size - kSuffixSize;
    const uint32_t page_size = vorn_hal_flash_get_page_size();
    const uintptr_t base = vorn_hal_flash_get_base();
    // pages claimed by the elements so far, one bit each
    std::array<uint32_t, kAddressablePages / 32> claimed = {};

    // position tracks the file offset and never passes data_end, because every read below is first
    // checked against the bytes left; so the subtractions from data_end cannot wrap.
    uint64_t position = kPrefixSize;
    uint8_t target_prefix[kTargetPrefixSize];
    for (unsigned target = 0; target < n_targets; target++) {
        if (data_end - position < kTargetPrefixSize) {
            VORN_LOG_E(kTag, "Target %u of %u lies beyond the end of the image", target + 1, n_targets);
            return false;
        }
        if (storage_file_read(file, target_prefix, sizeof(target_prefix)) != sizeof(target_prefix)) return false;
        position += kTargetPrefixSize;
        const uint32_t elements = le32(target_prefix + kTargetElementCountOffset);
        // Bounding the count by the bytes left, at 8 per header, stops a huge count from driving
        // the loop over headers that are not there.
        if (elements > (data_end - position) / kElementHeaderSize) {
            VORN_LOG_E(kTag, "Target %u lists %lu elements, more than the image holds", target + 1,
                       static_cast<unsigned long>(elements));
            return false;
        }
        for (uint32_t element = 0; element < elements; element++) {
            uint8_t raw[kElementHeaderSize];
            if (data_end - position < kElementHeaderSize) {
                VORN_LOG_E(kTag, "Element %lu of target %u lies beyond the end of the image",
                           static_cast<unsigned long>(element + 1), target + 1);
                return false;
            }
            if (storage_file_read(file, raw, sizeof(raw)) != sizeof(raw)) return false;
            position += kElementHeaderSize;
            const uint32_t address = le32(raw);
            const uint32_t length = le32(raw + 4);
            if (length > data_end - position) {
                VORN_LOG_E(kTag, "Element at 0x%08lX, size %lu reaches beyond the end of the image",
                           static_cast<unsigned long>(address), static_cast<unsigned long>(length));
                return false;
            }
            if (address % page_size != 0) {
                VORN_LOG_E(kTag, "Element at 0x%08lX is not aligned to a flash page",
                           static_cast<unsigned long>(address));
                return false;
            }
            // Only elements with data that the task's address check accepts take part in the
            // addressable and overlap checks; rejected ones are only stepped over, as in the write
            // walk.
            if (element_accepted(task, address, length) && length > 0) {
                if (!element_addressable(address, length)) return false;
                const uint64_t end = static_cast<uint64_t>(address) + length;
                // element_addressable has passed, so address is at or above base and end lies at
                // most 256 pages past it, which keeps first and last below 256. With 4096-byte
                // pages, an element at base + 0x2000 of 0x1001 bytes gives first 2 and last 3.
                const uint32_t first = static_cast<uint32_t>((address - base) / page_size);
                const uint32_t last = static_cast<uint32_t>((end - 1 - base) / page_size);
                for (uint32_t page = first; page <= last; page++) {
                    // Example: page 35 lives in word 1 as bit 3.
                    uint32_t& word = claimed[page / 32];
                    const uint32_t bit = 1u << (page % 32);
                    if (word & bit) {
                        VORN_LOG_E(kTag, "Element at 0x%08lX, size %lu overlaps an earlier element in page %lu",
                                   static_cast<unsigned long>(address), static_cast<unsigned long>(length),
                                   static_cast<unsigned long>(page));
                        return false;
                    }
                    word |= bit;
                }
            }
            position += length;
            // The absolute seek skips the element's data without reading it, leaving the file at
            // the next header.
            if (!storage_file_seek(file, static_cast<uint32_t>(position), true)) return false;
        }
    }
    // Every byte between the prefix and the suffix must belong to some target, so trailing data
    // fails the image.
    if (position != data_end) {
        VORN_LOG_E(kTag, "%llu bytes after the last element are not part of any target",
                   static_cast<unsigned long long>(data_end - position));
        return false;
    }
    return true;
}

bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets) {
    vorn_check(task != nullptr);
    if (!storage_file_seek(file, kPrefixSize, true)) return false;
    uint8_t target_prefix[kTargetPrefixSize];
    for (uint8_t target = 0; target < n_targets; target++) {
        if (storage_file_read(file, target_prefix, sizeof(target_prefix)) != sizeof(target_prefix)) return false;
        const uint32_t elements = le32(target_prefix + kTargetElementCountOffset);
        for (uint32_t element = 0; element < elements; element++) {
            uint8_t raw[kElementHeaderSize];
            if (storage_file_read(file, raw, sizeof(raw)) != sizeof(raw)) return false;
            const ImageElementHeader header = {.dwElementAddress = le32(raw), .dwElementSize = le32(raw + 4)};
            // Each call reads or skips exactly its element's data, so the next header read starts
            // at the right offset. A skipped element does not stop the walk; only a failed one
            // does.
            if (dfu_file_perform_task_for_update_pages(task, file, &header) == UpdateBlockResult_Failed) {
                return false;
            }
        }
    }
    return true;
}

DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header) {
    vorn_check(task != nullptr);
    vorn_check(header != nullptr);
    vorn_check(task->task_cb != nullptr);
    const uint32_t address = header->dwElementAddress;
    const uint32_t size = header->dwElementSize;
    // Progress restarts at 0 for each element; a skipped element jumps straight to 100.
    report(task, 0);

    const uint32_t page_size = vorn_hal_flash_get_page_size();
    // The alignment check is repeated here, so a misaligned header fails even when
    // dfu_file_validate_targets was not run.
    if (address % page_size != 0) return UpdateBlockResult_Failed;

    if (!element_accepted(task, address, size)) {
        // A seek relative to the current position passes over the data and leaves the file at the
        // next element header, as a full read would.
        if (!storage_file_seek(file, size, false)) return UpdateBlockResult_Failed;
        report(task, 100);
        VORN_LOG_W(kTag, "Update task address callback failed for element at 0x%08lX, size %lu, skipping",
                   static_cast<unsigned long>(address), static_cast<unsigned long>(size));
        return UpdateBlockResult_Skipped;
    }

    if (!element_addressable(address, size)) return UpdateBlockResult_Failed;

    uint8_t* block = static_cast<uint8_t*>(malloc(page_size));
    VORN_LOG_D(kTag, "Processing update element at 0x%08lX, size %lu", static_cast<unsigned long>(address),
               static_cast<unsigned long>(size));
    uint32_t offset = 0;
    while (offset < size) {
        // Each block is at most one page, and because address is page-aligned, every block starts
        // on a page boundary.
        const uint32_t wanted = std::min(page_size, size - offset);
        const size_t read = storage_file_read(file, block, wanted);
        if (read == 0) break;
        // The page index is looked up for each block from its absolute address.
        const int16_t page = vorn_hal_flash_get_page_number(static_cast<uintptr_t>(address) + offset);
        if (page < 0) break;
        if (!task->task_cb(static_cast<uint8_t>(page), block, static_cast<uint16_t>(read))) break;
        offset += static_cast<uint32_t>(read);
        // Example: size 10000 with 4096-byte pages reports 40, 81 and then 100.
        report(task, static_cast<uint8_t>(static_cast<uint64_t>(offset) * 100 / size));
    }
    free(block);
    // OK only when every byte reached the task; a short read, a negative page number or a task_cb
    // refusal leaves offset short. A zero-size element skips the loop and returns OK.
    return offset == size ? UpdateBlockResult_OK : UpdateBlockResult_Failed;
}
