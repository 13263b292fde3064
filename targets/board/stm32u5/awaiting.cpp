// Stand-ins, until their shared drivers are merged, for the device's DMA,
// pins, interrupt and flash start-up and the USB pins: weak, so that the
// driver's definition replaces each one as soon as the image links it.
// Delete this file once they all are.
#include <hal/dma.h>
#include <hal/flash.h>
#include <hal/gpio.h>
#include <hal/interrupt.h>

#include "board_chip.h"

extern "C" {

__attribute__((weak)) void vorn_hal_dma_init_early(void) {}
__attribute__((weak)) void vorn_hal_dma_deinit_early(void) {}
__attribute__((weak)) void vorn_hal_resources_init_early(void) {}
__attribute__((weak)) void vorn_hal_resources_deinit_early(void) {}
__attribute__((weak)) void vorn_hal_flash_init(void) {}

// The fault exceptions get their own handlers, as before the dispatch
// table arrives.
__attribute__((weak)) void vorn_hal_interrupt_init(void) {
    board_faults_init();
}

__attribute__((weak)) extern const GpioPin gpio_usb_dm = {nullptr, 1u << 11};
__attribute__((weak)) extern const GpioPin gpio_usb_dp = {nullptr, 1u << 12};

__attribute__((weak)) void vorn_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                                                 GpioAltFn alt_fn) {
    (void)gpio;
    (void)mode;
    (void)pull;
    (void)speed;
    (void)alt_fn;
}

}  // extern "C"
