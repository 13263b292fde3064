// Host port of the kernel: one simulated CPU in virtual time.
//
// Every task is a host thread, but only the task holding the simulated CPU
// runs; the others wait for a hand-off. Virtual time (nanoseconds) advances
// when every task is blocked (it jumps to the next timeout or model event),
// when running code busy-waits, and when running code reads a time source
// (computation time, below). Models of the board schedule events at virtual
// times and raise numbered interrupts, which run marked as interrupt context
// at the next scheduling point unless masked.
//
// A kernel starts once per process; a test ends the scheduler with
// host_scheduler_end() and reads the result where vTaskStartScheduler()
// returned.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "corvane_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_NS_PER_TICK 1000000ull
#define HOST_IRQ_COUNT 128u
// Interrupt priorities as on the device: 0 is the most urgent; priorities
// numerically at or above the maximum syscall priority are masked by
// critical sections (and may call the FromISR API).
#define HOST_IRQ_MAX_SYSCALL_PRIORITY 5u
#define HOST_IRQ_LOWEST_PRIORITY 15u

// ---- Virtual time ----
// Computation time. Code between two reads of a time source runs on the
// simulated CPU for HOST_TIME_READ_COST_NS (one microsecond: 160 cycles of
// the device's 160 MHz core, about one round of a short polling loop), so a
// read of the tick count (xTaskGetTickCount, xTaskGetTickCountFromISR,
// vorn_get_tick) or of the cycle counter (host_time_read_ns, the board's
// vorn_hal_cortex_timer_*) advances virtual time by that much, unless
// virtual time has already moved since the previous read (a wait, a
// busy-wait, a jump of the idle task), which then stands for the
// computation in between. The ticks and model events that fall due are
// taken at that point, as in host_time_busy_wait_ns: polling loops end,
// a tick time-slices tasks of equal priority, interrupts pre-empt a task
// that computes, and everything stays decided by virtual state. Only a
// task pays (masked or not), or start-up code on the main thread before the
// scheduler starts; interrupt handlers and model events run in no virtual
// time, as everywhere in this port, and other host threads read for free.
#define HOST_TIME_READ_COST_NS 1000ull

// The virtual time, as models and tests see it (no cost).
uint64_t host_time_now_ns(void);
// A time-source read of running code (the cycle counter): charges the
// computation time above, then returns the virtual time.
uint64_t host_time_read_ns(void);
// Busy-wait of running code: advances virtual time by `ns`, processing any
// tick and model event that falls due (may switch task when a tick wakes a
// higher-priority one).
void host_time_busy_wait_ns(uint64_t ns);
// The pause of a polling loop (running code that waits for a model to
// change a flag, with a deadline): advances virtual time to the next model
// event or tick, or by `max_ns`, whichever comes first, and processes what
// falls due there. Between events nothing but time changes, so the loop
// sees what it would have seen polling every step on the way, in one step.
void host_time_poll_pause_ns(uint64_t max_ns);
// Pace virtual time to the wall clock (for a person watching the simulator).
void host_time_set_realtime(bool enabled);
// When every task is blocked for ever and no model event is scheduled, the
// port writes "host port: deadlock ..." to standard error and calls
// vApplicationKernelDeadlock (corvane_kernel.h), which reports the blocked tasks and
// stops the run, unless real-time mode is on or this is enabled: then it
// waits for another host thread to raise an interrupt or schedule an event.
void host_time_set_wait_for_external(bool enabled);

// ---- Model events ----
typedef void (*HostEventCallback)(void* context);
// Runs `callback` when virtual time reaches `time_ns`, outside any task, with
// interrupts of the kernel masked (it may only touch model state and raise
// interrupts). Events due at the same time run in scheduling order. Returns
// an id for host_event_cancel.
uint32_t host_event_schedule(uint64_t time_ns, HostEventCallback callback, void* context);
bool host_event_cancel(uint32_t id);

// ---- Interrupt controller ----
typedef void (*HostIrqHandler)(void* context);
void host_irq_set_handler(uint32_t irq, HostIrqHandler handler, void* context);
void host_irq_set_priority(uint32_t irq, uint32_t priority);
void host_irq_set_name(uint32_t irq, const char* name);
const char* host_irq_get_name(uint32_t irq);  // NULL when unnamed
void host_irq_enable(uint32_t irq);
void host_irq_disable(uint32_t irq);
bool host_irq_is_enabled(uint32_t irq);
// Marks the interrupt pending; it runs at the next scheduling point when
// enabled and not masked. Callable from tasks, handlers and model events.
void host_irq_set_pending(uint32_t irq);
void host_irq_clear_pending(uint32_t irq);
bool host_irq_is_pending(uint32_t irq);
// Raises the interrupt when virtual time reaches `time_ns`.
void host_irq_raise_at(uint32_t irq, uint64_t time_ns);
// The running handler's interrupt number (exception number = irq + 16 as on
// the device), or -1 in task context.
int32_t host_irq_active(void);

// ---- Scheduler control for tests and the simulator ----
// Ends the scheduler: vTaskStartScheduler returns on the thread that called
// it and host_scheduler_result() gives `result`. Callable from a task.
void host_scheduler_end(int result);
int host_scheduler_result(void);

// Trace of scheduling events for determinism checks: called with the tick
// count and the name of each task switched in.
typedef void (*HostTraceCallback)(uint32_t tick, const char* task_name, void* context);
void host_trace_set(HostTraceCallback callback, void* context);

#ifdef __cplusplus
}
#endif
