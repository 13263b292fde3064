// The emulator's hardware start-up: the processor core, the kernel's tick
// at the emulator's clock, the settings block and the fault exceptions. The
// emulator has none of the STM32U5's peripherals, so the chip's
// initialisation order (clock tree, bus clocks, pins and the rest) is not
// run here.
#include <hal/init.h>

#include <hal/cortex.h>
#include <hal/mpu.h>
#include <hal/nvm.h>
#include <hal/os.h>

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
    board_faults_init();
}
