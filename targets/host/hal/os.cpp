// Host board: the kernel's OS hooks. The host port advances the tick from
// virtual time itself, so the board has no tick interrupt to forward.

#include <hal/os.h>

#include <core/log.h>

void vorn_hal_os_init(void) {
    vorn_log_print_format(VornLogLevelInfo, "VornHalOs", "Init OK");
}
