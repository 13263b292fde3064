// Host board: the USB Type-C / Power Delivery interface over the PD source
// model (models/pd_source.h).
//
// The interface presents Rd on both lines once enabled; a Type-C detector
// that is switched on evaluates its line after a short filter time and
// flags an event, and flags one again whenever the source's advertisement
// changes while it is on; while off, the line's state holds its last value.
// Frames of the source arrive whole: the receive DMA takes up to its armed
// size, the rest is an overrun (and the message counts as broken, like one
// with a bad CRC). A transmission takes its wire time; one started while a
// frame of the source is on the line, or while the transmitter is still
// sending, is discarded.
#include <hal/ucpd.h>

#include <string.h>

#include <algorithm>
#include <array>

#include <core/check.h>
#include <hal/gpio.h>
#include <hal/interrupt.h>

#include "host_port.h"
#include "models/pd_source.h"

namespace {

constexpr uint64_t kDetectorFilterNs = 50000;
constexpr uint32_t kOrderedSetSop = 0x8E318;
constexpr uint32_t kMaxFrame = 32;

struct Ucpd {
    bool configured = false;
    bool enabled = false;
    VornHalUcpdConfig config = {};
    uint32_t flags = 0;
    uint32_t interrupts = 0;
    uint32_t rx_filter = 0;
    bool detectors = false;
    std::array<uint8_t, 2> held_state = {0, 0};
    uint8_t phy_line = 0;
    bool rx_enabled = false;
    uint8_t rx_ordered_set = 0;
    uint32_t rx_channel = 0;
    uint32_t tx_channel = 0;
    uint8_t* rx_start = nullptr;   // the receive DMA's destination
    uint8_t* rx_buffer = nullptr;  // where the next received byte goes
    bool rx_armed = false;
    uint32_t rx_size = 0;
    bool tx_busy = false;
    std::array<uint8_t, kMaxFrame> tx_bytes = {};
    uint32_t tx_size = 0;
};

Ucpd& ucpd() {
    static Ucpd instance;
    return instance;
}

uint32_t ucpd_irq() {
    int32_t line = vorn_hal_interrupt_get_irq_line(VornHalInterruptIdUCPD1);
    vorn_check(line >= 0);
    return static_cast<uint32_t>(line);
}

// The interrupt line follows the enabled flags (level-sensitive).
void update_irq() {
    Ucpd& u = ucpd();
    if (u.flags & u.interrupts) host_irq_set_pending(ucpd_irq());
}

void set_flags(uint32_t flags) {
    ucpd().flags |= flags;
    update_irq();
}

uint8_t live_state(uint8_t line) {
    return ucpd().enabled ? pd_source::cc_state(line) : 0;
}

// The source's Rp is on the line the physical layer uses.
bool line_connected() {
    Ucpd& u = ucpd();
    return u.enabled && u.phy_line != 0 && pd_source::cc_state(u.phy_line) != 0;
}

void detectors_evaluated(void*) {
    Ucpd& u = ucpd();
    if (!u.enabled || !u.detectors) return;
    set_flags(VORN_HAL_UCPD_FLAG_TYPEC_EVENTS);
}

void evaluate_detectors() {
    host_event_schedule(host_time_now_ns() + kDetectorFilterNs, detectors_evaluated, nullptr);
}

void source_cc_changed(void*) {
    if (ucpd().detectors) evaluate_detectors();
}

void source_frame(uint8_t ordered_set, const uint8_t* data, size_t size, bool crc_ok, void*) {
    Ucpd& u = ucpd();
    if (!u.rx_enabled || !line_connected()) return;
    if (ordered_set > VornHalUcpdRxOrderedSetCableReset || (u.rx_filter & (1u << ordered_set)) == 0) return;
    u.flags &= ~static_cast<uint32_t>(VornHalUcpdFlagRxError);
    u.rx_ordered_set = ordered_set;
    bool overrun = false;
    if (u.rx_armed) {
        size_t taken = std::min<size_t>(size, u.rx_size);
        memcpy(u.rx_buffer, data, taken);
        u.rx_buffer += taken;
        u.rx_size -= static_cast<uint32_t>(taken);
        overrun = taken < size;
    } else {
        overrun = size > 0;
    }
    uint32_t flags = VornHalUcpdFlagRxOrderedSetDetected | VornHalUcpdFlagRxMessageEnd;
    if (overrun) flags |= VornHalUcpdFlagRxOverrun | VornHalUcpdFlagRxError;
    if (!crc_ok) flags |= VornHalUcpdFlagRxError;
    set_flags(flags);
}

void source_hard_reset(void*) {
    Ucpd& u = ucpd();
    if (!u.rx_enabled || !line_connected() || (u.rx_filter & VornHalUcpdRxFilterHardReset) == 0) return;
    set_flags(VornHalUcpdFlagRxHardReset);
}

void transmit_done(void*) {
    Ucpd& u = ucpd();
    u.tx_busy = false;
    if (line_connected()) pd_source::sink_frame(u.tx_bytes.data(), u.tx_size);
    set_flags(VornHalUcpdFlagTxMessageSent);
}

void hard_reset_sent(void*) {
    Ucpd& u = ucpd();
    u.tx_busy = false;
    if (line_connected()) pd_source::sink_hard_reset();
    set_flags(VornHalUcpdFlagTxHardResetSent);
}

}  // namespace

extern "C" void vorn_hal_ucpd_configure(const VornHalUcpdConfig* config) {
    vorn_check(config != nullptr);
    Ucpd& u = ucpd();
    vorn_check(!u.enabled);
    vorn_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    vorn_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    u.config = *config;
    u.configured = true;
    static const pd_source::SinkPort port = {source_cc_changed, source_frame, source_hard_reset, nullptr};
    pd_source::connect_sink(&port);
}

extern "C" void vorn_hal_ucpd_dma_setup(uint32_t rx_channel, uint8_t* rx_buffer, uint32_t tx_channel) {
    vorn_check(rx_buffer != nullptr && rx_channel != tx_channel);
    Ucpd& u = ucpd();
    u.rx_channel = rx_channel;
    u.tx_channel = tx_channel;
    u.rx_start = rx_buffer;
}

extern "C" void vorn_hal_ucpd_enable_interrupts(uint32_t mask) {
    ucpd().interrupts |= mask;
    update_irq();
}

extern "C" void vorn_hal_ucpd_disable_interrupts(uint32_t mask) {
    ucpd().interrupts &= ~mask;
}

extern "C" void vorn_hal_ucpd_enable_sink(uint32_t rx_filter) {
    Ucpd& u = ucpd();
    vorn_check(u.configured);
    u.rx_filter = rx_filter;
    u.enabled = true;
    u.detectors = true;
    evaluate_detectors();
}

extern "C" uint32_t vorn_hal_ucpd_get_flags(void) {
    // A read of the status register costs the reading code a little time,
    // so a loop polling it lets the interface's events fall due.
    (void)host_time_read_ns();
    return ucpd().flags;
}

extern "C" void vorn_hal_ucpd_clear_flags(uint32_t mask) {
    ucpd().flags &= ~mask;
    update_irq();
}

extern "C" VornHalUcpdCcState vorn_hal_ucpd_get_cc_state(uint8_t line) {
    vorn_check(line == 1 || line == 2);
    Ucpd& u = ucpd();
    uint8_t state = u.detectors ? live_state(line) : u.held_state[line - 1];
    return static_cast<VornHalUcpdCcState>(state);
}

extern "C" void vorn_hal_ucpd_set_typec_detectors(bool enabled) {
    Ucpd& u = ucpd();
    if (enabled == u.detectors) return;
    if (!enabled) {
        u.held_state = {live_state(1), live_state(2)};
        u.detectors = false;
        return;
    }
    u.detectors = true;
    evaluate_detectors();
}

extern "C" void vorn_hal_ucpd_select_cc_line(uint8_t line) {
    vorn_check(line == 1 || line == 2);
    ucpd().phy_line = line;
}

extern "C" void vorn_hal_ucpd_set_rx(bool enabled) {
    ucpd().rx_enabled = enabled;
}

extern "C" uint8_t vorn_hal_ucpd_get_rx_ordered_set(void) {
    return ucpd().rx_ordered_set;
}

extern "C" void vorn_hal_ucpd_rx_dma_start(uint32_t rx_channel, uint32_t size) {
    Ucpd& u = ucpd();
    vorn_check(rx_channel == u.rx_channel && u.rx_start != nullptr);
    u.rx_buffer = u.rx_start;
    u.rx_size = size;
    u.rx_armed = true;
}

extern "C" void vorn_hal_ucpd_rx_dma_stop(uint32_t rx_channel) {
    Ucpd& u = ucpd();
    vorn_check(rx_channel == u.rx_channel);
    u.rx_armed = false;
}

extern "C" void vorn_hal_ucpd_transmit(uint32_t tx_channel, const uint8_t* buffer, uint32_t size,
                                       uint32_t ordered_set) {
    Ucpd& u = ucpd();
    vorn_check(u.enabled && tx_channel == u.tx_channel && buffer != nullptr && size <= kMaxFrame);
    vorn_check(ordered_set == kOrderedSetSop);
    if (u.tx_busy || pd_source::line_busy()) {
        set_flags(VornHalUcpdFlagTxMessageDiscarded);
        return;
    }
    u.tx_busy = true;
    memcpy(u.tx_bytes.data(), buffer, size);
    u.tx_size = size;
    uint64_t end = host_time_now_ns() + pd_source::frame_ns(size);
    pd_source::sink_transmit_begin(end);
    host_event_schedule(end, transmit_done, nullptr);
}

extern "C" void vorn_hal_ucpd_transmit_hard_reset(void) {
    Ucpd& u = ucpd();
    vorn_check(u.enabled);
    if (u.tx_busy) return;
    u.tx_busy = true;
    uint64_t end = host_time_now_ns() + pd_source::hard_reset_ns();
    pd_source::sink_transmit_begin(end);
    host_event_schedule(end, hard_reset_sent, nullptr);
}
