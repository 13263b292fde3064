// The deadlock report's list of blocked tasks: each task's name and what it
// waits on, in the kernel's words translated to the runtime's objects
// (thread flags, event loops, records).
#include <core/log.h>

#include "deadlock_i.h"
#include "corvane_kernel.h"
#include "notify_slots_i.h"

namespace {

void put_name(TaskHandle_t task) {
    vorn_log_puts("[");
    vorn_log_puts(pcTaskGetName(task));
    vorn_log_puts("]");
}

// The record lookup is tried first. A wait on a record's ready flag reads as an attempt to open
// that record. Any other group is shown as its raw bits with the all/any mode.
void put_event_group(const TaskWaitInfo& info) {
    // Runtime objects begin with their kernel object: a record's ready
    // flag is its event group.
    const char* record = vorn_record_name_of_flag(static_cast<const VornEventFlag*>(info.object));
    if (record != nullptr) {
        vorn_log_puts("to open record \"");
        vorn_log_puts(record);
        vorn_log_puts("\", which nobody created");
        return;
    }
    vorn_log_puts("for event flags 0x");
    vorn_log_puthex32(info.bits);
    vorn_log_puts(info.all ? " (all)" : " (any)");
}

// Maps the runtime's notification slots to what they mean: one slot for thread flags, one for
// event-loop wake-ups. Any other slot is printed by number.
void put_notification(const TaskWaitInfo& info) {
    if (info.index == kThreadFlagsNotifyIndex) {
        vorn_log_puts("for thread flags");
    } else if (info.index == kEventLoopNotifyIndex) {
        vorn_log_puts("in its event loop");
    } else {
        vorn_log_puts("for a notification in slot ");
        vorn_log_putu32(info.index);
    }
}

// Each wait kind becomes a phrase. A mutex wait names the holding task when the kernel reports
// one. eWaitNone prints nothing.
void put_wait(const TaskWaitInfo& info) {
    switch (info.wait) {
        case eWaitDelay: vorn_log_puts("in a delay without end"); return;
        case eWaitSuspended: vorn_log_puts("suspended"); return;
        case eWaitQueueReceive: vorn_log_puts("to receive from an empty queue"); return;
        case eWaitQueueSend: vorn_log_puts("to send to a full queue"); return;
        case eWaitSemaphore: vorn_log_puts("to take a semaphore"); return;
        case eWaitMutex:
            vorn_log_puts("to take a mutex");
            if (info.holder != nullptr) {
                vorn_log_puts(" held by ");
                put_name(info.holder);
            }
            return;
        case eWaitEventGroup: put_event_group(info); return;
        case eWaitStreamReceive: vorn_log_puts("to receive from an empty stream buffer"); return;
        case eWaitStreamSend: vorn_log_puts("to send to a full stream buffer"); return;
        case eWaitNotification: put_notification(info); return;
        case eWaitNone: return;
    }
}

}  // namespace

// Walks every task from xTaskGetNext(nullptr) until it returns null, and skips tasks that are not
// waiting. Suspended tasks read "[a] is suspended"; the rest read like "[a] waits to take a mutex
// held by [b]".
void vorn_deadlock_put_tasks(void) {
    for (TaskHandle_t task = xTaskGetNext(nullptr); task != nullptr; task = xTaskGetNext(task)) {
        TaskWaitInfo info;
        vTaskGetWaitInfo(task, &info);
        if (info.wait == eWaitNone) continue;
        vorn_log_puts("\r\n\t");
        put_name(task);
        vorn_log_puts(info.wait == eWaitSuspended ? " is " : " waits ");
        put_wait(info);
    }
}
