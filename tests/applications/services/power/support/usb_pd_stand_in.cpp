// A stand-in for the USB Power Delivery sink (see usb_pd_stand_in.h).
#include "usb_pd_stand_in.h"

#include <core/check.h>

// Single instance shared by every caller of power_usb_pd_alloc; it carries only the queue that the
// handler drains.
struct PowerUsbPd {
    VornMessageQueue* queue;
};

namespace usb_pd_stand_in {

Record& record() {
    static Record instance;
    return instance;
}

void set_caps(const std::vector<Cap>& caps, uint8_t cc_line, uint8_t accepted, uint32_t passive_current_ma) {
    PowerUsbPdCapability& out = record().caps;
    // Resetting first clears any entries left by an earlier, longer capability list before the new
    // ones are copied.
    out = {};
    out.passive_mode_current = passive_current_ma;
    out.cap_number = caps.size();
    out.cc_line = cc_line;
    out.cap_id_current = accepted;
    for (size_t i = 0; i < caps.size() && i < POWER_USB_PD_CAP_MAX; i++) {
        // Each stored entry gets its 1-based position as id, so caps[0] becomes id 1 and caps[2]
        // becomes id 3.
        out.cap[i] = {caps[i].voltage_min_mv, caps[i].voltage_max_mv, caps[i].current_ma, static_cast<uint8_t>(i + 1),
                      caps[i].fixed};
    }
}

}  // namespace usb_pd_stand_in

using usb_pd_stand_in::record;

extern "C" {

PowerUsbPd* power_usb_pd_alloc(VornMessageQueue** pd_queue) {
    static PowerUsbPd pd;
    // Every call gives the one static sink a fresh queue and counts the call, so a test can see
    // how often allocation happened.
    pd.queue = vorn_message_queue_alloc(POWER_USB_PD_QUEUE_SIZE, sizeof(PdMessage));
    *pd_queue = pd.queue;
    record().allocations++;
    return &pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    vorn_check(pd != nullptr);
    record().starts++;
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma) {
    vorn_check(pd != nullptr);
    record().requests.push_back({voltage_mv, current_ma});
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    vorn_check(pd != nullptr);
    *caps = record().caps;
}

void power_usb_pd_msg_handler(VornEventLoopObject* object, void* context) {
    (void)object;
    PdMessage message;
    // Takes one message without waiting and checks that one was there; its content is discarded.
    vorn_check(vorn_message_queue_get(static_cast<PowerUsbPd*>(context)->queue, &message, 0) == VornStatusOk);
}

}  // extern "C"
