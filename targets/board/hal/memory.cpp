// The heap region: the RAM from the end of the zero-initialised data up to
// the main stack (the linker script's __heap_start and __heap_end).
#include <hal/memory.h>

#include <core/check.h>

#include "board_chip.h"

namespace {

VornHalMemoryRegion region;

}  // namespace

extern "C" {

const VornHalMemoryRegion* vorn_hal_memory_get_region(size_t index) {
    vorn_check(index == 0);
    region.start = __heap_start;
    region.size_bytes = static_cast<size_t>(__heap_end - __heap_start);
    return &region;
}

// The board has no never-released pool.
void* vorn_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

VornHalMemoryHeapTrackMode vorn_hal_memory_get_heap_track_mode(void) {
    return VornHalMemoryHeapTrackModeNone;
}

}  // extern "C"
