// Debug control: the debug connection kept alive in low-power modes.
#include <hal/cortex.h>

#include "board_chip.h"

extern "C" {

void vorn_hal_debug_enable(void) {
    board_chip_debug_in_low_power(true);
}

void vorn_hal_debug_disable(void) {
    board_chip_debug_in_low_power(false);
}

}  // extern "C"
