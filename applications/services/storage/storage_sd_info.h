// Storage: description of an SD volume and its card.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

typedef struct {
    uint8_t fs_type;  // SDFsType
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;   // always 512
    char label[34];

    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

#ifdef __cplusplus
}
#endif
