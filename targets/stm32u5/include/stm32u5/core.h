// The processor core layer shared by every board that carries a Cortex-M33
// (the STM32U5, the emulator's mps2-an505, the host board's models): what
// the core code asks of the board, of the chip around the core, and the
// interrupt controller's helpers the chip's drivers use.
//
// The board supplies the few things C++ cannot say: masking interrupts,
// the barriers, waiting for an interrupt and the branch into another image
// (inline assembly on the chip, the host port's equivalents on the host
// board). The chip supplies its parts of the start-up and of leaving the
// image (flash prefetch, instruction cache, the power controller's
// dead-battery bit); an emulator without them does nothing there.
#pragma once

#include <stdint.h>

#include <hal/cortex.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- The board ----
// Sets PRIMASK: every interrupt of configurable priority is masked.
void board_core_disable_interrupts(void);
// Data and instruction synchronisation barriers.
void board_core_barrier(void);
// Sleeps until an interrupt is pending.
void board_core_wait_for_interrupt(void);
// A busy-wait loop tells the board it has `cycles` core cycles left to
// spin: the chip spins through its loop anyway (nothing to do); the host
// board's simulated CPU spends them at once instead of one time-source read
// at a time.
void board_core_spin_hint(uint32_t cycles);
// A polling loop whose deadline is `cycles` core cycles away found its flag
// unchanged: the chip polls again at once; the host board's simulated CPU
// spends the time up to the next change a model can make (or the deadline)
// in one step instead of one register read at a time.
void board_core_poll_pause(uint32_t cycles);
// Leaves this image for the one whose vector table is at `vector_table`:
// BASEPRI and CONTROL to 0 (main stack, privileged), the main stack pointer
// from the table's first word, then a branch to the address in its second.
// Returns only should that branch come back.
void board_core_jump(uint32_t vector_table);
// The core clock, in Hz.
uint32_t board_core_clock_hz(void);

#ifdef __cplusplus
}

namespace cm33 {

// Trace and debug monitor on, the cycle counter at 0 and counting.
void start_cycle_counter();
// Leaving the image, the core's steps before the chip's: the type checked
// (fatal "Invalid parameter"), interrupts masked, SysTick stopped, lines
// 0-159 disabled and their pending state cleared. Returns the target's
// vector table.
uint32_t jump_begin(VornHalCortexJumpType type);
// ... and after them: the vector table moved, then the branch. Fatal
// "Jump failed" should it come back.
[[noreturn]] void jump_end(uint32_t vector_table);

// The interrupt controller, by interrupt line.
void nvic_enable(uint32_t line);
void nvic_disable(uint32_t line);
void nvic_clear_pending(uint32_t line);
// Programs the line's preemption level (0 most urgent, sub-priority 0)
// under the priority grouping the controller holds (AIRCR.PRIGROUP).
void nvic_set_level(uint32_t line, uint32_t level);
// The same for a system exception (4 MemManage ... 15 SysTick), in SHPRx.
void set_exception_level(uint32_t exception, uint32_t level);
// The 8-bit priority field of `level` under the current grouping.
uint32_t priority_field(uint32_t level);
// The MemManage, BusFault and UsageFault exceptions on, each with its own
// handler instead of escalating to HardFault.
void enable_fault_exceptions();
// The exception being handled (ICSR.VECTACTIVE): 0 in thread mode, 16 + n
// for interrupt line n.
uint32_t active_exception();

}  // namespace cm33
#endif
