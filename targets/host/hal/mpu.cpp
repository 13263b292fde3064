// Host board: memory protection. The host process has no MPU to program;
// null-pointer and stack guards come from the host's own memory protection.

#include <hal/mpu.h>

#include <core/log.h>

void vorn_hal_mpu_init(void) {
    VORN_LOG_I("MPU", "Init OK");
}
