// Host board: the chip's models powered on.
#include "models.h"

extern "C" void host_chip_power_on(void) {
    nvic_model_power_on();
    scb_model_power_on();
    dwt_model_power_on();
    icache_model_power_on();
}
