// Hardware layer: the true random-number generator.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Generator clocks on (its kernel clock from the 48 MHz internal
// oscillator), its mutex created; the C library's generator seeded with one
// hardware value.
void vorn_hal_random_init(void);

// One 32-bit value from the generator (thread context; serialised by the
// generator's mutex). Recovers from clock and seed errors by itself.
uint32_t vorn_hal_random_get(void);

#ifdef __cplusplus
}
#endif
