// Corvane kernel: queues, semaphores and mutexes.
//
// A semaphore is a queue without payload whose count is the number of
// available tokens; a mutex is a binary semaphore with a holder, priority
// inheritance and (for the recursive kind) a nesting count. A woken waiter
// retries the operation when it runs.

#include <string.h>

#include "kernel_private.hpp"

using namespace kernel;

namespace {

// Kind is stored in KernelQueue::kind and decides how take and give behave: kMutex and
// kRecursiveMutex get a holder and priority inheritance, while kBinary and kCounting only count
// tokens.
enum Kind : uint8_t { kQueue = 0, kBinary = 1, kCounting = 2, kMutex = 3, kRecursiveMutex = 4 };

// Both mutex kinds pass this test, so the recursive kind uses the same holder, inheritance and
// give checks as the plain mutex.
bool is_mutex(const KernelQueue* queue) {
    return queue->kind == kMutex || queue->kind == kRecursiveMutex;
}

// The whole object is zeroed first, so count, head, tail, holder and recursion all start at 0.
// Callers that need tokens at creation (counting semaphores, mutexes) set count afterwards.
// max_count equals length, and give uses it as the token ceiling.
void init_queue(KernelQueue* queue, UBaseType_t length, UBaseType_t item_size, uint8_t* storage, Kind kind) {
    memset(queue, 0, sizeof(*queue));
    queue->storage = storage;
    queue->length = length;
    queue->item_size = item_size;
    queue->kind = kind;
    queue->max_count = length;
    list_init(&queue->waiting_to_send);
    list_init(&queue->waiting_to_receive);
}

// Writes one slot and raises count. Nothing here tests for room, so callers must check count <
// length first. With item_size 0 (semaphores) only the count changes, and storage may be null.
void copy_in(KernelQueue* queue, const void* item, bool front) {
    if (queue->item_size != 0) {
        if (front) {
            // Front insertion steps head back one slot with wrap-around. With length 4 and head 0,
            // head becomes (0 + 4 - 1) % 4 = 3, and the item becomes the next one received.
            queue->head = (queue->head + queue->length - 1) % queue->length;
            memcpy(queue->storage + queue->head * queue->item_size, item, queue->item_size);
        } else {
            // Back insertion writes at tail and then advances it, so tail always names the next
            // free slot.
            memcpy(queue->storage + queue->tail * queue->item_size, item, queue->item_size);
            queue->tail = (queue->tail + 1) % queue->length;
        }
    }
    queue->count++;
}

// Always copies the item at head. With remove false (peek), head and count stay put, so the same
// item is returned again. Callers must ensure count > 0.
void copy_out(KernelQueue* queue, void* buffer, bool remove) {
    if (queue->item_size != 0) {
        memcpy(buffer, queue->storage + queue->head * queue->item_size, queue->item_size);
        if (remove) queue->head = (queue->head + 1) % queue->length;
    }
    if (remove) queue->count--;
}

// Pushes the mutex onto the front of the task's singly linked held list through next_held;
// effective_priority walks this list to find inherited priorities.
void link_held(KernelQueue* mutex, TaskHandle_t task) {
    mutex->mutex_holder = task;
    mutex->next_held = task->held_mutexes;
    task->held_mutexes = mutex;
    task->mutexes_held++;
}

void unlink_held(KernelQueue* mutex, TaskHandle_t task) {
    // Walks with a pointer to each link, so the matching mutex can be spliced out whether it is
    // the first entry or a later one.
    for (KernelQueue** link = &task->held_mutexes; *link != nullptr; link = &(*link)->next_held) {
        if (*link == mutex) {
            *link = mutex->next_held;
            break;
        }
    }
    mutex->next_held = nullptr;
    mutex->mutex_holder = nullptr;
    task->mutexes_held--;
}

// Shared by the back and front task-level sends. Each pass takes the critical section and stores
// the item if there is room; otherwise it blocks on waiting_to_send and, when it runs again,
// retries from the top.
BaseType_t send(QueueHandle_t queue, const void* item, TickType_t ticks, bool front) {
    KERNEL_ASSERT(queue != nullptr && (item != nullptr || queue->item_size == 0));
    assert_can_block(ticks);
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        if (queue->count < queue->length) {
            copy_in(queue, item, front);
            // A stored item can satisfy one receiver, so the highest-priority waiting receiver is
            // woken. A switch is requested only when that receiver outranks the caller.
            if (wake_first(&queue->waiting_to_receive)) request_switch();
            return pdPASS;
        }
        // The first pass uses the full timeout. Later passes use what timeout_expired reports is
        // left, so repeated wake-ups never stretch the total wait.
        TickType_t remaining = ticks;
        if (first) {
            // A zero timeout fails at once, without starting a timeout or blocking.
            if (ticks == 0) return errQUEUE_FULL;
            timeout_start(&timeout, ticks);
            first = false;
        } else if (timeout_expired(&timeout, &remaining)) {
            return errQUEUE_FULL;
        }
        // This pass's Critical ends when the loop iterates. The task then sleeps until a receiver
        // wakes it or the timeout ends, and the next pass re-checks the count because another
        // sender may have taken the slot first.
        block_current(&queue->waiting_to_send, remaining, eWaitQueueSend, queue);
    }
}

// Never blocks: a full queue fails at once. *woken is only ever set to pdTRUE, never cleared, so
// the caller must initialise it; a null woken is allowed.
BaseType_t send_from_isr(QueueHandle_t queue, const void* item, BaseType_t* woken, bool front) {
    KERNEL_ASSERT(queue != nullptr && (item != nullptr || queue->item_size == 0));
    assert_in_isr_context();
    IsrCritical critical;
    if (queue->count >= queue->length) return errQUEUE_FULL;
    copy_in(queue, item, front);
    if (wake_first(&queue->waiting_to_receive) && woken != nullptr) *woken = pdTRUE;
    return pdPASS;
}

// Uses the same retry loop as send; peek copies the head item without removing it.
BaseType_t receive(QueueHandle_t queue, void* buffer, TickType_t ticks, bool peek) {
    KERNEL_ASSERT(queue != nullptr && (buffer != nullptr || queue->item_size == 0));
    assert_can_block(ticks);
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        if (queue->count > 0) {
            copy_out(queue, buffer, !peek);
            // A removal frees a slot, so a sender is woken. A peek leaves the item in place, so
            // the next waiting receiver is woken to read it too.
            KernelList* wake_list = peek ? &queue->waiting_to_receive : &queue->waiting_to_send;
            if (wake_first(wake_list)) request_switch();
            return pdPASS;
        }
        TickType_t remaining = ticks;
        if (first) {
            if (ticks == 0) return errQUEUE_EMPTY;
            timeout_start(&timeout, ticks);
            first = false;
        } else if (timeout_expired(&timeout, &remaining)) {
            return errQUEUE_EMPTY;
        }
        block_current(&queue->waiting_to_receive, remaining, eWaitQueueReceive, queue);
    }
}

// Serves binary, counting and both mutex kinds. Recursive nesting is handled by the recursive
// callers before this point is reached.
BaseType_t take(SemaphoreHandle_t semaphore, TickType_t ticks) {
    KERNEL_ASSERT(semaphore != nullptr && semaphore->item_size == 0);
    assert_can_block(ticks);
    const bool mutex = is_mutex(semaphore);
    // A mutex needs a task to hold it (none exists before the scheduler).
    KERNEL_ASSERT(!mutex || current() != nullptr);
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        TaskHandle_t self = current();
        if (semaphore->count > 0) {
            // Taking a token moves count from 1 to 0 for a binary semaphore or mutex. For a mutex,
            // the caller also becomes the holder with nesting 1.
            semaphore->count--;
            if (mutex) {
                link_held(semaphore, self);
                semaphore->recursion = 1;
                priority_chain_update(self);  // inherit from tasks still waiting
            } else if (wake_first(&semaphore->waiting_to_send)) {
                request_switch();
            }
            return pdPASS;
        }
        TickType_t remaining = ticks;
        if (first) {
            if (ticks == 0) return pdFAIL;
            timeout_start(&timeout, ticks);
            first = false;
        } else if (timeout_expired(&timeout, &remaining)) {
            if (mutex) {
                // No longer waiting: the holder may give the priority back.
                list_remove(&self->event_item);
                self->waiting_on_mutex = nullptr;
                priority_chain_update(semaphore->mutex_holder);
            }
            return pdFAIL;
        }
        // Mutex waiters are tagged eWaitMutex so that vTaskGetWaitInfo can report the holder they
        // wait for.
        block_current(&semaphore->waiting_to_receive, remaining, mutex ? eWaitMutex : eWaitSemaphore, semaphore);
        // Set after the task is on waiting_to_receive, so priority_chain_update sees it as a
        // waiter and can raise the holder (and that holder's own holder) to its priority.
        if (mutex) {
            self->waiting_on_mutex = semaphore;
            priority_chain_update(semaphore->mutex_holder);
        }
    }
}

// Never blocks. Only the holder may give a mutex; any other caller, or a call with no current
// task, gets pdFAIL and nothing changes.
BaseType_t give(SemaphoreHandle_t semaphore) {
    KERNEL_ASSERT(semaphore != nullptr && semaphore->item_size == 0);
    Critical critical;
    if (is_mutex(semaphore)) {
        TaskHandle_t self = current();
        if (self == nullptr || semaphore->mutex_holder != self) return pdFAIL;
        unlink_held(semaphore, self);
        // The full release clears nesting whatever its value; xSemaphoreGiveRecursive reaches here
        // only once nesting is down to 1.
        semaphore->recursion = 0;
        semaphore->count = 1;
        priority_chain_update(self);  // disinherit
        // Only one waiter is woken because only one token is free; it retries take when it runs.
        wake_first(&semaphore->waiting_to_receive);
        // The giver's priority may have just dropped from inheritance, so a switch is requested
        // whenever any ready task outranks it, not only when the woken waiter does.
        yield_if_not_highest();
        return pdPASS;
    }
    // Example: a binary semaphore has max_count 1, so a second give while count is 1 fails.
    if (semaphore->count >= semaphore->max_count) return pdFAIL;
    semaphore->count++;
    if (wake_first(&semaphore->waiting_to_receive)) request_switch();
    return pdPASS;
}

}  // namespace

// ---- Queues ------------------------------------------------------------------

extern "C" QueueHandle_t xQueueCreateStatic(UBaseType_t length, UBaseType_t item_size, uint8_t* storage,
                                            StaticQueue_t* queue_buffer) {
    // A zero-length queue is refused, and storage is required only when items carry bytes. Storage
    // must hold length * item_size bytes, because copy_in indexes slots up to length - 1.
    if (queue_buffer == nullptr || length == 0 || (item_size != 0 && storage == nullptr)) return nullptr;
    init_queue(queue_buffer, length, item_size, storage, kQueue);
    return queue_buffer;
}

// Waiters must be gone (asserted). The object stays in the caller's memory. With length 0, the
// room test in send fails, so later sends report a full queue.
extern "C" void vQueueDelete(QueueHandle_t queue) {
    KERNEL_ASSERT(queue != nullptr);
    Critical critical;
    KERNEL_ASSERT(list_empty(&queue->waiting_to_send) && list_empty(&queue->waiting_to_receive));
    queue->length = 0;
}

extern "C" BaseType_t xQueueSendToBack(QueueHandle_t queue, const void* item, TickType_t ticks) {
    return send(queue, item, ticks, false);
}

extern "C" BaseType_t xQueueSendToFront(QueueHandle_t queue, const void* item, TickType_t ticks) {
    return send(queue, item, ticks, true);
}

extern "C" BaseType_t xQueueReceive(QueueHandle_t queue, void* buffer, TickType_t ticks) {
    return receive(queue, buffer, ticks, false);
}

extern "C" BaseType_t xQueuePeek(QueueHandle_t queue, void* buffer, TickType_t ticks) {
    return receive(queue, buffer, ticks, true);
}

extern "C" BaseType_t xQueueSendToBackFromISR(QueueHandle_t queue, const void* item, BaseType_t* woken) {
    return send_from_isr(queue, item, woken, false);
}

extern "C" BaseType_t xQueueSendToFrontFromISR(QueueHandle_t queue, const void* item, BaseType_t* woken) {
    return send_from_isr(queue, item, woken, true);
}

// Mirrors send_from_isr: fails at once when the queue is empty, and wakes one sender because a
// slot was freed.
extern "C" BaseType_t xQueueReceiveFromISR(QueueHandle_t queue, void* buffer, BaseType_t* woken) {
    KERNEL_ASSERT(queue != nullptr && (buffer != nullptr || queue->item_size == 0));
    assert_in_isr_context();
    IsrCritical critical;
    if (queue->count == 0) return errQUEUE_EMPTY;
    copy_out(queue, buffer, true);
    if (wake_first(&queue->waiting_to_send) && woken != nullptr) *woken = pdTRUE;
    return pdPASS;
}

extern "C" UBaseType_t uxQueueMessagesWaiting(QueueHandle_t queue) {
    KERNEL_ASSERT(queue != nullptr);
    Critical critical;
    return queue->count;
}

// Reads count without the critical section that uxQueueMessagesWaiting takes.
extern "C" UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t queue) {
    KERNEL_ASSERT(queue != nullptr);
    return queue->count;
}

extern "C" UBaseType_t uxQueueSpacesAvailable(QueueHandle_t queue) {
    KERNEL_ASSERT(queue != nullptr);
    Critical critical;
    // Free slots are length minus stored items; for example, length 4 with 3 items gives 1.
    return queue->length - queue->count;
}

// Drops every item by resetting count and both indices. Only the first waiting sender is woken,
// and waiting receivers stay blocked.
extern "C" BaseType_t xQueueReset(QueueHandle_t queue) {
    KERNEL_ASSERT(queue != nullptr);
    Critical critical;
    queue->count = 0;
    queue->head = 0;
    queue->tail = 0;
    if (wake_first(&queue->waiting_to_send)) request_switch();
    return pdPASS;
}

// ---- Semaphores and mutexes --------------------------------------------------

extern "C" SemaphoreHandle_t xSemaphoreCreateBinaryStatic(StaticSemaphore_t* buffer) {
    if (buffer == nullptr) return nullptr;
    // A binary semaphore is a one-slot queue without storage that starts at count 0, so the first
    // take waits for a give.
    init_queue(buffer, 1, 0, nullptr, kBinary);
    return buffer;
}

extern "C" SemaphoreHandle_t xSemaphoreCreateCountingStatic(UBaseType_t max_count, UBaseType_t initial_count,
                                                            StaticSemaphore_t* buffer) {
    if (buffer == nullptr || max_count == 0 || initial_count > max_count) return nullptr;
    // The queue length doubles as max_count, the ceiling that give enforces. init_queue leaves
    // count at 0, so initial_count is written afterwards.
    init_queue(buffer, max_count, 0, nullptr, kCounting);
    buffer->count = initial_count;
    return buffer;
}

extern "C" SemaphoreHandle_t xSemaphoreCreateMutexStatic(StaticSemaphore_t* buffer) {
    if (buffer == nullptr) return nullptr;
    // A mutex starts with its single token available and no holder.
    init_queue(buffer, 1, 0, nullptr, kMutex);
    buffer->count = 1;
    return buffer;
}

extern "C" SemaphoreHandle_t xSemaphoreCreateRecursiveMutexStatic(StaticSemaphore_t* buffer) {
    if (buffer == nullptr) return nullptr;
    init_queue(buffer, 1, 0, nullptr, kRecursiveMutex);
    buffer->count = 1;
    return buffer;
}

extern "C" void vSemaphoreDelete(SemaphoreHandle_t semaphore) {
    vQueueDelete(semaphore);
}

extern "C" BaseType_t xSemaphoreTake(SemaphoreHandle_t semaphore, TickType_t ticks) {
    return take(semaphore, ticks);
}

extern "C" BaseType_t xSemaphoreGive(SemaphoreHandle_t semaphore) {
    return give(semaphore);
}

// A nested take by the holder only bumps the nesting count and never blocks. The null test stops a
// call with no current task from matching a mutex that has no holder.
extern "C" BaseType_t xSemaphoreTakeRecursive(SemaphoreHandle_t mutex, TickType_t ticks) {
    KERNEL_ASSERT(mutex != nullptr && mutex->kind == kRecursiveMutex);
    {
        Critical critical;
        if (mutex->mutex_holder != nullptr && mutex->mutex_holder == current()) {
            mutex->recursion++;
            return pdPASS;
        }
    }
    return take(mutex, ticks);
}

// Only the holder may give. Example: after three takes, the first two gives lower recursion from 3
// to 1, and the third reaches give, which releases the mutex.
extern "C" BaseType_t xSemaphoreGiveRecursive(SemaphoreHandle_t mutex) {
    KERNEL_ASSERT(mutex != nullptr && mutex->kind == kRecursiveMutex);
    {
        Critical critical;
        if (mutex->mutex_holder == nullptr || mutex->mutex_holder != current()) return pdFAIL;
        if (mutex->recursion > 1) {
            mutex->recursion--;
            return pdPASS;
        }
    }
    return give(mutex);
}

// Mutexes are rejected here because an interrupt has no task to hold one; a failed take never
// waits.
extern "C" BaseType_t xSemaphoreTakeFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    KERNEL_ASSERT(semaphore != nullptr && semaphore->item_size == 0 && !is_mutex(semaphore));
    assert_in_isr_context();
    IsrCritical critical;
    if (semaphore->count == 0) return pdFAIL;
    semaphore->count--;
    if (wake_first(&semaphore->waiting_to_send) && woken != nullptr) *woken = pdTRUE;
    return pdPASS;
}

// Uses the same ceiling as give: fails once count reaches max_count.
extern "C" BaseType_t xSemaphoreGiveFromISR(SemaphoreHandle_t semaphore, BaseType_t* woken) {
    KERNEL_ASSERT(semaphore != nullptr && semaphore->item_size == 0 && !is_mutex(semaphore));
    assert_in_isr_context();
    IsrCritical critical;
    if (semaphore->count >= semaphore->max_count) return pdFAIL;
    semaphore->count++;
    if (wake_first(&semaphore->waiting_to_receive) && woken != nullptr) *woken = pdTRUE;
    return pdPASS;
}

extern "C" TaskHandle_t xSemaphoreGetMutexHolder(SemaphoreHandle_t mutex) {
    KERNEL_ASSERT(mutex != nullptr);
    Critical critical;
    return is_mutex(mutex) ? mutex->mutex_holder : nullptr;
}

// Same result as the task version, but without a critical section.
extern "C" TaskHandle_t xSemaphoreGetMutexHolderFromISR(SemaphoreHandle_t mutex) {
    KERNEL_ASSERT(mutex != nullptr);
    return is_mutex(mutex) ? mutex->mutex_holder : nullptr;
}

extern "C" UBaseType_t uxSemaphoreGetCount(SemaphoreHandle_t semaphore) {
    KERNEL_ASSERT(semaphore != nullptr);
    Critical critical;
    return semaphore->count;
}
