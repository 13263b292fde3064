// Host board: processor core services in virtual time.
#include <hal/cortex.h>

#include <core/check.h>
#include <hal/power.h>

#include <stdio.h>
#include <unistd.h>

#include "host_port.h"

namespace {

// The device's core clock: 160 MHz.
constexpr uint32_t kCyclesPerMicrosecond = 160;

// Where a jump would go, by VornHalCortexJumpType.
constexpr uint32_t kJumpTargets[] = {0x0BF90000u, 0x20000000u, 0x08000000u};

// Reading the cycle counter is reading a time source: the computation
// since the previous read costs virtual time (host_port.h), so a loop
// polling a timeout ends.
uint32_t cycle_counter() {
    return static_cast<uint32_t>(host_time_read_ns() * kCyclesPerMicrosecond / 1000u);
}

}  // namespace

extern "C" {

void vorn_hal_cortex_init_early(void) {}

uint32_t vorn_hal_cortex_instructions_per_microsecond(void) {
    return kCyclesPerMicrosecond;
}

uint32_t vorn_hal_cortex_max_timeout_us(void) {
    return 0xFFFFFFFFu / kCyclesPerMicrosecond - 1u;
}

void vorn_hal_cortex_delay_us(uint32_t us) {
    vorn_check(us < 0xFFFFFFFFu / kCyclesPerMicrosecond);
    host_time_busy_wait_ns(static_cast<uint64_t>(us) * 1000u);
}

VornHalCortexTimer vorn_hal_cortex_timer_get(uint32_t timeout_us) {
    vorn_check(timeout_us < 0xFFFFFFFFu / kCyclesPerMicrosecond);
    return {cycle_counter(), timeout_us * kCyclesPerMicrosecond};
}

bool vorn_hal_cortex_timer_is_expired(VornHalCortexTimer cortex_timer) {
    return cycle_counter() - cortex_timer.start >= cortex_timer.value;
}

// A system reset is the board's microcontroller reset: the run ends there.
void vorn_hal_cortex_system_reset(void) {
    vorn_hal_power_reset();
}

// The host board has no other image to enter: after the same check as on
// the device, the run ends with a line naming where the jump would go.
void vorn_hal_cortex_jump(VornHalCortexJumpType type) {
    if (static_cast<uint32_t>(type) >= sizeof(kJumpTargets) / sizeof(kJumpTargets[0])) {
        vorn_crash("Invalid parameter");
    }
    fflush(stdout);
    fprintf(stderr, "jump to 0x%08x\n", static_cast<unsigned>(kJumpTargets[type]));
    fflush(stderr);
    _exit(0);
}

bool vorn_hal_cortex_is_debugger_attached(void) {
    return false;
}

// The host board's halt ends the process: the report is out, nothing can
// continue. Exit status 2 marks a crash.
void vorn_hal_cortex_halt(bool debugger_attached) {
    (void)debugger_attached;
    _exit(2);
}

}  // extern "C"
