// USB Power Delivery sink.
//
// The sink answers every message of the source on the USB-C port, parses
// Source_Capabilities (fixed and programmable supplies), requests a
// contract, keeps a programmable-supply contract alive, answers
// Get_Sink_Cap, counts hard resets and falls back to plain Type-C current
// after three of them. Every change of the usable power is reported to the
// power service with power_on_usb_pd_update(power, voltage_mv, current_ma)
// (record "power").
//
// All protocol work runs on the power thread: power_usb_pd_alloc returns a
// message queue that the power service subscribes to its event loop (event
// In) with power_usb_pd_msg_handler. The interface hardware (Type-C
// detection, PHY, DMA) is reached only through <hal/ucpd.h>.
//
// Build: CMake library `corvane_power_usb_pd` (sources: power_usb_pd.cpp;
// include directory: this folder, so clients include "power_usb_pd.h").
// It needs power_on_usb_pd_update from the power service library, which
// links it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/event_loop.h>
#include <core/message_queue.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_USB_PD_CAP_MAX 7u
#define POWER_USB_PD_MSG_MAX_SIZE 32u
#define POWER_USB_PD_QUEUE_SIZE 16u

// One capability of the source as the sink stores it.
typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // 1-based position of the object in the source's message
    bool is_fixed;         // fixed supply (else programmable)
} PowerUsbPdCapabilityEntry;

// What the sink knows about the source (copied whole to the power service).
typedef struct {
    uint32_t passive_mode_current;  // mA: 500, 1500 or 3000 from the Type-C advertisement
    size_t cap_number;              // capabilities stored
    uint8_t cc_line;                // 0 none, 1 CC1, 2 CC2
    uint8_t cap_id_current;         // object position of the accepted request, 0 none
    PowerUsbPdCapabilityEntry cap[POWER_USB_PD_CAP_MAX];
} PowerUsbPdCapability;

typedef enum {
    PdEventIdCCState = 0,
    PdEventIdRxDone = 1,
    PdEventIdRxError = 2,
    PdEventIdHrst = 3,
    PdEventIdCCPoll = 4,
    PdEventIdStart = 5,
    PdEventIdRequest = 6,
    PdEventIdPpsKeepAlive = 7,
} PdEventId;

// One item of the sink's queue.
typedef struct {
    PdEventId event;
    union {
        struct {
            uint8_t cc1;
            uint8_t cc2;
        } cc_state;
        struct {
            uint8_t ord_set_type;
            uint8_t data[POWER_USB_PD_MSG_MAX_SIZE];
        } rx_done;
        struct {
            uint32_t voltage_mv;
            uint32_t current_ma;
        } request_power;
    };
} PdMessage;

// ---- Wire formats (little-endian, bit fields from bit 0 up) ----

// Header of an SOP message.
typedef union {
    struct {
        uint16_t msg_type : 5;
        uint16_t data_role : 1;
        uint16_t revision : 2;
        uint16_t power_role : 1;
        uint16_t msg_id : 3;
        uint16_t nb_objects : 3;
        uint16_t extended : 1;
    };
    uint16_t raw;
} PdHeaderSop0;

// An object of Source_Capabilities.
typedef union {
    struct {
        uint32_t : 28;
        uint32_t apdo_type : 2;
        uint32_t type : 2;
    };
    struct {
        uint32_t current_max : 10;  // 10 mA
        uint32_t voltage : 10;      // 50 mV
        uint32_t peak_current_mode : 2;
        uint32_t : 1;
        uint32_t epr_capable : 1;
        uint32_t long_ext_msg : 1;
        uint32_t drd : 1;
        uint32_t usb_data_support : 1;
        uint32_t unconstrained : 1;
        uint32_t usb_suspend_support : 1;
        uint32_t drp : 1;
        uint32_t type : 2;
    } fixed;
    struct {
        uint32_t current_max : 7;  // 50 mA
        uint32_t : 1;
        uint32_t voltage_min : 8;  // 100 mV
        uint32_t : 1;
        uint32_t voltage_max : 8;  // 100 mV
        uint32_t : 2;
        uint32_t power_limited : 1;
        uint32_t apdo_type : 2;
        uint32_t type : 2;
    } pps;
    uint32_t raw;
} PdPowerDataObject;

// An object of Sink_Capabilities.
typedef union {
    struct {
        uint32_t current : 10;  // 10 mA
        uint32_t voltage : 10;  // 50 mV
        uint32_t : 3;
        uint32_t frs_mode : 2;
        uint32_t drd : 1;
        uint32_t usb_data_support : 1;
        uint32_t unconstrained : 1;
        uint32_t higher_cap : 1;
        uint32_t drp : 1;
        uint32_t type : 2;
    };
    uint32_t raw;
} PdSinkPowerDataObject;

// Request of a fixed supply.
typedef union {
    struct {
        uint32_t current_max : 10;     // 10 mA
        uint32_t current_target : 10;  // 10 mA
        uint32_t : 2;
        uint32_t epr_capable : 1;
        uint32_t long_ext_msg : 1;
        uint32_t no_usb_suspend : 1;
        uint32_t usb_data_support : 1;
        uint32_t cap_mismatch : 1;
        uint32_t giveback_flag : 1;
        uint32_t pdo_id : 4;
    };
    uint32_t raw;
} PdRequestFixed;

// Request of a programmable supply.
typedef union {
    struct {
        uint32_t current : 7;  // 50 mA
        uint32_t : 2;
        uint32_t voltage : 12;  // 20 mV
        uint32_t : 1;
        uint32_t epr_capable : 1;
        uint32_t long_ext_msg : 1;
        uint32_t no_usb_suspend : 1;
        uint32_t usb_data_support : 1;
        uint32_t cap_mismatch : 1;
        uint32_t : 1;
        uint32_t pdo_id : 4;
    };
    uint32_t raw;
} PdRequestPPS;

typedef struct PowerUsbPd PowerUsbPd;

// Allocates the sink (not started) and its queue of PdMessage items, which
// is returned through `pd_queue` for the power service's event loop.
PowerUsbPd* power_usb_pd_alloc(VornMessageQueue** pd_queue);

// Starts the sink on the power thread (once; a second start is fatal).
void power_usb_pd_start(PowerUsbPd* pd);

// Asks for a contract at `voltage_mv`; `current_ma` 0 means the chosen
// capability's maximum. A request no capability satisfies is not sent.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);

// Copies the capabilities the sink holds.
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);

// Event-loop callback of the sink's queue (context: the PowerUsbPd).
void power_usb_pd_msg_handler(VornEventLoopObject* object, void* context);

#ifdef __cplusplus
}
#endif
