// VornTimer over the kernel's software timers.
#include <core/timer.h>

#include <core/check.h>
#include <core/kernel.h>

#include <stdlib.h>

#include "corvane_kernel.h"

struct VornTimer {
    StaticTimer_t container;
    VornTimerCallback callback;
    void* context;
};

namespace {

// The timer ID holds the VornTimer. The callback runs in the kernel's timer service task, not in
// the task that started the timer.
void timer_callback(TimerHandle_t handle) {
    auto* timer = static_cast<VornTimer*>(pvTimerGetTimerID(handle));
    timer->callback(timer->context);
}

}  // namespace

extern "C" {

VornTimer* vorn_timer_alloc(VornTimerCallback callback, VornTimerType type, void* context) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(callback != nullptr);
    vorn_check(type == VornTimerTypeOnce || type == VornTimerTypePeriodic);

    auto* timer = static_cast<VornTimer*>(malloc(sizeof(VornTimer)));
    timer->callback = callback;
    timer->context = context;
    // The period is set by every start.
    TimerHandle_t handle = xTimerCreateStatic(nullptr, 1, type == VornTimerTypePeriodic ? pdTRUE : pdFALSE, timer,
                                              timer_callback, &timer->container);
    vorn_check(handle == &timer->container);
    return timer;
}

VornStatus vorn_timer_start(VornTimer* timer, uint32_t ticks) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(timer != nullptr);
    vorn_check(ticks != VornWaitForever);

    // Waits without limit for room in the timer command queue, so the error return comes only if
    // the kernel rejects the command.
    if (xTimerChangePeriod(&timer->container, ticks, portMAX_DELAY) != pdPASS) {
        return VornStatusErrorResource;
    }
    return VornStatusOk;
}

VornStatus vorn_timer_stop(VornTimer* timer) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    vorn_check(timer != nullptr);
    vorn_check(xTimerStop(&timer->container, portMAX_DELAY) == pdPASS);
    return VornStatusOk;
}

bool vorn_timer_is_running(VornTimer* timer) {
    vorn_check(timer != nullptr);
    return xTimerIsTimerActive(&timer->container) == pdTRUE;
}

}  // extern "C"
