// Corvane kernel: internals shared by the portable sources.
#pragma once

#include "corvane_kernel.h"
#include "kernel_port.h"

namespace kernel {

// ---- Assertions ----------------------------------------------------------

[[noreturn]] void assert_failed(const char* file, int line);

#define KERNEL_ASSERT(cond)                                       \
    do {                                                          \
        if (!(cond)) ::kernel::assert_failed(__FILE__, __LINE__); \
    } while (0)

// A failure the kernel can put in words (vApplicationKernelFatal).
[[noreturn]] void fatal(const char* message);

// ---- Intrusive lists -----------------------------------------------------
//
// Circular doubly linked lists with a sentinel (`end`). Items are kept in
// ascending `value` order by insert_sorted (after items of equal value, so
// equal keys stay first-in first-out) or appended by insert_end.

inline void list_init(KernelList* list) {
    list->count = 0;
    list->end.value = portMAX_DELAY;
    list->end.next = &list->end;
    list->end.prev = &list->end;
    list->end.owner = nullptr;
    list->end.container = nullptr;
    list->index = &list->end;
}

inline void item_init(KernelListItem* item, void* owner) {
    item->value = 0;
    item->next = nullptr;
    item->prev = nullptr;
    item->owner = owner;
    item->container = nullptr;
}

inline bool list_empty(const KernelList* list) {
    return list->count == 0;
}

inline KernelListItem* list_head(KernelList* list) {
    return list->end.next;
}

template <typename T>
inline T* list_head_owner(KernelList* list) {
    return list->count ? static_cast<T*>(list->end.next->owner) : nullptr;
}

inline void list_insert_before(KernelListItem* position, KernelListItem* item, KernelList* list) {
    item->next = position;
    item->prev = position->prev;
    position->prev->next = item;
    position->prev = item;
    item->container = list;
    list->count++;
}

inline void list_insert_end(KernelList* list, KernelListItem* item) {
    list_insert_before(&list->end, item, list);
}

inline void list_insert_sorted(KernelList* list, KernelListItem* item) {
    KernelListItem* position = list->end.next;
    while (position != &list->end && position->value <= item->value) position = position->next;
    list_insert_before(position, item, list);
}

inline void list_remove(KernelListItem* item) {
    KernelList* list = item->container;
    if (list == nullptr) return;
    item->prev->next = item->next;
    item->next->prev = item->prev;
    if (list->index == item) list->index = &list->end;
    item->next = item->prev = nullptr;
    item->container = nullptr;
    list->count--;
}

// ---- Critical sections ---------------------------------------------------

struct Critical {
    Critical() { vPortEnterCritical(); }
    ~Critical() { vPortExitCritical(); }
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;
};

struct IsrCritical {
    UBaseType_t mask;
    IsrCritical() : mask(ulPortRaiseBASEPRI()) {}
    ~IsrCritical() { vPortSetBASEPRI(mask); }
    IsrCritical(const IsrCritical&) = delete;
    IsrCritical& operator=(const IsrCritical&) = delete;
};

// ---- Scheduler services for the objects (tasks.cpp) ----------------------
// All of these are called inside a critical section.

inline TaskHandle_t current() {
    return kernel_current_task;
}

// event_wait_flags of a task waiting on an event group: all bits needed.
constexpr uint8_t kEventWaitAll = 0x01;

// Key of a task in an event list: the highest priority first.
inline TickType_t event_key(UBaseType_t priority) {
    return configMAX_PRIORITIES - 1u - priority;
}

// The tick count for the kernel's own bookkeeping (xTaskGetTickCount is a
// time-source read of the application, with its cost on the host port).
TickType_t tick_now();

struct Timeout {
    TickType_t start;
    TickType_t ticks;
};
// Starts the timeout of a wait that is about to block (`ticks` > 0), or of
// a try (`ticks` = 0). A wait that has to block before the scheduler runs
// is fatal (see assert_started_to_wait).
void timeout_start(Timeout* timeout, TickType_t ticks);
// True when the wait is over (expired or aborted); otherwise `*remaining`
// holds the ticks still to wait (portMAX_DELAY stays portMAX_DELAY).
bool timeout_expired(Timeout* timeout, TickType_t* remaining);

// Blocks the current task on `event_list` (may be null) for `ticks`
// (portMAX_DELAY: no timeout) and requests a switch, which happens when the
// caller leaves its critical section. `wait`, `object` and `index` say what
// it waits on (vTaskGetWaitInfo).
void block_current(KernelList* event_list, TickType_t ticks, eTaskWait wait, const void* object, UBaseType_t index = 0);

// Wakes the highest-priority task of `event_list`. Returns true when it has
// a higher priority than the running task (a switch is due).
bool wake_first(KernelList* event_list);
// Wakes `task` (blocked, possibly on an event list). Same result.
bool wake_task(TaskHandle_t task);

// Whether a task is blocked (on the delayed or suspended-forever list).
bool task_is_blocked(TaskHandle_t task);

// The blocking API may be used: not in an interrupt, and if it may block,
// not while the running scheduler is suspended. Before the scheduler starts
// a call with a timeout is allowed: it succeeds when it need not wait, and
// only a wait that really begins is fatal (assert_started_to_wait).
void assert_can_block(TickType_t ticks);
// A wait is about to begin: fatal, with a message, before the scheduler
// starts (no task could ever end it).
void assert_started_to_wait();
void assert_in_isr_context();
bool scheduler_suspended();

// Priority inheritance: recomputes the effective priority of `task` (its base
// priority, raised to the highest priority waiting on a mutex it holds) and
// follows the chain of mutex holders it waits on.
void priority_chain_update(TaskHandle_t task);
// Requests a switch (once the scheduler runs); it happens when the caller
// leaves its critical section.
void request_switch();
// Switch request after the running task's priority dropped.
void yield_if_not_highest();

// Timer task command queue access for event groups (timers.cpp).
BaseType_t timer_pend_from_isr(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                               BaseType_t* higher_priority_task_woken);
void timers_start_task();

}  // namespace kernel
