// Host board: the true random-number generator. A value is ready a while
// after the generator is enabled while its kernel clock runs; without that
// clock it reports a clock error; a seed error comes from a test hook.
#pragma once

#include <stdint.h>

// The noise source fails its health test: SECS and SEIS set, no data
// until the driver has cleared SEIS and read twelve values.
void rng_model_inject_seed_error(void);

// Values read from DR during a seed-error recovery (thrown away by the
// driver), values delivered with DRDY set, and clock errors seen.
uint32_t rng_model_discarded(void);
uint32_t rng_model_delivered(void);
uint32_t rng_model_clock_errors(void);
