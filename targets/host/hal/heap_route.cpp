// Host board: the firmware's malloc family on the runtime heap.
//
// The host link wraps malloc, free, calloc, realloc and strdup of every
// object linked into a program (-Wl,--wrap), so firmware code calls them as
// on the device and lands in the runtime heap; the heap's statistics and the
// crash report's heap lines are therefore real. The C and C++ libraries
// (and the kernel port's own bookkeeping through operator new) keep the
// host allocator. Memory from the host allocator that reaches firmware code
// (for example from a C library function) is released by address.
#include <core/memmgr.h>

#include <stddef.h>

extern "C" {

void* __real_malloc(size_t size);
void __real_free(void* pointer);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* pointer, size_t size);

void* __wrap_malloc(size_t size) {
    return memmgr_malloc(size);
}

void __wrap_free(void* pointer) {
    if (pointer == nullptr) return;
    if (memmgr_heap_owns(pointer)) {
        memmgr_free(pointer);
    } else {
        __real_free(pointer);
    }
}

void* __wrap_calloc(size_t count, size_t size) {
    return memmgr_calloc(count, size);
}

void* __wrap_realloc(void* pointer, size_t size) {
    if (pointer == nullptr || memmgr_heap_owns(pointer)) {
        return memmgr_realloc(pointer, size);
    }
    return __real_realloc(pointer, size);
}

char* __wrap_strdup(const char* text) {
    return memmgr_strdup(text);
}

}  // extern "C"
