// Host board: memory protection. The host process has no MPU to program;
// null-pointer and stack guards come from the host's own memory protection.
// The regions are still checked and recorded as the device programs them,
// so that callers meet the same rules.

#include <hal/mpu.h>

#include <core/check.h>
#include <core/log.h>

#include "corvane_kernel.h"

namespace {

constexpr uint32_t kGranuleMask = ~31u;
constexpr uint32_t kNullGuardSize = 0x100000u;
constexpr uint32_t kStackGuardSize = 32;
constexpr uint32_t kStackGuardAlign = 64;
constexpr uint32_t kRegionCount = 2;

struct Region {
    bool set;
    uint32_t start;
    uint32_t limit;
};

Region regions[kRegionCount];

void protect(VornHalMpuRegion region, uint32_t address, uint32_t size) {
    vorn_check(address % 32u == 0 && size % 32u == 0);
    vorn_check(static_cast<uint32_t>(region) < kRegionCount);
    regions[region] = {true, address & kGranuleMask, (address + size) & kGranuleMask};
}

}  // namespace

extern "C" {

void vorn_hal_mpu_init(void) {
    vorn_hal_mpu_enable();
    vorn_hal_mpu_protect_no_access(VornHalMpuRegionNULL, 0, kNullGuardSize);
    VORN_LOG_I("MPU", "Init OK");
}

void vorn_hal_mpu_enable(void) {}

void vorn_hal_mpu_disable(void) {}

void vorn_hal_mpu_protect_no_access(VornHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size);
}

void vorn_hal_mpu_protect_read_only(VornHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size);
}

// Host stacks live at 64-bit addresses: the guard is computed on the low 32
// bits, which keep the address's alignment.
void vorn_hal_mpu_set_stack_protection(uint32_t* stack) {
    const uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
    const uint32_t guard = (low + kStackGuardAlign - 1u) & ~(kStackGuardAlign - 1u);
    vorn_hal_mpu_protect_read_only(VornHalMpuRegionStack, guard, kStackGuardSize);
}

bool vorn_hal_mpu_get_region(VornHalMpuRegion region, uint32_t* start, uint32_t* limit) {
    if (static_cast<uint32_t>(region) >= kRegionCount || !regions[region].set) return false;
    *start = regions[region].start;
    *limit = regions[region].limit;
    return true;
}

// The kernel's switch-in hook, as on the device.
void vApplicationTaskSwitchedIn(TaskHandle_t task) {
    vorn_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(task->stack));
}

}  // extern "C"
