// The toolkit's OS layer: threads, mutexes and a one-slot thread sync object
// on top of the core runtime.
#pragma once

#include <core/mutex.h>
#include <core/thread.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_RESULT_INVALID = 0,
    LV_RESULT_OK = 1,
} lv_result_t;

typedef enum {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

typedef struct {
    VornThread* vorn_thread;
    void (*callback)(void* user_data);
    void* user_data;
} lv_thread_t;

typedef struct {
    VornMutex* vorn_mutex;
} lv_mutex_t;

// One waiting thread at a time; a signal while nobody waits is kept once.
typedef struct {
    VornThreadId sync_thread;  // the waiting thread, or null
    bool sync_pending;         // a signal arrived while nobody waited
} lv_thread_sync_t;

// Starts a thread at the mapped priority; a returning callback ends it.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void* user_data), size_t stack_size, void* user_data);
// Threads are never deleted: fatal.
lv_result_t lv_thread_delete(lv_thread_t* thread);

lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

#ifdef __cplusplus
}
#endif
