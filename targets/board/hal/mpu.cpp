// The memory-protection unit (ARMv8-M): the null-pointer guard over the
// first 1 MiB and the write guard at the bottom of the running task's stack.
#include <hal/mpu.h>

#include <core/check.h>
#include <core/log.h>

#include "board_chip.h"
#include "corvane_kernel.h"

namespace {

constexpr uintptr_t kMpuCtrl = 0xE000ED94u;
constexpr uintptr_t kMpuRnr = 0xE000ED98u;
constexpr uintptr_t kMpuRbar = 0xE000ED9Cu;
constexpr uintptr_t kMpuRlar = 0xE000EDA0u;
constexpr uintptr_t kMpuMair0 = 0xE000EDC0u;
constexpr uint32_t kCtrlEnable = 1u << 0;
constexpr uint32_t kCtrlPrivDefEna = 1u << 2;

// RBAR: base, shareability (none), access permission, never-execute.
constexpr uint32_t kRbarApReadOnlyPrivileged = 2u << 1;
constexpr uint32_t kRbarNeverExecute = 1u << 0;
// RLAR: limit, attribute index, enable.
constexpr uint32_t kRlarEnable = 1u << 0;
constexpr uint32_t kGranuleMask = ~31u;

// Memory attributes: index 0 device (nGnRnE), index 1 normal write-back.
constexpr uint32_t kAttrIndexDevice = 0;
constexpr uint32_t kAttrIndexNormal = 1;
constexpr uint32_t kMair0 = (0x00u << 0) | (0xFFu << 8);

constexpr uint32_t kNullGuardSize = 0x100000u;
constexpr uint32_t kStackGuardSize = 32;
constexpr uint32_t kStackGuardAlign = 64;

void protect(VornHalMpuRegion region, uint32_t address, uint32_t size, uint32_t rbar_flags, uint32_t attr_index) {
    vorn_check(address % 32u == 0 && size % 32u == 0);
    vorn_hal_mpu_disable();
    board_reg(kMpuRnr) = region;
    board_reg(kMpuRbar) = (address & kGranuleMask) | rbar_flags;
    board_reg(kMpuRlar) = ((address + size) & kGranuleMask) | (attr_index << 1) | kRlarEnable;
    vorn_hal_mpu_enable();
}

}  // namespace

extern "C" {

void vorn_hal_mpu_init(void) {
    vorn_hal_mpu_enable();
    vorn_hal_mpu_protect_no_access(VornHalMpuRegionNULL, 0, kNullGuardSize);
    VORN_LOG_I("MPU", "Init OK");
}

void vorn_hal_mpu_enable(void) {
    // The attributes the regions name; the first guard may be set (by the
    // kernel's switch-in) before vorn_hal_mpu_init.
    board_reg(kMpuMair0) = kMair0;
    board_reg(kMpuCtrl) = kCtrlPrivDefEna | kCtrlEnable;
    __asm volatile("dsb\n isb" ::: "memory");
}

void vorn_hal_mpu_disable(void) {
    __asm volatile("dmb" ::: "memory");
    board_reg(kMpuCtrl) = 0;
}

void vorn_hal_mpu_protect_no_access(VornHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, kRbarApReadOnlyPrivileged | kRbarNeverExecute, kAttrIndexDevice);
}

void vorn_hal_mpu_protect_read_only(VornHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, kRbarApReadOnlyPrivileged, kAttrIndexNormal);
}

void vorn_hal_mpu_set_stack_protection(uint32_t* stack) {
    const uint32_t guard = (reinterpret_cast<uint32_t>(stack) + kStackGuardAlign - 1u) & ~(kStackGuardAlign - 1u);
    vorn_hal_mpu_protect_read_only(VornHalMpuRegionStack, guard, kStackGuardSize);
}

bool vorn_hal_mpu_get_region(VornHalMpuRegion region, uint32_t* start, uint32_t* limit) {
    board_reg(kMpuRnr) = region;
    const uint32_t rlar = board_reg(kMpuRlar);
    if ((rlar & kRlarEnable) == 0) return false;
    *start = board_reg(kMpuRbar) & kGranuleMask;
    *limit = rlar & kGranuleMask;
    return true;
}

// The kernel's switch-in hook: the task about to run gets the guard at the
// bottom of its stack (also for the first task, when the scheduler starts).
void vApplicationTaskSwitchedIn(TaskHandle_t task) {
    vorn_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(task->stack));
}

}  // extern "C"
