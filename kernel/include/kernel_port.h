// Corvane real-time kernel: the interface between the portable core and a
// port (CPU or host). Kernel-internal; the core runtime does not include it.
//
// A port supplies:
//  - the critical-section and interrupt-mask functions declared in corvane_kernel.h
//    (vPortEnterCritical, ulPortRaiseBASEPRI, ...), xPortIsInsideInterrupt
//    and uxPortActiveInterrupt;
//  - the functions below prefixed `port_`.
// The core supplies the functions prefixed `kernel_` that a port calls.
//
// Switching model (the same on every port): the core never switches stacks
// itself. It asks for a switch with port_yield_within_api(), which on the
// device pends PendSV; the switch takes place as soon as interrupts of the
// kernel's priority are unmasked, i.e. at the end of the critical section
// the core is in. In the switch the port saves the running task and calls
// kernel_switch_context(), which chooses kernel_current_task.
#pragma once

#include "corvane_kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Supplied by the core ----

// The running task (the one holding the CPU). Read by the port's switch.
extern TaskHandle_t volatile kernel_current_task;

// Chooses the next task to run into kernel_current_task. Called by the port
// with kernel interrupts masked, when a switch is pending.
void kernel_switch_context(void);

// Ticks until the next delayed task wakes, portMAX_DELAY when none.
TickType_t kernel_ticks_to_next_wake(void);

// Processes `ticks` tick interrupts at once (host port: after a jump in
// virtual time). Returns pdTRUE when a switch is needed. Called with kernel
// interrupts masked, in interrupt context.
BaseType_t kernel_process_ticks(uint32_t ticks);

// True once vTaskStartScheduler has started the first task.
BaseType_t kernel_scheduler_started(void);

// The tick count, read for the port's own bookkeeping (no time-source
// cost, see port_time_source_read).
TickType_t kernel_tick_count(void);

// Where a task function that returns ends up (a kernel assertion).
void kernel_task_exit_error(void);

// ---- Supplied by the port ----

// Prepares the port context of a new task: on the device the initial stack
// frame (entry called with its parameter), on the host a parked thread.
void port_task_create(TaskHandle_t task);
// Releases the port context of a deleted task. `task` has been removed from
// every kernel list. When it is the running task, the core requests a switch
// right after; the task never runs again and its memory may be reused once
// the switch has happened.
void port_task_delete(TaskHandle_t task);
// Starts the first task (kernel_current_task). Returns only on the host,
// after host_scheduler_end() or vTaskEndScheduler().
void port_start_scheduler(void);
// Ends the scheduler (host: vTaskStartScheduler returns).
void port_end_scheduler(void);
// Requests a context switch as soon as kernel interrupts are unmasked.
void port_yield_within_api(void);
// Called by the idle task on each round, after the tick-suppression hook.
// The host port advances virtual time here to the next wake-up or model
// event; the device port returns at once.
void port_idle(void);
// Kernel assertion: FromISR functions may only be called from interrupts at
// or below the maximum syscall priority.
void port_assert_isr_priority_valid(void);
// Called when running code reads a time source (the tick count), before the
// value is taken. The host port charges the computation a little virtual
// time here, taking the ticks and model events that fall due; the device's
// clock runs by itself and its port returns at once.
void port_time_source_read(void);

#ifdef __cplusplus
}
#endif
