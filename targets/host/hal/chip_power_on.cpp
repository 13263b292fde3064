// Host board: the chip's register models are on the bus before any code
// runs, as the chip's peripherals are there at power-on.
#include <chip/flash_model.h>

namespace {

struct ChipPowerOn {
    ChipPowerOn() { flash_model_power_on(); }
} g_power_on;

}  // namespace
