// Host board: debug control and the halt after a crash report.
#include <hal/cortex.h>

#include <unistd.h>

extern "C" {

void vorn_hal_debug_enable(void) {}

void vorn_hal_debug_disable(void) {}

// The host board's halt ends the process: the report is out, nothing can
// continue. Exit status 2 marks a crash.
void vorn_hal_cortex_halt(bool debugger_attached) {
    (void)debugger_attached;
    _exit(2);
}

}  // extern "C"
