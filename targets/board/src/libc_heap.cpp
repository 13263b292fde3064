// The C library's allocation entry points on the device: all of them are
// the runtime heap, including the reentrant forms the library uses
// internally.
#include <core/memmgr.h>

#include <reent.h>

extern "C" {

void* malloc(size_t size) {
    return memmgr_malloc(size);
}

void free(void* pointer) {
    memmgr_free(pointer);
}

void* realloc(void* pointer, size_t size) {
    return memmgr_realloc(pointer, size);
}

void* calloc(size_t count, size_t size) {
    return memmgr_calloc(count, size);
}

char* strdup(const char* text) {
    return memmgr_strdup(text);
}

void* _malloc_r(struct _reent* reent, size_t size) {
    (void)reent;
    return memmgr_malloc(size);
}

void _free_r(struct _reent* reent, void* pointer) {
    (void)reent;
    memmgr_free(pointer);
}

void* _realloc_r(struct _reent* reent, void* pointer, size_t size) {
    (void)reent;
    return memmgr_realloc(pointer, size);
}

void* _calloc_r(struct _reent* reent, size_t count, size_t size) {
    (void)reent;
    return memmgr_calloc(count, size);
}

}  // extern "C"
