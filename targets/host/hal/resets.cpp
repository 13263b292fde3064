// Host board: the microcontroller's system reset ends the run, through the
// handler the simulator or a test installs; without one (or when it
// returns) the process writes "reset" on standard error and exits with
// status 0.
#include <host_power.h>

#include <stdio.h>
#include <unistd.h>

namespace {

HostResetHandler reset_handler;
void* reset_context;

}  // namespace

extern "C" void host_power_set_reset_handler(HostResetHandler handler, void* context) {
    reset_handler = handler;
    reset_context = context;
}

extern "C" void host_power_system_reset(void) {
    if (reset_handler != nullptr) reset_handler(reset_context);
    fputs("reset\n", stderr);
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}
