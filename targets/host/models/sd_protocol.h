// Host board: the card in the SD slot at command level, for a controller
// model that passes bus commands to it.
//
// The card is the one of the block-level model (sd_card.h): its image, its
// identity and its injected faults. This interface adds the card's side of
// the bus protocol on top: command tokens, responses, card states and data
// blocks with their CRC. The block-level interface stays as it is.
//
// Every block moved to or from the image is one data operation of the
// block-level model, so its faults act here per block transfer: a failed
// read sends the block with a wrong CRC, a failed write answers the block
// with a CRC error, and a card that has gone answers nothing.
//
// Memory blocks are 512 bytes; a standard capacity SD card also reads
// shorter blocks set by CMD16 inside one 512-byte block. No erase, lock,
// write protection or SPI mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sd_card.h"

// What kind of card the slot holds; the image decides the capacity.
enum class HostSdCardKind {
    Sdhc,    // high capacity SD, block addressed
    SdscV2,  // standard capacity SD, version 2.0 and later: answers CMD8
    SdscV1,  // standard capacity SD of the first version: no CMD8, no CMD6
    Mmc,     // MultiMediaCard; sector addressed above 2 GiB, else byte
};

// Card states, as the card status field numbers them.
enum class HostSdCardState : uint8_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Stby = 3,
    Tran = 4,
    Data = 5,
    Rcv = 6,
    Prg = 7,
    Dis = 8,
};

// Card status bits (R1).
constexpr uint32_t HOST_SD_STATUS_OUT_OF_RANGE = 1u << 31;
constexpr uint32_t HOST_SD_STATUS_ADDRESS_ERROR = 1u << 30;
constexpr uint32_t HOST_SD_STATUS_BLOCK_LEN_ERROR = 1u << 29;
constexpr uint32_t HOST_SD_STATUS_COM_CRC_ERROR = 1u << 23;
constexpr uint32_t HOST_SD_STATUS_ILLEGAL_COMMAND = 1u << 22;
constexpr uint32_t HOST_SD_STATUS_ERROR = 1u << 19;
constexpr uint32_t HOST_SD_STATUS_STATE_SHIFT = 9;
constexpr uint32_t HOST_SD_STATUS_STATE_MASK = 0xFu << 9;
constexpr uint32_t HOST_SD_STATUS_READY_FOR_DATA = 1u << 8;
constexpr uint32_t HOST_SD_STATUS_SWITCH_ERROR = 1u << 7;  // MMC only
constexpr uint32_t HOST_SD_STATUS_APP_CMD = 1u << 5;

// OCR bits.
constexpr uint32_t HOST_SD_OCR_POWERED_UP = 1u << 31;  // 0: still busy
constexpr uint32_t HOST_SD_OCR_CCS = 1u << 30;         // SD: high capacity; host's HCS in ACMD41
constexpr uint32_t HOST_SD_OCR_MMC_SECTOR_MODE = 2u << 29;
constexpr uint32_t HOST_SD_OCR_VOLTAGE_WINDOW = 0x00FF8000u;  // 2.7 to 3.6 V

enum class HostSdResponseType {
    None,  // the card did not answer
    R1,
    R1b,  // R1 with busy on DAT0 while the card is programming
    R2,   // CID or CSD
    R3,   // OCR
    R6,   // published RCA and status bits
    R7,   // interface condition
};

struct HostSdResponse {
    HostSdResponseType type = HostSdResponseType::None;
    // R1/R1b: card status; R3: OCR; R6: RCA << 16 and status bits; R7:
    // voltage and check pattern.
    uint32_t value = 0;
    // R2: the register, bit 127 first (byte 0), its CRC7 in byte 15.
    uint8_t reg[16] = {};
};

// Outcome of a data block moved on the data lines.
enum class HostSdDataResult {
    Ok,        // read: block and CRC sent; write: block accepted
    CrcError,  // read: the CRC sent does not match; write: CRC status negative
    NoData,    // the card sends or takes no block (wrong state, range or gone)
};

// Powers the card up as `kind` (default SDHC): idle state, no RCA, bus width
// 1. The slot's image is not part of the state: power the card up again
// after attaching another.
void host_sd_protocol_power_up(HostSdCardKind kind);
HostSdCardKind host_sd_protocol_kind();

// One command: `index` 0..63 and its argument. After CMD55 the card takes
// the next command as an application command.
HostSdResponse host_sd_protocol_command(uint8_t index, uint32_t argument);

// The same from a 6-byte command token (start bit, index, argument, CRC7,
// end bit). A token with a wrong CRC is not answered; the error shows in
// the next response.
HostSdResponse host_sd_protocol_command_token(const uint8_t token[6]);

// The card's current state (what CMD13 would report).
HostSdCardState host_sd_protocol_state();

// The next data block of a read command (memory block, SD status, switch
// status, extended CSD) into `buffer` of `size` bytes (the block's size);
// `crc` gets the CRC16 the card sent over the whole block.
HostSdDataResult host_sd_protocol_read_data(uint8_t* buffer, size_t size, uint16_t* crc);

// The next data block of a write command with the CRC16 the host sent.
HostSdDataResult host_sd_protocol_write_data(const uint8_t* buffer, size_t size, uint16_t crc);

// Data bus width set by ACMD6 or the MMC switch (1, 4 or 8).
unsigned host_sd_protocol_bus_width();

// The response as the card sends it on the command line, into `out` (17
// bytes at most): 6 bytes for R1, R1b, R3, R6 and R7 (the command's index,
// the 32-bit content, CRC7 and end bit; R3 has all ones for index and CRC),
// 17 for R2 (all ones, then the register with its own CRC7). Returns the
// length, 0 without a response.
size_t host_sd_response_token(uint8_t index, const HostSdResponse& response, uint8_t* out);

// CRC7 (x^7 + x^3 + 1) of command and response tokens.
uint8_t host_sd_crc7(const uint8_t* data, size_t size);

// CRC16-CCITT (x^16 + x^12 + x^5 + 1, start 0) of data. The card model
// computes it over the whole block as one line would carry it; on a wider
// bus each line carries its own CRC of its bits.
uint16_t host_sd_crc16(const uint8_t* data, size_t size);

// The CRC16 each data line carries on a bus of `width` lines (1, 4 or 8)
// into `crcs[0..width-1]`, line 0 first. On a 4-line bus each byte goes out
// as its high nibble then its low one, bit n of a nibble on line n; on an
// 8-line bus bit n of each byte goes on line n.
void host_sd_crc16_lines(const uint8_t* data, size_t size, unsigned width, uint16_t* crcs);

// Nanoseconds one 512-byte data block takes on the bus at `clock_hz` with
// `width` data lines: per line the block's bits, its CRC16, a start and an
// end bit.
uint64_t host_sd_block_transfer_ns(uint32_t clock_hz, unsigned width);
