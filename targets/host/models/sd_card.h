// Host board: the card in the SD slot, backed by a raw disk image file.
//
// The image is the whole card (MBR and partitions), in 512-byte blocks; a
// trailing partial block is ignored. Without an attached image the slot is
// empty. Faults can be injected for tests: a given read or write operation
// fails with a CRC error, or the card stops answering once a given number of
// blocks has been moved.
//
// Host only: the board's SD/MMC host drives the model; the simulator and the
// tests attach images and inject faults.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_SD_CARD_BLOCK_SIZE 512u

// Transfer rate of a typical high-speed SD card (4-bit bus at 50 MHz,
// about 25 MB/s of data), for reckoning how long the blocks moved would
// take on the device. The model itself moves them in no virtual time.
#define HOST_SD_CARD_BYTES_PER_SECOND 25000000u

typedef enum {
    HostSdCardResultOk = 0,
    HostSdCardResultNoCard,    // empty slot or the card has gone: no answer
    HostSdCardResultCrcError,  // injected data CRC failure
    HostSdCardResultIoError,   // the image file could not be read or written
} HostSdCardResult;

// Puts the card whose contents are the image file `path` into the slot
// (replacing any card there). The file is opened for reading and writing;
// false when it cannot be opened or holds less than one block. Faults and
// counters are reset.
bool host_sd_card_attach_image(const char* path);

// Empties the slot.
void host_sd_card_detach(void);

// A card is in the slot and answers.
bool host_sd_card_is_present(void);

// Number of 512-byte blocks of the card in the slot (0 when empty).
uint32_t host_sd_card_get_block_count(void);

// What the card tells about itself when it is identified (its CID register
// and capacity).
typedef struct {
    uint32_t block_count;
    bool high_capacity;  // SDHC/SDXC: above 2 GiB
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} HostSdCardIdentity;

// Identification of the card in the slot (all zero when empty).
void host_sd_card_get_identity(HostSdCardIdentity* identity);

// One data operation of `count` blocks starting at block `address`. The
// range must lie inside the card (the host driver checks it).
HostSdCardResult host_sd_card_read(uint8_t* buffer, uint32_t address, uint32_t count);
HostSdCardResult host_sd_card_write(const uint8_t* buffer, uint32_t address, uint32_t count);

// Fault injection. `n` counts data operations from now: 1 is the next one;
// 0 cancels. The failing operation moves no data.
void host_sd_card_fail_read(uint32_t n);
void host_sd_card_fail_write(uint32_t n);
// The card stops answering once `blocks` more blocks have been moved (0: at
// once); the operation that crosses the point fails and moves no data.
void host_sd_card_remove_after_blocks(uint32_t blocks);
// Cancels all injected faults (a removed card stays removed).
void host_sd_card_clear_faults(void);

// Data operations carried out (failed ones included) since attaching.
uint32_t host_sd_card_get_read_count(void);
uint32_t host_sd_card_get_write_count(void);

// Blocks moved by successful data operations (both ways) since attaching.
uint64_t host_sd_card_get_blocks_moved(void);

#ifdef __cplusplus
}
#endif
