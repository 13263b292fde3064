// The runtime scenarios on the host board: `board_runtime_scenario NAME`.
// The log port (USART6) writes to standard output; the run ends with status
// 0, or 2 after a crash report.
#include <host_uart.h>

#include <stdio.h>
#include <unistd.h>

#include "scenario.h"

namespace {

void write_stdout(const uint8_t* data, size_t size, void* context) {
    (void)context;
    fwrite(data, 1, size, stdout);
}

}  // namespace

// The host board has no MPU and no fault exceptions of its own.
const BoardScenario* board_scenario_find_board(const char* name) {
    (void)name;
    return nullptr;
}

void board_scenario_end(bool success) {
    fflush(stdout);
    _exit(success ? 0 : 1);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "Usage: %s SCENARIO\n", argv[0]);
        return 3;
    }
    // The crash report ends the process without the C library's exit.
    setvbuf(stdout, nullptr, _IONBF, 0);
    host_uart_set_tx_sink(VornHalSerialIdUsart6, write_stdout, nullptr);
    board_scenario_main(argv[1]);
}
