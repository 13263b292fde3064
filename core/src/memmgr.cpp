// The runtime heap.
//
// First fit over the board's heap region. Every block, free or used, starts
// with an 8-byte header: the link to the next free block (0 while the block
// is in use) and the block size in bytes, header included, whose top bit
// marks the block as allocated. Links are byte offsets from just below the
// heap start, so the header is 8 bytes on every build. Free blocks are kept
// in address order and merge with their neighbours.
//
// All operations run with the scheduler suspended (never with interrupts
// disabled), so none of them is allowed in an interrupt.
#include <core/memmgr.h>

#include <core/check.h>
#include <hal/memory.h>

#include <stdlib.h>
#include <string.h>

#include "corvane_kernel.h"

namespace {

// The top bit of a block's size marks it allocated, so every block must stay below 2 GiB.
constexpr uint32_t kAllocatedBit = 0x80000000u;
constexpr size_t kHeaderSize = 8;
constexpr size_t kAlignment = 8;
constexpr size_t kAlignmentMask = kAlignment - 1;
// A split leaves a free block only when more than this would remain.
constexpr size_t kMinimumBlockSize = 2 * kHeaderSize;

struct BlockHeader {
    uint32_t next;  // link to the next free block; 0: none (or in use)
    uint32_t size;  // header included; top bit: allocated
};
static_assert(sizeof(BlockHeader) == kHeaderSize);

// The recorded size is the block size requested from take_block, header included and rounded up to
// 8.
struct TraceEntry {
    const void* pointer;
    size_t size;
};

// One trace per thread, kept in a list. Its entry array starts at 16 and doubles when full.
struct ThreadTrace {
    ThreadTrace* next;
    VornThreadId thread_id;
    TraceEntry* entries;
    size_t count;
    size_t capacity;
};

struct Heap {
    bool ready;
    uintptr_t base;  // link origin: 8 bytes below the first block
    uintptr_t start;
    BlockHeader head;  // size 0, links to the lowest free block
    BlockHeader* end;  // size-0 marker at the top of the region
    size_t free_bytes;
    size_t minimum_ever_free;
    const VornHalMemoryRegion* region;
    ThreadTrace* traces;
    uint32_t trace_nesting;
};

// The heap starts zeroed with ready false, so the first allocation sets it up.
constinit Heap heap = {};

// Heap corruption checks go to the kernel's assert hook rather than vorn_check.
#define heap_assert(condition)                                          \
    do {                                                                \
        if (!(condition)) vApplicationKernelAssert(__FILE__, __LINE__); \
    } while (0)

// Link 0 means none. Because base lies 8 bytes below the first block, the first block's link is 8
// and never 0.
uint32_t link_of(const BlockHeader* block) {
    return block ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block) - heap.base) : 0;
}

BlockHeader* block_at(uint32_t link) {
    return link ? reinterpret_cast<BlockHeader*>(heap.base + link) : nullptr;
}

uintptr_t address_of(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// For example, region start 0x20000004 with size 0x1000 aligns to 0x20000008, leaving 0xFFC bytes.
// The end marker lands at 0x20000FF8 and the first free block gets size 0xFF0.
void heap_init() {
    const VornHalMemoryRegion* region = vorn_hal_memory_get_region(0);
    vorn_check(region != nullptr && region->start != nullptr);

    uintptr_t start = address_of(region->start);
    size_t size = region->size_bytes;
    uintptr_t aligned = (start + kAlignmentMask) & ~static_cast<uintptr_t>(kAlignmentMask);
    // There must be room for at least one block header plus the end marker.
    vorn_check(size > (aligned - start) + 2 * kHeaderSize);
    size -= aligned - start;

    heap.region = region;
    heap.start = aligned;
    heap.base = aligned - kHeaderSize;

    uintptr_t end = (aligned + size - kHeaderSize) & ~static_cast<uintptr_t>(kAlignmentMask);
    heap.end = reinterpret_cast<BlockHeader*>(end);
    heap.end->size = 0;
    heap.end->next = 0;

    auto* first = reinterpret_cast<BlockHeader*>(aligned);
    first->size = static_cast<uint32_t>(end - aligned);
    // The end marker terminates the free list. It lies above every block, so address scans stop at
    // it, and its size and link are 0.
    first->next = link_of(heap.end);

    heap.head.size = 0;
    heap.head.next = link_of(first);

    heap.free_bytes = first->size;
    heap.minimum_ever_free = first->size;
    heap.traces = nullptr;
    heap.trace_nesting = 0;
    heap.ready = true;
}

// Inserts a free block in address order, merging it with a free block that
// ends where it begins and with one that begins where it ends.
void insert_free_block(BlockHeader* block) {
    // The walk stops at the first free block at or above `block`, which at worst is the end
    // marker.
    BlockHeader* iterator = &heap.head;
    while (address_of(block_at(iterator->next)) < address_of(block)) {
        iterator = block_at(iterator->next);
    }

    // A lower neighbour is merged in, except the head, which is not in the region.
    if (iterator != &heap.head && address_of(iterator) + iterator->size == address_of(block)) {
        iterator->size += block->size;
        block = iterator;
    }

    BlockHeader* following = block_at(iterator->next);
    // An upper neighbour is merged in, except the end marker. For example, freeing 0x120 (size
    // 0x20) between free blocks at 0x100 (0x20) and 0x140 yields one block at 0x100.
    if (following != heap.end && address_of(block) + block->size == address_of(following)) {
        block->size += following->size;
        block->next = following->next;
    } else if (block != iterator) {
        block->next = iterator->next;
    }

    if (block != iterator) {
        iterator->next = link_of(block);
    }
}

// Takes a block of `needed` bytes (header included) or returns nullptr.
void* take_block(size_t needed) {
    // A request larger than all free bytes together cannot fit anywhere.
    if (needed > heap.free_bytes) return nullptr;

    BlockHeader* previous = &heap.head;
    BlockHeader* block = block_at(previous->next);
    // First fit: the walk stops at the first large enough block, or at the end marker, whose link
    // is 0.
    while (block->size < needed && block->next != 0) {
        previous = block;
        block = block_at(block->next);
    }
    // Reaching the end marker means no block fits.
    if (block == heap.end) return nullptr;

    previous->next = block->next;

    // The block is split only when more than 16 bytes would remain. A 64-byte block asked for 40
    // splits into 40 and 24. A 48-byte block gives all 48, slack included.
    if (block->size - needed > kMinimumBlockSize) {
        auto* remainder = reinterpret_cast<BlockHeader*>(address_of(block) + needed);
        remainder->size = static_cast<uint32_t>(block->size - needed);
        remainder->next = 0;
        block->size = static_cast<uint32_t>(needed);
        insert_free_block(remainder);
    }

    // Free bytes drop by the block's real size, which can exceed `needed`.
    heap.free_bytes -= block->size;
    if (heap.free_bytes < heap.minimum_ever_free) {
        heap.minimum_ever_free = heap.free_bytes;
    }

    block->size |= kAllocatedBit;
    block->next = 0;
    // The user pointer lies just past the header and is 8-aligned, since block starts and sizes
    // are multiples of 8.
    return block + 1;
}

BlockHeader* header_of(const void* pointer) {
    return reinterpret_cast<BlockHeader*>(address_of(pointer) - kHeaderSize);
}

ThreadTrace* find_trace(VornThreadId thread_id) {
    for (ThreadTrace* trace = heap.traces; trace; trace = trace->next) {
        if (trace->thread_id == thread_id) return trace;
    }
    return nullptr;
}

// The calling thread's trace, when it is traced and the accounting itself
// is not allocating.
ThreadTrace* current_trace() {
    // A non-zero nesting count keeps the tracing code's own allocations out of the records.
    // Threads are matched by the current task handle.
    if (heap.trace_nesting != 0 || heap.traces == nullptr) return nullptr;
    return find_trace(xTaskGetCurrentTaskHandle());
}

void trace_record(ThreadTrace* trace, const void* pointer, size_t size) {
    heap.trace_nesting++;
    if (trace->count == trace->capacity) {
        // The array is grown through memmgr_malloc while the scheduler is already suspended.
        // Suspension calls nest in the kernel, so this is allowed.
        size_t capacity = trace->capacity ? trace->capacity * 2 : 16;
        auto* entries = static_cast<TraceEntry*>(memmgr_malloc(capacity * sizeof(TraceEntry)));
        if (trace->count) memcpy(entries, trace->entries, trace->count * sizeof(TraceEntry));
        memmgr_free(trace->entries);
        trace->entries = entries;
        trace->capacity = capacity;
    }
    trace->entries[trace->count++] = {pointer, size};
    heap.trace_nesting--;
}

void trace_forget(ThreadTrace* trace, const void* pointer) {
    for (size_t i = 0; i < trace->count; i++) {
        if (trace->entries[i].pointer == pointer) {
            // The last entry moves into the gap, so entry order is not kept. An unrecorded pointer
            // is ignored.
            trace->entries[i] = trace->entries[trace->count - 1];
            trace->count--;
            return;
        }
    }
}

}  // namespace

extern "C" {

void* memmgr_malloc(size_t size) {
    if (xPortIsInsideInterrupt()) vorn_crash("memmgt in ISR");

    void* result = nullptr;
    vTaskSuspendAll();
    {
        // The heap is set up on the first allocation, under suspension.
        if (!heap.ready) heap_init();

        // The limit keeps the rounded block size below the allocated bit.
        constexpr size_t kLargestRequest = kAllocatedBit - kHeaderSize - kAlignment;
        if (size != 0 && size <= kLargestRequest) {
            // The header is added and the total rounded up to 8. For example, 13 bytes become 13 +
            // 8 + 7 = 28, masked down to 24.
            size_t needed = (size + kHeaderSize + kAlignmentMask) & ~kAlignmentMask;
            result = take_block(needed);
            if (result) {
                ThreadTrace* trace = current_trace();
                if (trace) trace_record(trace, result, needed);
            }
        }
    }
    (void)xTaskResumeAll();

    vorn_check((address_of(result) & kAlignmentMask) == 0);

    if (result == nullptr) {
        // Size 0 and exhaustion are both fatal, so a return value is never null.
        if (size == 0) vorn_crash("malloc(0)");
        vorn_crash("out of memory");
    }

    // The whole user part, not only the requested bytes: the block's slack
    // must read as zero too, or a later realloc would carry stale bytes.
    memset(result, 0, (header_of(result)->size & ~kAllocatedBit) - kHeaderSize);
    return result;
}

void memmgr_free(void* pointer) {
    if (xPortIsInsideInterrupt()) vorn_crash("memmgt in ISR");
    if (pointer == nullptr) return;

    BlockHeader* block = header_of(pointer);
    // These header checks run before suspension and catch a double free or a pointer not from this
    // heap.
    heap_assert((block->size & kAllocatedBit) != 0);
    heap_assert(block->next == 0);
    block->size &= ~kAllocatedBit;

    vTaskSuspendAll();
    {
        // The pointer must lie inside the region and the size must be plausible for it.
        heap_assert(address_of(pointer) >= heap.start + kHeaderSize);
        heap_assert(address_of(pointer) < address_of(heap.end));
        heap_assert(block->size >= kHeaderSize);
        heap_assert(block->size - kHeaderSize < heap.region->size_bytes);

        heap.free_bytes += block->size;

        ThreadTrace* trace = current_trace();
        if (trace) {
            heap.trace_nesting++;
            trace_forget(trace, pointer);
            heap.trace_nesting--;
        }

        // Freed memory is zeroed as well, and the free block then merges with its neighbours.
        memset(pointer, 0, block->size - kHeaderSize);
        insert_free_block(block);
    }
    (void)xTaskResumeAll();
}

// Realloc always allocates a new block and copies, with no in-place growth. A null pointer acts
// like malloc. The copy takes the smaller of the new size and the old user part, whose slack reads
// as zero.
void* memmgr_realloc(void* pointer, size_t size) {
    if (size == 0) {
        memmgr_free(pointer);
        return nullptr;
    }

    void* result = memmgr_malloc(size);
    if (pointer != nullptr) {
        size_t old_size = (header_of(pointer)->size & ~kAllocatedBit) - kHeaderSize;
        memcpy(result, pointer, size < old_size ? size : old_size);
        memmgr_free(pointer);
    }
    return result;
}

void* memmgr_calloc(size_t count, size_t size) {
    // The 64-bit product catches overflow. A zero product reaches memmgr_malloc(0), which is
    // fatal.
    uint64_t total = static_cast<uint64_t>(count) * static_cast<uint64_t>(size);
    if (total > UINT32_MAX) vorn_crash("out of memory");
    return memmgr_malloc(static_cast<size_t>(total));
}

char* memmgr_strdup(const char* text) {
    vorn_check(text != nullptr);
    size_t size = strlen(text) + 1;
    auto* copy = static_cast<char*>(memmgr_malloc(size));
    memcpy(copy, text, size);
    return copy;
}

// This checks only the address range, not whether a live block starts there.
bool memmgr_heap_owns(const void* pointer) {
    if (!heap.ready) return false;
    uintptr_t address = address_of(pointer);
    return address >= heap.start && address < address_of(heap.end);
}

// The pool is tried first, with malloc as the fallback.
void* memmgr_alloc_from_pool(size_t size) {
    void* memory = vorn_hal_memory_alloc(size);
    if (memory == nullptr) memory = malloc(size);
    return memory;
}

size_t xPortGetTotalHeapSize(void) {
    vorn_check(heap.ready);
    return heap.region->size_bytes;
}

size_t xPortGetFreeHeapSize(void) {
    return heap.free_bytes;
}

size_t xPortGetMinimumEverFreeHeapSize(void) {
    return heap.minimum_ever_free;
}

// The heap is set up if needed, so the figures are valid even before any allocation.
void memmgr_get_crash_figures(size_t* total, size_t* free_bytes, size_t* minimum_ever_free) {
    if (!heap.ready) heap_init();
    *total = heap.region->size_bytes;
    *free_bytes = heap.free_bytes;
    *minimum_ever_free = heap.minimum_ever_free;
}

// The ThreadTrace node comes zeroed from memmgr_malloc, with no entries and capacity 0. Nesting
// keeps that node itself out of any trace. Tracing a thread twice is fatal.
void memmgr_heap_enable_thread_trace(VornThreadId thread_id) {
    vTaskSuspendAll();
    {
        if (!heap.ready) heap_init();
        heap.trace_nesting++;
        vorn_check(find_trace(thread_id) == nullptr);
        auto* trace = static_cast<ThreadTrace*>(memmgr_malloc(sizeof(ThreadTrace)));
        trace->thread_id = thread_id;
        trace->next = heap.traces;
        heap.traces = trace;
        heap.trace_nesting--;
    }
    (void)xTaskResumeAll();
}

// Disabling an untraced thread is fatal. The entry array may still be null, which memmgr_free
// ignores.
void memmgr_heap_disable_thread_trace(VornThreadId thread_id) {
    vTaskSuspendAll();
    {
        heap.trace_nesting++;
        ThreadTrace** link = &heap.traces;
        while (*link && (*link)->thread_id != thread_id) link = &(*link)->next;
        vorn_check(*link != nullptr);
        ThreadTrace* trace = *link;
        *link = trace->next;
        memmgr_free(trace->entries);
        memmgr_free(trace);
        heap.trace_nesting--;
    }
    (void)xTaskResumeAll();
}

// SIZE_MAX means the thread is not traced. Otherwise recorded sizes are summed over entries whose
// block still looks allocated.
size_t memmgr_heap_get_thread_memory(VornThreadId thread_id) {
    size_t total = SIZE_MAX;
    vTaskSuspendAll();
    {
        ThreadTrace* trace = find_trace(thread_id);
        if (trace) {
            total = 0;
            for (size_t i = 0; i < trace->count; i++) {
                const void* pointer = trace->entries[i].pointer;
                if (pointer == nullptr) continue;
                const BlockHeader* block = header_of(pointer);
                if ((block->size & kAllocatedBit) != 0 && block->next == 0) {
                    total += trace->entries[i].size;
                }
            }
        }
    }
    (void)xTaskResumeAll();
    return total;
}

// ---- Kernel hooks -------------------------------------------------------

void* pvPortMalloc(size_t size) {
    // Kernel allocations use the same heap and are traced like any other when their thread is
    // traced.
    return memmgr_malloc(size);
}

void vPortFree(void* pointer) {
    memmgr_free(pointer);
}

// The kernel's idle task gets its control block and stack from the pool, falling back to malloc.
void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                   uint32_t* stack_depth_words) {
    *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(configIDLE_TASK_STACK_BYTES));
    *stack_depth_words = configIDLE_TASK_STACK_BYTES / sizeof(StackType_t);
}

void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                    uint32_t* stack_depth_words) {
    *task_buffer = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(configTIMER_TASK_STACK_BYTES));
    *stack_depth_words = configTIMER_TASK_STACK_BYTES / sizeof(StackType_t);
}

}  // extern "C"
