// The log port: serial control's logging choice. The device image has no
// port ownership yet (no other user of a serial port is built), so the log
// simply owns the port it is given and transmits polled, which also works
// with interrupts disabled (crash reports).
#include <hal/serial_control.h>

#include <core/log.h>

#include "board_chip.h"

namespace {

bool log_port_open;

void log_port_transmit(const uint8_t* data, size_t size, void* context) {
    (void)context;
    board_chip_log_port_write(data, size);
}

constexpr VornLogHandler kLogPortHandler = {log_port_transmit, nullptr};

}  // namespace

void vorn_hal_serial_control_set_logging_config(VornHalSerialId serial_id, uint32_t baud_rate) {
    if (log_port_open) {
        vorn_log_remove_handler(kLogPortHandler);
        log_port_open = false;
    }
    if (serial_id >= VornHalSerialIdMax) return;
    if (board_chip_log_port_open(serial_id, baud_rate)) {
        vorn_log_add_handler(kLogPortHandler);
        log_port_open = true;
    }
}
