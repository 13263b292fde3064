// Host board: initialisation order of the hardware modules.
//
// The host board has no clock tree or bus clock gates, so those steps have
// nothing to set up here. Modules whose host models are not part of this
// board yet (RTC, random generator, USB, audio) join the sequence at
// their place when they arrive.

#include <hal/init.h>

#include <hal/cortex.h>
#include <hal/dma.h>
#include <hal/flash.h>
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <hal/interrupt.h>
#include <hal/mpu.h>
#include <hal/nvm.h>
#include <hal/sdmmc.h>
#include <hal/os.h>
#include <hal/serial_control.h>
#include <hal/spi.h>

void vorn_hal_init_early(void) {
    vorn_hal_cortex_init_early();
    vorn_hal_dma_init_early();
    vorn_hal_resources_init_early();
    vorn_hal_os_init();
    vorn_hal_spi_config_init_early();
    vorn_hal_i2c_init_early();
    vorn_hal_nvm_init_early();
}

void vorn_hal_init(void) {
    vorn_hal_mpu_init();
    vorn_hal_nvm_init();
    vorn_hal_sdmmc_init(false);
    vorn_hal_serial_control_init();
    vorn_hal_interrupt_init();
    vorn_hal_flash_init();
    vorn_hal_spi_config_init();
    vorn_hal_i2c_init();
}
