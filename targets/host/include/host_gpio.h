// Host board: the pins as the board's models see them. A model drives an
// input pin's level (edges raise the EXTI interrupt the firmware configured)
// and watches the levels the firmware drives on output pins.
#pragma once

#include <hal/gpio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Level the outside world drives on the pin; the input data register reads
// it unless the chip drives the pin itself. An edge on a pin whose EXTI line
// is routed to its port and armed for that edge sets the line's pending
// flag and, when the line is unmasked, raises its interrupt.
void host_gpio_set_input(const GpioPin* gpio, bool level);

// Level the firmware drives (output data register).
bool host_gpio_get_output(const GpioPin* gpio);

// The pin's mode as its port and the EXTI controller hold it (an input
// whose line is routed to its port and armed for an edge is in an interrupt
// mode, or an event mode when the line's event is unmasked), and its
// alternate function (GpioAltFnUnused unless in an alternate-function mode).
GpioMode host_gpio_get_mode(const GpioPin* gpio);
GpioAltFn host_gpio_get_alt_fn(const GpioPin* gpio);
GpioPull host_gpio_get_pull(const GpioPin* gpio);

// Called whenever the firmware changes the pin's output data bit (from the
// thread or interrupt that wrote it). One watcher per pin; NULL removes it.
typedef void (*HostGpioOutputCallback)(bool level, void* context);
void host_gpio_watch_output(const GpioPin* gpio, HostGpioOutputCallback callback, void* context);

// The simulated interrupt number of EXTI line 0..15.
uint32_t host_gpio_exti_irq(uint32_t line);

#ifdef __cplusplus
}
#endif
