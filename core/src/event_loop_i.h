// Event loop internals shared by the loop and its timers.
#pragma once

#include <core/event_loop.h>
#include <core/event_loop_timer.h>

typedef enum {
    VornEventLoopTimerRequestNone = 0,
    VornEventLoopTimerRequestStart = 1,
    VornEventLoopTimerRequestStop = 2,
    VornEventLoopTimerRequestFree = 3,
} VornEventLoopTimerRequest;

struct VornEventLoopItem {
    VornEventLoop* owner;  // null once marked for release
    VornEventLoopEvent event;
    VornEventLoopObject* object;
    const VornEventLoopContract* contract;
    VornEventLoopEventCallback callback;
    void* callback_context;
    // Waiting list (circular through the loop's sentinel; both null when
    // the item is not waiting).
    VornEventLoopItem* next;
    VornEventLoopItem* prev;
    // The loop's map: a list ordered by object address.
    VornEventLoopItem* map_next;
};

// Intrusive circular list links for timers.
struct VornEventLoopTimerLink {
    VornEventLoopTimerLink* next;
    VornEventLoopTimerLink* prev;
};

struct VornEventLoopTimer {
    VornEventLoop* owner;
    VornEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    VornEventLoopTimerLink active_link;
    VornEventLoopTimerLink request_link;
    uint8_t request;  // VornEventLoopTimerRequest
    bool active;
    bool periodic;
};

struct VornEventLoopPendingEntry {
    VornEventLoopPendingCallback callback;
    void* context;
    VornEventLoopPendingEntry* next;
};

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    VornEventLoopTickCallback callback;
    void* callback_context;
} VornEventLoopTick;

typedef struct {
    uint32_t events;
    VornEventLoopCustomCallback callback;
    void* context;
} VornEventLoopCustom;

struct VornEventLoop {
    VornThreadId thread_id;
    volatile VornEventLoopState state;
    VornEventLoopItem* current_item;
    VornEventLoopItem* tree;
    VornEventLoopItem waiting_list;      // sentinel
    VornEventLoopTimerLink timer_list;   // sentinel, soonest first
    VornEventLoopTimerLink timer_queue;  // sentinel, FIFO of requests
    VornEventLoopPendingEntry* pending_head;
    VornEventLoopPendingEntry* pending_tail;
    VornEventLoopTick tick;
    VornEventLoopCustom custom;
};

// Raises `flags` on the loop owner's notification slot (interrupt variant
// from an exception).
void event_loop_raise_flags(VornEventLoop* loop, uint32_t flags);
// Fatal unless called on the owner thread with a non-null loop.
void event_loop_check_owner(const VornEventLoop* loop);

void event_loop_timer_init_lists(VornEventLoop* loop);
void event_loop_timer_process_requests(VornEventLoop* loop);
bool event_loop_timer_process_expired(VornEventLoop* loop);
uint32_t event_loop_timer_get_wait_time(VornEventLoop* loop);
bool event_loop_timer_list_empty(const VornEventLoop* loop);
