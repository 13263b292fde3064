// The QEMU mps2-an505 board as the kernel's Cortex-M33 test image sees it:
// start-up, UART0 output, NVIC helpers, semihosting exit, tick counting.
#pragma once

#include <stdint.h>

namespace board {

// SysTick runs from the CPU clock.
constexpr uint32_t kCpuClockHz = 25'000'000;

// NVIC priority levels (upper 4 bits of the priority byte).
constexpr uint32_t kPriorityBits = 4;

void uart_init();
void put(const char* text);
void put_u32(uint32_t value);
void put_hex(uint32_t value);

// Ends QEMU: status 0 on success, 1 otherwise.
[[noreturn]] void exit(bool success);

using IrqHandler = void (*)();
constexpr unsigned kIrqCount = 64;
// Routes external interrupt `irq` to `handler` at NVIC level `level` (0..15)
// and enables it. nullptr disables it.
void irq_attach(unsigned irq, IrqHandler handler, uint32_t level);
// Sets the interrupt pending through the NVIC's set-pending register; it is
// taken as soon as the masks allow (the barriers are included).
void irq_pend(unsigned irq);

// Called first when a fault or unexpected exception is taken, with the
// exception number and the configurable fault status; it may end the run.
using FaultHook = void (*)(uint32_t exception, uint32_t fault_status);
void set_fault_hook(FaultHook hook);

// SysTick interrupts seen by the board, counted before the kernel's tick.
extern volatile uint32_t systick_count;

}  // namespace board
