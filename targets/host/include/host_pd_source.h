// Host board: a USB Power Delivery source (a charger) on the USB-C port, as
// a model at the far end of the CC line.
//
// Attaching it puts its Type-C current advertisement (Rp) on CC1 or CC2;
// the device's interface sees it through its Rd. With capabilities set, the
// source sends Source_Capabilities 150 ms after attaching (and again every
// 150 ms, up to 50 times, until the sink acknowledges one), answers each
// Request with Accept and, 30 ms later, PS_RDY (or with Reject, when told
// to or when the request does not fit the object it names), acknowledges
// every message of the sink with GoodCRC and waits for GoodCRC after each
// of its own (1.1 ms, then up to two retries). A Hard Reset (from either
// side) returns it to 5 V; it starts over 700 ms later. Messages take
// their wire time at 300 kbit/s (preamble, ordered set, 4b5b-coded bytes,
// CRC, end of packet); the source never starts one while the sink's is on
// the line. Every message the sink sends is recorded.
//
// All functions run in simulated time: from the test's main thread before
// the scheduler starts, from a task, or from a model event.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Type-C current advertisement (the voltage state the sink sees).
typedef enum {
    HostPdSourceAdvertDefault = 1,  // default USB current (500 mA)
    HostPdSourceAdvert1A5 = 2,      // 1.5 A
    HostPdSourceAdvert3A0 = 3,      // 3.0 A
} HostPdSourceAdvert;

typedef enum {
    HostPdSourceAnswerAccept = 0,
    HostPdSourceAnswerReject = 1,
} HostPdSourceAnswer;

// A message the sink sent, as it was on the line.
typedef struct {
    uint64_t time_ns;  // end of the message
    bool hard_reset;   // a Hard Reset ordered set (no header or objects)
    uint16_t header;
    uint8_t nb_objects;
    uint32_t objects[7];
} HostPdSourceSinkMessage;

// Detaches, forgets capabilities and records; revision 3.0 (header field
// 2), answers Accept.
void host_pd_source_reset(void);

// Attaches on `cc_line` (1 or 2) with `advert`; detaching removes Rp.
void host_pd_source_attach(uint8_t cc_line, HostPdSourceAdvert advert);
void host_pd_source_detach(void);

// Objects of Source_Capabilities (at most 7; none: a Type-C-only source).
void host_pd_source_set_capabilities(const uint32_t* objects, size_t count);
// Encodings of a fixed supply and of a programmable (PPS) one.
uint32_t host_pd_source_fixed(uint32_t voltage_mv, uint32_t current_ma);
uint32_t host_pd_source_pps(uint32_t voltage_min_mv, uint32_t voltage_max_mv, uint32_t current_ma);

// The revision field of the source's message headers (1: 2.0, 2: 3.0).
void host_pd_source_set_revision(uint8_t revision);
void host_pd_source_set_answer(HostPdSourceAnswer answer);

// Sends now (after a message in progress): Source_Capabilities, a control
// message, a data message, or any frame (SOP unless `ordered_set` says
// otherwise; a frame with a bad CRC when `crc_ok` is false). Control and
// data messages wait for GoodCRC; raw frames do not.
void host_pd_source_send_capabilities(void);
void host_pd_source_send_control(uint8_t msg_type);
void host_pd_source_send_data(uint8_t msg_type, const uint32_t* objects, size_t count);
void host_pd_source_send_raw(uint8_t ordered_set, const uint8_t* bytes, size_t size, bool crc_ok);
void host_pd_source_send_hard_reset(void);

// What the source supplies: 5 V at the advertised current until a contract,
// then the contract's voltage and current (0 when detached).
void host_pd_source_get_supply(uint32_t* voltage_mv, uint32_t* current_ma);

// Messages of the sink recorded since the reset (or the last clear).
size_t host_pd_source_sink_message_count(void);
bool host_pd_source_get_sink_message(size_t index, HostPdSourceSinkMessage* message);
void host_pd_source_clear_sink_messages(void);
// Messages of the source the sink never acknowledged (after the retries).
uint32_t host_pd_source_get_unacknowledged_count(void);

#ifdef __cplusplus
}
#endif
