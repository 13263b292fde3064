// Host board: processor core services in virtual time.
#include <hal/cortex.h>

#include <core/check.h>

#include <unistd.h>

#include "host_port.h"

namespace {

// The device's core clock: 160 MHz.
constexpr uint32_t kCyclesPerMicrosecond = 160;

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

void vorn_hal_debug_enable(void) {}

void vorn_hal_debug_disable(void) {}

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
