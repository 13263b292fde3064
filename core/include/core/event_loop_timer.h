// Event loop timers: one-shot or periodic timers owned by one event loop,
// whose callbacks run on the loop's thread between its other events. Every
// change is a request the loop carries out itself, so a timer may be
// changed or freed from inside its own callback.
#pragma once

#include <core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornEventLoopTimerTypeOnce = 0,
    VornEventLoopTimerTypePeriodic = 1,
} VornEventLoopTimerType;

typedef void (*VornEventLoopTimerCallback)(void* context);

typedef struct VornEventLoopTimer VornEventLoopTimer;

VornEventLoopTimer* vorn_event_loop_timer_alloc(VornEventLoop* loop, VornEventLoopTimerCallback callback,
                                                VornEventLoopTimerType type, void* context);
void vorn_event_loop_timer_free(VornEventLoopTimer* timer);
void vorn_event_loop_timer_start(VornEventLoopTimer* timer, uint32_t interval);
void vorn_event_loop_timer_restart(VornEventLoopTimer* timer);
void vorn_event_loop_timer_stop(VornEventLoopTimer* timer);
// The interval of the last start the loop has carried out.
uint32_t vorn_event_loop_timer_get_interval(const VornEventLoopTimer* timer);

#ifdef __cplusplus
}
#endif
