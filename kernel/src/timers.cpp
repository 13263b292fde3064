// Corvane kernel: software timers and the timer task "TimersSrv".
//
// Every timer operation is a command queued to the timer task, which runs
// them in order. The task keeps the active timers sorted by expiry on a
// 64-bit tick count that it extends from the kernel's 32-bit one (it never
// sleeps longer than 2^31 ticks while a timer is active, so it sees every
// wrap). Start and reset count the period from the tick the command was
// issued; a period change counts it from when the task processes it. An
// auto-reload timer that fell behind is called once per missed period.

#include <string.h>

#include "kernel_private.hpp"

using namespace kernel;

namespace {

// Command codes carried in Message::command; process() dispatches on them, and any other value
// trips its assertion.
enum Command : int32_t { kStart = 0, kReset, kStop, kChangePeriod, kDelete, kPendFunction };

// One queued request. Timer commands fill value and timer; kPendFunction fills function and both
// parameters and leaves timer null.
struct Message {
    int32_t command;
    TickType_t value;  // issue tick (start, reset) or new period
    TimerHandle_t timer;
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
};

// Static storage for the command queue, so creating it never allocates; the queue holds
// configTIMER_QUEUE_LENGTH messages.
StaticQueue_t queue_buffer;
uint8_t queue_storage[configTIMER_QUEUE_LENGTH * sizeof(Message)];
QueueHandle_t command_queue;
KernelList active_timers;
TaskHandle_t timer_task;
// 64-bit tick count kept by the timer task; it only grows, in steps of the 32-bit tick difference
// since last_tick.
uint64_t now64;
// Kernel tick seen at the last sample_time(); timers_start_task sets it before the task runs so
// the first delta starts there.
TickType_t last_tick;

// Lazily creates the list and queue on first use. The null check under the critical section makes
// a second or concurrent call do nothing, which lets every entry point call it.
void init_timers() {
    IsrCritical critical;  // callable from tasks and interrupts
    if (command_queue != nullptr) return;
    list_init(&active_timers);
    command_queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Message), queue_storage, &queue_buffer);
}

uint64_t sample_time() {
    const TickType_t tick = tick_now();
    // Unsigned 32-bit subtraction gives the elapsed ticks even across a wrap, e.g. last 0xFFFFFFF0
    // and tick 0x10 add 0x20.
    now64 += static_cast<TickType_t>(tick - last_tick);
    last_tick = tick;
    return now64;
}

void insert_active(TimerHandle_t timer) {
    // The list item holds only the low 32 bits of the expiry, which xTimerGetExpiryTime reports;
    // ordering itself uses the full 64-bit expiry_time.
    timer->item.value = static_cast<TickType_t>(timer->expiry_time);
    KernelListItem* position = list_head(&active_timers);
    // Using <= places a timer after others with the same expiry, so equal-expiry timers fire in
    // the order they were inserted.
    while (position != &active_timers.end &&
           static_cast<TimerHandle_t>(position->owner)->expiry_time <= timer->expiry_time) {
        position = position->next;
    }
    list_insert_before(position, &timer->item, &active_timers);
}

void process(const Message& message) {
    const uint64_t now = sample_time();
    TimerHandle_t timer = message.timer;
    switch (message.command) {
        case kStart:
        case kReset: {
            // last_tick was just refreshed, so the 32-bit difference is how long the command
            // waited in the queue. Example: issued at tick 100, processed at tick 105 with now
            // 5000, gives issued 4995; a period of 10 gives expiry 5005, which is tick 110.
            const uint64_t issued = now - static_cast<TickType_t>(last_tick - message.value);
            // Removing before reinserting makes a start or reset of an already active timer move
            // its entry instead of adding a second one.
            list_remove(&timer->item);
            timer->expiry_time = issued + timer->period;
            timer->active = 1;
            insert_active(timer);
            break;
        }
        case kChangePeriod:
            list_remove(&timer->item);
            timer->period = message.value;
            timer->expiry_time = now + timer->period;
            timer->active = 1;
            insert_active(timer);
            break;
        case kStop:
            list_remove(&timer->item);
            timer->active = 0;
            break;
        case kDelete:
            list_remove(&timer->item);
            timer->active = 0;
            // The deleted flag is set here only; the timer leaves the active list and its storage
            // is never touched again by this code.
            timer->deleted = 1;
            break;
        case kPendFunction: message.function(message.parameter1, message.parameter2); break;
        default: KERNEL_ASSERT(false);
    }
}

void run_expired() {
    for (;;) {
        const uint64_t now = sample_time();
        TimerHandle_t timer = list_head_owner<KernelTimer>(&active_timers);
        // The list is sorted, so once the head is not yet due no other timer is either.
        if (timer == nullptr || timer->expiry_time > now) return;
        list_remove(&timer->item);
        if (timer->auto_reload) {
            // Advancing from the old expiry rather than from now keeps the period phase; if
            // several periods were missed the loop finds the timer due again and calls it once
            // more for each.
            timer->expiry_time += timer->period;
            insert_active(timer);
        } else {
            timer->active = 0;
        }
        // The list is updated before the callback, so a one-shot timer already reads as inactive,
        // and any timer command the callback issues is queued and handled after this pass.
        timer->callback(timer);
    }
}

void timer_task_entry(void*) {
    for (;;) {
        run_expired();
        TickType_t wait = portMAX_DELAY;
        if (TimerHandle_t next = list_head_owner<KernelTimer>(&active_timers)) {
            const uint64_t delta = next->expiry_time - sample_time();
            // A 64-bit delta is clamped to what one blocking receive can take.
            wait = delta > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<TickType_t>(delta);
        }
        Message message;
        // With no timer active the wait is portMAX_DELAY, so the task sleeps until a command
        // arrives.
        if (xQueueReceive(command_queue, &message, wait) == pdPASS) {
            // After one command arrives, all others already queued are drained without blocking
            // before due timers are run again.
            process(message);
            while (xQueueReceive(command_queue, &message, 0) == pdPASS) process(message);
        }
    }
}

BaseType_t send_command(int32_t command, TimerHandle_t timer, TickType_t value, TickType_t ticks) {
    KERNEL_ASSERT(timer != nullptr);
    init_timers();
    const Message message{command, value, timer, nullptr, nullptr, 0};
    // Before the scheduler runs the caller cannot block, so the send becomes a non-blocking
    // attempt.
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks = 0;
    // Returns the queue result; a full queue with no room within ticks means the command is
    // dropped.
    return xQueueSendToBack(command_queue, &message, ticks);
}

BaseType_t send_command_from_isr(int32_t command, TimerHandle_t timer, TickType_t value, BaseType_t* woken) {
    KERNEL_ASSERT(timer != nullptr);
    init_timers();
    const Message message{command, value, timer, nullptr, nullptr, 0};
    return xQueueSendToBackFromISR(command_queue, &message, woken);
}

}  // namespace

namespace kernel {

void timers_start_task() {
    init_timers();
    StaticTask_t* task_buffer = nullptr;
    StackType_t* stack = nullptr;
    uint32_t depth = 0;
    vApplicationGetTimerTaskMemory(&task_buffer, &stack, &depth);
    // now64 starts at zero and counts from this tick.
    last_tick = tick_now();
    timer_task = xTaskCreateStatic(timer_task_entry, configTIMER_TASK_NAME, depth, nullptr, configTIMER_TASK_PRIORITY,
                                   stack, task_buffer);
    KERNEL_ASSERT(timer_task != nullptr);
}

BaseType_t timer_pend_from_isr(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                               BaseType_t* higher_priority_task_woken) {
    KERNEL_ASSERT(function != nullptr);
    init_timers();
    // No timer is involved, so process() never reads message.timer for this command.
    const Message message{kPendFunction, 0, nullptr, function, parameter1, parameter2};
    return xQueueSendToBackFromISR(command_queue, &message, higher_priority_task_woken);
}

}  // namespace kernel

extern "C" TimerHandle_t xTimerCreateStatic(const char* name, TickType_t period, UBaseType_t auto_reload, void* id,
                                            TimerCallbackFunction_t callback, StaticTimer_t* buffer) {
    // Invalid arguments return null without touching the buffer.
    if (buffer == nullptr || callback == nullptr || period == 0) return nullptr;
    init_timers();
    // Zeroing leaves the new timer inactive, not deleted and with a zero expiry until it is first
    // started.
    memset(buffer, 0, sizeof(*buffer));
    buffer->name = name;
    buffer->period = period;
    buffer->auto_reload = auto_reload ? 1 : 0;
    buffer->id = id;
    buffer->callback = callback;
    // Ties the list item to this timer so list_head_owner can recover the timer from the active
    // list.
    item_init(&buffer->item, buffer);
    return buffer;
}

extern "C" BaseType_t xTimerStart(TimerHandle_t timer, TickType_t ticks) {
    // The issue tick is captured here, so time spent waiting in the queue still counts toward the
    // period.
    return send_command(kStart, timer, tick_now(), ticks);
}

extern "C" BaseType_t xTimerStop(TimerHandle_t timer, TickType_t ticks) {
    return send_command(kStop, timer, 0, ticks);
}

extern "C" BaseType_t xTimerReset(TimerHandle_t timer, TickType_t ticks) {
    return send_command(kReset, timer, tick_now(), ticks);
}

extern "C" BaseType_t xTimerChangePeriod(TimerHandle_t timer, TickType_t period, TickType_t ticks) {
    KERNEL_ASSERT(period > 0);
    return send_command(kChangePeriod, timer, period, ticks);
}

extern "C" BaseType_t xTimerDelete(TimerHandle_t timer, TickType_t ticks) {
    return send_command(kDelete, timer, 0, ticks);
}

extern "C" BaseType_t xTimerStartFromISR(TimerHandle_t timer, BaseType_t* woken) {
    return send_command_from_isr(kStart, timer, tick_now(), woken);
}

extern "C" BaseType_t xTimerStopFromISR(TimerHandle_t timer, BaseType_t* woken) {
    return send_command_from_isr(kStop, timer, 0, woken);
}

extern "C" BaseType_t xTimerResetFromISR(TimerHandle_t timer, BaseType_t* woken) {
    return send_command_from_isr(kReset, timer, tick_now(), woken);
}

extern "C" BaseType_t xTimerChangePeriodFromISR(TimerHandle_t timer, TickType_t period, BaseType_t* woken) {
    KERNEL_ASSERT(period > 0);
    return send_command_from_isr(kChangePeriod, timer, period, woken);
}

extern "C" BaseType_t xTimerIsTimerActive(TimerHandle_t timer) {
    KERNEL_ASSERT(timer != nullptr);
    Critical critical;
    // Reflects only commands the timer task has already processed; right after xTimerStart returns
    // this may still be false.
    return timer->active ? pdTRUE : pdFALSE;
}

extern "C" void* pvTimerGetTimerID(TimerHandle_t timer) {
    KERNEL_ASSERT(timer != nullptr);
    Critical critical;
    return timer->id;
}

extern "C" void vTimerSetTimerID(TimerHandle_t timer, void* id) {
    KERNEL_ASSERT(timer != nullptr);
    Critical critical;
    timer->id = id;
}

extern "C" TickType_t xTimerGetPeriod(TimerHandle_t timer) {
    KERNEL_ASSERT(timer != nullptr);
    return timer->period;
}

extern "C" TickType_t xTimerGetExpiryTime(TimerHandle_t timer) {
    KERNEL_ASSERT(timer != nullptr);
    Critical critical;
    // Keeps the last computed expiry after a timer stops or fires as a one-shot.
    return timer->item.value;
}

extern "C" const char* pcTimerGetName(TimerHandle_t timer) {
    KERNEL_ASSERT(timer != nullptr);
    return timer->name;
}

extern "C" TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    // Null until timers_start_task has created the task.
    return timer_task;
}

extern "C" BaseType_t xTimerPendFunctionCall(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                             TickType_t ticks) {
    KERNEL_ASSERT(function != nullptr);
    init_timers();
    const Message message{kPendFunction, 0, nullptr, function, parameter1, parameter2};
    if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks = 0;
    // The function runs later on the timer task, in queue order with timer commands.
    return xQueueSendToBack(command_queue, &message, ticks);
}

extern "C" BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t function, void* parameter1, uint32_t parameter2,
                                                    BaseType_t* woken) {
    return timer_pend_from_isr(function, parameter1, parameter2, woken);
}
