// VornTimer: a kernel software timer; its callback runs on the kernel's
// timer task ("TimersSrv").
#pragma once

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornTimerTypeOnce = 0,
    VornTimerTypePeriodic = 1,
} VornTimerType;

typedef void (*VornTimerCallback)(void* context);

typedef struct VornTimer VornTimer;

VornTimer* vorn_timer_alloc(VornTimerCallback callback, VornTimerType type, void* context);
// Sets the period and (re)starts the timer from now.
VornStatus vorn_timer_start(VornTimer* timer, uint32_t ticks);
VornStatus vorn_timer_stop(VornTimer* timer);
bool vorn_timer_is_running(VornTimer* timer);

#ifdef __cplusplus
}
#endif
