// Host board: the halt after a crash report.
#include <hal/cortex.h>

#include <unistd.h>

// The host board's halt ends the process: the report is out, nothing can
// continue. Exit status 2 marks a crash.
extern "C" void vorn_hal_cortex_halt(bool debugger_attached) {
    (void)debugger_attached;
    _exit(2);
}
