// Host board: the reset and clock controller's model. Besides its
// registers it is the chip's clock gate: the chip bus asks it, on every
// access, whether the peripheral owning the address has its bus clock.
#pragma once

#include <stdint.h>

// Whether the peripheral mapped at `base` has its bus clock on (true for a
// peripheral without a clock-enable bit).
bool rcc_model_clock_enabled(uint32_t base);
