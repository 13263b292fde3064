// The order in which the hardware layer starts (and stops).
#include <hal/init.h>

#include <hal/bus.h>
#include <hal/clock.h>
#include <hal/cortex.h>
#include <hal/dma.h>
#include <hal/flash.h>
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <hal/interrupt.h>
#include <hal/mpu.h>
#include <hal/nvm.h>
#include <hal/os.h>
#include <hal/random.h>
#include <hal/rtc.h>
#include <hal/sdmmc.h>
#include <hal/serial_control.h>
#include <hal/spi.h>
#include <hal/usb.h>

extern "C" {

// The early steps run in this order: the clocks and buses first, then the OS layer. The RTC's
// early step can reset the whole backup domain when the RTC is not yet on the LSE, and it runs
// before the NVM step checks its block's magic.
void vorn_hal_init_early(void) {
    vorn_hal_cortex_init_early();
    vorn_hal_clock_init_early();
    vorn_hal_bus_init_early();
    vorn_hal_dma_init_early();
    vorn_hal_resources_init_early();
    vorn_hal_os_init();
    vorn_hal_spi_config_init_early();
    vorn_hal_i2c_init_early();
    vorn_hal_rtc_init_early();
    vorn_hal_nvm_init_early();
}

// Undoes the early steps in reverse order. There is no step here for the OS layer, the SPI
// configuration or the NVM.
void vorn_hal_deinit_early(void) {
    vorn_hal_rtc_deinit_early();
    vorn_hal_i2c_deinit_early();
    vorn_hal_resources_deinit_early();
    vorn_hal_dma_deinit_early();
    vorn_hal_bus_deinit_early();
    vorn_hal_clock_deinit_early();
}

// These steps rely on the early ones having run. The random generator allocates a mutex from the
// OS layer that vorn_hal_init_early set up. The interrupt step enables the tamper line, which
// carries the LSE clock-security event, after the RTC is set up.
void vorn_hal_init(void) {
    vorn_hal_mpu_init();
    vorn_hal_clock_init();
    vorn_hal_nvm_init();
    vorn_hal_sdmmc_init(false);
    vorn_hal_random_init();
    vorn_hal_serial_control_init();
    vorn_hal_rtc_init();
    vorn_hal_interrupt_init();
    vorn_hal_flash_init();
    vorn_hal_spi_config_init();
    vorn_hal_i2c_init();
    vorn_hal_usb_init();
    // Audio interface: joins here with its driver.
}

}  // extern "C"
