// Power service client operations: each one is a message for the power
// thread; those that return something (or pass a pointer to the caller's
// data) wait until the power thread has handled it.
#include "power_i.h"

#include <core/check.h>

namespace {

// Queues `message` for the power thread and waits as long as the queue is full. A failed put stops
// at the check rather than being dropped silently.
void power_post(Power* power, PowerMessage* message) {
    vorn_check(vorn_message_queue_put(power->message_queue, message, VornWaitForever) == VornStatusOk);
}

// Posts `message` with a fresh lock and waits until it is handled.
void power_post_and_wait(Power* power, PowerMessage* message) {
    // The lock starts out locked and is waited on and freed below once the power thread has
    // handled the message. That wait is what keeps any pointer in the message to the caller's
    // stack valid.
    message->lock = vorn_api_lock_alloc_locked();
    power_post(power, message);
    vorn_api_lock_wait_unlock_and_free(message->lock);
}

// A question answered with a flag.
bool power_ask_bool(Power* power, PowerMessageType type) {
    vorn_check(power != nullptr);
    // Read back only after the wait has ended; false is just the starting value.
    bool result = false;
    PowerMessage message = {};
    message.type = type;
    message.param_bool = &result;
    power_post_and_wait(power, &message);
    return result;
}

// A request that carries a number.
void power_send_int(Power* power, PowerMessageType type, uint32_t value) {
    vorn_check(power != nullptr);
    // Passed as a pointer to this local, which stays valid because power_post_and_wait does not
    // return before the message is handled.
    int32_t param = static_cast<int32_t>(value);
    PowerMessage message = {};
    message.type = type;
    message.param_int = &param;
    power_post_and_wait(power, &message);
}

}  // namespace

extern "C" {

bool power_off(Power* power) {
    vorn_check(power != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypeOff;
    power_post_and_wait(power, &message);
    // Returns true once the power thread has handled the request; no outcome is read back from it.
    return true;
}

void power_reboot(Power* power, PowerRebootMode mode) {
    vorn_check(power != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypeReboot;
    message.reboot_mode = mode;
    // No lock is set (it stays null from the zero initialisation), so the caller does not wait for
    // the reboot to be handled.
    power_post(power, &message);
}

bool power_is_usb_connected(Power* power) {
    return power_ask_bool(power, PowerMessageTypeIsUsbConnected);
}

bool power_is_battery_ready(Power* power) {
    return power_ask_bool(power, PowerMessageTypeIsBatteryReady);
}

void power_charge_enable(Power* power, bool enable) {
    vorn_check(power != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypeChargeEnable;
    // Points at the parameter itself, which lives until the wait ends.
    message.param_bool = &enable;
    power_post_and_wait(power, &message);
}

void power_set_charge_current(Power* power, uint32_t current_ma) {
    power_send_int(power, PowerMessageTypeSetChargeCurrent, current_ma);
}

void power_get_info(Power* power, PowerInfo* info) {
    vorn_check(power != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypeGetInfo;
    // The caller's `info` is only needed until this call returns, because the call waits.
    message.power_info = info;
    power_post_and_wait(power, &message);
}

void power_get_pd_info(Power* power, PowerPdInfo* info) {
    vorn_check(power != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypePdGetInfo;
    message.pd_info = info;
    power_post_and_wait(power, &message);
}

void power_set_pd_mode(Power* power, uint32_t voltage_mv) {
    power_send_int(power, PowerMessageTypePdRequest, voltage_mv);
}

VornPubSub* power_get_pubsub(Power* power) {
    vorn_check(power != nullptr);
    // Read directly, without a message to the power thread.
    return power->event_pubsub;
}

void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    vorn_check(power != nullptr);
    PowerMessage message = {};
    message.type = PowerMessageTypeUsbPdUpdate;
    message.pd_mode.voltage = voltage;
    message.pd_mode.current = current;
    // Not waited for: the caller in power_usb_pd.cpp runs in its message handler on the power
    // thread, which could not handle this message while blocked here.
    power_post(power, &message);
}

}  // extern "C"
