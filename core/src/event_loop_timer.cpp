// Event loop timers: request queue and the ordered list of active timers.

#include "event_loop_i.h"

#include <core/check.h>
#include <core/kernel.h>

#include <stddef.h>
#include <stdlib.h>

namespace {

// Recovers the owning timer from its active_link by stepping back by that member's offset. It is
// valid only for a link that is a timer's active_link, never for the loop's sentinel.
VornEventLoopTimer* timer_from_active(VornEventLoopTimerLink* link) {
    return reinterpret_cast<VornEventLoopTimer*>(reinterpret_cast<char*>(link) -
                                                 offsetof(VornEventLoopTimer, active_link));
}

// Recovers the owning timer from its request_link by stepping back by that member's offset. It is
// valid only for a link taken from the request queue, never for the sentinel.
VornEventLoopTimer* timer_from_request(VornEventLoopTimerLink* link) {
    return reinterpret_cast<VornEventLoopTimer*>(reinterpret_cast<char*>(link) -
                                                 offsetof(VornEventLoopTimer, request_link));
}

// An empty circular list is a sentinel pointing at itself both ways, and link_empty tests exactly
// that.
void link_init(VornEventLoopTimerLink* sentinel) {
    sentinel->next = sentinel;
    sentinel->prev = sentinel;
}

bool link_empty(const VornEventLoopTimerLink* sentinel) {
    return sentinel->next == sentinel;
}

// Inserting after sentinel->prev appends at the tail, which is how the request queue stays FIFO.
// The link's own pointers are set before the neighbours are repointed at it.
void link_insert_after(VornEventLoopTimerLink* position, VornEventLoopTimerLink* link) {
    link->prev = position;
    link->next = position->next;
    position->next->prev = link;
    position->next = link;
}

// The link must currently be in a list. Membership is tracked by the timer's `active` and
// `request` fields rather than by these cleared pointers.
void link_unlink(VornEventLoopTimerLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = nullptr;
    link->prev = nullptr;
}

// Ticks left until the timer is due; 0 when due. Wrap-safe.
uint32_t timer_remaining(const VornEventLoopTimer* timer, uint32_t now) {
    // Unsigned subtraction keeps elapsed right across tick wrap. For example, start 0xFFFFFFF0 and
    // now 0x10 give elapsed 0x20. With interval 100 and elapsed 30, the result is 70.
    const uint32_t elapsed = now - timer->start_time;
    return elapsed < timer->interval ? timer->interval - elapsed : 0;
}

// Inserts after the last timer with at most as much time left, so that
// timers due at the same time keep their start order.
void active_list_insert(VornEventLoop* loop, VornEventLoopTimer* timer, uint32_t now) {
    // The scan walks back from the tail, past timers with strictly more time left. With remaining
    // times 10, 20, 20, 50 and a new 20, it stops at the second 20 and inserts after it.
    const uint32_t remaining = timer_remaining(timer, now);
    VornEventLoopTimerLink* sentinel = &loop->timer_list;
    VornEventLoopTimerLink* position = sentinel->prev;
    while (position != sentinel && timer_remaining(timer_from_active(position), now) > remaining) {
        position = position->prev;
    }
    link_insert_after(position, &timer->active_link);
}

// Every timer operation must run on its loop's owner thread.
void timer_check_owner(const VornEventLoopTimer* timer) {
    vorn_check(timer);
    event_loop_check_owner(timer->owner);
}

// A timer holds at most one queued request. A new one replaces the old by unlinking it and
// re-appending at the tail, so the latest request wins. A queued Free cannot be replaced, which is
// fatal. Raising the timer flag makes the loop come back and process the queue.
void timer_queue_request(VornEventLoopTimer* timer, VornEventLoopTimerRequest request) {
    timer_check_owner(timer);
    VornEventLoop* loop = timer->owner;
    if (timer->request != VornEventLoopTimerRequestNone) {
        vorn_check(timer->request != VornEventLoopTimerRequestFree);
        link_unlink(&timer->request_link);
    }
    timer->request = request;
    link_insert_after(loop->timer_queue.prev, &timer->request_link);
    event_loop_raise_flags(loop, VornEventLoopFlagTimer);
}

}  // namespace

void event_loop_timer_init_lists(VornEventLoop* loop) {
    link_init(&loop->timer_list);
    link_init(&loop->timer_queue);
}

bool event_loop_timer_list_empty(const VornEventLoop* loop) {
    return link_empty(&loop->timer_list);
}

// Each queued timer is first taken off the active list, so Start always restarts from scratch and
// Stop or Free leave nothing behind. Free releases the calloc'd memory from
// vorn_event_loop_timer_alloc.
void event_loop_timer_process_requests(VornEventLoop* loop) {
    while (!link_empty(&loop->timer_queue)) {
        VornEventLoopTimer* timer = timer_from_request(loop->timer_queue.next);
        link_unlink(&timer->request_link);

        if (timer->active) link_unlink(&timer->active_link);

        switch (timer->request) {
            case VornEventLoopTimerRequestStart: {
                // The start time is the tick at processing, not at the call that queued the
                // request.
                const uint32_t now = vorn_get_tick();
                timer->active = true;
                // The applied interval comes from next_interval: start writes a new value there,
                // and restart writes back the current one.
                timer->interval = timer->next_interval;
                timer->start_time = now;
                timer->request = VornEventLoopTimerRequestNone;
                active_list_insert(loop, timer, now);
                break;
            }
            case VornEventLoopTimerRequestStop:
                timer->active = false;
                timer->request = VornEventLoopTimerRequestNone;
                break;
            // Both links were already unlinked above, so no list still refers to the freed memory.
            case VornEventLoopTimerRequestFree: free(timer); break;
            default: vorn_crash(VORN_CRASH_MESSAGE_CHECK);
        }
    }
}

// The head of the list is the soonest timer, so its remaining time is the wait. An overdue timer
// gives 0.
uint32_t event_loop_timer_get_wait_time(VornEventLoop* loop) {
    if (link_empty(&loop->timer_list)) return VornWaitForever;
    return timer_remaining(timer_from_active(loop->timer_list.next), vorn_get_tick());
}

// At most one expired timer is handled per call, and true tells the caller another may be due.
bool event_loop_timer_process_expired(VornEventLoop* loop) {
    if (link_empty(&loop->timer_list)) return false;
    const uint32_t now = vorn_get_tick();
    VornEventLoopTimer* timer = timer_from_active(loop->timer_list.next);
    if (timer_remaining(timer, now) > 0) return false;
    // A due timer with a queued Free keeps its place and gets no callback until the Free is
    // processed.
    if (timer->request == VornEventLoopTimerRequestFree) return false;

    link_unlink(&timer->active_link);
    if (timer->periodic) {
        // Missed periods are skipped: the phase moves by whole intervals.
        // A zero interval has no phase; it restarts from now.
        if (timer->interval) {
            // For example, interval 10, start 100 and now 127 give elapsed 27 and a new start of
            // 120. The next due tick is 130, and the missed tick 120 gets no callback of its own.
            const uint32_t elapsed = now - timer->start_time;
            timer->start_time += (elapsed / timer->interval) * timer->interval;
        } else {
            timer->start_time = now;
        }
        // With a zero interval the timer is reinserted already due, so it fires again on the next
        // call.
        active_list_insert(loop, timer, now);
    } else {
        timer->active = false;
    }

    // The callback runs after the list is updated. Start, stop or free from inside it only queue
    // requests.
    timer->callback(timer->context);
    return true;
}

VornEventLoopTimer* vorn_event_loop_timer_alloc(VornEventLoop* loop, VornEventLoopTimerCallback callback,
                                                VornEventLoopTimerType type, void* context) {
    event_loop_check_owner(loop);
    vorn_check(callback);
    vorn_check(static_cast<uint32_t>(type) <= VornEventLoopTimerTypePeriodic);

    // Zero-filling leaves request None, active false and both intervals 0.
    VornEventLoopTimer* timer = static_cast<VornEventLoopTimer*>(calloc(1, sizeof(VornEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VornEventLoopTimerTypePeriodic;
    return timer;
}

void vorn_event_loop_timer_free(VornEventLoopTimer* timer) {
    timer_queue_request(timer, VornEventLoopTimerRequestFree);
}

void vorn_event_loop_timer_start(VornEventLoopTimer* timer, uint32_t interval) {
    timer_check_owner(timer);
    // The interval is taken over only after the pending-free check.
    vorn_check(timer->request != VornEventLoopTimerRequestFree);
    // The new interval takes effect only when the Start request is processed. Until then
    // get_interval returns the old value.
    timer->next_interval = interval;
    timer_queue_request(timer, VornEventLoopTimerRequestStart);
}

void vorn_event_loop_timer_restart(VornEventLoopTimer* timer) {
    timer_check_owner(timer);
    vorn_check(timer->request != VornEventLoopTimerRequestFree);
    // This copies the last applied interval. It overwrites any interval from a start call whose
    // request is still queued.
    timer->next_interval = timer->interval;
    timer_queue_request(timer, VornEventLoopTimerRequestStart);
}

void vorn_event_loop_timer_stop(VornEventLoopTimer* timer) {
    timer_queue_request(timer, VornEventLoopTimerRequestStop);
}

uint32_t vorn_event_loop_timer_get_interval(const VornEventLoopTimer* timer) {
    timer_check_owner(timer);
    // This is the interval applied by the last processed Start.
    return timer->interval;
}
