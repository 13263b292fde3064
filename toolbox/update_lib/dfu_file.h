// DfuSe images: validation (whole-file CRC, prefix and suffix against the
// device's USB identity) and the walk over their image elements, page by
// page.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <storage/storage.h>
#include <toolbox/crc32.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t vendor;
    uint16_t product;
    uint16_t device;
} DfuValidationParams;

// The device's own USB identity: 0x0483, 0xDF11, 0xFFFF.
extern const DfuValidationParams qel_dfu_params;

typedef struct {
    uint32_t dwElementAddress;  // flash address of the first byte
    uint32_t dwElementSize;     // data bytes that follow the header
} ImageElementHeader;

typedef enum {
    UpdateBlockResult_Unknown = 0,
    UpdateBlockResult_OK = 1,
    UpdateBlockResult_Skipped = 2,
    UpdateBlockResult_Failed = 3,
} DfuUpdateBlockResult;

// Acts on one page-sized block of the page with the given index; false
// stops the walk.
typedef bool (*DfuPageTaskCb)(uint8_t page_index, const uint8_t* block, uint16_t block_length);
// Progress of the current element, in percent.
typedef void (*DfuPageTaskProgressCb)(uint8_t percent, void* context);
// Accepts or rejects an element's first and end address.
typedef bool (*DfuAddressValidationCb)(size_t address);

typedef struct {
    DfuPageTaskCb task_cb;
    DfuPageTaskProgressCb progress_cb;
    DfuAddressValidationCb address_cb;  // may be NULL: no address check
    void* context;
} DfuUpdateTask;

// The CRC-32 of the whole file, its CRC field included, is 0xFFFFFFFF.
bool dfu_file_validate_crc(File* file, FileCrcProgressCb progress_cb, void* context);

// Number of targets, 0 when the prefix or suffix is invalid.
uint8_t dfu_file_validate_headers(File* file, const DfuValidationParams* reference);

// Checks the layout of `n_targets` targets before anything is written:
// every target prefix and element header lies within the image, every
// element's data ends before the suffix, the last element ends exactly at
// the suffix, every element is page-aligned, and no two elements that the
// task's address check accepts share a flash page (the second would erase
// the first). Logs the first fault found at error level.
bool dfu_file_validate_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets);

// Walks every element of `n_targets` targets with the task.
bool dfu_file_process_targets(const DfuUpdateTask* task, File* file, uint8_t n_targets);

// The task over one element whose header was just read.
DfuUpdateBlockResult dfu_file_perform_task_for_update_pages(const DfuUpdateTask* task, File* file,
                                                            const ImageElementHeader* header);

#ifdef __cplusplus
}

static_assert(sizeof(ImageElementHeader) == 8);
#endif
