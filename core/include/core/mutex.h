// VornMutex: normal or recursive, with priority inheritance.
#pragma once

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

// A recursive mutex may be acquired again by the thread that owns it; that thread must then
// release it once for each acquire.
typedef enum {
    VornMutexTypeNormal = 0,
    VornMutexTypeRecursive = 1,
} VornMutexType;

typedef struct VornMutex VornMutex;

VornMutex* vorn_mutex_alloc(VornMutexType type);
void vorn_mutex_free(VornMutex* mutex);
// The timeout counts kernel ticks, and VornWaitForever waits with no limit.
VornStatus vorn_mutex_acquire(VornMutex* mutex, uint32_t timeout);
VornStatus vorn_mutex_release(VornMutex* mutex);
VornThreadId vorn_mutex_get_owner(VornMutex* mutex);

#ifdef __cplusplus
}
#endif
