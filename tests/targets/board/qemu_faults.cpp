// Scenarios only the emulated board runs: system reset, the C library's
// abort and the MPU's guards. A task
// overflowing its stack writes into the guard at its stack's bottom before
// its stack pointer passes the stack-limit register; a write through a null
// pointer lands in the guarded first megabyte. Both end in a MemManage
// report and the crash routine.
#include <core/log.h>
#include <hal/cortex.h>
#include <hal/mpu.h>
#include <hal/nvm.h>

#include <stdlib.h>

#include "corvane_kernel.h"
#include "scenario.h"

namespace {

constexpr const char* kTag = "Scenario";
constexpr uint32_t kStackWords = 256;

// The stack starts 4 bytes above a multiple of 64: the guard covers the
// granules from the next multiple of 64, which reach above the stack limit
// (the stack's lowest word plus the switch's saved context).
alignas(64) StackType_t stack_area[kStackWords + 16];
StaticTask_t overflow_task;

// Each call takes a few words of stack; the bound is never reached.
volatile uint32_t dive_bound = 0xFFFFFFFFu;

__attribute__((noinline)) uint32_t dive(uint32_t depth) {
    volatile uint32_t frame[2] = {depth, depth + 1};
    if (depth == dive_bound) return frame[0];
    return dive(depth + 1) + frame[0] + frame[1];
}

void overflow_entry(void* parameter) {
    (void)parameter;
    uint32_t guard = 0;
    uint32_t guard_limit = 0;
    vorn_hal_mpu_get_region(VornHalMpuRegionStack, &guard, &guard_limit);
    uint32_t stack_limit = 0;
    __asm volatile("mrs %0, psplim" : "=r"(stack_limit));
    const uint32_t stack = reinterpret_cast<uint32_t>(stack_area + 1);
    VORN_LOG_I(kTag, "guard at stack + %lu, up to stack + %lu; stack limit at stack + %lu",
               static_cast<unsigned long>(guard - stack), static_cast<unsigned long>(guard_limit + 32 - stack),
               static_cast<unsigned long>(stack_limit - stack));
    VORN_LOG_I(kTag, "diving");
    dive(0);
}

void scenario_stack_guard() {
    xTaskCreateStatic(overflow_entry, "Diver", kStackWords, nullptr, 16, stack_area + 1, &overflow_task);
    VORN_LOG_E(kTag, "the overflow did not stop the system");
}

void scenario_null_guard() {
    VORN_LOG_I(kTag, "writing through a null pointer");
    // Through a variable the compiler cannot see through.
    static volatile uintptr_t null_address = 0;
    volatile uint32_t* pointer = reinterpret_cast<volatile uint32_t*>(null_address + 4u);
    *pointer = 0xBAD;
    VORN_LOG_E(kTag, "the write did not stop the system");
}

// A system reset through the core: the emulator starts the image again, and
// the settings block, kept across resets, tells the second run from the
// first.
constexpr uint32_t kResetMarker = 0x5E5E7001u;

void scenario_reset() {
    if (vorn_hal_nvm_get_locale() == kResetMarker) {
        vorn_hal_nvm_set_locale(0);
        VORN_LOG_I(kTag, "started again after the reset, the settings kept");
        return;
    }
    vorn_hal_nvm_set_locale(kResetMarker);
    VORN_LOG_I(kTag, "resetting");
    vorn_hal_cortex_system_reset();
}

// The C library's abort: on the host board it belongs to the program.
void scenario_abort() {
    abort();
}

constexpr BoardScenario kScenarios[] = {
    {"reset", scenario_reset},
    {"abort", scenario_abort},
    {"stack-guard", scenario_stack_guard},
    {"null-guard", scenario_null_guard},
};

}  // namespace

const BoardScenario* board_scenario_find_board(const char* name) {
    return board_scenario_find_in(kScenarios, sizeof(kScenarios) / sizeof(kScenarios[0]), name);
}
