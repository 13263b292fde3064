// The resets: of the microcontroller (the core's system reset request) and
// of the wireless co-processor, whose reset (PA4, active low) and
// boot-select (PC7, low at reset: boot loader) lines are driven through
// the pins.

#include <hal/power.h>

#include <hal/cortex.h>
#include <hal/gpio.h>

#include <core/kernel.h>

#include <atomic>

namespace {

constexpr uint32_t kResetPulseMs = 20;
constexpr uint32_t kBootLoaderStartMs = 150;

}  // namespace

extern "C" {

void vorn_hal_power_reset(void) {
    // Every write issued so far reaches its target before the reset request.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    vorn_hal_cortex_system_reset();
}

void vorn_hal_power_reset_917(bool to_dfu) {
    // Levels first, then the modes: the lines go from released (pulled
    // high by the co-processor) to driven high without a glitch.
    vorn_hal_gpio_write(&gpio_917_swo, true);
    vorn_hal_gpio_write(&gpio_917_rst, true);
    vorn_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    vorn_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    if (to_dfu) vorn_hal_gpio_write(&gpio_917_swo, false);
    vorn_hal_gpio_write(&gpio_917_rst, false);
    vorn_delay_ms(kResetPulseMs);
    vorn_hal_gpio_write(&gpio_917_rst, true);
    if (to_dfu) vorn_delay_ms(kBootLoaderStartMs);
    vorn_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    vorn_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
}

// Nothing in this system asks the core to stay awake.
bool vorn_hal_power_sleep_available(void) {
    return true;
}

}  // extern "C"
