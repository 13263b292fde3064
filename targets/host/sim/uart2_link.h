// corvane-sim: USART2 connected to something outside the simulator (a new
// pseudo-terminal or a real serial device) instead of the co-processor's
// model, so that the firmware's boot-loader dialogue can be driven by hand
// or reach a real co-processor.
#pragma once

namespace sim {

// Opens `where` ("pty": a new pseudo-terminal, whose name is printed on
// standard error; otherwise the path of a serial device, set to raw mode)
// and connects USART2's line to it: bytes the firmware transmits are
// written to it (the device's line rate follows the port's where the
// terminal interface has that rate), bytes read from it reach the port's
// receiver. False, with the reason on standard error, when it cannot be
// opened.
bool uart2_link_open(const char* program, const char* where);

}  // namespace sim
