// Scenarios run on the Cortex-M33 port under QEMU. A runner task at the
// highest priority runs them one after the other; each creates its worker
// tasks, waits for them (bounded in ticks) and checks what they recorded.
// Output: one "PASS name" or "FAIL name" line per scenario, the failed checks
// before it, then the image exits through semihosting (status 0 when every
// scenario passed).

#include <string.h>

#include "board.hpp"
#include "cm33_port.h"

namespace {

// ---- Scenario plumbing ----------------------------------------------------------

constexpr UBaseType_t kRunnerPriority = 20;
// Bound in ticks for each report that finish_workers waits for, and for each wait on a timer
// notification, so a hung scenario fails a check instead of stopping the runner; finish_workers(3)
// may therefore wait up to 15000 ticks in total.
constexpr TickType_t kScenarioTimeout = 5000;
constexpr uint32_t kWorkerStackWords = 512;
// Number of Worker slots, which is also the maximum count of the done semaphore created in main,
// so every worker of one scenario can give its report.
constexpr unsigned kMaxWorkers = 4;

// Software-triggered interrupts: one the kernel masks (it calls the FromISR
// API) and one above the maximum syscall priority (it never calls the kernel).
constexpr unsigned kKernelIrq = 40;
// One level numerically above the syscall boundary, so less urgent: critical sections hold it off,
// and its handler may call the FromISR API.
constexpr uint32_t kKernelIrqLevel = PORT_MAX_SYSCALL_PRIORITY + 1;
constexpr unsigned kFastIrq = 41;
// Three levels more urgent than the syscall boundary: kernel critical sections leave it running,
// and only disabling interrupts holds it off, as kMaskCases expects.
constexpr uint32_t kFastIrqLevel = PORT_MAX_SYSCALL_PRIORITY - 3;

// One statically allocated task slot; the stack array comes first and is 8-byte aligned, so the
// stack handed to xTaskCreateStatic starts aligned.
struct Worker {
    alignas(8) StackType_t stack[kWorkerStackWords];
    StaticTask_t tcb;
    TaskHandle_t handle;
};
// Slots are handed out in order by spawn and all released together by finish_workers.
Worker workers[kMaxWorkers];
unsigned workers_used;

StaticSemaphore_t done_buffer;
SemaphoreHandle_t done;
// Cleared by any failed check; the runner sets it again before each scenario.
bool scenario_ok;

// Prints the failed check and carries on, so every failed check of a scenario is printed before
// its FAIL line.
void check(bool condition, const char* what) {
    if (condition) return;
    scenario_ok = false;
    board::put("  check failed: ");
    board::put(what);
    board::put("\n");
}

void check_value(uint32_t actual, uint32_t expected, const char* what) {
    if (actual == expected) return;
    scenario_ok = false;
    board::put("  check failed: ");
    board::put(what);
    board::put(": ");
    board::put_u32(actual);
    board::put(" instead of ");
    board::put_u32(expected);
    board::put("\n");
}

// Workers at priorities below the runner's do not start until the runner blocks in finish_workers,
// so a scenario can store the returned handle before the worker that uses it runs. When the slots
// run out, it records a failure and creates nothing.
TaskHandle_t spawn(TaskFunction_t entry, const char* name, UBaseType_t priority, void* parameter = nullptr) {
    if (workers_used == kMaxWorkers) {
        check(false, "too many workers");
        return nullptr;
    }
    Worker& w = workers[workers_used++];
    w.handle = xTaskCreateStatic(entry, name, kWorkerStackWords, parameter, priority, w.stack, &w.tcb);
    check(w.handle != nullptr, "task created");
    return w.handle;
}

// Called by a worker at its end: it reports and waits to be deleted.
void worker_done() {
    // The runner is at priority 20 and may pre-empt here and delete this worker before it reaches
    // the suspend; deleting a ready task is equally fine.
    xSemaphoreGive(done);
    // Suspending keeps the worker from returning from its task function until the runner deletes
    // it.
    vTaskSuspend(nullptr);
}

// Waits until `count` workers reported, then deletes every worker.
void finish_workers(unsigned count) {
    // One take per expected report; after the first timeout it stops waiting and still deletes
    // every worker below.
    for (unsigned i = 0; i < count; ++i) {
        if (xSemaphoreTake(done, kScenarioTimeout) != pdTRUE) {
            check(false, "workers finished in time");
            break;
        }
    }
    // Deletes every used slot, not just `count` of them; the delay scenario's spinner never
    // reports and ends only here.
    for (unsigned i = 0; i < workers_used; ++i) {
        if (workers[i].handle != nullptr) vTaskDelete(workers[i].handle);
        workers[i].handle = nullptr;
    }
    workers_used = 0;
    // Drains any give not consumed above, so the next scenario's takes count only its own workers.
    while (xSemaphoreTake(done, 0) == pdTRUE) {}
}

// Order of events, one character each.
char trace[32];
unsigned trace_length;

// Clearing all 32 bytes keeps the trace NUL-terminated for strcmp and board::put.
void trace_reset() {
    memset(trace, 0, sizeof(trace));
    trace_length = 0;
}

void trace_add(char event) {
    // Workers of different priorities add events; the critical section stops a pre-emption between
    // reading and bumping trace_length.
    taskENTER_CRITICAL();
    // Keeps at most 31 events and the last byte zero; extra events are dropped, which makes
    // check_trace fail rather than overrun.
    if (trace_length + 1 < sizeof(trace)) trace[trace_length++] = event;
    taskEXIT_CRITICAL();
}

void check_trace(const char* expected) {
    // Compares the whole string, so an extra or a missing event fails as well.
    if (strcmp(trace, expected) == 0) return;
    scenario_ok = false;
    board::put("  check failed: order ");
    board::put(trace);
    board::put(" instead of ");
    board::put(expected);
    board::put("\n");
}

// Switch-ins of two watched tasks, counted by the kernel's switch hook.
TaskHandle_t volatile watched[2];
// Bumped from vApplicationTaskSwitchedIn during context switches and read by tasks, hence
// volatile.
volatile uint32_t watched_switch_ins[2];

// ---- Pre-emption on give and notify ----------------------------------------------

StaticSemaphore_t preempt_sem_buffer;
SemaphoreHandle_t preempt_sem;
TaskHandle_t preempt_high;
uint32_t preempt_value;

void preempt_high_task(void*) {
    xSemaphoreTake(preempt_sem, portMAX_DELAY);
    trace_add('H');
    // Waits on notification index 1 rather than 0, clears no bits on entry and all bits on exit,
    // and stores the value before clearing.
    xTaskNotifyWaitIndexed(1, 0, 0xFFFFFFFFu, &preempt_value, portMAX_DELAY);
    trace_add('h');
    worker_done();
}

void preempt_low_task(void*) {
    trace_add('1');
    xSemaphoreGive(preempt_sem);  // the waiting higher-priority task runs at once
    trace_add('2');
    // Overwrites index 1's value whether or not a notification is already pending.
    xTaskNotifyIndexed(preempt_high, 1, 0xC0DEu, eSetValueWithOverwrite);
    trace_add('3');
    worker_done();
}

void scenario_preempt() {
    trace_reset();
    preempt_sem = xSemaphoreCreateBinaryStatic(&preempt_sem_buffer);
    // High is spawned first; both stay idle until the runner blocks, then high (6) runs first and
    // blocks on the empty semaphore.
    preempt_high = spawn(preempt_high_task, "high", 6);
    spawn(preempt_low_task, "low", 3);
    finish_workers(2);
    // Low records 1 and gives; high pre-empts, records H and blocks on its notification; low
    // records 2 and notifies; high pre-empts again, records h and reports; low then records 3.
    check_trace("1H2h3");
    check_value(preempt_value, 0xC0DEu, "notified value");
    vSemaphoreDelete(preempt_sem);
}

// ---- Time slicing among equal priorities ----------------------------------------

volatile uint32_t slice_counts[2];
bool slice_saw_other[2];
// Bounds each spin at 200 ticks, so that without slicing the tasks still end and the checks fail
// instead of hanging.
constexpr TickType_t kSliceDeadline = 200;

void slice_task(void* parameter) {
    // The worker index, 0 or 1, travels in the task parameter.
    const unsigned me = reinterpret_cast<uintptr_t>(parameter);
    const TickType_t start = xTaskGetTickCount();
    // Only the tick's round robin lets the other task run: neither blocks.
    do {
        slice_counts[me] = slice_counts[me] + 1;
    } while (slice_counts[1 - me] == 0 && xTaskGetTickCount() - start < kSliceDeadline);
    // The first task spins until the tick switches to the second one, which sees a non-zero count
    // after a single increment and reports; the first then sees the second's count when it runs
    // again.
    slice_saw_other[me] = slice_counts[1 - me] != 0;
    worker_done();
}

void scenario_timeslice() {
    for (unsigned i = 0; i < 2; ++i) {
        slice_counts[i] = 0;
        slice_saw_other[i] = false;
    }
    spawn(slice_task, "slice0", 3, reinterpret_cast<void*>(0));
    spawn(slice_task, "slice1", 3, reinterpret_cast<void*>(1));
    finish_workers(2);
    check(slice_saw_other[0], "the first task saw the second one run");
    check(slice_saw_other[1], "the second task saw the first one run");
}

// ---- Delays in ticks ---------------------------------------------------------------

struct DelayCase {
    TickType_t ticks;
    // A short delay may end before the lower-priority task gets the CPU: the
    // tick can already be pending when the task blocks.
    bool lower_task_runs;
};
// Only the 100-tick delay must let the spinner run; 1 or 7 ticks may end before it gets the CPU.
constexpr DelayCase kDelays[] = {{1, false}, {7, false}, {100, true}};
constexpr unsigned kDelayCount = sizeof(kDelays) / sizeof(kDelays[0]);
// With 5 periods of 20 ticks, the references must land at start + 20, 40, 60, 80 and 100.
constexpr TickType_t kPeriod = 20;
constexpr unsigned kPeriods = 5;

struct DelayResult {
    TickType_t start;
    TickType_t woke;
    // Snapshots of background_spins around each delay show whether the priority-1 spinner ran
    // while this task was blocked.
    uint32_t background_before;
    uint32_t background_after;
};
DelayResult delay_results[kDelayCount];
TickType_t period_wakes[kPeriods];
TickType_t period_references[kPeriods];
TickType_t period_start;
volatile uint32_t background_spins;

void background_task(void*) {
    // Never blocks or reports; finish_workers deletes it, which is why scenario_delay waits for
    // one report while two workers exist.
    for (;;) background_spins = background_spins + 1;
}

// At priority 5 it keeps the spinner (1) off the CPU except while it is blocked in a delay.
void delay_task(void*) {
    for (unsigned i = 0; i < kDelayCount; ++i) {
        DelayResult& r = delay_results[i];
        r.background_before = background_spins;
        r.start = xTaskGetTickCount();
        vTaskDelay(kDelays[i].ticks);
        r.woke = xTaskGetTickCount();
        r.background_after = background_spins;
    }
    TickType_t reference = xTaskGetTickCount();
    period_start = reference;
    for (unsigned i = 0; i < kPeriods; ++i) {
        // Each call advances the reference by exactly kPeriod from the previous reference, not
        // from the wake time, so the references are checked exactly.
        xTaskDelayUntil(&reference, kPeriod);
        period_references[i] = reference;
        period_wakes[i] = xTaskGetTickCount();
    }
    worker_done();
}

void scenario_delay() {
    background_spins = 0;
    spawn(delay_task, "delay", 5);
    spawn(background_task, "spin", 1);
    finish_workers(1);
    for (unsigned i = 0; i < kDelayCount; ++i) {
        const DelayResult& r = delay_results[i];
        // Unsigned difference, so a wrap of the tick count between start and wake still compares
        // correctly.
        check(r.woke - r.start >= kDelays[i].ticks, "woke no earlier than the delay");
        if (kDelays[i].lower_task_runs) {
            check(r.background_after != r.background_before, "the lower-priority task ran during the delay");
        }
    }
    for (unsigned i = 0; i < kPeriods; ++i) {
        // With period_start at 1000, the five references must be 1020, 1040, 1060, 1080 and 1100;
        // for i = 4, kPeriod * 5 is 100.
        check_value(period_references[i], period_start + kPeriod * (i + 1), "periodic reference");
        // A wake may come later than its reference, but never earlier.
        check(period_wakes[i] >= period_references[i], "periodic wake not early");
    }
}

// ---- Queue between two tasks -------------------------------------------------------

constexpr UBaseType_t kQueueLength = 4;
constexpr uint32_t kQueueItems = 64;
constexpr TickType_t kQueueTimeout = 5;

struct QueueCase {
    const char* name;
    UBaseType_t producer_priority;
    UBaseType_t consumer_priority;
    // Producer higher: it sends 4 items, blocks on the full queue, and refills each slot the
    // consumer frees, so 4 is seen. Consumer higher: each send wakes the blocked consumer, which
    // takes the item before the producer reads the count, so 0.
    UBaseType_t expected_max_waiting;  // the faster side fills or drains the queue
};
constexpr QueueCase kQueueCases[] = {
    {"producer higher", 4, 3, kQueueLength},
    {"consumer higher", 3, 4, 0},
};

StaticQueue_t queue_buffer;
uint32_t queue_storage[kQueueLength];
QueueHandle_t queue;
UBaseType_t queue_max_waiting;
uint32_t queue_received;
bool queue_in_order;
BaseType_t queue_timeout_result;
TickType_t queue_timeout_ticks;

void producer_task(void*) {
    for (uint32_t i = 1; i <= kQueueItems; ++i) {
        // The queue copies sizeof(uint32_t) bytes from `i`, so passing the loop variable's address
        // is enough.
        xQueueSend(queue, &i, portMAX_DELAY);
        const UBaseType_t waiting = uxQueueMessagesWaiting(queue);
        if (waiting > queue_max_waiting) queue_max_waiting = waiting;
    }
    worker_done();
}

void consumer_task(void*) {
    uint32_t value = 0;
    for (uint32_t i = 1; i <= kQueueItems; ++i) {
        // A failed receive or an out-of-order value clears the flag; the count grows either way,
        // so a missing item shows in both checks.
        if (xQueueReceive(queue, &value, portMAX_DELAY) != pdTRUE || value != i) queue_in_order = false;
        ++queue_received;
    }
    const TickType_t start = xTaskGetTickCount();
    // All 64 items have been taken, so this receive must time out with pdFALSE after at least
    // kQueueTimeout ticks.
    queue_timeout_result = xQueueReceive(queue, &value, kQueueTimeout);
    queue_timeout_ticks = xTaskGetTickCount() - start;
    worker_done();
}

void scenario_queue() {
    for (const QueueCase& c : kQueueCases) {
        board::put("  case: ");
        board::put(c.name);
        board::put("\n");
        // Each case rebuilds the queue on the same static buffer and storage; vQueueDelete at the
        // end of the case frees them for the next one.
        queue = xQueueCreateStatic(kQueueLength, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_storage),
                                   &queue_buffer);
        queue_max_waiting = 0;
        queue_received = 0;
        queue_in_order = true;
        // Primed with values the checks reject, so a consumer that never reaches its timed-out
        // receive fails both checks.
        queue_timeout_result = pdTRUE;
        queue_timeout_ticks = 0;
        spawn(producer_task, "producer", c.producer_priority);
        spawn(consumer_task, "consumer", c.consumer_priority);
        finish_workers(2);
        check_value(queue_received, kQueueItems, "items received");
        check(queue_in_order, "items in order");
        check_value(queue_max_waiting, c.expected_max_waiting, "most items waiting");
        check(queue_timeout_result == pdFALSE, "receive from the empty queue timed out");
        check(queue_timeout_ticks >= kQueueTimeout, "timeout no earlier than asked");
        vQueueDelete(queue);
    }
}

// ---- Mutex with priority inheritance -----------------------------------------------

constexpr UBaseType_t kLowPriority = 2;
constexpr UBaseType_t kMiddlePriority = 4;
constexpr UBaseType_t kHighPriority = 6;

StaticSemaphore_t mutex_buffer;
SemaphoreHandle_t mutex;
TaskHandle_t mutex_low;
TaskHandle_t mutex_middle;
TaskHandle_t mutex_high;
UBaseType_t low_priority_while_blocking;
UBaseType_t low_priority_after_give;
TaskHandle_t holder_seen_by_high;

void mutex_high_task(void*) {
    // Index 0, count cleared on exit; high waits here until low holds the mutex.
    ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY);
    trace_add('H');
    xSemaphoreTake(mutex, portMAX_DELAY);
    trace_add('G');
    // Read after low's give, so it shows low's priority once inheritance has been undone.
    low_priority_after_give = uxTaskPriorityGet(mutex_low);
    holder_seen_by_high = xSemaphoreGetMutexHolder(mutex);
    xSemaphoreGive(mutex);
    worker_done();
}

void mutex_middle_task(void*) {
    ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY);
    trace_add('M');
    worker_done();
}

// Low (2) runs last, since high and middle block first on their notifications.
void mutex_low_task(void*) {
    xSemaphoreTake(mutex, portMAX_DELAY);
    trace_add('L');
    // High pre-empts, records H and blocks on the mutex, raising low to priority 6.
    xTaskNotifyIndexed(mutex_high, 0, 0, eIncrement);  // it blocks on the mutex
    low_priority_while_blocking = uxTaskPriorityGet(nullptr);
    xTaskNotifyIndexed(mutex_middle, 0, 0, eIncrement);  // ready, but below the inherited priority
    trace_add('l');
    // The give drops low back to 2 and hands the mutex to high, which pre-empts and records G;
    // middle (4) then records M before low records E.
    xSemaphoreGive(mutex);
    trace_add('E');
    worker_done();
}

void scenario_mutex() {
    trace_reset();
    mutex = xSemaphoreCreateMutexStatic(&mutex_buffer);
    mutex_high = spawn(mutex_high_task, "high", kHighPriority);
    mutex_middle = spawn(mutex_middle_task, "middle", kMiddlePriority);
    mutex_low = spawn(mutex_low_task, "low", kLowPriority);
    finish_workers(3);
    // The order L, H, l, G, M, E follows from inheritance: middle stays ready but below low's
    // inherited 6 until the give.
    check_trace("LHlGME");
    check_value(low_priority_while_blocking, kHighPriority, "holder's priority while the high task waits");
    check_value(low_priority_after_give, kLowPriority, "holder's priority after the give");
    check(holder_seen_by_high == mutex_high, "the high task holds the mutex after the give");
    vSemaphoreDelete(mutex);
}

// ---- FPU state across context switches ----------------------------------------------

// Every FPU register and FPSCR are loaded with a task's own pattern, kept
// while at least two ticks pass (the equal-priority task runs in between and
// an interrupt clobbers the caller-saved half), then compared.
struct FpuImage {
    uint32_t s[32];
    // Sits at byte offset 128 after the 32 registers, matching the "str r5, [out, #128]" in
    // fpu_window.
    uint32_t fpscr;
};

// Each round pends the interrupt once, so 2 tasks times 6 rounds give the 12 interrupts checked.
constexpr unsigned kFpuRounds = 6;

volatile uint32_t fpu_irq_count;
uint32_t fpu_mismatches[2];
uint32_t fpu_windows_with_switch[2];

// Overwrites s0-s15 and FPSCR with values unlike either task's; a task sees its own values again
// only if the exception return restores what it interrupted.
void fpu_clobbering_irq() {
    static const uint32_t garbage[16] = {0xDEADBEEFu, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint32_t fpscr = 0x03C0009Fu;
    __asm volatile(
        "vldmia %0, {s0-s15} \n"
        "vmsr fpscr, %1      \n" ::"r"(garbage),
        "r"(fpscr)
        : "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15",
          "memory");
    fpu_irq_count = fpu_irq_count + 1;
}

void fpu_window(const FpuImage& in, FpuImage& out) {
    // The NVIC set-pending registers hold one word per 32 interrupts: interrupt 40 is word 1 at
    // 0xE000E204, bit 40 % 32 = 8.
    volatile uint32_t* ispr = reinterpret_cast<volatile uint32_t*>(0xE000E200u + 4 * (kKernelIrq / 32));
    const uint32_t irq_bit = 1u << (kKernelIrq % 32);
    // A single asm block, so the compiler cannot touch s0-s31 between the load and the store.
    // After the pend and barriers, it spins until systick_count has grown by 2 from its first
    // read; the unsigned subtraction handles a wrap.
    __asm volatile(
        "vldmia %[in], {s0-s31}      \n"
        "vmsr fpscr, %[fpscr]        \n"
        "str %[bit], [%[ispr]]       \n"  // the interrupt runs here
        "dsb                         \n"
        "isb                         \n"
        "ldr r4, [%[ticks]]          \n"
        "1:                          \n"
        "ldr r5, [%[ticks]]          \n"
        "subs r5, r5, r4             \n"
        "cmp r5, #2                  \n"
        "blo 1b                      \n"
        "vstmia %[out], {s0-s31}     \n"
        "vmrs r5, fpscr              \n"
        "str r5, [%[out], #128]      \n"
        :
        : [in] "r"(in.s), [fpscr] "r"(in.fpscr), [bit] "r"(irq_bit), [ispr] "r"(ispr),
          [ticks] "r"(&board::systick_count), [out] "r"(out.s)
        : "r4", "r5", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14",
          "s15", "s16", "s17", "s18", "s19", "s20", "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29",
          "s30", "s31", "cc", "memory");
}

void fpu_register_task(void* parameter) {
    const unsigned me = reinterpret_cast<uintptr_t>(parameter);
    for (unsigned round = 0; round < kFpuRounds; ++round) {
        FpuImage in{};
        FpuImage out{};
        // For task 1, round 2, register 5 this gives 0x3F800000 + 0x100000 + 0x200 + 5 =
        // 0x3F900205, distinct per task, round and register.
        for (unsigned i = 0; i < 32; ++i) in.s[i] = 0x3F800000u + (me << 20) + (round << 8) + i;
        // Rounding mode and the cumulative flags differ per task and round.
        in.fpscr = ((me + round) % 4u) << 22 | ((me * 7 + round) & 0x1Fu);
        const uint32_t switches_before = watched_switch_ins[me];
        fpu_window(in, out);
        // A change means this task was switched in again during the window, so it was switched out
        // while holding its registers.
        if (watched_switch_ins[me] != switches_before) ++fpu_windows_with_switch[me];
        for (unsigned i = 0; i < 32; ++i) {
            if (out.s[i] != in.s[i]) ++fpu_mismatches[me];
        }
        // Only the rounding-mode and flag bits are compared; in.fpscr has no bits outside that
        // mask.
        if ((out.fpscr & 0x00C0001Fu) != in.fpscr) ++fpu_mismatches[me];
    }
    worker_done();
}

// Plain floating-point work: the same sequence computed alone and then by two
// tasks at once (sliced by the tick) must give the same bits.
constexpr uint32_t kFloatIterations = 300000;
float float_results[2];

// noinline and the volatile x make the runner's reference run and the tasks' runs execute the same
// function body, reloading x from memory every iteration.
__attribute__((noinline)) float float_work(float seed) {
    volatile float x = seed;
    float sum = 0.0f;
    for (uint32_t i = 0; i < kFloatIterations; ++i) {
        const float v = x;
        x = v * 0.999f + seed;
        // The divisor cycles through 1 to 8.
        sum += v / (1.0f + static_cast<float>(i & 7u));
    }
    return sum;
}

constexpr float kFloatSeeds[2] = {0.25f, 3.5f};

void float_task(void* parameter) {
    const unsigned me = reinterpret_cast<uintptr_t>(parameter);
    float_results[me] = float_work(kFloatSeeds[me]);
    worker_done();
}

// Results are compared as exact bit patterns, so NaNs and the sign of zero count too, which float
// == would not do.
uint32_t bits_of(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

void scenario_fpu() {
    // The clobbering handler is attached only for this scenario; it is detached afterwards, since
    // scenario_interrupt attaches its own handler to the same interrupt.
    board::irq_attach(kKernelIrq, fpu_clobbering_irq, kKernelIrqLevel);
    fpu_irq_count = 0;
    for (unsigned i = 0; i < 2; ++i) fpu_mismatches[i] = fpu_windows_with_switch[i] = 0;
    watched_switch_ins[0] = 0;
    watched_switch_ins[1] = 0;
    TaskHandle_t a = spawn(fpu_register_task, "fpu0", 3, reinterpret_cast<void*>(0));
    TaskHandle_t b = spawn(fpu_register_task, "fpu1", 3, reinterpret_cast<void*>(1));
    // Set after spawning; the tasks cannot run before the runner blocks, so no switch-in goes
    // uncounted.
    watched[0] = a;
    watched[1] = b;
    finish_workers(2);
    // Cleared, so the switch hook stops counting once the tasks are deleted.
    watched[0] = nullptr;
    watched[1] = nullptr;
    board::irq_attach(kKernelIrq, nullptr, 0);
    check_value(fpu_mismatches[0], 0, "task 0 registers changed");
    check_value(fpu_mismatches[1], 0, "task 1 registers changed");
    check_value(fpu_irq_count, 2 * kFpuRounds, "clobbering interrupts taken");
    check(fpu_windows_with_switch[0] > 0 && fpu_windows_with_switch[1] > 0,
          "each task was switched out while holding its registers");

    uint32_t expected[2];
    // Reference results, computed by the runner while no worker exists.
    for (unsigned i = 0; i < 2; ++i) expected[i] = bits_of(float_work(kFloatSeeds[i]));
    // Different references make a swap of results between the two tasks detectable.
    check(expected[0] != expected[1], "the two sequences differ");
    float_results[0] = float_results[1] = 0.0f;
    spawn(float_task, "float0", 3, reinterpret_cast<void*>(0));
    spawn(float_task, "float1", 3, reinterpret_cast<void*>(1));
    finish_workers(2);
    check_value(bits_of(float_results[0]), expected[0], "task 0 result bits");
    check_value(bits_of(float_results[1]), expected[1], "task 1 result bits");
}

// ---- Interrupts: give from an ISR, masking --------------------------------------------

StaticSemaphore_t irq_sem_buffer;
SemaphoreHandle_t irq_sem;
volatile uint32_t kernel_irq_count;
volatile uint32_t fast_irq_count;
volatile uint32_t irq_waiter_runs;
volatile bool irq_context_seen;
volatile uint32_t irq_active_seen;

void kernel_irq() {
    kernel_irq_count = kernel_irq_count + 1;
    // Both values are read inside the handler; they are checked after all cases have run.
    irq_context_seen = xPortIsInsideInterrupt() == pdTRUE;
    irq_active_seen = uxPortActiveInterrupt();
    BaseType_t woken = pdFALSE;
    xSemaphoreGiveFromISR(irq_sem, &woken);
    // Requests a switch when the give woke the waiter (5) above the interrupted trigger (2), so
    // the waiter runs before the trigger continues.
    portYIELD_FROM_ISR(woken);
}

void fast_irq() {
    fast_irq_count = fast_irq_count + 1;
}

struct MaskCase {
    const char* name;
    // The value returned by enter is handed back to leave; only the raised-mask case uses it, to
    // restore the earlier mask.
    UBaseType_t (*enter)();
    void (*leave)(UBaseType_t);
    bool kernel_irq_masked;
    bool fast_irq_masked;
};

// Without a mask both interrupts are taken at once; a critical section or the raised mask holds
// off only the kernel-level one; disabling interrupts holds off both.
constexpr MaskCase kMaskCases[] = {
    {"no mask", [] { return UBaseType_t{0}; }, [](UBaseType_t) {}, false, false},
    {"critical section",
     [] {
         taskENTER_CRITICAL();
         return UBaseType_t{0};
     },
     [](UBaseType_t) { taskEXIT_CRITICAL(); }, true, false},
    {"raised mask", [] { return taskENTER_CRITICAL_FROM_ISR(); },
     [](UBaseType_t mask) { taskEXIT_CRITICAL_FROM_ISR(mask); }, true, false},
    {"interrupts disabled",
     [] {
         taskDISABLE_INTERRUPTS();
         return UBaseType_t{0};
     },
     [](UBaseType_t) { taskENABLE_INTERRUPTS(); }, true, true},
};
constexpr unsigned kMaskCaseCount = sizeof(kMaskCases) / sizeof(kMaskCases[0]);

struct MaskResult {
    uint32_t kernel_during;  // interrupt counts while masked
    uint32_t fast_during;
    uint32_t waiter_during;
    uint32_t kernel_after;  // right after unmasking
    uint32_t fast_after;
    uint32_t waiter_after;
};
MaskResult mask_results[kMaskCaseCount];

// Its priority, 5, is above the trigger's, so it blocks on the empty semaphore before the trigger
// starts and runs as soon as each give wakes it.
void irq_waiter_task(void*) {
    for (unsigned i = 0; i < kMaskCaseCount; ++i) {
        xSemaphoreTake(irq_sem, portMAX_DELAY);
        irq_waiter_runs = irq_waiter_runs + 1;
    }
    worker_done();
}

void irq_trigger_task(void*) {
    for (unsigned i = 0; i < kMaskCaseCount; ++i) {
        const MaskCase& c = kMaskCases[i];
        MaskResult& r = mask_results[i];
        const uint32_t kernel_before = kernel_irq_count;
        const uint32_t fast_before = fast_irq_count;
        const uint32_t waiter_before = irq_waiter_runs;
        // Each count below is a difference from the snapshots taken before masking, so every case
        // expects 0 or 1.
        const UBaseType_t mask = c.enter();
        // Unmasked, the kernel interrupt is taken here and the waiter runs before irq_pend
        // returns, so the "during" counts already show it.
        board::irq_pend(kKernelIrq);
        board::irq_pend(kFastIrq);
        r.kernel_during = kernel_irq_count - kernel_before;
        r.fast_during = fast_irq_count - fast_before;
        r.waiter_during = irq_waiter_runs - waiter_before;
        c.leave(mask);
        // The barriers let interrupts left pending while masked be taken before the "after" counts
        // are read.
        __asm volatile("dsb\n isb" ::: "memory");
        r.kernel_after = kernel_irq_count - kernel_before;
        r.fast_after = fast_irq_count - fast_before;
        r.waiter_after = irq_waiter_runs - waiter_before;
    }
    worker_done();
}

void scenario_interrupt() {
    irq_sem = xSemaphoreCreateBinaryStatic(&irq_sem_buffer);
    kernel_irq_count = 0;
    fast_irq_count = 0;
    irq_waiter_runs = 0;
    irq_context_seen = false;
    irq_active_seen = 0;
    board::irq_attach(kKernelIrq, kernel_irq, kKernelIrqLevel);
    board::irq_attach(kFastIrq, fast_irq, kFastIrqLevel);
    spawn(irq_waiter_task, "waiter", 5);
    spawn(irq_trigger_task, "trigger", 2);
    finish_workers(2);
    board::irq_attach(kKernelIrq, nullptr, 0);
    board::irq_attach(kFastIrq, nullptr, 0);
    for (unsigned i = 0; i < kMaskCaseCount; ++i) {
        const MaskCase& c = kMaskCases[i];
        const MaskResult& r = mask_results[i];
        board::put("  case: ");
        board::put(c.name);
        board::put("\n");
        check_value(r.kernel_during, c.kernel_irq_masked ? 0 : 1, "kernel interrupt while masked");
        check_value(r.waiter_during, c.kernel_irq_masked ? 0 : 1, "woken task ran while masked");
        check_value(r.fast_during, c.fast_irq_masked ? 0 : 1, "fast interrupt while masked");
        check_value(r.kernel_after, 1, "kernel interrupt after unmasking");
        // In every case, the waiter must have run before the trigger reached this point.
        check_value(r.waiter_after, 1, "woken task ran before the trigger went on");
        check_value(r.fast_after, 1, "fast interrupt after unmasking");
    }
    check(irq_context_seen, "the handler saw interrupt context");
    // External interrupt n is exception 16 + n on Cortex-M, so 40 gives 56.
    check_value(irq_active_seen, 16 + kKernelIrq, "active exception number");
    vSemaphoreDelete(irq_sem);
}

// ---- Software timers ---------------------------------------------------------------

constexpr TickType_t kOneShotPeriod = 50;
constexpr TickType_t kAutoPeriod = 20;
constexpr unsigned kAutoFires = 5;

StaticTimer_t one_shot_buffer;
StaticTimer_t auto_buffer;
TickType_t one_shot_ticks[4];
volatile uint32_t one_shot_fires;
// Four extra entries hold fires that come before the stop takes effect; the bound in
// timer_callback drops any beyond them.
TickType_t auto_ticks[kAutoFires + 4];
volatile uint32_t auto_fires;
bool callbacks_in_timer_task;
TaskHandle_t timer_waiter;
TickType_t timers_started_at;
uint32_t auto_fires_after_stop;
uint32_t one_shot_fires_at_end;

void timer_callback(TimerHandle_t timer) {
    // The flag starts true; any callback run outside the timer daemon clears it.
    if (xTaskGetCurrentTaskHandle() != xTimerGetTimerDaemonTaskHandle()) callbacks_in_timer_task = false;
    const TickType_t now = xTaskGetTickCount();
    // Both timers share this callback; the handle is compared with the address of the one-shot's
    // static buffer.
    if (timer == &one_shot_buffer) {
        if (one_shot_fires < 4) one_shot_ticks[one_shot_fires] = now;
        one_shot_fires = one_shot_fires + 1;
    } else {
        if (auto_fires < kAutoFires + 4) auto_ticks[auto_fires] = now;
        auto_fires = auto_fires + 1;
        // Adds one to the waiting task's index-0 count per periodic fire; timer_task takes one per
        // fire.
        xTaskNotifyIndexed(timer_waiter, 0, 0, eIncrement);
    }
}

void timer_task(void*) {
    TimerHandle_t one_shot =
        xTimerCreateStatic("once", kOneShotPeriod, pdFALSE, nullptr, timer_callback, &one_shot_buffer);
    TimerHandle_t periodic = xTimerCreateStatic("every", kAutoPeriod, pdTRUE, nullptr, timer_callback, &auto_buffer);
    timers_started_at = xTaskGetTickCount();
    xTimerStart(one_shot, portMAX_DELAY);
    xTimerStart(periodic, portMAX_DELAY);
    while (auto_fires < kAutoFires) {
        // With pdFALSE each take lowers the count by one, so each fire counts once; a 5000-tick
        // wait returning 0 ends the loop, and the fire-count check fails.
        if (ulTaskGenericNotifyTake(0, pdFALSE, kScenarioTimeout) == 0) break;
    }
    xTimerStop(periodic, portMAX_DELAY);
    const uint32_t fires_at_stop = auto_fires;
    // Waits 3 periods, 60 ticks; any fire during this time counts as a fire after the stop.
    vTaskDelay(3 * kAutoPeriod);
    auto_fires_after_stop = auto_fires - fires_at_stop;
    // The one-shot's 50 ticks have passed by now, since at least 5 periods of 20 ticks went by, so
    // exactly one fire is expected.
    one_shot_fires_at_end = one_shot_fires;
    xTimerDelete(one_shot, portMAX_DELAY);
    xTimerDelete(periodic, portMAX_DELAY);
    vTaskDelay(1);  // the timer task processes the deletions
    worker_done();
}

void scenario_timers() {
    one_shot_fires = 0;
    auto_fires = 0;
    callbacks_in_timer_task = true;
    // The runner keeps the CPU until finish_workers, so timer_waiter is set before any callback
    // can notify it.
    timer_waiter = spawn(timer_task, "timers", configTIMER_TASK_PRIORITY - 1);
    finish_workers(1);
    check(callbacks_in_timer_task, "callbacks ran in the timer task");
    check_value(one_shot_fires_at_end, 1, "one-shot fires");
    check(one_shot_ticks[0] - timers_started_at >= kOneShotPeriod, "one-shot not early");
    check(auto_fires >= kAutoFires, "auto-reload fires");
    check_value(auto_fires_after_stop, 0, "fires after the stop");
    // Also bounded by auto_fires, so ticks that were never recorded are not read.
    for (unsigned i = 0; i < kAutoFires && i < auto_fires; ++i) {
        // Fire i must come at least kAutoPeriod * (i + 1) after the start: fire 2 no earlier than
        // 60 ticks.
        check(auto_ticks[i] - timers_started_at >= kAutoPeriod * (i + 1), "auto-reload fire not early");
        if (i > 0) check(auto_ticks[i] > auto_ticks[i - 1], "auto-reload fires one period apart");
    }
}

// ---- Runner ------------------------------------------------------------------------

struct Scenario {
    const char* name;
    void (*run)();
};

constexpr Scenario kScenarios[] = {
    {"preempt", scenario_preempt},     {"timeslice", scenario_timeslice}, {"delay", scenario_delay},
    {"queue", scenario_queue},         {"mutex", scenario_mutex},         {"fpu", scenario_fpu},
    {"interrupt", scenario_interrupt}, {"timers", scenario_timers},
};

alignas(8) StackType_t runner_stack[1024];
StaticTask_t runner_tcb;

// Runs at priority 20, above every worker, so it regains the CPU whenever it is woken and decides
// when each scenario's workers die.
void runner_task(void*) {
    unsigned failed = 0;
    for (const Scenario& s : kScenarios) {
        scenario_ok = true;
        s.run();
        board::put(scenario_ok ? "PASS " : "FAIL ");
        board::put(s.name);
        board::put("\n");
        if (!scenario_ok) ++failed;
    }
    board::put("done: ");
    // Passed is the number of scenarios minus the failed ones: with 8 scenarios and 1 failure it
    // prints 7.
    board::put_u32(static_cast<uint32_t>(sizeof(kScenarios) / sizeof(kScenarios[0])) - failed);
    board::put(" passed, ");
    board::put_u32(failed);
    board::put(" failed\n");
    // Exit status 0 only when every scenario passed.
    board::exit(failed == 0);
}

}  // namespace

// Called by the kernel with the task being switched in; empty slots never match, so counting
// happens only while scenario_fpu sets watched.
extern "C" void vApplicationTaskSwitchedIn(TaskHandle_t task) {
    for (unsigned i = 0; i < 2; ++i) {
        if (watched[i] != nullptr && watched[i] == task) watched_switch_ins[i] = watched_switch_ins[i] + 1;
    }
}

int main() {
    board::put("kernel on the Cortex-M33 port\n");
    // Created before the scheduler starts, empty, with room for one report from each worker slot.
    done = xSemaphoreCreateCountingStatic(kMaxWorkers, 0, &done_buffer);
    // The runner is the only task created here; every worker comes from a scenario.
    xTaskCreateStatic(runner_task, "runner", sizeof(runner_stack) / sizeof(runner_stack[0]), nullptr, kRunnerPriority,
                      runner_stack, &runner_tcb);
    // The port gets the CPU clock, which board.hpp says also drives SysTick, before the scheduler
    // starts.
    vPortSetCoreClockHz(board::kCpuClockHz);
    vTaskStartScheduler();
    // Reached only if vTaskStartScheduler returns.
    board::put("FAIL scheduler returned\n");
    board::exit(false);
}
