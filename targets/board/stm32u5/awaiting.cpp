// Stand-ins, until their shared drivers are merged, for the device's DMA,
// pins and flash start-up, the power module's sleep query and the USB pins: weak, so that the
// driver's definition replaces each one as soon as the image links it.
// Delete this file once they all are.
#include <hal/dma.h>
#include <hal/flash.h>
#include <hal/gpio.h>
#include <hal/power.h>

extern "C" {

__attribute__((weak)) void vorn_hal_dma_init_early(void) {}
__attribute__((weak)) void vorn_hal_dma_deinit_early(void) {}
__attribute__((weak)) void vorn_hal_resources_init_early(void) {}
__attribute__((weak)) void vorn_hal_resources_deinit_early(void) {}
__attribute__((weak)) void vorn_hal_flash_init(void) {}

// Nothing holds the system awake until the power module arrives.
__attribute__((weak)) bool vorn_hal_power_sleep_available(void) {
    return true;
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
