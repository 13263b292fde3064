// Host board: the front panel's transport. The octal SPI port's stream goes
// into the LED chain model when its DMA transfer ends (four clocks a byte at
// 20 MHz); the scan timer, the scan port and its circular DMA are followed
// in virtual time from the moment the scan timer starts (18 us per scan
// line, the frame point at 17 us into each line, a pass every 24 lines) and
// raise their interrupts only when the firmware armed them. The scan
// switches take the table the circular DMA reads at the end of each pass
// the firmware waits for, and at the end of the pass after each frame.
#include <hal/dma.h>
#include <hal/front_display_bus.h>
#include <hal/gpio.h>
#include <hal/interrupt.h>

#include "host_gpio.h"
#include "host_port.h"
#include "models/led_chain.h"

namespace {

constexpr uint64_t kPortClockNs = 50;  // 160 MHz / 8
constexpr uint64_t kClocksPerByte = 4;
constexpr uint64_t kScanLineNs = 18000;        // 180 counts at 10 MHz
constexpr uint64_t kFramePointNs = 17000;      // compare 170
constexpr uint32_t kScanTimerIrq = 48;         // TIM5
constexpr uint32_t kScanTimerIrqPriority = 0;  // the most urgent level
constexpr uint32_t kNoEvent = 0;

struct PortDma {
    bool port_ready;
    bool configured;
    uint32_t channel;
    const uint8_t* data;
    uint32_t size;
    bool complete;
    bool irq_enabled;
    uint32_t done_event;
};

struct Scan {
    bool timers_ready;
    bool running;
    uint64_t start_ns;
    VornHalFrontDisplayScanIsr isr;
    void* isr_context;
    uint64_t frame_point_cleared_ns;
    uint32_t frame_point_event;
    bool port_ready;
    bool dma_ready;
    uint32_t dma_channel;
    const uint8_t* table;
    uint32_t table_size;
    uint64_t pass_cleared_ns;
    bool pass_irq_enabled;
    uint32_t pass_event;
    uint32_t sample_event;
};

PortDma port;
Scan scan;

const GpioPin* const kPortPins[] = {&gpio_front_display_sdi_ospi_d0, &gpio_front_display_le_ospi_d1,
                                    &gpio_front_display_dclk_ospi_clk};

void cancel(uint32_t* event) {
    if (*event != kNoEvent) host_event_cancel(*event);
    *event = kNoEvent;
}

void raise_dma_irq(uint32_t channel) {
    const int32_t line =
        vorn_hal_interrupt_get_irq_line(static_cast<VornHalInterruptId>(vorn_hal_dma_get_gpdma_interrupt_id(channel)));
    if (line >= 0) host_irq_set_pending(static_cast<uint32_t>(line));
}

void pins_to_inputs(const GpioPin* const* pins, size_t count) {
    for (size_t i = 0; i < count; i++) vorn_hal_gpio_init_simple(pins[i], GpioModeInput);
}

// ---- Scan timing ----

bool scan_passes() {
    return scan.running && scan.dma_ready && scan.table_size > 0;
}

uint64_t scan_pass_ns() {
    return kScanLineNs * scan.table_size;
}

// The first time start + offset + n * period (n >= 0) after `after_ns`.
uint64_t next_periodic(uint64_t offset, uint64_t period, uint64_t after_ns) {
    const uint64_t first = scan.start_ns + offset;
    if (after_ns < first) return first;
    return first + ((after_ns - first) / period + 1) * period;
}

// Whether such a time lies in (from_ns, to_ns].
bool periodic_between(uint64_t offset, uint64_t period, uint64_t from_ns, uint64_t to_ns) {
    return next_periodic(offset, period, from_ns) <= to_ns;
}

void scan_sample() {
    if (scan_passes()) led_chain_scan(scan.table, scan.table_size);
}

void scan_sample_event(void* context) {
    (void)context;
    scan.sample_event = kNoEvent;
    scan_sample();
}

// The switches see the table as the DMA reads it on the pass after `now`.
void scan_sample_next_pass() {
    cancel(&scan.sample_event);
    if (!scan_passes()) return;
    const uint64_t at = next_periodic(scan_pass_ns(), scan_pass_ns(), host_time_now_ns());
    scan.sample_event = host_event_schedule(at, scan_sample_event, nullptr);
}

void scan_pass_event(void* context) {
    (void)context;
    scan.pass_event = kNoEvent;
    scan_sample();
    if (scan.pass_irq_enabled) raise_dma_irq(scan.dma_channel);
}

void scan_arm_pass() {
    cancel(&scan.pass_event);
    if (!scan_passes() || !scan.pass_irq_enabled) return;
    const uint64_t at = next_periodic(scan_pass_ns(), scan_pass_ns(), host_time_now_ns());
    scan.pass_event = host_event_schedule(at, scan_pass_event, nullptr);
}

void frame_point_event(void* context) {
    (void)context;
    scan.frame_point_event = kNoEvent;
    host_irq_set_pending(kScanTimerIrq);
}

void scan_timer_irq(void* context) {
    (void)context;
    if (scan.isr != nullptr) scan.isr(scan.isr_context);
}

void scan_dma_stop() {
    scan.dma_ready = false;
    scan.pass_irq_enabled = false;
    cancel(&scan.pass_event);
    cancel(&scan.sample_event);
    led_chain_scan(nullptr, 0);
}

// ---- Port ----

void port_dma_done(void* context) {
    (void)context;
    port.done_event = kNoEvent;
    led_chain_shift(port.data, port.size);
    led_chain_idle();
    port.complete = true;
    if (port.irq_enabled) raise_dma_irq(port.channel);
    scan_sample_next_pass();
}

// The panel's supply follows its enable pin, and the pin reads back what
// it drives unless the supply pulls it down (host_gpio_set_input).
void power_pin_watch(bool level, void* context) {
    (void)context;
    led_chain_set_power(level);
    host_gpio_set_input(&gpio_front_display_power_en, level);
}

}  // namespace

// ---- Panel supply ----

void vorn_hal_display_power_pin_init(void) {
    host_gpio_watch_output(&gpio_front_display_power_en, power_pin_watch, nullptr);
    vorn_hal_gpio_init(&gpio_front_display_power_en, GpioModeInterruptRiseFall, GpioPullUp, GpioSpeedLow);
}

void vorn_hal_display_power_enable(void) {
    vorn_hal_gpio_write(&gpio_front_display_power_en, true);
}

void vorn_hal_display_power_disable(void) {
    vorn_hal_gpio_write(&gpio_front_display_power_en, false);
}

bool vorn_hal_display_power_pin_read(void) {
    return vorn_hal_gpio_read(&gpio_front_display_power_en);
}

// Edges the firmware caused itself by driving the pin (while the interrupt
// was off) are dropped: only the supply's own changes reach the callback.
void vorn_hal_display_power_pin_attach_callback(VornHalDisplayPowerPinCallback callback, void* context) {
    vorn_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
    vorn_hal_gpio_add_int_callback(&gpio_front_display_power_en, callback, context);
}

void vorn_hal_display_power_pin_interrupt_enable(void) {
    vorn_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
    vorn_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
}

void vorn_hal_display_power_pin_interrupt_disable(void) {
    vorn_hal_gpio_disable_int_callback(&gpio_front_display_power_en);
}

// ---- Driver chain port ----

void vorn_hal_front_display_port_init(void) {
    for (const GpioPin* pin : kPortPins) {
        vorn_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFn10OCTOSPI1);
    }
    port.port_ready = true;
}

void vorn_hal_front_display_port_deinit(void) {
    cancel(&port.done_event);
    led_chain_idle();
    port = PortDma{};
    pins_to_inputs(kPortPins, 3);
}

void vorn_hal_front_display_port_write_byte(uint8_t byte) {
    if (port.port_ready) led_chain_shift(&byte, 1);
}

void vorn_hal_front_display_port_dma_init(uint32_t channel) {
    cancel(&port.done_event);
    port.configured = true;
    port.channel = channel;
    port.complete = false;
    port.irq_enabled = false;
}

void vorn_hal_front_display_port_dma_setup(uint32_t channel, const uint8_t* data, uint32_t size) {
    (void)channel;
    port.data = data;
    port.size = size;
}

void vorn_hal_front_display_port_dma_enable(uint32_t channel) {
    (void)channel;
    if (!port.port_ready || !port.configured || port.done_event != kNoEvent || port.data == nullptr) return;
    const uint64_t end = host_time_now_ns() + port.size * kClocksPerByte * kPortClockNs;
    port.done_event = host_event_schedule(end, port_dma_done, nullptr);
}

bool vorn_hal_front_display_port_dma_is_complete(uint32_t channel) {
    (void)channel;
    // a read of a status register: polling takes time
    host_time_read_ns();
    return port.complete;
}

void vorn_hal_front_display_port_dma_clear_complete(uint32_t channel) {
    (void)channel;
    port.complete = false;
}

void vorn_hal_front_display_port_dma_interrupt_enable(uint32_t channel, bool enable) {
    port.irq_enabled = enable;
    if (enable && port.complete) raise_dma_irq(channel);
}

bool vorn_hal_front_display_port_dma_interrupt_is_enabled(uint32_t channel) {
    (void)channel;
    return port.irq_enabled;
}

// ---- Scan ----

void vorn_hal_front_display_scan_timers_init(void) {
    vorn_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                          GpioAltFn3);
    vorn_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                          GpioAltFn2);
    host_irq_set_name(kScanTimerIrq, "TIM5");
    host_irq_set_priority(kScanTimerIrq, kScanTimerIrqPriority);
    host_irq_set_handler(kScanTimerIrq, scan_timer_irq, nullptr);
    host_irq_clear_pending(kScanTimerIrq);
    host_irq_enable(kScanTimerIrq);
    scan.timers_ready = true;
    scan.running = false;
}

void vorn_hal_front_display_scan_timers_deinit(void) {
    cancel(&scan.frame_point_event);
    host_irq_disable(kScanTimerIrq);
    host_irq_clear_pending(kScanTimerIrq);
    host_irq_set_handler(kScanTimerIrq, nullptr, nullptr);
    scan_dma_stop();
    scan.timers_ready = false;
    scan.running = false;
    const GpioPin* const pins[] = {&gpio_front_display_gclk, &gpio_front_display_scan_latch};
    pins_to_inputs(pins, 2);
}

void vorn_hal_front_display_scan_timer_start(void) {
    if (!scan.timers_ready || scan.running) return;
    scan.running = true;
    scan.start_ns = host_time_now_ns();
    scan.frame_point_cleared_ns = scan.start_ns;
    scan.pass_cleared_ns = scan.start_ns;
    scan_sample();
    scan_arm_pass();
}

void vorn_hal_front_display_scan_timer_set_isr(VornHalFrontDisplayScanIsr isr, void* context) {
    scan.isr = isr;
    scan.isr_context = context;
}

void vorn_hal_front_display_scan_frame_point_clear(void) {
    scan.frame_point_cleared_ns = host_time_now_ns();
}

void vorn_hal_front_display_scan_frame_point_interrupt_enable(bool enable) {
    cancel(&scan.frame_point_event);
    if (!enable || !scan.running) return;
    const uint64_t now = host_time_now_ns();
    if (periodic_between(kFramePointNs, kScanLineNs, scan.frame_point_cleared_ns, now)) {
        host_irq_set_pending(kScanTimerIrq);
        return;
    }
    const uint64_t at = next_periodic(kFramePointNs, kScanLineNs, now);
    scan.frame_point_event = host_event_schedule(at, frame_point_event, nullptr);
}

void vorn_hal_front_display_scan_port_init(void) {
    vorn_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                          GpioAltFn5SPI2);
    vorn_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh,
                          GpioAltFn3);
    scan.port_ready = true;
    // the first byte switches every line off
    led_chain_scan(nullptr, 0);
}

void vorn_hal_front_display_scan_port_deinit(void) {
    scan_dma_stop();
    scan.port_ready = false;
    const GpioPin* const pins[] = {&gpio_front_display_scan_clk, &gpio_front_display_scan_sdi};
    pins_to_inputs(pins, 2);
}

void vorn_hal_front_display_scan_dma_init(uint32_t channel, const uint8_t* table, uint32_t size) {
    scan_dma_stop();
    scan.dma_ready = table != nullptr && size > 0;
    scan.dma_channel = channel;
    scan.table = table;
    scan.table_size = size;
    scan.pass_cleared_ns = host_time_now_ns();
    scan_sample();
}

void vorn_hal_front_display_scan_dma_clear_complete(uint32_t channel) {
    (void)channel;
    scan.pass_cleared_ns = host_time_now_ns();
}

bool vorn_hal_front_display_scan_dma_is_complete(uint32_t channel) {
    (void)channel;
    if (!scan_passes()) return false;
    return periodic_between(scan_pass_ns(), scan_pass_ns(), scan.pass_cleared_ns, host_time_now_ns());
}

void vorn_hal_front_display_scan_dma_interrupt_enable(uint32_t channel, bool enable) {
    scan.pass_irq_enabled = enable;
    if (enable && vorn_hal_front_display_scan_dma_is_complete(channel)) {
        raise_dma_irq(channel);
        cancel(&scan.pass_event);
        return;
    }
    scan_arm_pass();
}

bool vorn_hal_front_display_scan_dma_interrupt_is_enabled(uint32_t channel) {
    (void)channel;
    return scan.pass_irq_enabled;
}
