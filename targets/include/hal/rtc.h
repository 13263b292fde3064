// Hardware layer: the real-time clock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Current date and time as seconds since 1970-01-01 00:00:00.
uint32_t vorn_hal_rtc_get_timestamp(void);

#ifdef __cplusplus
}
#endif
