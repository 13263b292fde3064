// Corvane kernel: tasks, scheduler, delays, timeouts, notifications and
// priority inheritance.
//
// Scheduling model: every ready task is in the ready list of its priority.
// The running task stays at the head of its list; a task that becomes ready
// goes to the tail. The scheduler runs the head of the highest non-empty
// list. A yield or a round-robin tick moves the running task to the tail of
// its list. Blocked tasks are on the delayed lists (sorted by wake tick; two
// lists handle the wrap of the tick counter) or, when waiting without a
// timeout, on the blocked-forever list; vTaskSuspend puts a task on the
// suspended list. A task waiting on an object is also on that object's event
// list (highest priority first).
//
// All kernel data are touched only inside critical sections.

#include <string.h>

#include "kernel_private.hpp"

extern "C" {
// Has C linkage. In this file it is written only by kernel_switch_context, which sets it to the
// head of the highest non-empty ready list.
TaskHandle_t volatile kernel_current_task = nullptr;
}

namespace kernel {
namespace {

// State of each notification slot: kWaiting only while the task blocks in a notify wait, and
// kReceived from the arrival of a notification until a wait consumes it or the state is cleared.
enum NotifyState : uint8_t { kNotWaiting = 0, kWaiting = 1, kReceived = 2 };

KernelList ready_lists[configMAX_PRIORITIES];
uint32_t ready_bits;  // bit p set: ready_lists[p] not empty
KernelList delayed_a;
KernelList delayed_b;
KernelList* delayed;           // wake ticks at or after the current tick
KernelList* overflow_delayed;  // wake ticks after the counter wraps
KernelList blocked_forever;
KernelList suspended;
// Set once by init_lists, so tasks can be created before vTaskStartScheduler without the lists
// being set up twice. xTaskGetNext returns nullptr until it is set.
bool lists_ready;

volatile TickType_t tick_count;
volatile TickType_t next_wake = portMAX_DELAY;  // head of `delayed`, or max
// Ticks that arrived while the scheduler was suspended; xTaskResumeAll replays each one through
// xTaskIncrementTick.
volatile UBaseType_t pended_ticks;
// Nesting depth of vTaskSuspendAll. Context switches and tick processing are deferred while it is
// non-zero.
volatile UBaseType_t suspend_depth;
// Records that a switch is owed. kernel_switch_context clears it, and xTaskIncrementTick and
// xTaskResumeAll turn it into a switch.
volatile bool yield_pending;
volatile bool started;
UBaseType_t task_count;
// Incremented at each create and never decremented in this file, so task numbers stay unique;
// xTaskGetNext orders tasks by them.
uint32_t task_numbers;
TaskHandle_t idle_task;

void init_lists() {
    if (lists_ready) return;
    for (auto& list : ready_lists) list_init(&list);
    list_init(&delayed_a);
    list_init(&delayed_b);
    list_init(&blocked_forever);
    list_init(&suspended);
    delayed = &delayed_a;
    overflow_delayed = &delayed_b;
    lists_ready = true;
}

// Tests whether the address lies inside ready_lists, so a state-list pointer alone shows whether a
// task is ready.
bool is_ready_list(const KernelList* list) {
    return list >= &ready_lists[0] && list < &ready_lists[configMAX_PRIORITIES];
}

// Appends at the tail, so a task that becomes ready runs after equal-priority tasks already
// waiting. Priorities must be below 32 for their bit to fit in ready_bits.
void add_ready(TaskHandle_t task) {
    list_insert_end(&ready_lists[task->priority], &task->state_item);
    ready_bits |= 1u << task->priority;
}

// Inserting before the first item keeps the running task at the head of its list, where
// kernel_switch_context picks from, so a priority change does not cost it its turn.
void add_ready_at_head(TaskHandle_t task) {
    KernelList* list = &ready_lists[task->priority];
    list_insert_before(list->end.next, &task->state_item, list);
    ready_bits |= 1u << task->priority;
}

// The bit is found through task->priority, so this must run before the priority changes. A task on
// no list is left alone.
void remove_from_state_list(TaskHandle_t task) {
    KernelList* list = task->state_item.container;
    if (list == nullptr) return;
    list_remove(&task->state_item);
    if (is_ready_list(list) && list->count == 0) ready_bits &= ~(1u << task->priority);
}

// Returns the index of the highest set bit. Example: ready_bits 0b1001 has 28 leading zeros,
// giving 31 - 28 = 3. __builtin_clz is undefined for 0, so callers test ready_bits first.
UBaseType_t top_ready_priority() {
    return 31u - static_cast<UBaseType_t>(__builtin_clz(ready_bits));
}

void update_next_wake() {
    next_wake = list_empty(delayed) ? portMAX_DELAY : list_head(delayed)->value;
}

// portMAX_DELAY parks the task on blocked_forever with no wake tick. Otherwise the wake tick is
// now + ticks with unsigned wrap. If that sum wrapped below now, the task goes on
// overflow_delayed, which becomes the active list once the counter passes zero.
void add_current_to_blocked(TickType_t ticks) {
    TaskHandle_t task = current();
    remove_from_state_list(task);
    if (ticks == portMAX_DELAY) {
        list_insert_end(&blocked_forever, &task->state_item);
        return;
    }
    const TickType_t now = tick_count;
    const TickType_t wake = now + ticks;
    task->state_item.value = wake;
    if (wake < now) {
        list_insert_sorted(overflow_delayed, &task->state_item);
    } else {
        list_insert_sorted(delayed, &task->state_item);
        // Keeps next_wake at the earliest wake tick, so xTaskIncrementTick can skip wake_due_tasks
        // until then.
        if (wake < next_wake) next_wake = wake;
    }
}

// Sets the priority a task runs at, keeping its list positions consistent.
void set_running_priority(TaskHandle_t task, UBaseType_t priority) {
    if (task->priority == priority) return;
    // A ready task must move to the list of its new priority. The running task goes back to the
    // head, so it keeps running if it is still highest; any other task goes to the tail. Blocked
    // and suspended tasks need only the field changed.
    if (is_ready_list(task->state_item.container)) {
        remove_from_state_list(task);
        task->priority = priority;
        if (task == current()) {
            add_ready_at_head(task);
        } else {
            add_ready(task);
        }
    } else {
        task->priority = priority;
    }
    // Event lists are sorted by a priority key, so a waiter is re-inserted with its new key. This
    // keeps the head of a mutex's waiting_to_receive list its highest-priority waiter, which
    // effective_priority relies on.
    if (KernelList* events = task->event_item.container) {
        list_remove(&task->event_item);
        task->event_item.value = event_key(priority);
        list_insert_sorted(events, &task->event_item);
    }
}

// Starts from the base priority and raises it to the highest waiter of any held mutex. Only each
// list's head is read, because event lists keep the highest priority first. Example: base 2,
// holding one mutex with a waiter at 5 and another with a waiter at 3, gives 5.
UBaseType_t effective_priority(TaskHandle_t task) {
    UBaseType_t priority = task->base_priority;
    for (KernelQueue* mutex = task->held_mutexes; mutex != nullptr; mutex = mutex->next_held) {
        if (TaskHandle_t waiter = list_head_owner<KernelTask>(&mutex->waiting_to_receive)) {
            if (waiter->priority > priority) priority = waiter->priority;
        }
    }
    return priority;
}

// Takes the task off any event list and off its state list. Clearing waiting_on_mutex stops
// priority_chain_update from counting it as a mutex waiter.
void move_to_ready(TaskHandle_t task) {
    list_remove(&task->event_item);
    remove_from_state_list(task);
    task->waiting_on_mutex = nullptr;
    add_ready(task);
}

// Wakes the delayed tasks due at the current tick. Returns true when one of
// them has a higher priority than the running task.
bool wake_due_tasks() {
    // delayed is sorted by wake tick, so the loop stops at the first item still in the future.
    // Each woken task also leaves whatever event list it was waiting on.
    bool switch_needed = false;
    const TickType_t now = tick_count;
    while (!list_empty(delayed)) {
        KernelListItem* head = list_head(delayed);
        if (head->value > now) break;
        TaskHandle_t task = static_cast<TaskHandle_t>(head->owner);
        move_to_ready(task);
        if (current() != nullptr && task->priority > current()->priority) switch_needed = true;
    }
    update_next_wake();
    return switch_needed;
}

// Reached through kernel_task_exit_error when a task function returns; a task function must never
// return.
void task_entry_returned() {
    KERNEL_ASSERT(false && "a task function returned");
}

void idle_entry(void*);

}  // namespace

// ---- Services for the object modules -----------------------------------

void request_switch() {
    // Before the scheduler starts there is nothing to switch to, so the request is dropped;
    // vTaskStartScheduler picks the first task itself.
    if (started) port_yield_within_api();
}

// The trap loop means a hook that returns still never lets execution continue past a failed
// assertion.
void assert_failed(const char* file, int line) {
    vApplicationKernelAssert(file, line);
    for (;;) __builtin_trap();
}

// Like assert_failed, this never returns even if the application hook does.
void fatal(const char* message) {
    vApplicationKernelFatal(message);
    for (;;) __builtin_trap();
}

TickType_t tick_now() {
    return tick_count;
}

// Before start, no tick or other task could wake a waiting caller, so the error is fatal here.
void assert_started_to_wait() {
    if (!started) fatal("Blocking call before the scheduler starts: nothing could wake the caller");
}

// Clearing delay_aborted drops an abort left over from an earlier wait, so only an xTaskAbortDelay
// during this wait can end it.
void timeout_start(Timeout* timeout, TickType_t ticks) {
    if (ticks != 0) assert_started_to_wait();
    timeout->start = tick_count;
    timeout->ticks = ticks;
    if (TaskHandle_t task = current()) task->delay_aborted = 0;
}

// An abort counts as expiry once and is then cleared. Otherwise elapsed is an unsigned difference,
// which stays correct across a counter wrap. Example: ticks 10, start 100, now 104 gives elapsed 4
// and remaining 6.
bool timeout_expired(Timeout* timeout, TickType_t* remaining) {
    TaskHandle_t task = current();
    if (task->delay_aborted) {
        task->delay_aborted = 0;
        return true;
    }
    if (timeout->ticks == portMAX_DELAY) {
        *remaining = portMAX_DELAY;
        return false;
    }
    const TickType_t elapsed = tick_count - timeout->start;
    if (elapsed >= timeout->ticks) return true;
    *remaining = timeout->ticks - elapsed;
    return false;
}

// ticks must be non-zero; callers handle a zero timeout before calling. The kind, object and index
// are stored for vTaskGetWaitInfo. The task goes on the event list, if any, in priority order, and
// on a delayed or blocked-forever list, so whichever comes first, the event or the wake tick,
// makes it ready.
void block_current(KernelList* event_list, TickType_t ticks, eTaskWait wait, const void* object, UBaseType_t index) {
    assert_started_to_wait();
    KERNEL_ASSERT(ticks > 0);
    TaskHandle_t task = current();
    task->wait_kind = static_cast<uint8_t>(wait);
    task->wait_object = object;
    task->wait_index = index;
    if (event_list != nullptr) {
        task->event_item.value = event_key(task->priority);
        list_insert_sorted(event_list, &task->event_item);
    }
    add_current_to_blocked(ticks);
    request_switch();
}

// Equal priority does not count as higher, so a woken task at the caller's priority waits for
// round robin. yield_pending records the owed switch for paths that cannot switch at once, such as
// an interrupt or a suspended scheduler.
bool wake_task(TaskHandle_t task) {
    move_to_ready(task);
    if (current() != nullptr && task->priority > current()->priority) {
        yield_pending = true;
        return true;
    }
    return false;
}

// Event lists keep the highest priority first, so the head is the best waiter. An empty list wakes
// nothing and returns false.
bool wake_first(KernelList* event_list) {
    TaskHandle_t task = list_head_owner<KernelTask>(event_list);
    if (task == nullptr) return false;
    return wake_task(task);
}

// Suspended tasks do not count as blocked; only the two delayed lists and blocked_forever do.
bool task_is_blocked(TaskHandle_t task) {
    KernelList* list = task->state_item.container;
    return list == &delayed_a || list == &delayed_b || list == &blocked_forever;
}

// A zero timeout is allowed even with the scheduler suspended. Any real wait is asserted to come
// from outside an interrupt, with the scheduler not suspended once it has started.
void assert_can_block(TickType_t ticks) {
    KERNEL_ASSERT(!xPortIsInsideInterrupt());
    if (ticks != 0 && started) KERNEL_ASSERT(suspend_depth == 0);
}

void assert_in_isr_context() {
    port_assert_isr_priority_valid();
}

bool scheduler_suspended() {
    return suspend_depth != 0;
}

// Recomputes the task's priority. If it changed and the task itself waits on a mutex, that mutex's
// holder depends on it, so the walk moves on to the holder. Example: A (1) holds M1; B (2) holds
// M2 and waits on M1; C (5) waits on M2. Updating B raises it to 5 and re-sorts it in M1's list,
// then A becomes 5. The walk stops at the first task whose priority is unchanged.
void priority_chain_update(TaskHandle_t task) {
    // Bounded: a cycle of mutex waits (a deadlock) must not loop for ever.
    for (unsigned step = 0; task != nullptr && step <= task_count; ++step) {
        const UBaseType_t priority = effective_priority(task);
        if (priority == task->priority) return;
        set_running_priority(task, priority);
        KernelQueue* mutex = task->waiting_on_mutex;
        if (mutex == nullptr) return;
        task = mutex->mutex_holder;
    }
}

// Requests a switch only when some ready list is strictly above the caller's priority.
void yield_if_not_highest() {
    TaskHandle_t task = current();
    if (task != nullptr && ready_bits != 0 && top_ready_priority() > task->priority) request_switch();
}

}  // namespace kernel

using namespace kernel;

// ---- Port interface ------------------------------------------------------

extern "C" void kernel_switch_context(void) {
    // While the scheduler is suspended, the switch is postponed through yield_pending and the
    // current task keeps running.
    if (suspend_depth != 0) {
        yield_pending = true;
        return;
    }
    yield_pending = false;
    TaskHandle_t previous = kernel_current_task;
    KERNEL_ASSERT(ready_bits != 0);
    // The running task stays at the head of its list, so it keeps running unless a higher list is
    // non-empty or it was rotated to the tail.
    TaskHandle_t next = list_head_owner<KernelTask>(&ready_lists[top_ready_priority()]);
    kernel_current_task = next;
    if (next != previous) vApplicationTaskSwitchedIn(next);
}

// Returns the ticks until the earliest wake. When only overflow_delayed has tasks, the count to
// the wrap (0u - tick_count) is used, since none of those tasks can be due earlier. portMAX_DELAY
// means no task waits with a timeout.
extern "C" TickType_t kernel_ticks_to_next_wake(void) {
    if (!list_empty(delayed)) return list_head(delayed)->value - tick_count;
    if (!list_empty(overflow_delayed)) return static_cast<TickType_t>(0u - tick_count);
    return portMAX_DELAY;
}

// Processes a batch of ticks that arrived at once. Example: the next wake is 3 ticks ahead and 5
// ticks arrive. 2 ticks are skipped by bumping tick_count, the third goes through
// xTaskIncrementTick and wakes the due tasks, and the remaining 2 go round the loop the same way.
extern "C" BaseType_t kernel_process_ticks(uint32_t ticks) {
    BaseType_t switch_needed = pdFALSE;
    while (ticks > 0) {
        if (ticks > 1 && suspend_depth == 0) {
            // Ticks before the next wake-up change nothing but the count
            // (round robin rotates once per batch: the ticks arrived at once).
            const TickType_t to_wake = kernel_ticks_to_next_wake();
            TickType_t skip = to_wake > 1 ? to_wake - 1 : 0;
            // At least one tick is always left for xTaskIncrementTick, so the batch's final tick
            // still runs the wake check and round robin.
            if (skip > ticks - 1) skip = ticks - 1;
            tick_count = tick_count + skip;
            ticks -= skip;
        }
        if (xTaskIncrementTick()) switch_needed = pdTRUE;
        ticks--;
    }
    return switch_needed;
}

extern "C" BaseType_t kernel_scheduler_started(void) {
    return started ? pdTRUE : pdFALSE;
}

extern "C" TickType_t kernel_tick_count(void) {
    return tick_count;
}

// ---- Tick ------------------------------------------------------------------

extern "C" BaseType_t xTaskIncrementTick(void) {
    // While suspended, the tick is only counted in pended_ticks; tick_count stays put until
    // xTaskResumeAll replays it.
    if (suspend_depth != 0) {
        pended_ticks = pended_ticks + 1;
        return pdFALSE;
    }
    const TickType_t now = tick_count + 1;
    tick_count = now;
    // At the wrap every task in delayed must already have woken (asserted). The lists then swap:
    // tasks whose wake tick wrapped become the active delayed list, and the emptied list collects
    // future wraps.
    if (now == 0) {
        KERNEL_ASSERT(list_empty(delayed));
        KernelList* swap = delayed;
        delayed = overflow_delayed;
        overflow_delayed = swap;
        update_next_wake();
    }
    bool switch_needed = false;
    if (now >= next_wake) switch_needed = wake_due_tasks();
    TaskHandle_t task = current();
    if (task != nullptr) {
        KernelList* list = &ready_lists[task->priority];
        // The container test skips a running task that has just blocked or been suspended. Only a
        // task still ready that shares its priority is rotated to the tail.
        if (task->state_item.container == list && list->count > 1) {
            // Round robin among equal priorities.
            remove_from_state_list(task);
            add_ready(task);
            switch_needed = true;
        }
    }
    // A switch owed from elsewhere, such as a wake from an interrupt, is also reported here.
    if (yield_pending) switch_needed = true;
    return switch_needed ? pdTRUE : pdFALSE;
}

extern "C" void vTaskStepTick(TickType_t ticks) {
    Critical critical;
    // No task is woken here, so the step must stop short of the next wake tick; a step of 0 ticks
    // is always allowed.
    KERNEL_ASSERT(ticks < kernel_ticks_to_next_wake() || ticks == 0);
    tick_count = tick_count + ticks;
}

// Idle time is 0 while a task above priority 0 runs or another priority-0 task shares the idle
// list, since either needs the CPU. Otherwise it is the ticks to the next wake.
extern "C" TickType_t xTaskGetExpectedIdleTime(void) {
    Critical critical;
    if (current() != nullptr && current()->priority > 0) return 0;
    if (ready_lists[0].count > 1) return 0;
    return kernel_ticks_to_next_wake();
}

// ---- Tasks -------------------------------------------------------------------

extern "C" TaskHandle_t xTaskCreateStatic(TaskFunction_t entry, const char* name, uint32_t stack_depth, void* parameter,
                                          UBaseType_t priority, StackType_t* stack_buffer, StaticTask_t* task_buffer) {
    // Nothing is allocated: the caller owns both buffers, and the priority must be below
    // configMAX_PRIORITIES.
    if (entry == nullptr || stack_buffer == nullptr || task_buffer == nullptr || stack_depth == 0 ||
        priority >= configMAX_PRIORITIES) {
        return nullptr;
    }
    TaskHandle_t task = task_buffer;
    memset(task, 0, sizeof(*task));
    // The stack is pre-filled so that uxTaskGetStackHighWaterMark can count untouched words.
    memset(stack_buffer, configSTACK_FILL_BYTE, stack_depth * sizeof(StackType_t));
    task->stack = stack_buffer;
    task->stack_depth = stack_depth;
    // Names are cut to configMAX_TASK_NAME_LEN - 1 characters and always terminated. A null name
    // leaves the zeroed, empty string.
    if (name != nullptr) {
        size_t length = 0;
        while (length < configMAX_TASK_NAME_LEN - 1 && name[length] != '\0') length++;
        memcpy(task->name, name, length);
        task->name[length] = '\0';
    }
    task->priority = priority;
    task->base_priority = priority;
    task->entry = entry;
    task->parameter = parameter;
    item_init(&task->state_item, task);
    item_init(&task->event_item, task);
    task->event_item.value = event_key(priority);
    {
        Critical critical;
        // The lists are set up on the first create, so tasks can exist before vTaskStartScheduler.
        init_lists();
        task->number = ++task_numbers;
        task_count++;
        port_task_create(task);
        add_ready(task);
        // Before start no switch is requested; the highest-priority task is chosen when the
        // scheduler starts.
        if (started && current() != nullptr && priority > current()->priority) request_switch();
    }
    return task;
}

// Null means the calling task. The task leaves every list, so later scans skip it.
extern "C" void vTaskDelete(TaskHandle_t task) {
    Critical critical;
    if (task == nullptr) task = current();
    KERNEL_ASSERT(task != nullptr && !task->deleted);
    // Read before the task leaves the mutex's waiting list, so the holder can then be recomputed
    // without the priority it inherited from this waiter.
    KernelQueue* mutex = task->waiting_on_mutex;
    list_remove(&task->event_item);
    remove_from_state_list(task);
    task->waiting_on_mutex = nullptr;
    if (mutex != nullptr) priority_chain_update(mutex->mutex_holder);
    // Mutexes it still holds stay taken (as a crashed owner would leave
    // them) but no longer point at the control block, which the caller may
    // reuse once the task is gone.
    while (KernelQueue* held = task->held_mutexes) {
        task->held_mutexes = held->next_held;
        held->next_held = nullptr;
        held->mutex_holder = nullptr;
    }
    task->mutexes_held = 0;
    task->deleted = 1;
    // task_count bounds the walk in priority_chain_update, so it drops along with the number of
    // live tasks.
    task_count--;
    port_task_delete(task);
    // A task deleting itself must switch away. With the scheduler suspended after start that
    // switch could not happen, hence the assertion.
    if (task == current()) {
        KERNEL_ASSERT(suspend_depth == 0 || !started);
        request_switch();
    }
}

// Null means the caller. Suspending drops any wait in progress: the task leaves its event list and
// its delayed list, and the holder of a mutex it waited on is recomputed.
extern "C" void vTaskSuspend(TaskHandle_t task) {
    Critical critical;
    if (task == nullptr) task = current();
    KERNEL_ASSERT(task != nullptr);
    KernelQueue* mutex = task->waiting_on_mutex;
    list_remove(&task->event_item);
    remove_from_state_list(task);
    task->waiting_on_mutex = nullptr;
    if (mutex != nullptr) priority_chain_update(mutex->mutex_holder);
    // Waiting notification slots return to kNotWaiting. A notify that arrives during suspension
    // then just records kReceived, because apply_notify wakes only blocked tasks.
    for (auto& state : task->notify_state) {
        if (state == kWaiting) state = kNotWaiting;
    }
    list_insert_end(&suspended, &task->state_item);
    if (task == current() && started) {
        KERNEL_ASSERT(suspend_depth == 0);
        request_switch();
    }
}

// Only a task on the suspended list is resumed; it goes to the tail of its ready list. The result
// tells whether it outranks the running task.
static bool resume_task(TaskHandle_t task) {
    if (task == nullptr || task->state_item.container != &suspended) return false;
    list_remove(&task->state_item);
    add_ready(task);
    return current() != nullptr && task->priority > current()->priority;
}

extern "C" void vTaskResume(TaskHandle_t task) {
    Critical critical;
    if (resume_task(task)) request_switch();
}

// From an interrupt the switch is owed through yield_pending and reported to the caller.
extern "C" BaseType_t xTaskResumeFromISR(TaskHandle_t task) {
    assert_in_isr_context();
    IsrCritical critical;
    if (resume_task(task)) {
        yield_pending = true;
        return pdTRUE;
    }
    return pdFALSE;
}

// A zero delay becomes a yield, which rotates the caller behind its equal-priority tasks.
extern "C" void vTaskDelay(TickType_t ticks) {
    if (ticks == 0) {
        vPortYield();
        return;
    }
    assert_can_block(ticks);
    assert_started_to_wait();
    Critical critical;
    // Clearing delay_aborted stops an earlier abort from affecting later waits; an xTaskAbortDelay
    // during this delay just makes the task ready early.
    current()->delay_aborted = 0;
    block_current(nullptr, ticks, eWaitDelay, nullptr);
}

// A periodic delay measured from the last wake, not from now. The task blocks only when the new
// wake tick lies after now, including across a counter wrap. Example: previous 90, increment 20,
// now 100: wake 110 is after 100, so it blocks for 10 ticks and previous becomes 110. With now at
// 115 the wake has already passed, so it does not block and returns pdFALSE.
extern "C" BaseType_t xTaskDelayUntil(TickType_t* previous_wake, TickType_t increment) {
    KERNEL_ASSERT(previous_wake != nullptr && increment > 0);
    assert_can_block(increment);
    assert_started_to_wait();
    Critical critical;
    const TickType_t now = tick_count;
    const TickType_t wake = *previous_wake + increment;
    bool must_delay;
    if (now < *previous_wake) {
        // The counter wrapped since the previous wake.
        must_delay = wake < *previous_wake && wake > now;
    } else {
        must_delay = wake < *previous_wake || wake > now;
    }
    *previous_wake = wake;
    // previous_wake has already advanced, so a late caller keeps its schedule; it only yields and
    // reports pdFALSE.
    if (!must_delay) {
        request_switch();
        return pdFALSE;
    }
    current()->delay_aborted = 0;
    block_current(nullptr, wake - now, eWaitDelay, nullptr);
    return pdTRUE;
}

// Only blocked tasks can be aborted, not suspended ones. The mutex is read before wake_task clears
// waiting_on_mutex, so the holder can shed priority inherited from this task. delay_aborted makes
// the task's next timeout_expired report expiry, so its wait returns failure.
extern "C" BaseType_t xTaskAbortDelay(TaskHandle_t task) {
    Critical critical;
    KERNEL_ASSERT(task != nullptr);
    if (!task_is_blocked(task)) return pdFAIL;
    KernelQueue* mutex = task->waiting_on_mutex;
    if (wake_task(task)) request_switch();
    if (mutex != nullptr) priority_chain_update(mutex->mutex_holder);
    task->delay_aborted = 1;
    return pdPASS;
}

// Only the base priority is set. The running priority may stay higher while the task holds mutexes
// with higher-priority waiters, and the chain update carries the change on to the holder of any
// mutex the task waits on.
extern "C" void vTaskPrioritySet(TaskHandle_t task, UBaseType_t priority) {
    KERNEL_ASSERT(priority < configMAX_PRIORITIES);
    Critical critical;
    if (task == nullptr) task = current();
    KERNEL_ASSERT(task != nullptr);
    task->base_priority = priority;
    priority_chain_update(task);
    // The change may have raised a ready task (or a mutex holder further
    // down the chain) above the running one, or lowered the running one.
    if (started) yield_if_not_highest();
}

// Returns the running priority, which includes inheritance, not the base priority.
extern "C" UBaseType_t uxTaskPriorityGet(TaskHandle_t task) {
    Critical critical;
    if (task == nullptr) task = current();
    return task->priority;
}

// A task that is on no list and is not running maps to eInvalid.
extern "C" eTaskState eTaskGetState(TaskHandle_t task) {
    Critical critical;
    if (task == nullptr) return eInvalid;
    if (task->deleted) return eDeleted;
    if (task == current()) return eRunning;
    KernelList* list = task->state_item.container;
    if (is_ready_list(list)) return eReady;
    if (list == &suspended) return eSuspended;
    if (list == &delayed_a || list == &delayed_b || list == &blocked_forever) return eBlocked;
    return eInvalid;
}

extern "C" TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return current();
}

// Before start this returns the head of the highest ready list, which kernel_switch_context will
// pick first.
extern "C" TaskHandle_t xTaskGetCurrentOrFirstTaskHandle(void) {
    if (started || current() != nullptr) return current();
    // Before the scheduler starts: the task that will run first.
    if (ready_bits == 0) return nullptr;
    return list_head_owner<KernelTask>(&ready_lists[top_ready_priority()]);
}

extern "C" TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return idle_task;
}

extern "C" char* pcTaskGetName(TaskHandle_t task) {
    if (task == nullptr) task = current();
    KERNEL_ASSERT(task != nullptr);
    return task->name;
}

// Counts, from the lowest address, the words that still hold the fill pattern and stops at the
// first changed word. The result is in words, not bytes, and equals stack_depth for a stack never
// used.
extern "C" UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t task) {
    if (task == nullptr) task = current();
    KERNEL_ASSERT(task != nullptr);
    // The stack grows down: unused words are at the bottom.
    constexpr StackType_t kFill = 0x01010101u * configSTACK_FILL_BYTE;
    UBaseType_t unused = 0;
    while (unused < task->stack_depth && task->stack[unused] == kFill) unused++;
    return unused;
}

extern "C" UBaseType_t uxTaskGetNumberOfTasks(void) {
    return task_count;
}

// A missing task or an out-of-range index gives nullptr here, while the setter asserts instead.
extern "C" void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index) {
    if (task == nullptr) task = current();
    if (task == nullptr || index < 0 || index >= (BaseType_t)configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
        return nullptr;
    }
    return task->tls[index];
}

extern "C" void vTaskSetThreadLocalStoragePointer(TaskHandle_t task, BaseType_t index, void* value) {
    if (task == nullptr) task = current();
    KERNEL_ASSERT(task != nullptr && index >= 0 && index < (BaseType_t)configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    task->tls[index] = value;
}

// Returns null when there is no calling task.
extern "C" int* pxTaskGetErrno(TaskHandle_t task) {
    if (task == nullptr) task = current();
    return task != nullptr ? &task->task_errno : nullptr;
}

// ---- Scheduler -------------------------------------------------------------

namespace kernel {
namespace {
// The idle task first yields to any other ready priority-0 tasks.
void idle_entry(void*) {
    for (;;) {
        if (ready_lists[0].count > 1) vPortYield();
        TickType_t expected = xTaskGetExpectedIdleTime();
        if (expected > configEXPECTED_IDLE_TIME_BEFORE_SLEEP) {
            // The second check runs with tick processing deferred, so the expected time cannot
            // change before the sleep; ticks arriving meanwhile are pended and replayed by
            // xTaskResumeAll.
            vTaskSuspendAll();
            expected = xTaskGetExpectedIdleTime();
            if (expected > configEXPECTED_IDLE_TIME_BEFORE_SLEEP) vPortSuppressTicksAndSleep(expected);
            xTaskResumeAll();
        }
        bool alone;
        {
            Critical critical;
            // ready_bits == 1u means only the priority-0 list has tasks, and a count of 1 there
            // means the idle task alone.
            alone = ready_bits == 1u && ready_lists[0].count == 1;
        }
        if (alone) port_idle();
    }
}
}  // namespace
}  // namespace kernel

// Idle memory comes from the application hook, and the idle task runs at priority 0. tick_count
// restarts at 0, and the first task is chosen inside the critical section before the port starts.
extern "C" void vTaskStartScheduler(void) {
    KERNEL_ASSERT(!started);
    StaticTask_t* idle_buffer = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_depth = 0;
    vApplicationGetIdleTaskMemory(&idle_buffer, &idle_stack, &idle_depth);
    idle_task = xTaskCreateStatic(idle_entry, configIDLE_TASK_NAME, idle_depth, nullptr, 0, idle_stack, idle_buffer);
    KERNEL_ASSERT(idle_task != nullptr);
    timers_start_task();
    {
        Critical critical;
        started = true;
        tick_count = 0;
        kernel_switch_context();
    }
    port_start_scheduler();
}

extern "C" void vTaskEndScheduler(void) {
    port_end_scheduler();
}

extern "C" BaseType_t xTaskGetSchedulerState(void) {
    if (!started) return taskSCHEDULER_NOT_STARTED;
    return suspend_depth != 0 ? taskSCHEDULER_SUSPENDED : taskSCHEDULER_RUNNING;
}

extern "C" TickType_t xTaskGetTickCount(void) {
    port_time_source_read();
    return tick_count;
}

extern "C" TickType_t xTaskGetTickCountFromISR(void) {
    port_time_source_read();
    return tick_count;
}

extern "C" void vTaskSuspendAll(void) {
    Critical critical;
    suspend_depth = suspend_depth + 1;
}

// Only the outermost resume does any work. Pended ticks are replayed one at a time now that the
// depth is 0. If any switch is owed, or a ready task outranks the caller, a switch is requested
// and pdTRUE is returned.
extern "C" BaseType_t xTaskResumeAll(void) {
    Critical critical;
    KERNEL_ASSERT(suspend_depth > 0);
    suspend_depth = suspend_depth - 1;
    if (suspend_depth != 0 || !started) return pdFALSE;
    while (pended_ticks > 0) {
        pended_ticks = pended_ticks - 1;
        if (xTaskIncrementTick()) yield_pending = true;
    }
    if (yield_pending || (ready_bits != 0 && top_ready_priority() > current()->priority)) {
        request_switch();
        return pdTRUE;
    }
    return pdFALSE;
}

// Moves the caller behind its equal-priority peers, then requests a switch in every case, so a
// higher-priority ready task is picked as well.
extern "C" void vPortYield(void) {
    Critical critical;
    TaskHandle_t task = current();
    if (task == nullptr || !started) return;
    KernelList* list = &ready_lists[task->priority];
    if (task->state_item.container == list && list->count > 1) {
        remove_from_state_list(task);
        add_ready(task);
    }
    request_switch();
}

// ---- Notifications -----------------------------------------------------------

namespace {
// previous_value gets the value before the action is applied. Every action marks the slot
// kReceived, including eNoAction. Only eSetValueWithoutOverwrite can fail, and only when an
// earlier notification is still unread.
bool apply_notify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous_value,
                  bool* woke_higher) {
    KERNEL_ASSERT(task != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if (previous_value != nullptr) *previous_value = task->notify_value[index];
    const uint8_t old_state = task->notify_state[index];
    bool result = true;
    switch (action) {
        case eSetBits: task->notify_value[index] = task->notify_value[index] | value; break;
        case eIncrement: task->notify_value[index] = task->notify_value[index] + 1; break;
        case eSetValueWithOverwrite: task->notify_value[index] = value; break;
        case eSetValueWithoutOverwrite:
            if (old_state == kReceived) {
                result = false;
            } else {
                task->notify_value[index] = value;
            }
            break;
        case eNoAction: break;
    }
    task->notify_state[index] = kReceived;
    *woke_higher = false;
    // Wakes only a target that was in a notify wait and is still blocked.
    if (old_state == kWaiting && task_is_blocked(task)) *woke_higher = wake_task(task);
    return result;
}
}  // namespace

// Requests a switch when the notified task outranks the caller.
extern "C" BaseType_t xTaskGenericNotify(TaskHandle_t task, UBaseType_t index, uint32_t value, eNotifyAction action,
                                         uint32_t* previous_value) {
    Critical critical;
    bool woke_higher = false;
    const bool result = apply_notify(task, index, value, action, previous_value, &woke_higher);
    if (woke_higher) request_switch();
    return result ? pdPASS : pdFAIL;
}

extern "C" BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t task, UBaseType_t index, uint32_t value,
                                                eNotifyAction action, uint32_t* previous_value,
                                                BaseType_t* higher_priority_task_woken) {
    assert_in_isr_context();
    IsrCritical critical;
    bool woke_higher = false;
    const bool result = apply_notify(task, index, value, action, previous_value, &woke_higher);
    if (woke_higher && higher_priority_task_woken != nullptr) *higher_priority_task_woken = pdTRUE;
    return result ? pdPASS : pdFAIL;
}

// The entry bits are cleared only on the first pass, and only when no notification is pending,
// because a pending one returns first. The value handed back is read before clear_on_exit is
// applied.
extern "C" BaseType_t xTaskGenericNotifyWait(UBaseType_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
                                             uint32_t* value, TickType_t ticks) {
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    assert_can_block(ticks);
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        TaskHandle_t task = current();
        KERNEL_ASSERT(task != nullptr);  // a notification wait needs a calling task
        if (task->notify_state[index] == kReceived) {
            if (value != nullptr) *value = task->notify_value[index];
            task->notify_value[index] = task->notify_value[index] & ~clear_on_exit;
            task->notify_state[index] = kNotWaiting;
            return pdTRUE;
        }
        TickType_t remaining = ticks;
        if (first) {
            // Cleared before blocking, so bits a notifier sets afterwards survive until the wait
            // returns.
            task->notify_value[index] = task->notify_value[index] & ~clear_on_entry;
            timeout_start(&timeout, ticks);
            first = false;
            if (ticks == 0) {
                if (value != nullptr) *value = task->notify_value[index];
                task->notify_state[index] = kNotWaiting;
                return pdFALSE;
            }
        } else if (timeout_expired(&timeout, &remaining)) {
            if (value != nullptr) *value = task->notify_value[index];
            task->notify_state[index] = kNotWaiting;
            return pdFALSE;
        }
        task->notify_state[index] = kWaiting;
        block_current(nullptr, remaining, eWaitNotification, nullptr, index);
    }
}

// Treats the slot as a counter: any non-zero value is taken, even without kReceived. Example:
// value 3 with clear_on_exit false returns 3 and leaves 2; with clear_on_exit true it leaves 0.
extern "C" uint32_t ulTaskGenericNotifyTake(UBaseType_t index, BaseType_t clear_on_exit, TickType_t ticks) {
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    assert_can_block(ticks);
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        TaskHandle_t task = current();
        KERNEL_ASSERT(task != nullptr);  // a notification wait needs a calling task
        const uint32_t count = task->notify_value[index];
        if (count != 0) {
            task->notify_value[index] = clear_on_exit ? 0u : count - 1u;
            task->notify_state[index] = kNotWaiting;
            return count;
        }
        TickType_t remaining = ticks;
        if (first) {
            timeout_start(&timeout, ticks);
            first = false;
            if (ticks == 0) {
                task->notify_state[index] = kNotWaiting;
                return 0;
            }
        } else if (timeout_expired(&timeout, &remaining)) {
            task->notify_state[index] = kNotWaiting;
            return 0;
        }
        task->notify_state[index] = kWaiting;
        block_current(nullptr, remaining, eWaitNotification, nullptr, index);
    }
}

// Clears only a pending notification and leaves the value untouched.
extern "C" BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t task, UBaseType_t index) {
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Critical critical;
    if (task == nullptr) task = current();
    if (task->notify_state[index] != kReceived) return pdFAIL;
    task->notify_state[index] = kNotWaiting;
    return pdPASS;
}

// Returns the value as it was before the bits were cleared.
extern "C" uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t task, UBaseType_t index, uint32_t bits) {
    KERNEL_ASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Critical critical;
    if (task == nullptr) task = current();
    const uint32_t before = task->notify_value[index];
    task->notify_value[index] = before & ~bits;
    return before;
}

// ---- What tasks wait on -----------------------------------------------------

namespace {

// Every list a live task is on (its state list).
template <typename F>
void for_each_task(F&& function) {
    // Visits each state list, so deleted tasks, which are on no list, are never seen; the order
    // follows the lists, not task numbers.
    auto visit = [&](KernelList* list) {
        for (KernelListItem* item = list->end.next; item != &list->end; item = item->next) {
            function(static_cast<TaskHandle_t>(item->owner));
        }
    };
    for (auto& list : ready_lists) visit(&list);
    visit(&delayed_a);
    visit(&delayed_b);
    visit(&blocked_forever);
    visit(&suspended);
}

}  // namespace

// Returns the live task with the smallest number above previous's number. Starting from nullptr
// and feeding each result back walks tasks in creation order, and each call scans every list.
extern "C" TaskHandle_t xTaskGetNext(TaskHandle_t previous) {
    Critical critical;
    if (!lists_ready) return nullptr;
    const uint32_t after = previous != nullptr ? previous->number : 0u;
    TaskHandle_t next = nullptr;
    for_each_task([&](TaskHandle_t task) {
        if (task->number > after && (next == nullptr || task->number < next->number)) next = task;
    });
    return next;
}

// Reports eWaitNone for deleted, running and ready tasks, and reports suspension as an endless
// wait. Blocked tasks get their wait kind and object and, depending on the kind, the mutex holder,
// the event bits or the notification index.
extern "C" void vTaskGetWaitInfo(TaskHandle_t task, TaskWaitInfo* info) {
    KERNEL_ASSERT(task != nullptr && info != nullptr);
    Critical critical;
    *info = TaskWaitInfo{};
    info->wait = eWaitNone;
    if (task->deleted) return;
    const KernelList* list = task->state_item.container;
    if (list == &suspended) {
        info->wait = eWaitSuspended;
        info->for_ever = pdTRUE;
        return;
    }
    if (!task_is_blocked(task)) return;
    info->wait = static_cast<eTaskWait>(task->wait_kind);
    info->object = task->wait_object;
    info->for_ever = list == &blocked_forever ? pdTRUE : pdFALSE;
    switch (info->wait) {
        case eWaitMutex: info->holder = static_cast<const KernelQueue*>(task->wait_object)->mutex_holder; break;
        case eWaitEventGroup:
            info->bits = task->event_wait_bits;
            info->all = (task->event_wait_flags & kEventWaitAll) != 0 ? pdTRUE : pdFALSE;
            break;
        case eWaitNotification: info->index = task->wait_index; break;
        default: break;
    }
}

// ---- Optional hooks ----------------------------------------------------------

extern "C" __attribute__((weak)) void vApplicationTaskSwitchedIn(TaskHandle_t) {}

// The weak default drops the message, calls the assert hook, then traps.
extern "C" __attribute__((weak)) void vApplicationKernelFatal(const char* message) {
    (void)message;
    vApplicationKernelAssert(__FILE__, __LINE__);
    for (;;) __builtin_trap();
}

// A weak default that the application may override.
extern "C" __attribute__((weak)) void vApplicationKernelDeadlock(void) {
    KERNEL_ASSERT(false && "deadlock: every task is blocked for ever");
}

extern "C" void kernel_task_exit_error(void) {
    task_entry_returned();
}
