// Host board: the resets. The microcontroller reset ends the run (through the
// handler the simulator or a test installs; without one the process writes
// "reset" on standard error and exits with status 0). The co-processor's
// reset (PA4, active low) and boot-select (PC7) lines are driven in the
// device's order and timing; every level change goes to the lines sink.
#include <hal/power.h>

#include <host_power.h>

#include <core/kernel.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootLoaderStartMs = 150;

// A co-processor control pin: analog (released, read high through the
// co-processor's pull-up) or a push-pull output at a level.
struct Pin {
    bool output;
    bool level;
    bool reads_high() const { return !output || level; }
};

struct Power {
    HostResetHandler reset_handler;
    void* reset_context;
    HostCoprocessorLinesSink lines_sink;
    void* lines_context;
    Pin reset;
    Pin boot;
};

Power power;

// Applies a change of the pins and reports the lines when a level changed.
template <typename Change>
void drive(Change change) {
    const bool reset_before = power.reset.reads_high();
    const bool boot_before = power.boot.reads_high();
    change();
    const bool reset_after = power.reset.reads_high();
    const bool boot_after = power.boot.reads_high();
    if ((reset_before != reset_after || boot_before != boot_after) && power.lines_sink != nullptr) {
        power.lines_sink(reset_after, boot_after, power.lines_context);
    }
}

}  // namespace

void host_power_set_coprocessor_lines_sink(HostCoprocessorLinesSink sink, void* context) {
    power.lines_sink = sink;
    power.lines_context = context;
}

void host_power_set_reset_handler(HostResetHandler handler, void* context) {
    power.reset_handler = handler;
    power.reset_context = context;
}

void vorn_hal_power_reset(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (power.reset_handler != nullptr) power.reset_handler(power.reset_context);
    // no handler (or one that returned): the run ends here
    fputs("reset\n", stderr);
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

void vorn_hal_power_reset_917(bool to_dfu) {
    drive([] {
        power.boot = {true, true};
        power.reset = {true, true};
    });
    if (to_dfu) drive([] { power.boot.level = false; });
    drive([] { power.reset.level = false; });
    vorn_delay_ms(kResetPulseMs);
    drive([] { power.reset.level = true; });
    if (to_dfu) vorn_delay_ms(kBootLoaderStartMs);
    drive([] {
        power.boot.output = false;
        power.reset.output = false;
    });
}

bool vorn_hal_power_sleep_available(void) {
    return true;
}
