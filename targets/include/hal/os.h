// Hardware layer: the kernel's tick and idle hooks.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vorn_hal_os_init(void);
// The system tick: forwards to the kernel once the scheduler has started.
void vorn_hal_os_tick(void);

#ifdef __cplusplus
}
#endif
