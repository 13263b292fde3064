// Host board: the heap region. The device's region is the RAM between the
// end of the zero-initialised data and the main stack; the host board gives
// the heap the same size from a static block.
#include <hal/memory.h>

#include <host_memory.h>

#include <core/check.h>

namespace {

constexpr size_t kHeapRegionSize = 2119392;

alignas(8) uint8_t heap_region[kHeapRegionSize];

constexpr VornHalMemoryRegion kRegion = {heap_region, kHeapRegionSize};

VornHalMemoryHeapTrackMode heap_track_mode = VornHalMemoryHeapTrackModeNone;

}  // namespace

extern "C" {

const VornHalMemoryRegion* vorn_hal_memory_get_region(size_t index) {
    vorn_check(index == 0);
    return &kRegion;
}

void* vorn_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

VornHalMemoryHeapTrackMode vorn_hal_memory_get_heap_track_mode(void) {
    return heap_track_mode;
}

void host_memory_set_heap_track_mode(VornHalMemoryHeapTrackMode mode) {
    heap_track_mode = mode;
}

// Sanitizer builds keep the host allocator for malloc; make it hand out
// zero-filled memory as the runtime heap does, which firmware code relies
// on.
const char* __asan_default_options(void) {
    return "malloc_fill_byte=0:max_malloc_fill_size=2147483647";
}

}  // extern "C"
