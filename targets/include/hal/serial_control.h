// Hardware layer: serial control. Hands out ports one user at a time and
// lends the log port to the log output whenever nobody else holds it. All
// ownership changes run on the "SerialControlDriver" thread.
#pragma once

#include <stdint.h>

#include <hal/serial.h>

#ifdef __cplusplus
extern "C" {
#endif

void vorn_hal_serial_control_init(void);
// The port's handle, or NULL when it is in use.
VornHalSerialHandle* vorn_hal_serial_control_acquire(VornHalSerialId serial_id);
void vorn_hal_serial_control_release(VornHalSerialHandle* handle);
bool vorn_hal_serial_control_is_busy(VornHalSerialId serial_id);
// The log leaves through `serial_id` at `baud_rate` from now on;
// VornHalSerialIdMax turns logging off.
void vorn_hal_serial_control_set_logging_config(VornHalSerialId serial_id, uint32_t baud_rate);

#ifdef __cplusplus
}
#endif
