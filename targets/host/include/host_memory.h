// Host board: test control of the heap-track mode. The board reports None
// unless a test selects another mode.
#pragma once

#include <hal/memory.h>

#ifdef __cplusplus
extern "C" {
#endif

void host_memory_set_heap_track_mode(VornHalMemoryHeapTrackMode mode);

#ifdef __cplusplus
}
#endif
