// USB Power Delivery sink: the protocol over the UCPD interface.
//
// The interrupt handler only moves hardware events into the queue (and
// acknowledges received messages with GoodCRC at once, as the protocol's
// timing demands); everything else runs on the power thread in
// power_usb_pd_msg_handler.
#include "power_usb_pd.h"

#include "power.h"

#include <stdlib.h>
#include <string.h>

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/timer.h>
#include <hal/dma.h>
#include <hal/interrupt.h>
#include <hal/ucpd.h>

namespace {

constexpr const char kTag[] = "UsbPD";

// Period of the timer that re-arms the Type-C detectors. The interrupt turns them off after each
// Type-C event, so line changes are seen at most this often.
constexpr uint32_t kCcPollMs = 500;
// Delay of the one-shot timer that repeats a PPS request. Each PPS request restarts it, so the
// same request goes out again every 10 s.
constexpr uint32_t kPpsKeepAliveMs = 10000;
// Voltage reported on every attach, detach, fallback and hard reset, and the one requested first
// after Source_Capabilities.
constexpr uint32_t kSafeVoltageMv = 5000;
// Current reported when the source advertises neither 1.5 A nor 3 A, and also when no line is
// attached.
constexpr uint32_t kPassiveCurrentDefaultMa = 500;
constexpr uint32_t kPassiveCurrent1A5Ma = 1500;
constexpr uint32_t kPassiveCurrent3A0Ma = 3000;
// Upper bound on a parsed capability current; raw values above 3 A are clamped to this.
constexpr uint32_t kCapCurrentLimitMa = 3000;
// Hard resets in a row before Power Delivery is given up for passive mode.
constexpr uint8_t kHardResetFallbackCount = 3;
// Value of the header's two-bit revision field that selects Not_Supported over Reject.
constexpr uint8_t kRevision30 = 2;

// Interface timing: kernel clock divided by 2, transition window 9,
// inter-frame gap 14, half-bit clock divider 13.
constexpr VornHalUcpdConfig kUcpdConfig = {1, 9, 14, 13};

// SOP ordered set: three Sync-1 and one Sync-2 K-codes.
constexpr uint32_t kOrderedSetSop = 0x8E318;

// Interrupts that exist only while a line is attached.
constexpr uint32_t kLineInterrupts = VornHalUcpdFlagRxOrderedSetDetected | VornHalUcpdFlagRxMessageEnd |
                                     VornHalUcpdFlagTxMessageSent | VornHalUcpdFlagTxMessageDiscarded;

// Headers are two bytes and data objects four, both little-endian on the wire, as read and written
// by pd_header_read and pd_object_read/pd_object_write.
constexpr size_t kHeaderSize = 2;
constexpr size_t kObjectSize = 4;

enum PdControlType : uint8_t {
    PdControlGoodCrc = 1,
    PdControlAccept = 3,
    PdControlReject = 4,
    PdControlPsRdy = 6,
    PdControlGetSinkCap = 8,
    PdControlNotSupported = 16,
};

enum PdDataType : uint8_t {
    PdDataSourceCapabilities = 1,
    PdDataRequest = 2,
    PdDataSinkCapabilities = 4,
};

enum PdObjectType : uint8_t {
    PdObjectFixed = 0,
    PdObjectAugmented = 3,
};
// APDO subtype that marks a programmable supply among augmented objects.
constexpr uint8_t kApdoPps = 0;

// Sink_Capabilities: fixed 5 V and 9 V at 3 A, USB communications capable.
constexpr uint32_t kSinkCapabilities[] = {0x0401912C, 0x0402D12C};

// The bitfield unions are laid over raw header and object values, so their sizes must equal the
// wire sizes.
static_assert(sizeof(PdHeaderSop0) == 2);
static_assert(sizeof(PdPowerDataObject) == 4);
static_assert(sizeof(PdSinkPowerDataObject) == 4);
static_assert(sizeof(PdRequestFixed) == 4);
static_assert(sizeof(PdRequestPPS) == 4);
// A message with the most objects pd_send_message accepts must fit in tx_buf.
static_assert(kHeaderSize + POWER_USB_PD_CAP_MAX * kObjectSize <= POWER_USB_PD_MSG_MAX_SIZE);

}  // namespace

// Sink state shared by the interrupt, the timers and the power thread's handler; fields the
// interrupt writes are volatile.
struct PowerUsbPd {
    // Filled by the interrupt, the timers and the public calls; read only in
    // power_usb_pd_msg_handler.
    VornMessageQueue* message_queue;
    VornTimer* cc_poll_timer;
    VornTimer* pps_keep_alive_timer;
    // Binary semaphore (at most one, starting at one) that is taken before sending and given back
    // by the interrupt when a message is sent or discarded.
    VornSemaphore* tx_idle_sem;
    // Guards `caps`, which power_usb_pd_get_capabilities copies out while the handler may be
    // rewriting it.
    VornMutex* cap_mutex;

    PowerUsbPdCapability caps;

    // Object position of the last request, copied into caps.cap_id_current when the source sends
    // Accept.
    uint8_t req_cap_id;
    // Last requested contract: reported on PS_RDY and sent again by the PPS keep-alive.
    uint32_t req_voltage;
    uint32_t req_current;

    uint32_t rx_dma_ch;
    uint32_t tx_dma_ch;

    // 0 when detached, 1 or 2 for the attached CC line; level is the Type-C state of that line.
    uint8_t cc_line;
    uint8_t cc_line_level;
    // Last CC1/CC2 pair packed into four bits, so that the interrupt posts only changes.
    volatile uint8_t cc_irq_last;

    // Receive DMA writes straight into rx_msg.rx_done.data, and the interrupt queues this whole
    // message from here.
    PdMessage rx_msg;
    // Ordered set of the frame being received, kept from its start interrupt until its end
    // interrupt.
    volatile uint8_t rx_irq_ord_set;

    uint8_t tx_buf[POWER_USB_PD_MSG_MAX_SIZE];
    uint8_t tx_len;
    uint8_t tx_ord_set;
    // Three-bit id of the next sink message; it advances on each GoodCRC from the source and
    // restarts at 0 on attach.
    uint8_t tx_msg_id;
    // GoodCRC leaves from the interrupt, possibly while tx_buf is being
    // built or sent, so it has a buffer of its own.
    uint8_t goodcrc_buf[kHeaderSize];
    // Revision of the last source message checked for acknowledgement; used in every header the
    // sink builds.
    volatile uint8_t src_rev_id;
    uint8_t hrst_count;
    bool started;
    // True while a keep-alive request is outstanding, so that its PS_RDY does not report the
    // contract again.
    bool pps_keep_alive;
};

namespace {

// Holds cap_mutex for the lifetime of the object, so every return path releases it.
class CapLock {
public:
    explicit CapLock(PowerUsbPd* pd) : pd_(pd) {
        vorn_check(vorn_mutex_acquire(pd_->cap_mutex, VornWaitForever) == VornStatusOk);
    }
    ~CapLock() { vorn_check(vorn_mutex_release(pd_->cap_mutex) == VornStatusOk); }
    CapLock(const CapLock&) = delete;
    CapLock& operator=(const CapLock&) = delete;

private:
    PowerUsbPd* pd_;
};

// Forwards a new voltage and current to the power service through its record, without waiting for
// it to be handled.
void pd_report(uint32_t voltage_mv, uint32_t current_ma) {
    Power* power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
    power_on_usb_pd_update(power, voltage_mv, current_ma);
    vorn_record_close(RECORD_POWER);
}

// Example: VornHalUcpdCcState3A0 gives 3000 mA; any other state, including detached, gives 500 mA.
uint32_t pd_passive_current(uint8_t level) {
    switch (level) {
        case VornHalUcpdCcState1A5: return kPassiveCurrent1A5Ma;
        case VornHalUcpdCcState3A0: return kPassiveCurrent3A0Ma;
        default: return kPassiveCurrentDefaultMa;
    }
}

PdHeaderSop0 pd_header_read(const uint8_t* data) {
    PdHeaderSop0 header;
    header.raw = static_cast<uint16_t>(data[0] | (data[1] << 8));
    return header;
}

uint32_t pd_object_read(const uint8_t* data) {
    return static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
           (static_cast<uint32_t>(data[2]) << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

void pd_object_write(uint8_t* data, uint32_t value) {
    data[0] = static_cast<uint8_t>(value);
    data[1] = static_cast<uint8_t>(value >> 8);
    data[2] = static_cast<uint8_t>(value >> 16);
    data[3] = static_cast<uint8_t>(value >> 24);
}

// Fields are masked to their widths. Data role 0 and power role 0 mark every message as coming
// from a UFP sink.
uint16_t pd_sink_header(uint8_t msg_type, uint8_t nb_objects, uint8_t msg_id, uint8_t revision) {
    PdHeaderSop0 header = {};
    header.msg_type = msg_type & 0x1F;
    header.data_role = 0;   // UFP
    header.power_role = 0;  // sink
    header.revision = revision & 0x3;
    header.msg_id = msg_id & 0x7;
    header.nb_objects = nb_objects & 0x7;
    return header.raw;
}

// ---- Transmission ----

// Sends the message built in tx_buf (tx_len bytes after tx_ord_set).
void ucpd_transmit(PowerUsbPd* pd) {
    // pd_send_message always sets SOP, and the ordered set sent is fixed to kOrderedSetSop.
    vorn_check(pd->tx_ord_set == VornHalUcpdRxOrderedSetSop);
    vorn_hal_ucpd_transmit(pd->tx_dma_ch, pd->tx_buf, pd->tx_len, kOrderedSetSop);
}

// Builds and sends a message of the sink (not GoodCRC): waits for the
// transmitter first.
void pd_send_message(PowerUsbPd* pd, uint8_t msg_type, const uint32_t* objects, uint8_t nb_objects) {
    // Bounds the object count, which the static_assert above shows always fits in tx_buf.
    vorn_check(nb_objects <= POWER_USB_PD_CAP_MAX);
    // Blocks until the interrupt reports that the previous message was sent or discarded. The
    // semaphore stays taken until this message's own report arrives.
    vorn_check(vorn_semaphore_acquire(pd->tx_idle_sem, VornWaitForever) == VornStatusOk);
    uint16_t header = pd_sink_header(msg_type, nb_objects, pd->tx_msg_id, pd->src_rev_id);
    pd->tx_buf[0] = static_cast<uint8_t>(header);
    pd->tx_buf[1] = static_cast<uint8_t>(header >> 8);
    for (uint8_t i = 0; i < nb_objects; i++) {
        pd_object_write(&pd->tx_buf[kHeaderSize + i * kObjectSize], objects[i]);
    }
    // Example: a Request with one object gives 2 + 1 * 4 = 6 bytes.
    pd->tx_len = static_cast<uint8_t>(kHeaderSize + nb_objects * kObjectSize);
    pd->tx_ord_set = VornHalUcpdRxOrderedSetSop;
    ucpd_transmit(pd);
}

void pd_send_control(PowerUsbPd* pd, uint8_t msg_type) {
    pd_send_message(pd, msg_type, nullptr, 0);
}

// Not_Supported for sources of revision 3.0, Reject for older ones.
void pd_send_not_supported(PowerUsbPd* pd) {
    pd_send_control(pd, pd->src_rev_id == kRevision30 ? PdControlNotSupported : PdControlReject);
}

// From the interrupt: does not wait for a transmission in progress.
void pd_send_goodcrc_from_isr(PowerUsbPd* pd, uint8_t msg_id) {
    (void)vorn_semaphore_acquire(pd->tx_idle_sem, 0);
    // Echoes the id of the received message. The revision comes from src_rev_id, which
    // pd_is_ack_required has just set from that message.
    uint16_t header = pd_sink_header(PdControlGoodCrc, 0, msg_id, pd->src_rev_id);
    pd->goodcrc_buf[0] = static_cast<uint8_t>(header);
    pd->goodcrc_buf[1] = static_cast<uint8_t>(header >> 8);
    vorn_hal_ucpd_transmit(pd->tx_dma_ch, pd->goodcrc_buf, kHeaderSize, kOrderedSetSop);
}

// ---- Line handling ----

void pd_reset_caps(PowerUsbPd* pd, uint32_t passive_current) {
    CapLock lock(pd);
    pd->caps.cc_line = pd->cc_line;
    pd->caps.passive_mode_current = passive_current;
    // With no capabilities, pd_send_request finds nothing until new Source_Capabilities are
    // parsed.
    pd->caps.cap_number = 0;
    pd->caps.cap_id_current = 0;
}

// Receiver, receive DMA and the line's interrupts off.
void pd_receiver_off(PowerUsbPd* pd) {
    vorn_hal_ucpd_set_rx(false);
    vorn_hal_ucpd_rx_dma_stop(pd->rx_dma_ch);
    vorn_hal_ucpd_disable_interrupts(kLineInterrupts);
}

// On attach, selects the line, restarts message ids, assumes revision 3.0 until the source says
// otherwise, and arms receive DMA and the line's interrupts. The receiver itself is turned on by
// the callers. Either way the service is told the new passive contract. Example: attach on a 1.5 A
// source reports 5000 mV and 1500 mA; detach reports 5000 mV and 500 mA.
void pd_cc_line_change(PowerUsbPd* pd) {
    uint32_t passive_current = kPassiveCurrentDefaultMa;
    if (pd->cc_line != 0) {
        vorn_hal_ucpd_select_cc_line(pd->cc_line);
        pd->tx_msg_id = 0;
        pd->src_rev_id = kRevision30;
        vorn_hal_ucpd_rx_dma_start(pd->rx_dma_ch, POWER_USB_PD_MSG_MAX_SIZE);
        vorn_hal_ucpd_enable_interrupts(kLineInterrupts);
        passive_current = pd_passive_current(pd->cc_line_level);
    } else {
        pd_receiver_off(pd);
    }
    pd_reset_caps(pd, passive_current);
    pd_report(kSafeVoltageMv, passive_current);
}

// Turns the receiver off but keeps cc_line, so pd_handle_cc_state ignores the same line. The sink
// stays passive until the line changes.
void pd_fallback(PowerUsbPd* pd) {
    pd_receiver_off(pd);
    uint32_t passive_current = pd_passive_current(pd->cc_line_level);
    pd_reset_caps(pd, passive_current);
    pd_report(kSafeVoltageMv, passive_current);
}

// The attached line from the two Type-C states: the one that is active
// when exactly one is.
void pd_line_from_states(uint8_t cc1, uint8_t cc2, uint8_t* line, uint8_t* level) {
    if (cc1 != 0 && cc2 == 0) {
        *line = 1;
        *level = cc1;
    } else if (cc1 == 0 && cc2 != 0) {
        *line = 2;
        *level = cc2;
    } else {
        *line = 0;
        *level = 0;
    }
}

// Reads the CC states directly instead of waiting for an interrupt, so a source already attached
// at start is seen.
void pd_reset_source(PowerUsbPd* pd) {
    uint8_t cc1 = vorn_hal_ucpd_get_cc_state(1);
    uint8_t cc2 = vorn_hal_ucpd_get_cc_state(2);
    pd_line_from_states(cc1, cc2, &pd->cc_line, &pd->cc_line_level);
    pd_cc_line_change(pd);
    if (pd->cc_line != 0) {
        // The source restarts its negotiation.
        vorn_hal_ucpd_transmit_hard_reset();
        // The receiver goes on only after the hard reset has been sent.
        vorn_hal_ucpd_set_rx(true);
    }
}

// ---- Interrupt ----

void pd_post_from_isr(PowerUsbPd* pd, const PdMessage* message) {
    (void)vorn_message_queue_put(pd->message_queue, message, 0);
}

// Only SOP messages from a source in the DFP role are acknowledged. GoodCRC itself (control type
// 1) and control types outside 2 to 24 are left unacknowledged.
bool pd_is_ack_required(PowerUsbPd* pd, const PdMessage* message) {
    if (message->rx_done.ord_set_type != VornHalUcpdRxOrderedSetSop) return false;
    PdHeaderSop0 header = pd_header_read(message->rx_done.data);
    if (header.power_role != 1 || header.data_role != 1) return false;
    // A side effect: the source's revision is recorded here before the GoodCRC header is built.
    pd->src_rev_id = header.revision;
    if (header.nb_objects == 0) return header.msg_type >= 2 && header.msg_type <= 24;
    return (header.msg_type >= 1 && header.msg_type <= 12) || header.msg_type == 15;
}

// Runs at the highest priority. Every handled flag is cleared, and the events are posted without
// waiting because an interrupt cannot block.
void ucpd_isr(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    uint32_t flags = vorn_hal_ucpd_get_flags();

    if (flags & VORN_HAL_UCPD_FLAG_TYPEC_EVENTS) {
        vorn_hal_ucpd_clear_flags(VORN_HAL_UCPD_FLAG_TYPEC_EVENTS);
        uint8_t cc1 = vorn_hal_ucpd_get_cc_state(1);
        uint8_t cc2 = vorn_hal_ucpd_get_cc_state(2);
        // Detectors stay off until the next poll re-arms them, which limits the rate of Type-C
        // interrupts.
        vorn_hal_ucpd_set_typec_detectors(false);
        // Example: cc1 = 1 and cc2 = 0 pack to (1 << 2) | 0 = 4.
        uint8_t code = static_cast<uint8_t>(((cc1 & 0x3) << 2) | (cc2 & 0x3));
        // Each poll re-arms the detectors, so without this check the same states would be posted
        // every 500 ms.
        if (code != pd->cc_irq_last) {
            pd->cc_irq_last = code;
            PdMessage message = {};
            message.event = PdEventIdCCState;
            message.cc_state.cc1 = cc1;
            message.cc_state.cc2 = cc2;
            pd_post_from_isr(pd, &message);
        }
    }

    if (flags & VornHalUcpdFlagTxMessageSent) {
        vorn_hal_ucpd_clear_flags(VornHalUcpdFlagTxMessageSent);
        (void)vorn_semaphore_release(pd->tx_idle_sem);
    }

    if (flags & VornHalUcpdFlagRxOrderedSetDetected) {
        vorn_hal_ucpd_clear_flags(VornHalUcpdFlagRxOrderedSetDetected);
        pd->rx_irq_ord_set = vorn_hal_ucpd_get_rx_ordered_set() & 0x7;
    }

    if (flags & VornHalUcpdFlagRxMessageEnd) {
        vorn_hal_ucpd_clear_flags(VornHalUcpdFlagRxMessageEnd);
        // Stopped before rx_msg is queued so the buffer is not written meanwhile; DMA is started
        // again below for the next frame, whatever the outcome.
        vorn_hal_ucpd_rx_dma_stop(pd->rx_dma_ch);
        if (flags & VornHalUcpdFlagRxOverrun) vorn_hal_ucpd_clear_flags(VornHalUcpdFlagRxOverrun);
        // An errored frame is reported and never acknowledged.
        if (flags & VornHalUcpdFlagRxError) {
            PdMessage message = {};
            message.event = PdEventIdRxError;
            pd_post_from_isr(pd, &message);
        } else {
            pd->rx_msg.event = PdEventIdRxDone;
            pd->rx_msg.rx_done.ord_set_type = pd->rx_irq_ord_set;
            // A message the power thread will not see is not acknowledged,
            // so that the source sends it again.
            if (vorn_message_queue_put(pd->message_queue, &pd->rx_msg, 0) == VornStatusOk &&
                pd_is_ack_required(pd, &pd->rx_msg)) {
                pd_send_goodcrc_from_isr(pd, pd_header_read(pd->rx_msg.rx_done.data).msg_id);
            }
        }
        vorn_hal_ucpd_rx_dma_start(pd->rx_dma_ch, POWER_USB_PD_MSG_MAX_SIZE);
    }

    // A hard reset from the source goes to pd_handle_hard_reset on the power thread.
    if (flags & VornHalUcpdFlagRxHardReset) {
        vorn_hal_ucpd_clear_flags(VornHalUcpdFlagRxHardReset);
        PdMessage message = {};
        message.event = PdEventIdHrst;
        pd_post_from_isr(pd, &message);
    }

    if (flags & VornHalUcpdFlagTxMessageDiscarded) {
        vorn_hal_ucpd_clear_flags(VornHalUcpdFlagTxMessageDiscarded);
        // The message did not leave, but the transmitter is free again: a
        // discarded message must not keep every later one waiting.
        (void)vorn_semaphore_release(pd->tx_idle_sem);
    }
}

// Receive DMA is bound once to rx_msg.rx_done.data, the buffer the interrupt later queues.
// Allocation failures stop at the checks.
void ucpd_init(PowerUsbPd* pd) {
    vorn_hal_ucpd_configure(&kUcpdConfig);

    vorn_check(vorn_hal_dma_allocate_gpdma_channel(&pd->rx_dma_ch));
    vorn_check(vorn_hal_dma_allocate_gpdma_channel(&pd->tx_dma_ch));
    vorn_hal_ucpd_dma_setup(pd->rx_dma_ch, pd->rx_msg.rx_done.data, pd->tx_dma_ch);

    vorn_hal_ucpd_enable_interrupts(VORN_HAL_UCPD_FLAG_TYPEC_EVENTS | VornHalUcpdFlagRxHardReset);
    vorn_hal_ucpd_enable_sink(VornHalUcpdRxFilterSop | VornHalUcpdRxFilterHardReset);

    // Spins without a timeout until the Type-C detectors raise their first event. The flag is then
    // cleared so the interrupt, installed next, does not act on it; pd_reset_source reads the
    // states directly instead.
    while ((vorn_hal_ucpd_get_flags() & VORN_HAL_UCPD_FLAG_TYPEC_EVENTS) == 0) {}
    vorn_hal_ucpd_clear_flags(VORN_HAL_UCPD_FLAG_TYPEC_EVENTS);
    vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUCPD1, VornHalInterruptPriorityHighest, ucpd_isr, pd);
}

// ---- Protocol ----

bool pd_msg_parse_capabilities(PowerUsbPd* pd, const uint8_t* buf, uint8_t n) {
    // Zero objects returns false and leaves the stored capabilities unchanged.
    if (n == 0) return false;
    CapLock lock(pd);
    size_t stored = 0;
    // `i` is the one-based object position and keeps counting past skipped objects. Example:
    // fixed, then an unsupported kind, then PPS are stored as pdo_id 1 and 3. At most
    // POWER_USB_PD_CAP_MAX are stored.
    for (uint8_t i = 1; i <= n && stored < POWER_USB_PD_CAP_MAX; i++) {
        PdPowerDataObject object;
        object.raw = pd_object_read(&buf[(i - 1) * kObjectSize]);
        PowerUsbPdCapabilityEntry* entry = &pd->caps.cap[stored];
        if (object.type == PdObjectFixed) {
            entry->is_fixed = true;
            // Fixed voltage is in 50 mV units and current in 10 mA units. Example: raw 100 and 300
            // give 5000 mV and 3000 mA; raw current above 300 is clamped to 3000 mA.
            entry->voltage_min = object.fixed.voltage * 50;
            entry->voltage_max = entry->voltage_min;
            entry->current_max = object.fixed.current_max <= 300 ? object.fixed.current_max * 10 : kCapCurrentLimitMa;
        } else if (object.type == PdObjectAugmented && object.apdo_type == kApdoPps) {
            entry->is_fixed = false;
            // PPS voltages are in 100 mV units and current in 50 mA units. Example: raw 33, 110
            // and 60 give 3300 to 11000 mV at 3000 mA.
            entry->voltage_min = object.pps.voltage_min * 100;
            entry->voltage_max = object.pps.voltage_max * 100;
            entry->current_max = object.pps.current_max <= 60 ? object.pps.current_max * 50 : kCapCurrentLimitMa;
        } else {
            continue;
        }
        entry->pdo_id = i;
        stored++;
    }
    pd->caps.cap_number = stored;
    return true;
}

void pd_stop_keep_alive(PowerUsbPd* pd) {
    vorn_timer_stop(pd->pps_keep_alive_timer);
}

// Picks a fixed capability of exactly `voltage` first, then a PPS range containing it. In both
// loops a later match overwrites an earlier one. A current of 0 matches any entry and is then
// replaced by the chosen maximum. Example: 9000 mV at 0 with fixed 5 V/3 A and 9 V/2 A requests 9
// V at 2000 mA.
bool pd_send_request(PowerUsbPd* pd, uint32_t voltage, uint32_t current) {
    CapLock lock(pd);
    const PowerUsbPdCapabilityEntry* chosen = nullptr;
    for (size_t i = 0; i < pd->caps.cap_number; i++) {
        const PowerUsbPdCapabilityEntry* entry = &pd->caps.cap[i];
        if (entry->is_fixed && entry->voltage_max == voltage && entry->current_max >= current) chosen = entry;
    }
    if (chosen == nullptr) {
        for (size_t i = 0; i < pd->caps.cap_number; i++) {
            const PowerUsbPdCapabilityEntry* entry = &pd->caps.cap[i];
            if (!entry->is_fixed && entry->voltage_min <= voltage && voltage <= entry->voltage_max &&
                entry->current_max >= current) {
                chosen = entry;
            }
        }
    }
    // No match sends nothing and leaves the previous request values in place.
    if (chosen == nullptr) return false;
    if (current == 0) current = chosen->current_max;

    // Stored before sending, so the PS_RDY that follows reports them and the keep-alive repeats
    // them.
    pd->req_voltage = voltage;
    pd->req_current = current;
    pd->req_cap_id = chosen->pdo_id;

    if (chosen->is_fixed) {
        VORN_LOG_D(kTag, "Request fixed cap %u", chosen->pdo_id);
        // A fixed contract needs no keep-alive, so a pending one is stopped.
        pd_stop_keep_alive(pd);
        pd->pps_keep_alive = false;
        PdRequestFixed request = {};
        request.pdo_id = chosen->pdo_id & 0xF;
        request.no_usb_suspend = 1;
        request.usb_data_support = 1;
        // 10 mA units: 2000 mA becomes 200.
        request.current_max = (current / 10) & 0x3FF;
        request.current_target = (current / 10) & 0x3FF;
        uint32_t object = request.raw;
        pd_send_message(pd, PdDataRequest, &object, 1);
    } else {
        VORN_LOG_D(kTag, "Request PPS cap %u", chosen->pdo_id);
        PdRequestPPS request = {};
        request.pdo_id = chosen->pdo_id & 0xF;
        request.no_usb_suspend = 1;
        request.usb_data_support = 1;
        // 20 mV and 50 mA units: 9000 mV and 2000 mA become 450 and 40.
        request.voltage = (voltage / 20) & 0xFFF;
        request.current = (current / 50) & 0x7F;
        uint32_t object = request.raw;
        pd_send_message(pd, PdDataRequest, &object, 1);
        // One-shot: each PPS request, including the keep-alive's own, starts the next 10 s wait.
        vorn_check(vorn_timer_start(pd->pps_keep_alive_timer, kPpsKeepAliveMs) == VornStatusOk);
    }
    return true;
}

void pd_msg_parse_sop0(PowerUsbPd* pd, const uint8_t* data) {
    PdHeaderSop0 header = pd_header_read(data);
    // Messages not sent by a DFP source are dropped without a reply.
    if (header.power_role != 1 || header.data_role != 1) return;

    if (header.extended) {
        pd_send_not_supported(pd);
        VORN_LOG_W(kTag, "Unsupported ext msg %u", header.msg_type);
        return;
    }

    if (header.nb_objects != 0) {
        if (header.msg_type == PdDataSourceCapabilities) {
            if (pd_msg_parse_capabilities(pd, &data[kHeaderSize], header.nb_objects)) {
                PdMessage message = {};
                message.event = PdEventIdRequest;
                // The first request after Source_Capabilities is 5 V at current 0, which
                // pd_send_request turns into the maximum of the matching capability.
                message.request_power.voltage_mv = kSafeVoltageMv;
                message.request_power.current_ma = 0;
                // The power thread is the queue's only reader: when the
                // interrupt has filled it, the request is made here instead
                // of waiting for room that only this thread can make.
                if (vorn_message_queue_put(pd->message_queue, &message, 0) != VornStatusOk) {
                    pd_send_request(pd, kSafeVoltageMv, 0);
                }
            }
        } else {
            pd_send_not_supported(pd);
            VORN_LOG_W(kTag, "Unsupported data msg %u", header.msg_type);
        }
        return;
    }

    switch (header.msg_type) {
        // The source acknowledged the sink's message, so the three-bit id wraps from 7 to 0.
        case PdControlGoodCrc: pd->tx_msg_id = (pd->tx_msg_id + 1) % 8; break;
        case PdControlAccept: {
            CapLock lock(pd);
            // Records the position of the request the source accepted;
            // power_usb_pd_get_capabilities exposes it.
            pd->caps.cap_id_current = pd->req_cap_id;
            break;
        }
        case PdControlPsRdy:
            // The PS_RDY answering a keep-alive repeats the same contract and is not reported
            // again.
            if (pd->pps_keep_alive) {
                pd->pps_keep_alive = false;
            } else {
                pd_report(pd->req_voltage, pd->req_current);
            }
            break;
        // Replies with both objects of kSinkCapabilities.
        case PdControlGetSinkCap: pd_send_message(pd, PdDataSinkCapabilities, kSinkCapabilities, 2); break;
        default:
            pd_send_not_supported(pd);
            VORN_LOG_W(kTag, "Unsupported control msg %u", header.msg_type);
            break;
    }
}

// Runs once on the power thread; a second start fails the check. Hardware is set up, the source is
// hard reset on an attached line, and detectors stay off until the first poll re-arms them.
void pd_start(PowerUsbPd* pd) {
    vorn_check(!pd->started);
    ucpd_init(pd);
    pd_reset_source(pd);
    vorn_hal_ucpd_set_typec_detectors(false);
    vorn_check(vorn_timer_start(pd->cc_poll_timer, kCcPollMs) == VornStatusOk);
    pd->req_voltage = kSafeVoltageMv;
    pd->req_current = 0;
    pd->started = true;
}

// Only a change of line matters; a new level on the same line is ignored. A change drops the
// keep-alive, the hard reset count and the requested contract, then sets up the line.
void pd_handle_cc_state(PowerUsbPd* pd, const PdMessage* message) {
    uint8_t line = 0;
    uint8_t level = 0;
    pd_line_from_states(message->cc_state.cc1, message->cc_state.cc2, &line, &level);
    if (line == pd->cc_line) return;
    pd->cc_line = line;
    pd->cc_line_level = level;
    VORN_LOG_D(kTag, "CC change line:%u level:%u", line, level);
    pd->pps_keep_alive = false;
    pd->hrst_count = 0;
    pd->req_voltage = kSafeVoltageMv;
    pd->req_current = 0;
    pd_cc_line_change(pd);
    // The receiver is turned on only after pd_cc_line_change has armed DMA and interrupts.
    if (line != 0) vorn_hal_ucpd_set_rx(true);
}

// Drops the contract and the accepted capability. Example: the count goes 1, 2, then at the third
// reset it returns to 0 and the sink falls back to passive mode; only a line change resets it in
// between.
void pd_handle_hard_reset(PowerUsbPd* pd) {
    pd->req_voltage = kSafeVoltageMv;
    pd->req_current = 0;
    pd->pps_keep_alive = false;
    pd_stop_keep_alive(pd);
    {
        CapLock lock(pd);
        pd->caps.cap_id_current = 0;
    }
    VORN_LOG_W(kTag, "HRST");
    pd->hrst_count++;
    if (pd->hrst_count >= kHardResetFallbackCount) {
        pd->hrst_count = 0;
        pd_fallback(pd);
        VORN_LOG_W(kTag, "Fallback to passive mode");
    }
}

// A failed put stops at the check. The timers wait for room, while start uses no wait.
void pd_post(PowerUsbPd* pd, const PdMessage* message, uint32_t timeout) {
    vorn_check(vorn_message_queue_put(pd->message_queue, message, timeout) == VornStatusOk);
}

void pd_cc_poll_timer_callback(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage message = {};
    message.event = PdEventIdCCPoll;
    pd_post(pd, &message, VornWaitForever);
}

void pd_keep_alive_timer_callback(void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage message = {};
    message.event = PdEventIdPpsKeepAlive;
    pd_post(pd, &message, VornWaitForever);
}

}  // namespace

// The object starts zeroed. Its queue is handed out through pd_queue, and power_usb_pd_msg_handler
// reads the queue object it is called with.
extern "C" PowerUsbPd* power_usb_pd_alloc(VornMessageQueue** pd_queue) {
    vorn_check(pd_queue != nullptr);
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(malloc(sizeof(PowerUsbPd)));
    memset(pd, 0, sizeof(PowerUsbPd));
    pd->message_queue = vorn_message_queue_alloc(POWER_USB_PD_QUEUE_SIZE, sizeof(PdMessage));
    pd->cc_poll_timer = vorn_timer_alloc(pd_cc_poll_timer_callback, VornTimerTypePeriodic, pd);
    pd->pps_keep_alive_timer = vorn_timer_alloc(pd_keep_alive_timer_callback, VornTimerTypeOnce, pd);
    // Starts at one, so the first message can be sent at once.
    pd->tx_idle_sem = vorn_semaphore_alloc(1, 1);
    pd->cap_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    pd->caps.passive_mode_current = kPassiveCurrentDefaultMa;
    pd->started = false;
    *pd_queue = pd->message_queue;
    return pd;
}

extern "C" void power_usb_pd_start(PowerUsbPd* pd) {
    vorn_check(pd != nullptr);
    PdMessage message = {};
    message.event = PdEventIdStart;
    // The actual start runs later in power_usb_pd_msg_handler, on the power thread.
    pd_post(pd, &message, 0);
}

extern "C" void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vorn_check(pd != nullptr);
    PdMessage message = {};
    message.event = PdEventIdRequest;
    message.request_power.voltage_mv = voltage_mv;
    message.request_power.current_ma = current_ma;
    // The power service asks from the power thread, which is also the
    // queue's reader: waiting for room here could never end.
    if (vorn_message_queue_put(pd->message_queue, &message, 0) != VornStatusOk) {
        VORN_LOG_W(kTag, "Request %lu mV dropped: queue full", (unsigned long)voltage_mv);
    }
}

extern "C" void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    vorn_check(pd != nullptr && caps != nullptr);
    // The caller receives a snapshot taken under the lock, never a half-written table.
    CapLock lock(pd);
    *caps = pd->caps;
}

// Takes exactly one message per call, which the check requires to be present, and handles it on
// the power thread.
extern "C" void power_usb_pd_msg_handler(VornEventLoopObject* object, void* context) {
    PowerUsbPd* pd = static_cast<PowerUsbPd*>(context);
    PdMessage message;
    vorn_check(vorn_message_queue_get(static_cast<VornMessageQueue*>(object), &message, 0) == VornStatusOk);

    switch (message.event) {
        case PdEventIdCCState: pd_handle_cc_state(pd, &message); break;
        case PdEventIdRxDone:
            // Frames queued before a detach are dropped.
            if (pd->cc_line == 0) break;
            if (message.rx_done.ord_set_type != VornHalUcpdRxOrderedSetSop) {
                VORN_LOG_W(kTag, "Unknown Ordered Set type %u", message.rx_done.ord_set_type);
            } else {
                pd_msg_parse_sop0(pd, message.rx_done.data);
            }
            break;
        case PdEventIdRxError: VORN_LOG_W(kTag, "Rx error"); break;
        case PdEventIdHrst: pd_handle_hard_reset(pd); break;
        // Turns the detectors back on; the interrupt turns them off again at the next Type-C
        // event.
        case PdEventIdCCPoll: vorn_hal_ucpd_set_typec_detectors(true); break;
        case PdEventIdStart: pd_start(pd); break;
        case PdEventIdRequest:
            pd_send_request(pd, message.request_power.voltage_mv, message.request_power.current_ma);
            break;
        case PdEventIdPpsKeepAlive:
            // Set before resending so that the resulting PS_RDY is not reported.
            pd->pps_keep_alive = true;
            pd_send_request(pd, pd->req_voltage, pd->req_current);
            break;
        // Any other event value stops the system.
        default: vorn_crash("Unknown PD event");
    }
}
