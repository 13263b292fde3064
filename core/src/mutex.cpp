// VornMutex over the kernel's (recursive) mutexes, which inherit priority.
#include <core/mutex.h>

#include <core/check.h>
#include <core/event_loop_link.h>

#include <stdlib.h>

#include "corvane_kernel.h"

// type chooses between the plain and recursive kernel take and give calls, which must match the
// way the mutex was created, and the event-loop link is notified on each successful acquire and
// release.
struct VornMutex {
    StaticSemaphore_t container;
    VornEventLoopLink event_loop_link;
    VornMutexType type;
    // Holdings taken before any task exists (start-up on the main stack),
    // when there is no task the kernel could record as the owner.
    uint32_t startup_depth;
};

namespace {
// True only while running in an exception or interrupt handler; acquire and release return
// ErrorISR there, and alloc and free reject it by check.
bool in_exception() {
    return xPortIsInsideInterrupt() == pdTRUE;
}
}  // namespace

extern "C" {

VornMutex* vorn_mutex_alloc(VornMutexType type) {
    vorn_check(!in_exception());
    vorn_check(type == VornMutexTypeNormal || type == VornMutexTypeRecursive);

    auto* mutex = static_cast<VornMutex*>(malloc(sizeof(VornMutex)));
    SemaphoreHandle_t handle = type == VornMutexTypeNormal ? xSemaphoreCreateMutexStatic(&mutex->container)
                                                           : xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    vorn_check(handle == &mutex->container);
    mutex->event_loop_link = {nullptr, nullptr};
    mutex->type = type;
    mutex->startup_depth = 0;
    return mutex;
}

void vorn_mutex_free(VornMutex* mutex) {
    vorn_check(!in_exception());
    vorn_check(mutex != nullptr);
    vorn_check(mutex->event_loop_link.item_in == nullptr);
    vorn_check(mutex->event_loop_link.item_out == nullptr);
    vSemaphoreDelete(&mutex->container);
    free(mutex);
}

VornStatus vorn_mutex_acquire(VornMutex* mutex, uint32_t timeout) {
    vorn_check(mutex != nullptr);
    if (in_exception()) return VornStatusErrorISR;

    // With no current task, ownership is counted only in startup_depth: a normal mutex already
    // held fails at once (a second acquire with timeout 100 returns Timeout), while a recursive
    // one just counts up 1, 2, 3.
    if (xTaskGetCurrentTaskHandle() == nullptr) {
        // Start-up before the first task: the only context there is.
        if (mutex->type == VornMutexTypeNormal && mutex->startup_depth != 0) {
            return timeout != 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
        }
        mutex->startup_depth++;
        vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventOut);
        return VornStatusOk;
    }

    // Before the scheduler starts nothing else can hold the mutex and
    // nothing could release it: never block (the kernel refuses to).
    TickType_t ticks = xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ? 0 : timeout;
    // ticks is 0 before the scheduler starts, yet a failed take still reports Timeout whenever the
    // caller asked for a wait.
    BaseType_t taken = mutex->type == VornMutexTypeRecursive ? xSemaphoreTakeRecursive(&mutex->container, ticks)
                                                             : xSemaphoreTake(&mutex->container, ticks);
    if (taken != pdPASS) {
        return timeout != 0 ? VornStatusErrorTimeout : VornStatusErrorResource;
    }
    // Acquire signals the Out event and release signals the In event on the same link.
    vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventOut);
    return VornStatusOk;
}

VornStatus vorn_mutex_release(VornMutex* mutex) {
    vorn_check(mutex != nullptr);
    if (in_exception()) return VornStatusErrorISR;

    // A start-up holding is undone only while there is still no task; once tasks exist, release
    // goes to the kernel even if startup_depth is nonzero.
    if (mutex->startup_depth != 0 && xTaskGetCurrentTaskHandle() == nullptr) {
        mutex->startup_depth--;
        vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventIn);
        return VornStatusOk;
    }

    BaseType_t given = mutex->type == VornMutexTypeRecursive ? xSemaphoreGiveRecursive(&mutex->container)
                                                             : xSemaphoreGive(&mutex->container);
    if (given != pdPASS) return VornStatusErrorResource;
    vorn_event_loop_link_notify(&mutex->event_loop_link, VornEventLoopEventIn);
    return VornStatusOk;
}

VornThreadId vorn_mutex_get_owner(VornMutex* mutex) {
    vorn_check(mutex != nullptr);
    // The ISR-safe variant is used inside exceptions; holdings counted in startup_depth never show
    // up here, because the kernel records no owner for them.
    return in_exception() ? xSemaphoreGetMutexHolderFromISR(&mutex->container)
                          : xSemaphoreGetMutexHolder(&mutex->container);
}

}  // extern "C"
