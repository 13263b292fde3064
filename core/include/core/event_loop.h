// Event loop: one thread waits on many things at once (message queues,
// semaphores, stream buffers, its own timers, a periodic tick, queued
// callbacks, custom event bits, a stop request) and handles each in a
// callback on that thread.
//
// All waiting happens on notification slot 2 of the owner thread; producers
// only put a subscription on the loop's waiting list and set a flag bit.
#pragma once

#include <core/base.h>
#include <core/event_loop_link.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of the owner's notification slot 2.
typedef enum {
    VornEventLoopFlagEvent = (1 << 0),
    VornEventLoopFlagStop = (1 << 1),
    VornEventLoopFlagTimer = (1 << 2),
    VornEventLoopFlagPending = (1 << 3),
    VornEventLoopFlagCustom = (1 << 4),
} VornEventLoopFlag;

#define VornEventLoopFlagAll                                                                              \
    (VornEventLoopFlagEvent | VornEventLoopFlagStop | VornEventLoopFlagTimer | VornEventLoopFlagPending | \
     VornEventLoopFlagCustom)

typedef enum {
    VornEventLoopProcessStatusComplete = 0,
    VornEventLoopProcessStatusIncomplete = 1,
    VornEventLoopProcessStatusFreeLater = 2,
} VornEventLoopProcessStatus;

typedef enum {
    VornEventLoopStateStopped = 0,
    VornEventLoopStateRunning = 1,
} VornEventLoopState;

typedef void (*VornEventLoopEventCallback)(VornEventLoopObject* object, void* context);
typedef void (*VornEventLoopTickCallback)(void* context);
typedef void (*VornEventLoopPendingCallback)(void* context);
typedef void (*VornEventLoopCustomCallback)(uint32_t events, void* context);

typedef struct VornEventLoop VornEventLoop;

// Owner-thread operations.
VornEventLoop* vorn_event_loop_alloc(void);
void vorn_event_loop_free(VornEventLoop* loop);
void vorn_event_loop_run(VornEventLoop* loop);

void vorn_event_loop_object_subscribe(VornEventLoop* loop, VornEventLoopObject* object,
                                      const VornEventLoopContract* contract, VornEventLoopEvent event,
                                      VornEventLoopEventCallback callback, void* context);
void vorn_event_loop_subscribe_message_queue(VornEventLoop* loop, VornMessageQueue* queue, VornEventLoopEvent event,
                                             VornEventLoopEventCallback callback, void* context);
void vorn_event_loop_subscribe_stream_buffer(VornEventLoop* loop, VornStreamBuffer* stream_buffer,
                                             VornEventLoopEvent event, VornEventLoopEventCallback callback,
                                             void* context);
void vorn_event_loop_subscribe_semaphore(VornEventLoop* loop, VornSemaphore* semaphore, VornEventLoopEvent event,
                                         VornEventLoopEventCallback callback, void* context);
void vorn_event_loop_unsubscribe(VornEventLoop* loop, VornEventLoopObject* object);

// A null callback turns the tick off; otherwise `interval` must be > 0.
void vorn_event_loop_tick_set(VornEventLoop* loop, uint32_t interval, VornEventLoopTickCallback callback,
                              void* context);
void vorn_event_loop_set_custom_event_callback(VornEventLoop* loop, VornEventLoopCustomCallback callback,
                                               void* context);

// Any thread (stop and custom events also from interrupts).
void vorn_event_loop_stop(VornEventLoop* loop);
void vorn_event_loop_set_custom_event(VornEventLoop* loop, uint32_t events);
void vorn_event_loop_pend_callback(VornEventLoop* loop, VornEventLoopPendingCallback callback, void* context);

// Installed as the owner thread's signal callback while the loop runs:
// signal 0 stops the loop.
bool vorn_event_loop_signal_callback(uint32_t signal, void* arg, void* context);

#ifdef __cplusplus
}
#endif
