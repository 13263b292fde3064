// The board's chip layer: what differs between the STM32U5 and the
// emulator's Cortex-M33 board (mps2-an505) under the same start-up, core
// services and runtime. Private to targets/board.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <hal/serial.h>

#ifdef __cplusplus
// A memory-mapped register of the chip or the core.
inline volatile uint32_t& board_reg(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

extern "C" {
#endif

// Linker script symbols.
extern uint32_t __vectors_start[];
extern uint32_t __main_stack_top[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __data_load[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern uint8_t __heap_start[];
extern uint8_t __heap_end[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

// The clock controller back to its reset state (SystemInit's chip part).
void board_chip_system_init(void);
// The core clock the image runs at.
uint32_t board_chip_core_clock_hz(void);
// Flash prefetch and instruction cache (vorn_hal_cortex_init_early).
void board_chip_caches_init(void);
// The free-running 32-bit cycle counter: started at 0, then read.
void board_chip_cycle_counter_start(void);
uint32_t board_chip_cycle_counter(void);
// The chip's part of leaving the image, run with interrupts off before the
// vector table moves: dead-battery bit and instruction cache.
void board_chip_jump_prepare(void);
// Where the log leaves: `serial_id` at `baud_rate` (transmit only, polled,
// so that it works with interrupts disabled); VornHalSerialIdMax: nowhere.
bool board_chip_log_port_open(VornHalSerialId serial_id, uint32_t baud_rate);
void board_chip_log_port_write(const uint8_t* data, size_t size);
// Backup-domain memory holding the settings block, writable after this.
uint32_t* board_chip_backup_memory(void);

// Enables the MemManage, BusFault and UsageFault exceptions (instead of
// escalation to HardFault).
void board_faults_init(void);

#ifdef __cplusplus
}
#endif
