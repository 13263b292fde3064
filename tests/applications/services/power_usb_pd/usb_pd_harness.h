// The USB PD sink on a power thread of its own, as the power service runs
// it, with a stand-in for the power service's side: every report the sink
// makes is recorded and, like the power service, a 5 V report from a source
// with more than one capability asks for 9 V.
#pragma once

#include <host_pd_source.h>

#include <core/event_loop.h>
#include <core/thread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "power_usb_pd.h"

namespace usb_pd_test {

struct Report {
    uint32_t voltage_mv;
    uint32_t current_ma;
    bool operator==(const Report&) const = default;
};

class Harness {
public:
    // Creates the record "power" and the sink (not started), by default on
    // a power thread of its own with an event loop; without it the calling
    // thread plays the power thread through handle_one(). Call from a
    // scenario.
    explicit Harness(bool own_thread = true);
    ~Harness();

    // power_usb_pd_start, as the power service does once the charger
    // charges; from then on the stand-in asks for 9 V as the service does.
    void start();

    // Without a power thread: hands the next queue item to the sink's
    // handler (false when the queue is empty).
    bool handle_one();

    PowerUsbPd* pd() const { return pd_; }
    VornMessageQueue* queue() const { return queue_; }
    const std::vector<Report>& reports() const { return reports_; }
    PowerUsbPdCapability capabilities() const;
    // Whether a 5 V report with several capabilities asks for 9 V.
    void set_ask_for_9v(bool ask) { ask_for_9v_ = ask; }

    // Called by the stand-in of power_on_usb_pd_update.
    void on_update(uint32_t voltage_mv, uint32_t current_ma);

private:
    static int32_t power_thread(void* context);

    VornThread* thread_ = nullptr;
    VornEventLoop* loop_ = nullptr;
    PowerUsbPd* pd_ = nullptr;
    VornMessageQueue* queue_ = nullptr;
    std::vector<Report> reports_;
    bool started_ = false;
    bool ask_for_9v_ = true;
};

// Messages the sink sent, as the source recorded them.
std::vector<HostPdSourceSinkMessage> sink_messages();
// Only those of one type (control when `data` is false), GoodCRC included
// only when asked for.
std::vector<HostPdSourceSinkMessage> sink_messages_of(uint8_t msg_type, bool data);

inline uint8_t header_type(uint16_t header) {
    return header & 0x1F;
}
inline uint8_t header_objects(uint16_t header) {
    return (header >> 12) & 0x7;
}

// Header of a message of the source (power role source, data role DFP).
uint16_t source_header(uint8_t msg_type, uint8_t nb_objects, uint8_t msg_id, uint8_t revision);

}  // namespace usb_pd_test
