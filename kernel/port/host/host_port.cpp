// Corvane kernel, host port: one simulated CPU in virtual time.
//
// Every task is a host thread with its own (large) host stack. Exactly one
// thread holds the simulated CPU (`g_owner`); the others sleep on their own
// futex word. The CPU changes hands only in do_switch(): the holder names
// the next thread in `g_owner`, wakes it and sleeps until it is named again,
// so the kernel's data are only ever touched by one thread. The hand-off is
// one wake and one wait system call, without the global mutex (a hand-off
// through a condition variable and that mutex cost about twice as much CPU
// per switch).
//
// The simulated CPU state (critical nesting, BASEPRI, PRIMASK, the active
// exception, pending PendSV) is global, as on the device. Interrupts, the
// tick and the context switch are pseudo-exceptions taken at scheduling
// points: when a critical section ends, when the mask is lowered, when a task
// yields, after time advances. Interrupt handlers run on the thread that
// holds the CPU, marked as interrupt context; they do not nest (a handler
// raised by a handler runs right after it, in priority order).
//
// Virtual time advances in the idle task (straight to the next wake-up or
// model event), in host_time_busy_wait_ns, and when running code reads a
// time source: the computation since the previous read costs
// HOST_TIME_READ_COST_NS unless time has moved meanwhile (charge_time_read,
// host_port.h). The kernel tick is derived from virtual time: tick n falls
// at n * 1 ms after the scheduler started.

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <utility>

#include "host_port.h"
#include "kernel_port.h"

namespace {

constexpr uint64_t kNever = ~0ull;
constexpr int32_t kExcSysTick = 15;
constexpr int32_t kExcFirstIrq = 16;
constexpr size_t kHostStackBytes = 1024 * 1024;

struct HostThread {
    TaskHandle_t task;
    TaskFunction_t entry;
    void* parameter;
    pthread_t thread;
    // Bumped by every wake-up: a thread sleeps on it while it is neither the
    // CPU holder nor deleted.
    std::atomic<uint32_t> wake_count;
    std::atomic<bool> deleted;
    jmp_buf exit_jump;
    HostThread* next;  // registry of live threads (keeps them reachable)
    HostThread* prev;
};

struct Irq {
    HostIrqHandler handler;
    void* context;
    const char* name;
    uint8_t priority;
    bool enabled;
    bool pending;
};

struct Event {
    HostEventCallback callback;
    void* context;
};

// ---- Shared with foreign threads: under g_mutex ----
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_main_cv = PTHREAD_COND_INITIALIZER;
pthread_cond_t g_idle_cv = PTHREAD_COND_INITIALIZER;  // foreign interrupt or event
std::atomic<HostThread*> g_owner{nullptr};
HostThread* g_registry;
uint64_t g_foreign_signals;  // counts interrupts raised and events scheduled
bool g_ended;
int g_result;
Irq g_irqs[HOST_IRQ_COUNT];
std::map<std::pair<uint64_t, uint32_t>, Event>* g_events;  // (time, id) -> event
uint32_t g_event_ids;
std::atomic<bool> g_realtime{false};
bool g_wait_external;
struct timespec g_wall_anchor;
uint64_t g_virtual_anchor;
HostTraceCallback g_trace;
void* g_trace_context;

std::atomic<uint64_t> g_now_ns{0};
std::atomic<uint64_t> g_next_event_ns{kNever};
// Interrupts both pending and enabled, one bit per line: a scheduling point
// looks only at those (a line left pending while disabled, or one waiting
// while a critical section masks it, costs a bit test, not a scan).
std::atomic<uint64_t> g_deliverable[HOST_IRQ_COUNT / 64];

void set_deliverable(uint32_t irq, bool deliverable) {
    const uint64_t bit = 1ull << (irq % 64);
    if (deliverable) {
        g_deliverable[irq / 64].fetch_or(bit);
    } else {
        g_deliverable[irq / 64].fetch_and(~bit);
    }
}

// ---- Simulated CPU state: only the CPU holder touches these ----
bool g_started;
UBaseType_t g_critical_nesting;
UBaseType_t g_basepri;  // 0: nothing masked; else priorities >= g_basepri masked
bool g_primask;
bool g_in_isr;
bool g_in_event;
int32_t g_active_exception;
bool g_pendsv;
uint64_t g_tick_origin_ns;
uint64_t g_ticks_delivered;
uint64_t g_last_read_ns = kNever;  // virtual time after the last time-source read

thread_local HostThread* t_self;

struct Lock {
    Lock() { pthread_mutex_lock(&g_mutex); }
    ~Lock() { pthread_mutex_unlock(&g_mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

[[noreturn]] void host_fatal(const char* message) {
    fprintf(stderr, "host port: %s\n", message);
    fflush(stderr);
    vApplicationKernelAssert(__FILE__, __LINE__);
    abort();
}

std::map<std::pair<uint64_t, uint32_t>, Event>& events() {
    if (g_events == nullptr) g_events = new std::map<std::pair<uint64_t, uint32_t>, Event>();
    return *g_events;
}

void update_next_event_locked() {
    auto& map = events();
    g_next_event_ns.store(map.empty() ? kNever : map.begin()->first.first);
}

bool masked(uint32_t priority) {
    if (g_primask) return true;
    return g_basepri != 0 && priority >= g_basepri;
}

uint64_t ticks_owed() {
    if (!g_started) return 0;
    const uint64_t elapsed = (g_now_ns.load() - g_tick_origin_ns) / HOST_NS_PER_TICK;
    return elapsed - g_ticks_delivered;
}

// The pending exception to take now (highest urgency first: lowest priority
// value, then lowest exception number), or -1. PendSV is handled apart.
int32_t next_exception() {
    int32_t best = -1;
    uint32_t best_priority = 256;
    if (ticks_owed() > 0 && !masked(HOST_IRQ_LOWEST_PRIORITY)) {
        best = kExcSysTick;
        best_priority = HOST_IRQ_LOWEST_PRIORITY;
    }
    bool any = false;
    for (const auto& word : g_deliverable) any |= word.load() != 0;
    if (!any) return best;
    Lock lock;
    for (uint32_t word = 0; word < HOST_IRQ_COUNT / 64; ++word) {
        for (uint64_t bits = g_deliverable[word].load(); bits != 0; bits &= bits - 1) {
            const uint32_t irq = word * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            const Irq& entry = g_irqs[irq];
            if (!entry.pending || !entry.enabled || masked(entry.priority)) continue;
            // Lowest number first among equal priorities.
            if (entry.priority < best_priority) {
                best = kExcFirstIrq + static_cast<int32_t>(irq);
                best_priority = entry.priority;
            }
        }
    }
    return best;
}

void take_exception(int32_t exception) {
    g_in_isr = true;
    g_active_exception = exception;
    if (exception == kExcSysTick) {
        const uint64_t owed = ticks_owed();
        g_ticks_delivered += owed;
        uint64_t left = owed;
        while (left > 0) {
            const uint32_t batch = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
            if (kernel_process_ticks(batch)) g_pendsv = true;
            left -= batch;
        }
    } else {
        const uint32_t irq = static_cast<uint32_t>(exception - kExcFirstIrq);
        HostIrqHandler handler;
        void* context;
        {
            Lock lock;
            Irq& entry = g_irqs[irq];
            entry.pending = false;
            set_deliverable(irq, false);
            handler = entry.handler;
            context = entry.context;
        }
        if (handler != nullptr) handler(context);
    }
    g_active_exception = 0;
    g_in_isr = false;
}

void trace_switch_in(TaskHandle_t task) {
    if (g_trace != nullptr) g_trace(kernel_tick_count(), task->name, g_trace_context);
}

[[noreturn]] void exit_thread(HostThread* self) {
    longjmp(self->exit_jump, 1);
}

void futex_wait(std::atomic<uint32_t>* word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wake_thread(HostThread* thread) {
    thread->wake_count.fetch_add(1);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&thread->wake_count), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps until this thread holds the CPU or was deleted; true when deleted.
// A wake-up between the look and the wait changes the word, so the wait
// returns at once.
bool wait_for_cpu(HostThread* self) {
    for (;;) {
        const uint32_t seen = self->wake_count.load();
        if (self->deleted.load()) return true;
        if (g_owner.load() == self) return false;
        futex_wait(&self->wake_count, seen);
    }
}

// Gives the CPU to `next` and waits until this thread holds it again.
void hand_off(HostThread* self, HostThread* next) {
    g_owner.store(next);
    wake_thread(next);
    if (wait_for_cpu(self)) exit_thread(self);
}

void do_switch() {
    TaskHandle_t previous = kernel_current_task;
    kernel_switch_context();
    TaskHandle_t next = kernel_current_task;
    HostThread* self = t_self;
    if (next == previous && (self == nullptr || !self->deleted)) return;
    trace_switch_in(next);
    HostThread* target = static_cast<HostThread*>(next->port_context);
    if (self == nullptr) host_fatal("context switch requested from a thread that is not a task");
    // The critical nesting belongs to the task (as if saved on its stack).
    const UBaseType_t nesting = g_critical_nesting;
    hand_off(self, target);
    g_critical_nesting = nesting;
}

void run_due_events();

// After virtual time moved: the ticks that fell due are taken before the
// interrupts that model events raised at the same or a later moment, as on
// the device where the tick interrupt was taken at each millisecond. (When
// the tick is masked, it stays pending and priorities decide later.)
void deliver_due_ticks() {
    if (!g_started || g_ended || g_in_isr || g_in_event) return;
    if (t_self == nullptr || t_self != g_owner) return;
    if (ticks_owed() > 0 && !masked(HOST_IRQ_LOWEST_PRIORITY)) take_exception(kExcSysTick);
}

// A scheduling point: takes the pending exceptions that the current mask
// allows, then a pending context switch.
void scheduling_point() {
    if (!g_started || g_ended || g_in_isr || g_in_event) return;
    if (t_self == nullptr || t_self != g_owner) return;  // not the CPU holder
    for (;;) {
        if (g_next_event_ns.load() <= g_now_ns.load()) run_due_events();
        const int32_t exception = next_exception();
        if (exception >= 0) {
            take_exception(exception);
            continue;
        }
        if (g_pendsv && !masked(HOST_IRQ_LOWEST_PRIORITY)) {
            g_pendsv = false;
            do_switch();
            continue;
        }
        return;
    }
}

void run_due_events() {
    const bool was_in_event = g_in_event;
    g_in_event = true;
    for (;;) {
        Event event;
        {
            Lock lock;
            auto& map = events();
            if (map.empty() || map.begin()->first.first > g_now_ns.load()) {
                update_next_event_locked();
                break;
            }
            event = map.begin()->second;
            map.erase(map.begin());
            update_next_event_locked();
        }
        event.callback(event.context);
    }
    g_in_event = was_in_event;
}

// Virtual time mapped to the wall clock in real-time mode.
uint64_t wall_to_virtual_locked(const struct timespec& wall) {
    const int64_t ns =
        (int64_t)(wall.tv_sec - g_wall_anchor.tv_sec) * 1000000000ll + (wall.tv_nsec - g_wall_anchor.tv_nsec);
    return g_virtual_anchor + (ns > 0 ? (uint64_t)ns : 0);
}

struct timespec virtual_to_wall_locked(uint64_t virtual_ns) {
    const uint64_t delta = virtual_ns > g_virtual_anchor ? virtual_ns - g_virtual_anchor : 0;
    struct timespec wall = g_wall_anchor;
    const uint64_t seconds = delta / 1000000000ull;
    wall.tv_sec += (time_t)seconds;
    wall.tv_nsec += (long)(delta - seconds * 1000000000ull);
    if (wall.tv_nsec >= 1000000000l) {
        wall.tv_sec += 1;
        wall.tv_nsec -= 1000000000l;
    }
    return wall;
}

uint64_t foreign_signals() {
    Lock lock;
    return g_foreign_signals;
}

// In real-time mode, waits until the wall clock reaches `target`; returns
// the virtual time reached (earlier when `interruptible` and an interrupt or
// event arrived from another thread since the count `signals` was read).
uint64_t pace_to(uint64_t target, bool interruptible, uint64_t signals) {
    if (!g_realtime.load()) return target;  // the common case, without the lock
    Lock lock;
    if (!g_realtime) return target;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const uint64_t reached = wall_to_virtual_locked(now);
        if (reached >= target) return target;
        if (interruptible && g_foreign_signals != signals) {
            return reached > g_now_ns.load() ? reached : g_now_ns.load();
        }
        struct timespec deadline = virtual_to_wall_locked(target);
        pthread_cond_timedwait(&g_idle_cv, &g_mutex, &deadline);
        if (!g_realtime) return target;
    }
}

// Moves virtual time forward to `target`, running the model events due on
// the way (in time order).
void advance_to(uint64_t target) {
    for (;;) {
        const uint64_t next_event = g_next_event_ns.load();
        const uint64_t now = g_now_ns.load();
        if (next_event <= target) {
            if (next_event > now) g_now_ns.store(next_event);
            run_due_events();
            continue;
        }
        if (target > now) g_now_ns.store(target);
        return;
    }
}

void* thread_main(void* argument) {
    HostThread* self = static_cast<HostThread*>(argument);
    t_self = self;
    const bool deleted = wait_for_cpu(self);
    if (!deleted && setjmp(self->exit_jump) == 0) {
        // Just switched in: take what became pending meanwhile.
        g_critical_nesting = 0;
        scheduling_point();
        self->entry(self->parameter);
        kernel_task_exit_error();
    }
    {
        Lock lock;
        if (self->prev != nullptr) self->prev->next = self->next;
        if (self->next != nullptr) self->next->prev = self->prev;
        if (g_registry == self) g_registry = self->next;
    }
    delete self;
    return nullptr;
}

// Whether the calling code is a task computing on the simulated CPU: the
// task holding it, or start-up code on the main thread before the scheduler
// starts. Interrupt handlers and model events run in no virtual time (as
// everywhere in this port); other host threads do not run on the device.
bool task_on_the_cpu() {
    if (g_in_event || g_in_isr) return false;
    if (!g_started) return t_self == nullptr;
    return !g_ended && t_self != nullptr && t_self == g_owner.load();
}

// A read of a time source by running code: the computation since the
// previous read costs HOST_TIME_READ_COST_NS, unless virtual time has moved
// since then (the task waited or busy-waited, the idle task jumped), which
// stands for it. Every loop that polls a clock therefore moves time forward
// at least every other read.
void charge_time_read() {
    if (!task_on_the_cpu()) return;
    if (g_now_ns.load() == g_last_read_ns) host_time_busy_wait_ns(HOST_TIME_READ_COST_NS);
    g_last_read_ns = g_now_ns.load();
}

[[noreturn]] void report_deadlock() {
    fprintf(stderr, "host port: deadlock: every task is blocked for ever and no model event is scheduled\n");
    fflush(stderr);
    vApplicationKernelDeadlock();
    abort();
}

void irq_event(void* context) {
    host_irq_set_pending(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
}

void check_irq(uint32_t irq) {
    if (irq >= HOST_IRQ_COUNT) host_fatal("interrupt number out of range");
}

}  // namespace

// ---- Port interface for the core ------------------------------------------

extern "C" void port_task_create(TaskHandle_t task) {
    HostThread* thread = new HostThread{};
    thread->task = task;
    thread->entry = task->entry;
    thread->parameter = task->parameter;
    task->port_context = thread;
    {
        Lock lock;
        thread->next = g_registry;
        if (g_registry != nullptr) g_registry->prev = thread;
        g_registry = thread;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kHostStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const int error = pthread_create(&thread->thread, &attributes, thread_main, thread);
    pthread_attr_destroy(&attributes);
    if (error != 0) host_fatal("cannot create a host thread for a task");
}

extern "C" void port_task_delete(TaskHandle_t task) {
    HostThread* thread = static_cast<HostThread*>(task->port_context);
    task->port_context = nullptr;
    if (thread == nullptr) return;
    Lock lock;
    thread->deleted.store(true);
    thread->task = nullptr;
    // A parked thread leaves at once; the running one when it switches away.
    if (thread != t_self) wake_thread(thread);
}

extern "C" void port_start_scheduler(void) {
    if (t_self != nullptr) host_fatal("vTaskStartScheduler called from a task");
    TaskHandle_t first = kernel_current_task;
    g_tick_origin_ns = g_now_ns.load();
    g_ticks_delivered = 0;
    g_critical_nesting = 0;
    g_basepri = 0;
    g_primask = false;
    g_started = true;
    trace_switch_in(first);
    HostThread* owner = static_cast<HostThread*>(first->port_context);
    g_owner.store(owner);
    wake_thread(owner);
    Lock lock;
    while (!g_ended) pthread_cond_wait(&g_main_cv, &g_mutex);
}

extern "C" void port_end_scheduler(void) {
    host_scheduler_end(g_result);
}

extern "C" void port_yield_within_api(void) {
    g_pendsv = true;
    scheduling_point();
}

extern "C" void port_idle(void) {
    // Read before the last look at what is pending: an interrupt or event
    // that another thread raises from here on ends the wait below, one
    // raised before is seen by that look.
    const uint64_t signals = foreign_signals();
    scheduling_point();
    if (kernel_current_task != xTaskGetIdleTaskHandle()) return;
    const TickType_t to_wake = kernel_ticks_to_next_wake();
    const uint64_t wake_ns =
        to_wake == portMAX_DELAY ? kNever : g_tick_origin_ns + (g_ticks_delivered + to_wake) * HOST_NS_PER_TICK;
    const uint64_t event_ns = g_next_event_ns.load();
    uint64_t target = wake_ns < event_ns ? wake_ns : event_ns;
    if (target == kNever) {
        // Only another host thread can change anything now (interrupts
        // pending here are disabled ones: enabled ones have just run).
        Lock lock;
        if (!g_realtime && !g_wait_external) {
            pthread_mutex_unlock(&g_mutex);
            report_deadlock();
        }
        while (g_foreign_signals == signals) pthread_cond_wait(&g_idle_cv, &g_mutex);
        target = g_now_ns.load();
        if (g_realtime) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            const uint64_t reached = wall_to_virtual_locked(now);
            if (reached > target) target = reached;
        }
    } else {
        target = pace_to(target, true, signals);
    }
    advance_to(target);
    deliver_due_ticks();
    scheduling_point();
}

extern "C" void port_time_source_read(void) {
    charge_time_read();
}

extern "C" void port_assert_isr_priority_valid(void) {
    if (!g_in_isr || g_active_exception < kExcFirstIrq) return;
    const Irq& entry = g_irqs[g_active_exception - kExcFirstIrq];
    if (entry.priority < HOST_IRQ_MAX_SYSCALL_PRIORITY) {
        host_fatal("kernel API called from an interrupt above the maximum syscall priority");
    }
}

// ---- Critical sections and masks (corvane_kernel.h) ----------------------------------

extern "C" void vPortEnterCritical(void) {
    g_basepri = HOST_IRQ_MAX_SYSCALL_PRIORITY;
    g_critical_nesting++;
}

extern "C" void vPortExitCritical(void) {
    if (g_critical_nesting == 0) host_fatal("critical section exit without entry");
    g_critical_nesting--;
    if (g_critical_nesting == 0) {
        g_basepri = 0;
        scheduling_point();
    }
}

extern "C" UBaseType_t ulPortRaiseBASEPRI(void) {
    const UBaseType_t previous = g_basepri;
    g_basepri = HOST_IRQ_MAX_SYSCALL_PRIORITY;
    return previous;
}

extern "C" void vPortSetBASEPRI(UBaseType_t mask) {
    g_basepri = mask;
    if (mask == 0) scheduling_point();
}

extern "C" void vPortDisableInterrupts(void) {
    g_primask = true;
}

extern "C" void vPortEnableInterrupts(void) {
    g_primask = false;
    scheduling_point();
}

extern "C" BaseType_t xPortIsInsideInterrupt(void) {
    return g_in_isr ? pdTRUE : pdFALSE;
}

extern "C" BaseType_t xPortInterruptsDisabled(void) {
    return g_primask ? pdTRUE : pdFALSE;
}

extern "C" UBaseType_t uxPortActiveInterrupt(void) {
    return g_in_isr ? static_cast<UBaseType_t>(g_active_exception) : 0u;
}

extern "C" void vPortYieldFromISR(BaseType_t higher_priority_task_woken) {
    if (higher_priority_task_woken != pdFALSE) {
        g_pendsv = true;
        scheduling_point();  // in a handler: taken when the handler returns
    }
}

// ---- Virtual time ------------------------------------------------------------

extern "C" uint64_t host_time_now_ns(void) {
    return g_now_ns.load();
}

extern "C" uint64_t host_time_read_ns(void) {
    charge_time_read();
    return g_now_ns.load();
}

extern "C" void host_time_busy_wait_ns(uint64_t ns) {
    const uint64_t end = g_now_ns.load() + ns;
    while (g_now_ns.load() < end) {
        const uint64_t now = g_now_ns.load();
        uint64_t target = end;
        if (g_started) {
            const uint64_t next_tick =
                g_tick_origin_ns + ((now - g_tick_origin_ns) / HOST_NS_PER_TICK + 1) * HOST_NS_PER_TICK;
            if (next_tick < target) target = next_tick;
        }
        const uint64_t event = g_next_event_ns.load();
        if (event > now && event < target) target = event;
        pace_to(target, false, 0);
        advance_to(target);
        deliver_due_ticks();
        scheduling_point();
    }
}

extern "C" void host_time_poll_pause_ns(uint64_t max_ns) {
    const uint64_t now = g_now_ns.load();
    uint64_t target = now + max_ns;
    if (g_started) {
        const uint64_t next_tick =
            g_tick_origin_ns + ((now - g_tick_origin_ns) / HOST_NS_PER_TICK + 1) * HOST_NS_PER_TICK;
        if (next_tick < target) target = next_tick;
    }
    const uint64_t event = g_next_event_ns.load();
    if (event > now && event < target) target = event;
    if (target <= now) return;
    host_time_busy_wait_ns(target - now);
}

extern "C" void host_time_set_realtime(bool enabled) {
    Lock lock;
    g_realtime = enabled;
    clock_gettime(CLOCK_REALTIME, &g_wall_anchor);
    g_virtual_anchor = g_now_ns.load();
    pthread_cond_broadcast(&g_idle_cv);
}

extern "C" void host_time_set_wait_for_external(bool enabled) {
    Lock lock;
    g_wait_external = enabled;
}

// ---- Model events ------------------------------------------------------------

extern "C" uint32_t host_event_schedule(uint64_t time_ns, HostEventCallback callback, void* context) {
    if (callback == nullptr) host_fatal("event without callback");
    Lock lock;
    const uint32_t id = ++g_event_ids;
    events()[{time_ns, id}] = Event{callback, context};
    update_next_event_locked();
    g_foreign_signals++;
    pthread_cond_broadcast(&g_idle_cv);
    return id;
}

extern "C" bool host_event_cancel(uint32_t id) {
    Lock lock;
    auto& map = events();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->first.second == id) {
            map.erase(it);
            update_next_event_locked();
            return true;
        }
    }
    return false;
}

// ---- Interrupt controller ----------------------------------------------------

extern "C" void host_irq_set_handler(uint32_t irq, HostIrqHandler handler, void* context) {
    check_irq(irq);
    Lock lock;
    g_irqs[irq].handler = handler;
    g_irqs[irq].context = context;
}

extern "C" void host_irq_set_priority(uint32_t irq, uint32_t priority) {
    check_irq(irq);
    if (priority > HOST_IRQ_LOWEST_PRIORITY) host_fatal("interrupt priority out of range");
    Lock lock;
    g_irqs[irq].priority = static_cast<uint8_t>(priority);
}

extern "C" void host_irq_set_name(uint32_t irq, const char* name) {
    check_irq(irq);
    Lock lock;
    g_irqs[irq].name = name;
}

extern "C" const char* host_irq_get_name(uint32_t irq) {
    check_irq(irq);
    Lock lock;
    return g_irqs[irq].name;
}

extern "C" void host_irq_enable(uint32_t irq) {
    check_irq(irq);
    {
        Lock lock;
        Irq& entry = g_irqs[irq];
        entry.enabled = true;
        set_deliverable(irq, entry.pending);
    }
    scheduling_point();
}

extern "C" void host_irq_disable(uint32_t irq) {
    check_irq(irq);
    Lock lock;
    g_irqs[irq].enabled = false;
    set_deliverable(irq, false);
}

extern "C" bool host_irq_is_enabled(uint32_t irq) {
    check_irq(irq);
    Lock lock;
    return g_irqs[irq].enabled;
}

extern "C" void host_irq_set_pending(uint32_t irq) {
    check_irq(irq);
    {
        Lock lock;
        g_irqs[irq].pending = true;
        set_deliverable(irq, g_irqs[irq].enabled);
        g_foreign_signals++;
        pthread_cond_broadcast(&g_idle_cv);
    }
    scheduling_point();
}

extern "C" void host_irq_clear_pending(uint32_t irq) {
    check_irq(irq);
    Lock lock;
    g_irqs[irq].pending = false;
    set_deliverable(irq, false);
}

extern "C" bool host_irq_is_pending(uint32_t irq) {
    check_irq(irq);
    Lock lock;
    return g_irqs[irq].pending;
}

extern "C" void host_irq_raise_at(uint32_t irq, uint64_t time_ns) {
    check_irq(irq);
    host_event_schedule(time_ns, irq_event, reinterpret_cast<void*>(static_cast<uintptr_t>(irq)));
}

extern "C" int32_t host_irq_active(void) {
    return g_in_isr ? g_active_exception - kExcFirstIrq : -1;
}

// ---- Scheduler control ---------------------------------------------------------

extern "C" void host_scheduler_end(int result) {
    HostThread* self = t_self;
    Lock lock;
    g_result = result;
    g_ended = true;
    pthread_cond_broadcast(&g_main_cv);
    if (self == nullptr) return;
    // The calling task never runs again; the process is expected to exit.
    pthread_mutex_unlock(&g_mutex);
    for (;;) pause();
}

extern "C" int host_scheduler_result(void) {
    Lock lock;
    return g_result;
}

extern "C" void host_trace_set(HostTraceCallback callback, void* context) {
    g_trace = callback;
    g_trace_context = context;
}
