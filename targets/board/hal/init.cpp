// Initialisation order of the board's hardware modules. Modules that have no
// implementation on this board yet (clock tree, bus clocks, DMA, pins, SPI,
// I2C, RTC, SD/MMC host, random generator, serial ports, the interrupt
// dispatch table, flash, USB, audio) join the sequence at their place when
// they arrive; until then the chip runs from its reset clock.
#include <hal/init.h>

#include <hal/cortex.h>
#include <hal/mpu.h>
#include <hal/nvm.h>
#include <hal/os.h>

#include <stm32u5/core.h>

#include "board_chip.h"
#include "cm33_port.h"

void vorn_hal_init_early(void) {
    vorn_hal_cortex_init_early();
    // Clock (early): the core runs at its reset clock; the kernel's port
    // programs SysTick for the 1 ms tick when the scheduler starts.
    vPortSetCoreClockHz(board_chip_core_clock_hz());
    vorn_hal_os_init();
    vorn_hal_nvm_init_early();
}

void vorn_hal_init(void) {
    vorn_hal_mpu_init();
    vorn_hal_nvm_init();
    // Interrupts: the fault exceptions get their own handlers.
    cm33::enable_fault_exceptions();
}
