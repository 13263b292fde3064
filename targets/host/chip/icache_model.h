// Host board: the model of the instruction cache's control registers.
//
// The cache invalidates itself after a reset and when CACHEINV is written:
// BUSYF is set for the invalidation's time, then BSYENDF (cleared through
// FCR). The way selection (WAYSEL: 1 two-way, 0 direct-mapped) takes a
// write only while the cache is disabled.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// How long an invalidation keeps the cache busy.
#define ICACHE_MODEL_INVALIDATION_NS 8000ull

// Test hooks: whether the cache is on, and in its direct-mapped mode.
bool icache_model_enabled(void);
bool icache_model_direct_mapped(void);

#ifdef __cplusplus
}
#endif
