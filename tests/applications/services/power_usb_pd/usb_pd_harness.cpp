/*
 * Drives the real USB PD sink either on a dedicated thread running an event loop or on the calling
 * thread through handle_one(). The constructor registers the harness under the record "power", so
 * the power-service entry point defined here can forward each sink report to on_update, which
 * keeps it and may ask for 9 V. Free helpers read back what the sink sent, as the PD source model
 * recorded it, and build source headers for injected frames.
 */
#include "usb_pd_harness.h"

#include <core/check.h>
#include <core/record.h>
#include <core/semaphore.h>

#include "power.h"

extern "C" {

// Stand-in of the power service's entry: the record "power" holds the
// harness.
void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    reinterpret_cast<usb_pd_test::Harness*>(power)->on_update(voltage, current);
}
}

namespace usb_pd_test {

namespace {
constexpr uint32_t kStackSize = 4096;
// One semaphore at file scope serves every threaded harness, shared by the constructor and
// power_thread.
VornSemaphore* ready = nullptr;
}  // namespace

Harness::Harness(bool own_thread) {
    host_pd_source_reset();
    // Registered before the sink is allocated, so any report the sink makes can reach this
    // harness.
    vorn_record_create("power", this);
    if (!own_thread) {
        pd_ = power_usb_pd_alloc(&queue_);
        return;
    }
    ready = vorn_semaphore_alloc(1, 0);
    thread_ = vorn_thread_alloc_ex("PowerSrv", kStackSize, power_thread, this);
    vorn_thread_start(thread_);
    // Blocks until power_thread has set loop_, pd_ and queue_, so they are valid once the
    // constructor returns.
    vorn_check(vorn_semaphore_acquire(ready, VornWaitForever) == VornStatusOk);
}

Harness::~Harness() {
    if (thread_ == nullptr) return;
    // Stopping the loop lets power_thread unsubscribe and free it before the join returns.
    vorn_event_loop_stop(loop_);
    vorn_thread_join(thread_);
    vorn_thread_free(thread_);
    vorn_semaphore_free(ready);
}

int32_t Harness::power_thread(void* context) {
    Harness* harness = static_cast<Harness*>(context);
    harness->loop_ = vorn_event_loop_alloc();
    harness->pd_ = power_usb_pd_alloc(&harness->queue_);
    vorn_event_loop_subscribe_message_queue(harness->loop_, harness->queue_, VornEventLoopEventIn,
                                            power_usb_pd_msg_handler, harness->pd_);
    vorn_semaphore_release(ready);
    vorn_event_loop_run(harness->loop_);
    vorn_event_loop_unsubscribe(harness->loop_, harness->queue_);
    vorn_event_loop_free(harness->loop_);
    return 0;
}

bool Harness::handle_one() {
    if (vorn_message_queue_get_count(queue_) == 0) return false;
    power_usb_pd_msg_handler(queue_, pd_);
    return true;
}

void Harness::start() {
    started_ = true;
    power_usb_pd_start(pd_);
}

PowerUsbPdCapability Harness::capabilities() const {
    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(pd_, &caps);
    return caps;
}

void Harness::on_update(uint32_t voltage_mv, uint32_t current_ma) {
    reports_.push_back({voltage_mv, current_ma});
    // Example: after start() with capabilities [5 V, 9 V], a 5000 mV report asks for 9000 mV at 0
    // mA; with a single capability, cap_number is 1 and nothing is asked.
    if (ask_for_9v_ && started_ && voltage_mv == 5000 && capabilities().cap_number > 1) {
        power_usb_pd_request_power(pd_, 9000, 0);
    }
}

std::vector<HostPdSourceSinkMessage> sink_messages() {
    std::vector<HostPdSourceSinkMessage> messages(host_pd_source_sink_message_count());
    for (size_t i = 0; i < messages.size(); i++) host_pd_source_get_sink_message(i, &messages[i]);
    return messages;
}

std::vector<HostPdSourceSinkMessage> sink_messages_of(uint8_t msg_type, bool data) {
    std::vector<HostPdSourceSinkMessage> selected;
    for (const HostPdSourceSinkMessage& message : sink_messages()) {
        if (message.hard_reset) continue;
        // Control and data are told apart by the object count, so a GoodCRC (type 1, no objects)
        // and a Source_Capabilities (type 1 with objects) never mix.
        if (header_type(message.header) == msg_type && (header_objects(message.header) != 0) == data) {
            selected.push_back(message);
        }
    }
    return selected;
}

uint16_t source_header(uint8_t msg_type, uint8_t nb_objects, uint8_t msg_id, uint8_t revision) {
    PdHeaderSop0 header = {};
    // Each field is masked to its bit width, so a msg_id of 9 is stored as 1.
    header.msg_type = msg_type & 0x1F;
    header.data_role = 1;
    header.power_role = 1;
    header.revision = revision & 0x3;
    header.msg_id = msg_id & 0x7;
    header.nb_objects = nb_objects & 0x7;
    return header.raw;
}

}  // namespace usb_pd_test
