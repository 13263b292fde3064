// Corvane kernel: event groups (24 usable bits).
//
// A waiting task keeps its request in its control block. Setting bits wakes
// every waiter whose request is satisfied, hands it the bits at that moment
// and then clears the bits the woken waiters asked to clear. The interrupt
// variants defer the work to the timer task.

#include "kernel_private.hpp"

using namespace kernel;

namespace {

// Mask of the bits a caller may pass: every setter, clearer and waiter asserts that nothing at or
// above bit configEVENT_GROUP_BITS is set.
constexpr EventBits_t kUsableBits = (1u << configEVENT_GROUP_BITS) - 1u;
constexpr uint8_t kClearOnExit = 0x02;
// Set by the setter or by delete once the waiter's result is stored, so the waiter's next pass
// returns event_result instead of re-checking bits that may already be cleared.
constexpr uint8_t kSatisfied = 0x80;

// For example, current 0b0101 and wanted 0b0110 gives 0b0100: not satisfied when all bits are
// needed, satisfied when any bit will do.
bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

// Adapters with the signature timer_pend_from_isr takes; the timer task runs them later in task
// context.
void set_bits_deferred(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void clear_bits_deferred(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

}  // namespace

extern "C" EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* buffer) {
    if (buffer == nullptr) return nullptr;
    buffer->bits = 0;
    list_init(&buffer->waiting);
    return buffer;
}

// Waiters get result 0 and kSatisfied, so each returns 0; the loop ends only because wake_task
// takes each task off the waiting list.
extern "C" void vEventGroupDelete(EventGroupHandle_t group) {
    KERNEL_ASSERT(group != nullptr);
    Critical critical;
    bool switch_needed = false;
    while (TaskHandle_t task = list_head_owner<KernelTask>(&group->waiting)) {
        task->event_result = 0;
        task->event_wait_flags |= kSatisfied;
        if (wake_task(task)) switch_needed = true;
    }
    if (switch_needed) request_switch();
}

extern "C" EventBits_t xEventGroupSetBits(EventGroupHandle_t group, EventBits_t bits) {
    KERNEL_ASSERT(group != nullptr && (bits & ~kUsableBits) == 0);
    Critical critical;
    group->bits |= bits;
    EventBits_t to_clear = 0;
    bool switch_needed = false;
    // The successor is read before waking, since waking unlinks the item and list_remove nulls its
    // links.
    KernelListItem* item = list_head(&group->waiting);
    while (item != &group->waiting.end) {
        KernelListItem* next = item->next;
        TaskHandle_t task = static_cast<TaskHandle_t>(item->owner);
        // Bits are tested before any clearing, so every waiter sees the same bits: two waiters
        // that both clear bit 1 are both woken.
        if (satisfied(group->bits, task->event_wait_bits, (task->event_wait_flags & kEventWaitAll) != 0)) {
            task->event_result = group->bits;
            task->event_wait_flags |= kSatisfied;
            if (task->event_wait_flags & kClearOnExit) to_clear |= task->event_wait_bits;
            if (wake_task(task)) switch_needed = true;
        }
        item = next;
    }
    // Clearing after the walk means the value returned is the group's bits after the clears.
    group->bits &= ~to_clear;
    if (switch_needed) request_switch();
    return group->bits;
}

extern "C" EventBits_t xEventGroupClearBits(EventGroupHandle_t group, EventBits_t bits) {
    KERNEL_ASSERT(group != nullptr && (bits & ~kUsableBits) == 0);
    Critical critical;
    // The value from before the clear is returned, which differs from the setter's convention.
    const EventBits_t before = group->bits;
    group->bits &= ~bits;
    return before;
}

extern "C" EventBits_t xEventGroupGetBits(EventGroupHandle_t group) {
    KERNEL_ASSERT(group != nullptr);
    Critical critical;
    return group->bits;
}

extern "C" EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t group) {
    KERNEL_ASSERT(group != nullptr);
    IsrCritical critical;
    return group->bits;
}

// Each pass runs in a fresh critical section; block_current only requests the switch, which takes
// place when that pass's critical section ends, and the loop resumes after the task is woken.
extern "C" EventBits_t xEventGroupWaitBits(EventGroupHandle_t group, EventBits_t bits, BaseType_t clear_on_exit,
                                           BaseType_t wait_for_all, TickType_t ticks) {
    KERNEL_ASSERT(group != nullptr && bits != 0 && (bits & ~kUsableBits) == 0);
    assert_can_block(ticks);
    Timeout timeout{};
    bool first = true;
    for (;;) {
        Critical critical;
        TaskHandle_t self = current();
        // Only after blocking can kSatisfied come from a setter; on the first pass the flags may
        // hold an old request.
        if (!first && (self->event_wait_flags & kSatisfied)) {
            self->event_wait_flags = 0;
            return self->event_result;  // the setter already cleared the bits
        }
        const EventBits_t now = group->bits;
        if (satisfied(now, bits, wait_for_all != pdFALSE)) {
            if (clear_on_exit) group->bits &= ~bits;
            if (self != nullptr) self->event_wait_flags = 0;  // no task before the scheduler starts
            return now;
        }
        TickType_t remaining = ticks;
        if (first) {
            // A zero timeout is a try: it returns the current bits without recording any request.
            if (ticks == 0) return now;
            timeout_start(&timeout, ticks);
            first = false;
        } else if (timeout_expired(&timeout, &remaining)) {
            list_remove(&self->event_item);
            self->event_wait_flags = 0;
            return now;
        }
        // The request is stored in the control block before blocking, because setters read it from
        // there.
        self->event_wait_bits = bits;
        self->event_wait_flags = (wait_for_all ? kEventWaitAll : 0) | (clear_on_exit ? kClearOnExit : 0);
        block_current(&group->waiting, remaining, eWaitEventGroup, group);
    }
}

extern "C" BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t group, EventBits_t bits,
                                                BaseType_t* higher_priority_task_woken) {
    KERNEL_ASSERT(group != nullptr && (bits & ~kUsableBits) == 0);
    // The set happens later on the timer task, so waiters are woken there and not in this
    // interrupt.
    return timer_pend_from_isr(set_bits_deferred, group, bits, higher_priority_task_woken);
}

extern "C" BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t group, EventBits_t bits) {
    KERNEL_ASSERT(group != nullptr && (bits & ~kUsableBits) == 0);
    return timer_pend_from_isr(clear_bits_deferred, group, bits, nullptr);
}
