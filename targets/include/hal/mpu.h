// Hardware layer: the memory-protection unit's guards.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vorn_hal_mpu_init(void);

#ifdef __cplusplus
}
#endif
