// Hardware layer: the memory-protection unit's guards (null pointer and the
// running task's stack bottom).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalMpuRegionNULL = 0,
    VornHalMpuRegionStack = 1,
} VornHalMpuRegion;

// Turns the MPU on (default memory map as background for privileged code)
// and guards the first 1 MiB of the address space against writes and
// instruction fetches; logs "Init OK".
void vorn_hal_mpu_init(void);
void vorn_hal_mpu_enable(void);
void vorn_hal_mpu_disable(void);

// Writes and instruction fetches in the range fault. `address` and `size`
// must be multiples of 32 (fatal otherwise). The region's limit is
// `address` + `size`, which names the last 32-byte granule it covers: the
// guarded range runs up to and including the granule at `address` + `size`.
void vorn_hal_mpu_protect_no_access(VornHalMpuRegion region, uint32_t address, uint32_t size);
// Writes in the range fault; the same rules.
void vorn_hal_mpu_protect_read_only(VornHalMpuRegion region, uint32_t address, uint32_t size);

// Write-protects the bottom of a stack whose lowest address is `stack`: 32
// bytes from `stack` rounded up to a multiple of 64 (with the granule rule
// above). The kernel calls it at every switch to a task.
void vorn_hal_mpu_set_stack_protection(uint32_t* stack);

// The range `region` guards: its first byte and the start of its last
// 32-byte granule. False when the region is not set.
bool vorn_hal_mpu_get_region(VornHalMpuRegion region, uint32_t* start, uint32_t* limit);

#ifdef __cplusplus
}
#endif
