// The runtime scenarios on the emulated board: the scenario's name comes
// with the emulator's -append option; the log leaves through UART0.
#include <qemu_board.h>

#include "scenario.h"

void board_scenario_end(bool success) {
    qemu_board_exit(success);
}

int main(void) {
    // The emulator's command line is the image's path, then the -append text.
    static char line[256];
    const size_t length = qemu_board_command_line(line, sizeof(line));
    const char* name = line;
    for (size_t i = 0; i < length; i++) {
        if (line[i] == ' ') name = &line[i + 1];
    }
    board_scenario_main(name);
}
