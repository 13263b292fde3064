// Host board: the kernel's OS hooks. The host port advances the tick from
// virtual time itself, so the board has no tick interrupt to forward.

#include <hal/os.h>

#include <core/log.h>

void vorn_hal_os_init(void) {
    VORN_LOG_I("VornHalOs", "Init OK");
}
