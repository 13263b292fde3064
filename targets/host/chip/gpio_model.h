// Host board: the GPIO ports A to J. Each port holds its registers (reset
// values of the map: ports A and B keep their debug pins configured) and
// samples its pins into the input data register: a pin the chip drives
// (output mode; open-drain only while low) reads its output data bit, any
// other pin reads what the outside world drives on it, or its pull when
// nothing drives it (no pull: low). Analog pins read 0. Every change of a
// pin's level reaches the EXTI controller, which watches the lines routed
// to the port.
//
// The outside world (the board's parts) drives pins and listens to what
// the chip drives through the functions below, with no bus access and no
// clock gate.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// The outside world drives the pin to `level`, or leaves it (released).
void gpio_model_drive(uint32_t port, uint32_t pin, bool level);
void gpio_model_release(uint32_t port, uint32_t pin);

// The pin's level as the input data register samples it.
bool gpio_model_level(uint32_t port, uint32_t pin);
// Whether the chip drives the pin (push-pull output, or open-drain output
// holding it low), and the pin's output data bit.
bool gpio_model_chip_drives(uint32_t port, uint32_t pin);
bool gpio_model_output_data(uint32_t port, uint32_t pin);
// A register of the port as it holds it (by offset; no clock gate).
uint32_t gpio_model_register(uint32_t port, uint32_t offset);

// Called after every write that changed what the chip does with pins of
// `port` (output data, mode, output type): `pins` is the mask of those
// pins. Listeners stay for the process.
typedef void (*GpioModelListener)(uint32_t port, uint32_t pins, void* context);
void gpio_model_listen(GpioModelListener listener, void* context);
