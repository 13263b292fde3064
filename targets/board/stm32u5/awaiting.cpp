// Stand-ins, until their shared drivers are merged, for the device's
// interrupt and flash start-up: weak, so that the driver's definition
// replaces each one as soon as the image links it.
// Delete this file once they all are.
#include <hal/flash.h>
#include <hal/interrupt.h>

#include "board_chip.h"

extern "C" {

__attribute__((weak)) void vorn_hal_flash_init(void) {}

// The fault exceptions get their own handlers, as before the dispatch
// table arrives.
__attribute__((weak)) void vorn_hal_interrupt_init(void) {
    board_faults_init();
}

}  // extern "C"
