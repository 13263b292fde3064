/*
 * Maps the toolkit's thread, mutex and sync calls onto the core runtime's threads, mutexes and
 * thread flags. Each thread runs a trampoline that calls the stored callback with its user data,
 * so the lv_thread_t must stay valid while the thread runs. The sync object pairs a critical
 * section with one thread flag. A wait either consumes a pending signal or records the calling
 * thread and blocks on the flag. A signal either sets the flag on the recorded thread or marks a
 * signal as pending.
 */
#include "lv_osal.h"

#include <core/check.h>
#include <core/critical.h>

#include <array>

namespace {

constexpr uint32_t kSyncFlag = 1;

// This table is indexed by lv_thread_prio_t, so its order must match the enum. lv_thread_init
// checks the bound before indexing.
constexpr std::array<VornThreadPriority, 5> kPrioMap = {
    VornThreadPriorityLowest,   // LV_THREAD_PRIO_LOWEST
    VornThreadPriorityLow,      // LV_THREAD_PRIO_LOW
    VornThreadPriorityNormal,   // LV_THREAD_PRIO_MID
    VornThreadPriorityHigh,     // LV_THREAD_PRIO_HIGH
    VornThreadPriorityHighest,  // LV_THREAD_PRIO_HIGHEST
};

int32_t lv_thread_trampoline(void* context) {
    // The context is the caller's lv_thread_t, passed at thread creation. Returning 0 ends the
    // thread.
    auto* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

lv_result_t lv_status_result(VornStatus status) {
    return status == VornStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

}  // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void* user_data), size_t stack_size, void* user_data) {
    vorn_assert(thread);
    vorn_check(callback);
    vorn_check(static_cast<size_t>(prio) < kPrioMap.size());
    thread->callback = callback;
    thread->user_data = user_data;
    thread->vorn_thread = vorn_thread_alloc_ex(name, static_cast<uint32_t>(stack_size), lv_thread_trampoline, thread);
    vorn_thread_set_priority(thread->vorn_thread, kPrioMap[prio]);
    vorn_thread_start(thread->vorn_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    vorn_assert(thread);
    vorn_crash("VornOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    vorn_assert(mutex);
    mutex->vorn_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    vorn_assert(mutex);
    return lv_status_result(vorn_mutex_acquire(mutex->vorn_mutex, VornWaitForever));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    vorn_assert(mutex);
    return lv_status_result(vorn_mutex_release(mutex->vorn_mutex));
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    vorn_assert(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    vorn_assert(sync);
    bool was_pending;
    {
        // Reading the pending flag and recording the waiter in one critical section means a signal
        // cannot slip between them. It either finds the waiter or sets pending first.
        VornCriticalSection critical;
        was_pending = sync->sync_pending;
        sync->sync_pending = false;
        if (!was_pending) sync->sync_thread = vorn_thread_get_current_id();
    }
    if (was_pending) return LV_RESULT_OK;
    uint32_t flags = vorn_thread_flags_wait(kSyncFlag, VornFlagWaitAll, VornWaitForever);
    // A flags result with the top bit set is read as an error.
    return static_cast<int32_t>(flags) < 0 ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    vorn_assert(sync);
    VornThreadId waiter;
    {
        VornCriticalSection critical;
        waiter = sync->sync_thread;
        sync->sync_thread = nullptr;
        // With no waiter the signal becomes one pending flag, so repeated signals collapse into a
        // single wake-up.
        if (!waiter) sync->sync_pending = true;
    }
    // The waiter slot was already cleared, so each recorded wait is woken once.
    if (waiter) vorn_thread_flags_set(waiter, kSyncFlag);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    // Init allocates nothing, so there is nothing to release.
    vorn_assert(sync);
    return LV_RESULT_OK;
}

}  // extern "C"
