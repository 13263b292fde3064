// A stand-in for the USB Power Delivery sink: it records what the power
// service asks of it and reports the capabilities a test gives it.
#pragma once

#include "power_usb_pd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace usb_pd_stand_in {

struct Request {
    uint32_t voltage_mv;
    uint32_t current_ma;
    bool operator==(const Request&) const = default;
};

struct Record {
    int allocations = 0;
    int starts = 0;
    std::vector<Request> requests;
    PowerUsbPdCapability caps = {};
};

// What the stand-in saw and what it reports (one sink per process).
Record& record();

// Capabilities: fixed supplies and programmable ones in that order of the
// source's message.
struct Cap {
    bool fixed;
    uint32_t voltage_min_mv;
    uint32_t voltage_max_mv;
    uint32_t current_ma;
};
void set_caps(const std::vector<Cap>& caps, uint8_t cc_line, uint8_t accepted, uint32_t passive_current_ma);

}  // namespace usb_pd_stand_in
