// Event loop: subscriptions, waiting list, tick, pending callbacks and
// custom events.

#include "event_loop_i.h"

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/thread.h>

#include <corvane_kernel.h>

#include <stdlib.h>

#include "notify_slots_i.h"

namespace {

constexpr const char* kTag = "VornEventLoop";
// The one signal number vorn_event_loop_signal_callback handles. Any other signal returns false,
// leaving it to other handlers.
constexpr uint32_t kEventLoopSignalExit = 0;

// ---- Waiting list (callers hold a critical section) ----

bool item_is_waiting(const VornEventLoopItem* item) {
    // An item off the list has both links null: calloc zeroes them and unlink resets them. So a
    // non-null link means the item is queued.
    return item->next != nullptr || item->prev != nullptr;
}

// Circular doubly linked list with loop->waiting_list as sentinel. Pushing before the sentinel
// makes items run in notification order. On an empty list both links of the item end up pointing
// at the sentinel.
void waiting_list_push_back(VornEventLoop* loop, VornEventLoopItem* item) {
    VornEventLoopItem* sentinel = &loop->waiting_list;
    item->next = sentinel;
    item->prev = sentinel->prev;
    sentinel->prev->next = item;
    sentinel->prev = item;
}

// Resetting the links lets item_is_waiting report false, so a later notify can queue the item
// again.
void waiting_list_unlink(VornEventLoopItem* item) {
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->next = nullptr;
    item->prev = nullptr;
}

// Empty means the sentinel points to itself, as vorn_event_loop_alloc sets it up.
bool waiting_list_empty(const VornEventLoop* loop) {
    return loop->waiting_list.next == &loop->waiting_list;
}

// ---- Map from object to subscription ----

VornEventLoopItem* map_find(VornEventLoop* loop, const VornEventLoopObject* object) {
    // `tree` is a singly linked list sorted by ascending object address. The search stops once it
    // passes a larger address; example: looking for 0x30 in 0x10, 0x20, 0x40 stops at 0x40.
    for (VornEventLoopItem* item = loop->tree; item; item = item->map_next) {
        if (item->object == object) return item;
        if (reinterpret_cast<uintptr_t>(item->object) > reinterpret_cast<uintptr_t>(object)) break;
    }
    return nullptr;
}

void map_insert(VornEventLoop* loop, VornEventLoopItem* item) {
    VornEventLoopItem** link = &loop->tree;
    // Walks past smaller addresses to keep the order. Subscribe checks beforehand that no equal
    // address is present.
    while (*link && reinterpret_cast<uintptr_t>((*link)->object) < reinterpret_cast<uintptr_t>(item->object)) {
        link = &(*link)->map_next;
    }
    item->map_next = *link;
    *link = item;
}

void map_remove(VornEventLoop* loop, VornEventLoopItem* item) {
    // Removes by identity. An item not in the list leaves it unchanged.
    for (VornEventLoopItem** link = &loop->tree; *link; link = &(*link)->map_next) {
        if (*link == item) {
            *link = item->map_next;
            item->map_next = nullptr;
            return;
        }
    }
}

// ---- Items ----

VornEventLoopEvent item_direction(const VornEventLoopItem* item) {
    // `event` carries the direction in the masked bits, plus the Once and Edge flags in the
    // others.
    return static_cast<VornEventLoopEvent>(item->event & VornEventLoopEventMask);
}

VornEventLoopItem** link_slot(VornEventLoopLink* link, VornEventLoopEvent direction) {
    // Any direction other than In selects the out slot.
    return direction == VornEventLoopEventIn ? &link->item_in : &link->item_out;
}

// An item already queued is not pushed again, so several notifications before processing collapse
// into one callback. The wake-up flag is raised after the section ends.
void item_notify(VornEventLoopItem* item) {
    VornEventLoop* owner;
    {
        VornCriticalSection section;
        owner = item->owner;
        vorn_check(owner);
        if (!item_is_waiting(item)) waiting_list_push_back(owner, item);
    }
    event_loop_raise_flags(owner, VornEventLoopFlagEvent);
}

// Removes the subscription of `item` from the loop. Returns true when the
// caller must release the item now; an item whose callback is running is
// only marked (owner = null) and released by the processing step.
bool item_remove(VornEventLoop* loop, VornEventLoopItem* item) {
    // Clears the object's link slot and takes the item out of the map and the waiting list, all
    // under one section so a concurrent notify cannot requeue it halfway.
    VornCriticalSection section;
    VornEventLoopLink* link = item->contract->get_link(item->object);
    VornEventLoopItem** slot = link_slot(link, item_direction(item));
    vorn_check(*slot == item);
    *slot = nullptr;
    map_remove(loop, item);
    if (item_is_waiting(item)) waiting_list_unlink(item);
    // Freeing the current item here would leave process_waiting_item using freed memory; the null
    // owner tells it to free the item after the callback.
    if (item == loop->current_item) {
        item->owner = nullptr;
        return false;
    }
    return true;
}

// Handles one item per Event wake-up and raises the flag again while more remain. This lets the
// timer, pending, custom and stop flags be served between items.
void process_waiting_item(VornEventLoop* loop) {
    VornEventLoopItem* item;
    {
        VornCriticalSection section;
        if (waiting_list_empty(loop)) return;
        item = loop->waiting_list.next;
        waiting_list_unlink(item);
    }

    loop->current_item = item;
    // item_remove returns false here because current_item is set. The null owner then sends the
    // item down the FreeLater path after its callback.
    if (item->event & VornEventLoopEventFlagOnce) {
        // One-shot: the subscription goes before the callback; the item
        // itself is released below.
        item_remove(loop, item);
    }

    const VornEventLoopEvent direction = item_direction(item);
    VornEventLoopProcessStatus status = VornEventLoopProcessStatusComplete;
    // Edge items are always called. A level item is called only if its object still reports the
    // level when dequeued, since it may have been consumed after the notify.
    if (item->event & VornEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if (item->contract->get_level(item->object, direction)) {
        item->callback(item->object, item->callback_context);
        // The object may be gone once its subscription was removed from
        // inside the callback: its level is only read while subscribed.
        if (item->owner && item->contract->get_level(item->object, direction)) {
            // The level is still active after the callback, so the item goes back to the tail and
            // other queued items get their turn first.
            status = VornEventLoopProcessStatusIncomplete;
        }
    }

    loop->current_item = nullptr;
    // The owner is null for a one-shot item or one unsubscribed inside its callback; either way
    // nothing else refers to it, so it is freed now.
    if (item->owner == nullptr) status = VornEventLoopProcessStatusFreeLater;

    if (status == VornEventLoopProcessStatusIncomplete) {
        item_notify(item);
    } else if (status == VornEventLoopProcessStatusFreeLater) {
        free(item);
    }

    bool more;
    {
        VornCriticalSection section;
        more = !waiting_list_empty(loop);
    }
    if (more) event_loop_raise_flags(loop, VornEventLoopFlagEvent);
}

// An entry stays at the head while its callback runs, so entries pended meanwhile go after it and
// are run in the same drain. The loop runs until the queue is empty, including entries added by
// the callbacks.
void process_pending(VornEventLoop* loop) {
    for (;;) {
        VornEventLoopPendingEntry* entry;
        {
            VornCriticalSection section;
            entry = loop->pending_head;
        }
        if (entry == nullptr) return;
        entry->callback(entry->context);
        {
            VornCriticalSection section;
            loop->pending_head = entry->next;
            if (loop->pending_head == nullptr) loop->pending_tail = nullptr;
        }
        free(entry);
    }
}

void process_custom(VornEventLoop* loop) {
    // Without a callback the events stay accumulated, to be delivered once a callback is set.
    if (loop->custom.callback == nullptr) return;
    uint32_t events;
    {
        // Events are taken and zeroed in one section, so events set during the callback raise a
        // new wake-up and are not lost. The callback gets the OR of every set since the last run,
        // which is 0 if only zero was set.
        VornCriticalSection section;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// Unsigned subtraction keeps this right across tick wraparound. Example: interval 100, prev_time
// 1000: at tick 1030 the wait is 70; at tick 1120 it is 0.
uint32_t tick_get_wait_time(const VornEventLoop* loop) {
    if (loop->tick.callback == nullptr) return VornWaitForever;
    const uint32_t elapsed = vorn_get_tick() - loop->tick.prev_time;
    return elapsed >= loop->tick.interval ? 0 : loop->tick.interval - elapsed;
}

void process_tick(VornEventLoop* loop) {
    if (loop->tick.callback == nullptr) return;
    if (vorn_get_tick() - loop->tick.prev_time >= loop->tick.interval) {
        // prev_time advances by one interval, not to now, so ticks keep a fixed phase. Example:
        // prev_time 1000, interval 100, now 1350 gives one callback and prev_time 1100; later
        // passes wait 0 and catch up one interval at a time.
        loop->tick.prev_time += loop->tick.interval;
        loop->tick.callback(loop->tick.callback_context);
    }
}

void restore_signal_callback(VornEventLoop* loop) {
    VornThread* thread = vorn_thread_get_current();
    // Removes the signal callback only if it is the loop's own, so a handler the thread installed
    // itself is left in place.
    if (thread && vorn_thread_get_signal_callback(thread) == vorn_event_loop_signal_callback) {
        vorn_thread_set_signal_callback(thread, nullptr, nullptr);
    }
}

}  // namespace

// The loop's thread id is used as its task handle. Flags are ORed into the event-loop slot, from a
// thread or an interrupt; in an interrupt it yields if a higher-priority task was woken.
void event_loop_raise_flags(VornEventLoop* loop, uint32_t flags) {
    TaskHandle_t task = static_cast<TaskHandle_t>(loop->thread_id);
    if (xPortIsInsideInterrupt()) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task, kEventLoopNotifyIndex, flags, eSetBits, nullptr, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskGenericNotify(task, kEventLoopNotifyIndex, flags, eSetBits, nullptr);
    }
}

// Crashes unless called on the thread that created the loop. Functions that touch unlocked loop
// state depend on this.
void event_loop_check_owner(const VornEventLoop* loop) {
    vorn_check(loop);
    vorn_check(loop->thread_id == vorn_thread_get_current_id());
}

// Zeroed memory leaves every list, callback and state empty. The loop binds to the calling thread,
// and that thread's event-loop slot is cleared so stale bits cannot cause a spurious wake-up.
VornEventLoop* vorn_event_loop_alloc(void) {
    VornEventLoop* loop = static_cast<VornEventLoop*>(calloc(1, sizeof(VornEventLoop)));
    loop->thread_id = vorn_thread_get_current_id();
    loop->waiting_list.next = &loop->waiting_list;
    loop->waiting_list.prev = &loop->waiting_list;
    event_loop_timer_init_lists(loop);
    xTaskGenericNotifyStateClear(nullptr, kEventLoopNotifyIndex);
    ulTaskGenericNotifyValueClear(nullptr, kEventLoopNotifyIndex, 0xFFFFFFFFu);
    return loop;
}

// The loop must be stopped and hold no subscriptions, queued items or timers after pending timer
// requests are handled. Pending callbacks are dropped without running. Leftover wake-up bits are
// only logged at debug level.
void vorn_event_loop_free(VornEventLoop* loop) {
    event_loop_check_owner(loop);
    vorn_check(loop->state == VornEventLoopStateStopped);

    event_loop_timer_process_requests(loop);
    vorn_check(event_loop_timer_list_empty(loop));
    vorn_check(waiting_list_empty(loop));
    vorn_check(loop->tree == nullptr);

    while (loop->pending_head) {
        VornEventLoopPendingEntry* entry = loop->pending_head;
        loop->pending_head = entry->next;
        free(entry);
    }

    const uint32_t flags = ulTaskGenericNotifyValueClear(nullptr, kEventLoopNotifyIndex, 0xFFFFFFFFu);
    xTaskGenericNotifyStateClear(nullptr, kEventLoopNotifyIndex);
    if (flags) {
        VORN_LOG_D(kTag, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }
    free(loop);
}

void vorn_event_loop_run(VornEventLoop* loop) {
    event_loop_check_owner(loop);

    VornThread* thread = vorn_thread_get_current();
    // The loop's handler is installed only if the thread has none, so the exit signal can stop the
    // loop.
    if (thread && vorn_thread_get_signal_callback(thread) == nullptr) {
        vorn_thread_set_signal_callback(thread, vorn_event_loop_signal_callback, loop);
    }
    // Resetting prev_time makes the first tick come one interval after run starts, not after
    // tick_set.
    if (loop->tick.callback) loop->tick.prev_time = vorn_get_tick();
    loop->state = VornEventLoopStateRunning;

    for (;;) {
        const uint32_t timer_wait = event_loop_timer_get_wait_time(loop);
        const uint32_t tick_wait = tick_get_wait_time(loop);
        const uint32_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        // No bits are cleared on entry and all loop bits are cleared on exit, so each wake-up
        // consumes what it saw. process_waiting_item raises Event again when items remain.
        if (xTaskGenericNotifyWait(kEventLoopNotifyIndex, 0, VornEventLoopFlagAll, &flags, timeout) == pdTRUE) {
            // Stop is checked first: other flags received in the same wake-up are not handled in
            // this run.
            if (flags & VornEventLoopFlagStop) {
                loop->state = VornEventLoopStateStopped;
                restore_signal_callback(loop);
                return;
            }
            if (flags & VornEventLoopFlagEvent) process_waiting_item(loop);
            if (flags & VornEventLoopFlagTimer) event_loop_timer_process_requests(loop);
            if (flags & VornEventLoopFlagPending) process_pending(loop);
            if (flags & VornEventLoopFlagCustom) process_custom(loop);
        }

        // Runs after every wake-up or timeout. When the timer step returns true the tick is
        // skipped, but its wait stays 0 while overdue, so it runs on a following pass.
        if (!event_loop_timer_process_expired(loop)) process_tick(loop);
    }
}

void vorn_event_loop_object_subscribe(VornEventLoop* loop, VornEventLoopObject* object,
                                      const VornEventLoopContract* contract, VornEventLoopEvent event,
                                      VornEventLoopEventCallback callback, void* context) {
    // All checks and the allocation happen before the section, so a failed check leaves no partly
    // linked item.
    event_loop_check_owner(loop);
    vorn_check(object);
    vorn_assert(contract);
    vorn_check(callback);
    const uint32_t direction = event & VornEventLoopEventMask;
    vorn_check(direction == VornEventLoopEventIn || direction == VornEventLoopEventOut);

    VornEventLoopItem* item = static_cast<VornEventLoopItem*>(calloc(1, sizeof(VornEventLoopItem)));
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;

    VornCriticalSection section;
    // An object may have one subscription per loop, and one per direction across all loops
    // (checked through the link slot).
    vorn_check(map_find(loop, object) == nullptr);
    VornEventLoopLink* link = contract->get_link(object);
    VornEventLoopItem** slot = link_slot(link, static_cast<VornEventLoopEvent>(direction));
    vorn_check(*slot == nullptr);
    map_insert(loop, item);
    *slot = item;
    // A level subscription whose object is already active is queued at once, so data present
    // before subscribing is not missed. Edge subscriptions wait for the next notify.
    if (!(event & VornEventLoopEventFlagEdge) &&
        contract->get_level(object, static_cast<VornEventLoopEvent>(direction))) {
        item_notify(item);
    }
}

void vorn_event_loop_subscribe_message_queue(VornEventLoop* loop, VornMessageQueue* queue, VornEventLoopEvent event,
                                             VornEventLoopEventCallback callback, void* context) {
    // The typed subscribe functions only supply the object's contract and pass everything else
    // through.
    vorn_event_loop_object_subscribe(loop, queue, &vorn_message_queue_event_loop_contract, event, callback, context);
}

void vorn_event_loop_subscribe_stream_buffer(VornEventLoop* loop, VornStreamBuffer* stream_buffer,
                                             VornEventLoopEvent event, VornEventLoopEventCallback callback,
                                             void* context) {
    vorn_event_loop_object_subscribe(loop, stream_buffer, &vorn_stream_buffer_event_loop_contract, event, callback,
                                     context);
}

void vorn_event_loop_subscribe_semaphore(VornEventLoop* loop, VornSemaphore* semaphore, VornEventLoopEvent event,
                                         VornEventLoopEventCallback callback, void* context) {
    vorn_event_loop_object_subscribe(loop, semaphore, &vorn_semaphore_event_loop_contract, event, callback, context);
}

// The object must be subscribed, or the check crashes. Called from inside that item's own
// callback, the item is freed after the callback returns instead of here.
void vorn_event_loop_unsubscribe(VornEventLoop* loop, VornEventLoopObject* object) {
    event_loop_check_owner(loop);
    VornEventLoopItem* item;
    {
        VornCriticalSection section;
        item = map_find(loop, object);
        vorn_check(item);
    }
    if (item_remove(loop, item)) free(item);
}

// Called by objects when their state changes. In is tested first, so an event carrying both bits
// notifies only In; an event with neither bit crashes. A direction with no subscriber is ignored.
void vorn_event_loop_link_notify(VornEventLoopLink* link, VornEventLoopEvent event) {
    vorn_assert(link);
    VornCriticalSection section;
    if (event & VornEventLoopEventIn) {
        if (link->item_in) item_notify(link->item_in);
    } else if (event & VornEventLoopEventOut) {
        if (link->item_out) item_notify(link->item_out);
    } else {
        vorn_crash(VORN_CRASH_MESSAGE_CHECK);
    }
}

void vorn_event_loop_tick_set(VornEventLoop* loop, uint32_t interval, VornEventLoopTickCallback callback,
                              void* context) {
    event_loop_check_owner(loop);
    // A null callback turns the tick off. With a callback the interval must be positive, and
    // prev_time restarts the period from now.
    if (callback) vorn_check(interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = vorn_get_tick();
}

void vorn_event_loop_set_custom_event_callback(VornEventLoop* loop, VornEventLoopCustomCallback callback,
                                               void* context) {
    event_loop_check_owner(loop);
    vorn_check(callback);
    loop->custom.callback = callback;
    loop->custom.context = context;
    bool accumulated;
    {
        VornCriticalSection section;
        // Events set before any callback existed are still accumulated. Raising the flag here
        // delivers them on the next pass.
        accumulated = loop->custom.events != 0;
    }
    if (accumulated) event_loop_raise_flags(loop, VornEventLoopFlagCustom);
}

// There is no owner check, so any thread or interrupt may stop the loop. It stops when its thread
// next wakes.
void vorn_event_loop_stop(VornEventLoop* loop) {
    vorn_check(loop);
    event_loop_raise_flags(loop, VornEventLoopFlagStop);
}

// Events are ORed, so repeated sets before processing merge into one callback. There is no owner
// check.
void vorn_event_loop_set_custom_event(VornEventLoop* loop, uint32_t events) {
    vorn_check(loop);
    {
        VornCriticalSection section;
        loop->custom.events |= events;
    }
    event_loop_raise_flags(loop, VornEventLoopFlagCustom);
}

// Callbacks run in FIFO order on the loop's thread. There is no owner check, so other threads may
// pend work.
void vorn_event_loop_pend_callback(VornEventLoop* loop, VornEventLoopPendingCallback callback, void* context) {
    vorn_check(loop);
    vorn_check(callback);
    VornEventLoopPendingEntry* entry =
        static_cast<VornEventLoopPendingEntry*>(calloc(1, sizeof(VornEventLoopPendingEntry)));
    entry->callback = callback;
    entry->context = context;
    {
        VornCriticalSection section;
        if (loop->pending_tail) {
            loop->pending_tail->next = entry;
        } else {
            loop->pending_head = entry;
        }
        loop->pending_tail = entry;
    }
    event_loop_raise_flags(loop, VornEventLoopFlagPending);
}

// `context` is the loop that run installed along with this handler.
bool vorn_event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if (signal != kEventLoopSignalExit) return false;
    vorn_event_loop_stop(static_cast<VornEventLoop*>(context));
    return true;
}
