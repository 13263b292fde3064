// The runtime heap: first fit over the board's heap region, 8-byte block
// headers, address-ordered free list with merging, zero-filled memory,
// fatal exhaustion, statistics and per-thread accounting.
//
// Firmware code allocates with malloc, free, realloc, calloc and strdup;
// those (and the kernel's pvPortMalloc / vPortFree) are this allocator.
#pragma once

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// The allocator behind malloc & co. Zero-filled, never NULL (exhaustion and
// malloc(0) are fatal); not allowed in interrupt context.
void* memmgr_malloc(size_t size);
void memmgr_free(void* pointer);
void* memmgr_realloc(void* pointer, size_t size);
void* memmgr_calloc(size_t count, size_t size);
char* memmgr_strdup(const char* text);

// True when `pointer` lies inside the heap region.
bool memmgr_heap_owns(const void* pointer);

// Memory that is never released: the board's pool first, then the heap.
void* memmgr_alloc_from_pool(size_t size);

// Statistics. The total is fatal before the heap exists.
size_t xPortGetTotalHeapSize(void);
size_t xPortGetFreeHeapSize(void);
size_t xPortGetMinimumEverFreeHeapSize(void);

// Per-thread accounting.
void memmgr_heap_enable_thread_trace(VornThreadId thread_id);
void memmgr_heap_disable_thread_trace(VornThreadId thread_id);
// Bytes still allocated by the thread's traced allocations, or SIZE_MAX
// when tracing is not enabled for it.
size_t memmgr_heap_get_thread_memory(VornThreadId thread_id);

// Heap figures for the crash report: sets the heap up if nothing has
// allocated yet, takes no lock.
void memmgr_get_crash_figures(size_t* total, size_t* free_bytes, size_t* minimum_ever_free);

#ifdef __cplusplus
}
#endif
