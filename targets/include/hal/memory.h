// Hardware layer: memory regions for the runtime heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* start;
    size_t size_bytes;
} VornHalMemoryRegion;

typedef enum {
    VornHalMemoryHeapTrackModeNone = 0,
    VornHalMemoryHeapTrackModeMain = 1,
    VornHalMemoryHeapTrackModeTree = 2,
    VornHalMemoryHeapTrackModeAll = 3,
} VornHalMemoryHeapTrackMode;

// The board has exactly one heap region: index 0. Any other index is fatal.
const VornHalMemoryRegion* vorn_hal_memory_get_region(size_t index);

// Memory from the board's never-released pool, or NULL when it has none.
void* vorn_hal_memory_alloc(size_t size);

VornHalMemoryHeapTrackMode vorn_hal_memory_get_heap_track_mode(void);

#ifdef __cplusplus
}
#endif
