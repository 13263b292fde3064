// The board's part of the shared processor core code: the instructions C++
// cannot say.
#include <stm32u5/core.h>

#include "board_chip.h"

extern "C" {

void board_core_disable_interrupts(void) {
    __asm volatile("cpsid i" ::: "memory");
}

void board_core_barrier(void) {
    __asm volatile("dsb\n isb" ::: "memory");
}

void board_core_wait_for_interrupt(void) {
    __asm volatile("wfi" ::: "memory");
}

void board_core_spin_hint(uint32_t cycles) {
    (void)cycles;
}

void board_core_poll_pause(uint32_t cycles) {
    (void)cycles;
}

// Enters another image from its vector table: word 0 holds the initial main stack pointer and word
// 1 the reset entry.
void board_core_jump(uint32_t vector_table) {
    const uint32_t stack = reinterpret_cast<volatile uint32_t*>(vector_table)[0];
    const uint32_t entry = reinterpret_cast<volatile uint32_t*>(vector_table)[1];
    // BASEPRI and CONTROL are cleared first, giving privileged execution on the main stack, and
    // the ISB makes that take effect before MSP moves to the new stack and control branches to the
    // entry.
    __asm volatile(
        "mov r0, #0\n"
        "msr basepri, r0\n"
        "msr control, r0\n"
        "isb\n"
        "msr msp, %0\n"
        "blx %1\n"
        :
        : "r"(stack), "r"(entry)
        : "r0", "memory");
}

uint32_t board_core_clock_hz(void) {
    return board_chip_core_clock_hz();
}

}  // extern "C"
