// VornApiLock: the lock a client waits on while a service thread handles
// its request. The service sets bit 0 when the request is done.
#pragma once

#include <core/event_flag.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef VornEventFlag* VornApiLock;

#define VORN_API_LOCK_EVENT (1u << 0)

static inline VornApiLock vorn_api_lock_alloc_locked(void) {
    return vorn_event_flag_alloc();
}

static inline void vorn_api_lock_unlock(VornApiLock lock) {
    vorn_event_flag_set(lock, VORN_API_LOCK_EVENT);
}

static inline void vorn_api_lock_wait_unlock(VornApiLock lock) {
    vorn_event_flag_wait(lock, VORN_API_LOCK_EVENT, VornFlagWaitAny, VornWaitForever);
}

static inline void vorn_api_lock_free(VornApiLock lock) {
    vorn_event_flag_free(lock);
}

static inline void vorn_api_lock_wait_unlock_and_free(VornApiLock lock) {
    vorn_api_lock_wait_unlock(lock);
    vorn_api_lock_free(lock);
}

#ifdef __cplusplus
}
#endif
