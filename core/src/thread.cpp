// Threads, the thread reaper and thread flags.

#include <core/thread.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/message_queue.h>
#include <core/string.h>
#include <hal/memory.h>

#include <corvane_kernel.h>

#include <stdlib.h>
#include <string.h>

#include "notify_slots_i.h"

namespace {

// Log tag used only for the allocation-balance line that a thread with heap tracing prints when it
// finishes.
constexpr const char* kTag = "VornThread";

// Thread-local slot holding the VornThread of a task (thread flags use the
// notification slot kThreadFlagsNotifyIndex).
constexpr BaseType_t kThreadTlsIndex = 1;

// Both flag calls refuse any mask with the top bit set and return VornStatusErrorParameter
// instead.
constexpr uint32_t kThreadFlagsInvalidBits = 0x80000000u;
// The largest stack vorn_thread_set_stack_size accepts is 65535 four-byte words, which is 262140
// bytes.
constexpr size_t kThreadStackSizeMax = 65535u * 4u;
// Up to 8 finished threads can wait for the reaper; a ninth blocks in thread_body until
// vorn_thread_scrub takes one.
constexpr uint32_t kThreadReaperQueueLength = 8;
// Pause a heap-traced thread takes after its callback returns and before its allocation balance is
// read.
constexpr uint32_t kThreadHeapTraceSettleMs = 33;
// vorn_thread_join checks the state again after each wait of this many ticks.
constexpr uint32_t kThreadJoinPollTicks = 2;

// Created by vorn_thread_init, which must run before any thread finishes. thread_body puts each
// ending thread here and vorn_thread_scrub takes it.
VornMessageQueue* thread_reaper_queue = nullptr;

}  // namespace

// Bytes the thread writes through vorn_thread_stdout_write collect in buffer. They are written out
// once, when the thread ends: to write_callback with context if set, else to the log output.
typedef struct {
    VornThreadStdoutWriteCallback write_callback;
    VornString* buffer;
    void* context;
} VornThreadStdout;

// The shown code only allocates unread_buffer in the common set-up and frees it in
// vorn_thread_free.
typedef struct {
    VornThreadStdinReadCallback read_callback;
    VornString* unread_buffer;
    void* context;
} VornThreadStdin;

// The object lives from allocation to vorn_thread_free. The kernel task runs only between
// vorn_thread_start and the reaper's deletion, and setters that require Stopped are allowed only
// outside that span.
struct VornThread {
    // The kernel builds the task's control block in place here, so the handle xTaskCreateStatic
    // returns is the address of the VornThread (checked in vorn_thread_start).
    StaticTask_t container;  // first: the task handle is the thread
    StackType_t* stack_buffer;
    // Volatile because vorn_thread_join polls it from another task while the thread itself and the
    // reaper write it.
    volatile VornThreadState state;
    // Set from the callback's result; readable through vorn_thread_get_return_code only once the
    // state is Stopped.
    int32_t ret;

    VornThreadCallback callback;
    void* context;

    VornThreadStateCallback state_callback;
    void* state_context;

    VornThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;

    VornThreadPriority priority;

    size_t stack_size;
    // Set only when heap tracing is on, from the allocation balance read after the callback
    // returns.
    size_t heap_size;

    VornThreadStdout output;
    VornThreadStdin input;

    // Service threads take their object and stack from the memory pool. They may not return, and
    // cannot be freed, joined or given a new stack size.
    bool is_service;
    bool heap_trace_enabled;
};

static_assert(offsetof(VornThread, container) == 0, "the task handle must equal the thread");

namespace {

bool thread_scheduler_started() {
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED;
}

// The VornThread of a task, or null for tasks that are not VornThreads.
VornThread* thread_of_task(TaskHandle_t task) {
    // A null handle must be rejected here, because the kernel reads a null handle as the calling
    // task.
    if (task == nullptr) return nullptr;
    return static_cast<VornThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadTlsIndex));
}

// The state callback runs in whichever context changes the state: the caller of vorn_thread_start,
// the thread itself, or the reaper task.
void thread_set_state(VornThread* thread, VornThreadState state) {
    vorn_assert(thread);
    thread->state = state;
    if (thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

void thread_check_stopped(const VornThread* thread) {
    vorn_check(thread);
    vorn_check(thread->state == VornThreadStateStopped);
}

char* thread_copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Empty output writes nothing. Afterwards the reset releases the buffer's heap storage.
void thread_flush_stdout(VornThread* thread) {
    VornString* buffer = thread->output.buffer;
    const size_t size = vorn_string_size(buffer);
    if (size == 0) return;
    const char* data = vorn_string_get_cstr(buffer);
    if (thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vorn_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
    vorn_string_reset(buffer);
}

// Set-up shared by every way of allocating a thread.
void thread_common_setup(VornThread* thread) {
    thread->output.buffer = vorn_string_alloc();
    thread->input.unread_buffer = vorn_string_alloc();

    VornThread* parent = nullptr;
    // Before the scheduler runs there is no current task to inherit from, so the appid is
    // "driver".
    if (!thread_scheduler_started()) {
        vorn_thread_set_appid(thread, "driver");
    } else {
        parent = thread_of_task(xTaskGetCurrentTaskHandle());
        const char* parent_appid = parent ? parent->appid : nullptr;
        // A creator that is not a VornThread, or has no appid, gives "unknown".
        vorn_thread_set_appid(thread, parent_appid ? parent_appid : "unknown");
    }

    thread->priority = VornThreadPriorityNormal;

    // In Tree mode the flag is copied from the creating thread. When there is no such parent it
    // keeps the false left by the zeroed allocation.
    switch (vorn_hal_memory_get_heap_track_mode()) {
        case VornHalMemoryHeapTrackModeAll: thread->heap_trace_enabled = true; break;
        case VornHalMemoryHeapTrackModeTree:
            if (xTaskGetCurrentTaskHandle() != nullptr && thread_scheduler_started()) {
                if (parent) thread->heap_trace_enabled = parent->heap_trace_enabled;
            } else {
                thread->heap_trace_enabled = false;
            }
            break;
        default: thread->heap_trace_enabled = false; break;
    }
}

// Entry of every kernel task started by vorn_thread_start.
void thread_body(void* argument) {
    VornThread* thread = static_cast<VornThread*>(argument);
    vorn_check(thread);
    // The slot of a newly created task must still be empty; it is cleared again by the reaper.
    vorn_check(pvTaskGetThreadLocalStoragePointer(nullptr, kThreadTlsIndex) == nullptr);
    // From here on vorn_thread_get_current in this task returns this thread.
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadTlsIndex, thread);

    vorn_check(thread->state == VornThreadStateStarting);
    thread_set_state(thread, VornThreadStateRunning);

    if (thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(thread);
    }

    // The thread's own work runs here, with its own context pointer.
    thread->ret = thread->callback(thread->context);

    if (thread->is_service) {
        vorn_crash("Service threads MUST NOT return");
    }

    if (thread->heap_trace_enabled) {
        vorn_delay_ms(kThreadHeapTraceSettleMs);
        thread->heap_size = memmgr_heap_get_thread_memory(thread);
        const char* name = thread->name ? thread->name : "Thread";
        vorn_log_print_format(thread->heap_size ? VornLogLevelError : VornLogLevelInfo, kTag,
                              "%s allocation balance: %zu", name, thread->heap_size);
        memmgr_heap_disable_thread_trace(thread);
    }

    vorn_check(thread->state == VornThreadStateRunning);

    // The output is flushed before the state leaves Running, so a joiner sees the text written out
    // first.
    thread_flush_stdout(thread);

    thread_set_state(thread, VornThreadStateStopping);

    // The thread cannot finish itself, so it queues itself for the reaper and suspends until the
    // reaper deletes the task. When the queue is full it blocks here.
    vorn_check(vorn_message_queue_put(thread_reaper_queue, &thread, VornWaitForever) == VornStatusOk);
    vTaskSuspend(nullptr);

    // Only reached if something resumes the suspended task before the reaper deletes it.
    vorn_crash("You are doing it wrong");
}

}  // namespace

// The zeroed state must read as Stopped, because the common set-up calls vorn_thread_set_appid,
// which checks for Stopped.
VornThread* vorn_thread_alloc(void) {
    VornThread* thread = static_cast<VornThread*>(calloc(1, sizeof(VornThread)));
    thread_common_setup(thread);
    return thread;
}

// The stack is heap-allocated by vorn_thread_set_stack_size, so stack_size must be a nonzero
// multiple of the stack word no larger than kThreadStackSizeMax.
VornThread* vorn_thread_alloc_ex(const char* name, uint32_t stack_size, VornThreadCallback callback, void* context) {
    VornThread* thread = vorn_thread_alloc();
    vorn_thread_set_name(thread, name);
    vorn_thread_set_stack_size(thread, stack_size);
    vorn_thread_set_callback(thread, callback);
    vorn_thread_set_context(thread, context);
    return thread;
}

VornThread* vorn_thread_alloc_service(const char* name, uint32_t stack_size, VornThreadCallback callback,
                                      void* context) {
    // The object and then the stack come from the pool, before the common
    // set-up allocates anything else.
    VornThread* thread = static_cast<VornThread*>(memmgr_alloc_from_pool(sizeof(VornThread)));
    StackType_t* stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    memset(thread, 0, sizeof(VornThread));
    thread_common_setup(thread);
    thread->stack_buffer = stack;
    thread->stack_size = stack_size;
    thread->is_service = true;
    vorn_thread_set_name(thread, name);
    vorn_thread_set_callback(thread, callback);
    vorn_thread_set_context(thread, context);
    return thread;
}

// Allowed only after the reaper has set Stopped, so the kernel no longer uses the stack or the
// control block inside the object.
void vorn_thread_free(VornThread* thread) {
    vorn_check(thread);
    vorn_check(!thread->is_service);
    vorn_check(thread->state == VornThreadStateStopped);

    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    vorn_string_free(thread->output.buffer);
    vorn_string_free(thread->input.unread_buffer);
    free(thread);
}

void vorn_thread_set_name(VornThread* thread, const char* name) {
    thread_check_stopped(thread);
    free(thread->name);
    thread->name = thread_copy_text(name);
}

void vorn_thread_set_appid(VornThread* thread, const char* appid) {
    thread_check_stopped(thread);
    free(thread->appid);
    thread->appid = thread_copy_text(appid);
}

// Replaces any earlier stack with a zeroed one. vorn_thread_start turns the byte size into words:
// with a 4-byte StackType_t, 4096 bytes give 1024 words.
void vorn_thread_set_stack_size(VornThread* thread, size_t stack_size) {
    thread_check_stopped(thread);
    vorn_check(stack_size);
    vorn_check(stack_size <= kThreadStackSizeMax);
    vorn_check(stack_size % sizeof(StackType_t) == 0);
    vorn_check(!thread->is_service);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(calloc(1, stack_size));
    thread->stack_size = stack_size;
}

void vorn_thread_set_callback(VornThread* thread, VornThreadCallback callback) {
    thread_check_stopped(thread);
    thread->callback = callback;
}

void vorn_thread_set_context(VornThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->context = context;
}

void vorn_thread_set_priority(VornThread* thread, VornThreadPriority priority) {
    thread_check_stopped(thread);
    vorn_check(static_cast<uint32_t>(priority) < configMAX_PRIORITIES);
    thread->priority = priority;
}

// Changes the calling task at once, whether or not it is a VornThread; the stored priority is left
// alone.
void vorn_thread_set_current_priority(VornThreadPriority priority) {
    vorn_check(static_cast<uint32_t>(priority) < configMAX_PRIORITIES);
    vTaskPrioritySet(nullptr, priority);
}

void vorn_thread_set_state_callback(VornThread* thread, VornThreadStateCallback callback) {
    thread_check_stopped(thread);
    thread->state_callback = callback;
}

void vorn_thread_set_state_context(VornThread* thread, void* context) {
    thread_check_stopped(thread);
    thread->state_context = context;
}

// Unlike the other setters, the running thread may change its own signal handler.
void vorn_thread_set_signal_callback(VornThread* thread, VornThreadSignalCallback callback, void* context) {
    vorn_check(thread);
    vorn_check(thread->state == VornThreadStateStopped || thread == vorn_thread_get_current());
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VornThreadSignalCallback vorn_thread_get_signal_callback(const VornThread* thread) {
    vorn_check(thread);
    return thread->signal_callback;
}

// Starting is set before the task exists, because the new task may run at once and thread_body
// checks for Starting.
void vorn_thread_start(VornThread* thread) {
    vorn_check(thread);
    vorn_check(thread->callback);
    vorn_check(thread->state == VornThreadStateStopped);
    vorn_check(thread->stack_size);

    thread_set_state(thread, VornThreadStateStarting);

    TaskHandle_t task = xTaskCreateStatic(thread_body, thread->name ? thread->name : "",
                                          static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t)), thread,
                                          thread->priority, thread->stack_buffer, &thread->container);
    vorn_check(task == reinterpret_cast<TaskHandle_t>(thread));
}

// Always returns true. Waiting on oneself could never end, since only the reaper sets Stopped.
bool vorn_thread_join(VornThread* thread) {
    vorn_check(thread);
    vorn_check(!thread->is_service);
    vorn_check(thread != vorn_thread_get_current());

    while (thread->state != VornThreadStateStopped) {
        vorn_delay_tick(kThreadJoinPollTicks);
    }
    return true;
}

VornThreadState vorn_thread_get_state(VornThread* thread) {
    vorn_check(thread);
    return thread->state;
}

int32_t vorn_thread_get_return_code(VornThread* thread) {
    thread_check_stopped(thread);
    return thread->ret;
}

// The id is the raw task handle and exists for tasks that are not VornThreads too.
VornThreadId vorn_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

VornThread* vorn_thread_get_current(void) {
    return thread_of_task(xTaskGetCurrentTaskHandle());
}

// A handle counts as a VornThread only if its thread-local slot points back to it. Other tasks,
// and threads whose slot the reaper has cleared, report "system".
const char* vorn_thread_get_appid(VornThreadId thread_id) {
    if (vorn_kernel_is_irq_or_masked() || thread_id == nullptr) return "system";
    VornThread* thread = static_cast<VornThread*>(thread_id);
    if (thread_of_task(static_cast<TaskHandle_t>(thread_id)) != thread) return "system";
    return thread->appid;
}

void vorn_thread_yield(void) {
    vorn_check(!vorn_kernel_is_irq_or_masked());
    taskYIELD();
}

// Stores bytes one at a time with no limit until the thread ends. Returns 0 for tasks that are not
// VornThreads or for null data.
size_t vorn_thread_stdout_write(const char* data, size_t size) {
    VornThread* thread = vorn_thread_get_current();
    if (thread == nullptr || data == nullptr) return 0;
    for (size_t i = 0; i < size; i++) {
        vorn_string_push_back(thread->output.buffer, data[i]);
    }
    return size;
}

void vorn_thread_set_stdout_callback(VornThreadStdoutWriteCallback callback, void* context) {
    VornThread* thread = vorn_thread_get_current();
    vorn_check(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

// Returns the slot's value after the set, or a status code. For example, previous 0x1 and flags
// 0x4 give 0x5.
uint32_t vorn_thread_flags_set(VornThreadId thread_id, uint32_t flags) {
    if (thread_id == nullptr || (flags & kThreadFlagsInvalidBits)) {
        return static_cast<uint32_t>(VornStatusErrorParameter);
    }
    TaskHandle_t task = static_cast<TaskHandle_t>(thread_id);
    uint32_t previous = 0;
    if (vorn_kernel_is_irq_or_masked()) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task, kThreadFlagsNotifyIndex, flags, eSetBits, &previous, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskGenericNotify(task, kThreadFlagsNotifyIndex, flags, eSetBits, &previous);
    }
    return previous | flags;
}

uint32_t vorn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if (vorn_kernel_is_irq_or_masked()) return static_cast<uint32_t>(VornStatusErrorISR);
    if (flags & kThreadFlagsInvalidBits) return static_cast<uint32_t>(VornStatusErrorParameter);

    const bool wait_all = (options & VornFlagWaitAll) != 0;
    // With VornFlagNoClear nothing is cleared, otherwise only the asked-for bits are cleared. Bits
    // that were not asked for stay for later waits.
    const uint32_t clear = (options & VornFlagNoClear) ? 0 : flags;
    // For flags 0x3 and seen 0x1, an any-wait is satisfied and an all-wait is not.
    auto satisfied = [&](uint32_t seen) { return wait_all ? ((seen & flags) == flags) : ((seen & flags) != 0); };

    // Flags already in the slot (set before this wait, or left by an
    // earlier wait that asked for others) count first, under the same
    // rules: when they satisfy the wait it returns at once.
    {
        vorn_check(xTaskGetCurrentTaskHandle() != nullptr);
        // The read and the clear happen together, so a set from another task or an ISR cannot slip
        // between them.
        taskENTER_CRITICAL();
        const uint32_t present = ulTaskGenericNotifyValueClear(nullptr, kThreadFlagsNotifyIndex, 0);
        const bool done = satisfied(present);
        if (done) {
            ulTaskGenericNotifyValueClear(nullptr, kThreadFlagsNotifyIndex, clear);
            // What a pending notification carried is in `present`.
            xTaskGenericNotifyStateClear(nullptr, kThreadFlagsNotifyIndex);
        }
        taskEXIT_CRITICAL();
        if (done) return present;
    }

    uint32_t result = 0;
    uint32_t remaining = timeout;
    const TickType_t t0 = xTaskGetTickCount();

    for (;;) {
        uint32_t value = 0;
        // A zero timeout returns at once, and a failure then gives VornStatusErrorResource rather
        // than VornStatusErrorTimeout.
        if (xTaskGenericNotifyWait(kThreadFlagsNotifyIndex, 0, clear, &value, remaining) != pdTRUE) {
            result = static_cast<uint32_t>(timeout == 0 ? VornStatusErrorResource : VornStatusErrorTimeout);
            break;
        }
        // Asked-for bits from earlier wakes are kept. For an all-wait on 0x3, a wake with 0x1 and
        // then one with 0x2 give (0x1 & 0x3) | 0x2 = 0x3.
        result = (result & flags) | value;
        if (satisfied(result)) break;
        if (timeout == 0) {
            result = static_cast<uint32_t>(VornStatusErrorResource);
            break;
        }
        // Woken without the flags asked for: wait for what is left of the
        // whole timeout, measured from the first wait (to zero at the
        // least). A wait without limit stays without limit.
        if (timeout != VornWaitForever) {
            // Unsigned subtraction gives the right elapsed count across tick-counter wraparound.
            // For timeout 100 and elapsed 30, the next wait is 70.
            const TickType_t elapsed = xTaskGetTickCount() - t0;
            remaining = elapsed < timeout ? timeout - elapsed : 0;
        }
    }
    return result;
}

void vorn_thread_init(void) {
    thread_reaper_queue = vorn_message_queue_alloc(kThreadReaperQueueLength, sizeof(VornThread*));
}

// Meant to be the body of a task of its own; it never returns. Stopped is set last, after deletion
// and clearing the slot, so vorn_thread_join and vorn_thread_free never see a thread whose task
// still exists.
void vorn_thread_scrub(void) {
    for (;;) {
        VornThread* thread = nullptr;
        vorn_check(vorn_message_queue_get(thread_reaper_queue, &thread, VornWaitForever) == VornStatusOk);
        // The control block belongs to the thread object, so its
        // thread-local slot stays readable once the task is deleted.
        TaskHandle_t task = reinterpret_cast<TaskHandle_t>(thread);
        vTaskDelete(task);
        vorn_check(thread_of_task(task) == thread);
        vTaskSetThreadLocalStoragePointer(task, kThreadTlsIndex, nullptr);
        thread_set_state(thread, VornThreadStateStopped);
    }
}
