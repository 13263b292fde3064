// Kermit sender for the co-processor's boot loader.
//
// Sends one file, named "FIRMWA.RPS" on the wire, as Send-Init, File-header,
// Data (always long packets), End-of-file and Break packets, one packet per
// acknowledgement received. There is no retransmission: a NAK, a sequence
// error or a malformed packet ends the transfer with failure and the caller
// starts over. Received bytes are fed in by the caller, packets leave through
// the caller's send function and file bytes come from its read function.
#pragma once

#include <assert.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    // Reads up to `size` bytes of the file; the count read, 0 at the end of
    // the file, negative on a read failure.
    int32_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    // Sends `size` bytes on the link; the count sent.
    int32_t (*comms_send)(void* context, const uint8_t* buffer, size_t size);
} kermit_io_t;

// A packet: `sz` bytes at `data` (owned; null for an empty packet).
typedef struct {
    uint8_t* data;
    int32_t sz;
} kermit_packet_t;

typedef enum : uint8_t {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

// States of the receiver of the peer's packets.
typedef enum : uint8_t {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef struct {
    kermit_packet_t* contents;  // the packet being received, or null
    uint8_t type;               // kermit_packet_type_t as received
    uint8_t state;              // kermit_packet_state_t
    uint8_t seq;
    uint8_t len;  // data bytes still expected
    uint16_t checksum;
} kermit_rx_t;

// SEND_FILE_NAME is never entered: the file header goes out with the answer
// to the Send-Init acknowledgement.
typedef enum : uint8_t {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

typedef struct {
    uint32_t max_packet_length;      // data bytes of a normal packet
    uint32_t max_ext_packet_length;  // largest length count of a long packet (data and check)
    uint8_t seq_counter;             // sequence number of the next packet, modulo 64
    const kermit_io_t* io;
    void* io_context;
    kermit_rx_t rx;
    uint8_t file_transfer_state;  // kermit_file_transfer_state_t
    // A source byte read for a data packet whose prefixed form did not fit
    // any more; it leads the next data packet.
    bool has_carry;
    uint8_t carry;
} kermit_t;

// Wire layouts.

// Normal packet: header, n data bytes, footer. `length` = tochar(n + 3).
typedef struct __attribute__((packed)) {
    uint8_t mark;
    uint8_t length;
    uint8_t seq;
    uint8_t type;
} kermit_packet_header_t;

// Long packet: header, n data bytes, footer. `blank` = tochar(0), the
// extended length tochar((n + 1) / 95), tochar((n + 1) % 95), and a check
// over the five bytes from `blank` to `length2`.
typedef struct __attribute__((packed)) {
    uint8_t mark;
    uint8_t blank;
    uint8_t seq;
    uint8_t type;
    uint8_t length1;
    uint8_t length2;
    uint8_t header_checksum;
} kermit_packet_ext_header_t;

typedef struct __attribute__((packed)) {
    uint8_t checksum;
    uint8_t end;
} kermit_packet_footer_t;

// Data of the Send-Init packet.
typedef struct __attribute__((packed)) {
    uint8_t maxl;
    uint8_t timo;
    uint8_t npad;
    uint8_t padc;
    uint8_t eol;
    uint8_t qctl;
    uint8_t ebq;
    uint8_t bct;
    uint8_t rpt;
    uint8_t capas;
    uint8_t wslots;
    uint8_t maxlx1;
    uint8_t maxlx2;
} kermit_init_packet_t;

static_assert(sizeof(kermit_packet_header_t) == 4, "normal packet header is 4 bytes on the wire");
static_assert(sizeof(kermit_packet_ext_header_t) == 7, "long packet header is 7 bytes on the wire");
static_assert(sizeof(kermit_packet_footer_t) == 2, "packet footer is 2 bytes on the wire");
static_assert(sizeof(kermit_init_packet_t) == 13, "Send-Init data is 13 bytes on the wire");

// A sender using `io` with `context`; `io` must not be null.
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
// Drops a packet being received and frees the sender.
void kermit_free(kermit_t* kermit);

// Back to the start: sequence 0, maximum lengths 94 and 9024, no packet
// being received, receiver waiting for a mark, transfer idle, no carried
// source byte.
void kermit_reset_state(kermit_t* kermit);

// Starts a transfer (the sender must be idle) by sending Send-Init with the
// given timeout; true when the whole packet was sent.
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

// Feeds received bytes one by one; stops at the first that fails the
// transfer and returns false then. `bytes` non-null, `length` non-zero.
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* bytes, size_t length);

// True until the transfer has completed.
bool kermit_is_active(const kermit_t* kermit);

#ifdef __cplusplus
}
#endif
