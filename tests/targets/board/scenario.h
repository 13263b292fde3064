// Runtime scenarios that run the same on the host board and on the emulated
// Cortex-M33 (QEMU mps2-an505): each writes what it sees to the log, and the
// two logs must agree line by line (tick stamps, register values and the
// stack and heap figures of a crash report aside: the host is a 64-bit
// process whose tasks run on host stacks).
#pragma once

#include <stddef.h>

struct BoardScenario {
    const char* name;
    // Runs on the thread "Scenario" (priority 4) once the hardware
    // layer is initialised and the log leaves through its port.
    void (*run)(void);
};

// The scenario called `name` in `table`, or NULL.
const BoardScenario* board_scenario_find_in(const BoardScenario* table, size_t count, const char* name);

// The scenarios every board runs, and those only a board with an MPU and
// fault exceptions can (the emulated one); NULL when `name` is unknown.
const BoardScenario* board_scenario_find_common(const char* name);
const BoardScenario* board_scenario_find_board(const char* name);

// Runs the scenario `name` from the reset road: runtime initialisation,
// early hardware set-up, the "Init" thread and the scheduler. "boot" runs the
// firmware's own start-up (services table and all) instead. Never returns:
// the run ends through board_scenario_end or a crash report.
void board_scenario_main(const char* name);

// Ends the run: status 0 when `success` (the host board), the emulator's
// success exit; otherwise a failure.
void board_scenario_end(bool success) __attribute__((noreturn));
