// VornEventFlag: 24 flag bits to set, clear and wait on.
#pragma once

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornEventFlag VornEventFlag;

// The usable flag bits; any other bit in an argument is fatal.
#define VORN_EVENT_FLAG_MASK 0x00FFFFFFu

VornEventFlag* vorn_event_flag_alloc(void);
void vorn_event_flag_free(VornEventFlag* flag);
// The flags after setting; from an interrupt `flags` itself (the set is
// deferred) or VornStatusErrorResource as an unsigned value.
uint32_t vorn_event_flag_set(VornEventFlag* flag, uint32_t flags);
// The flags before clearing (from an interrupt as for set).
uint32_t vorn_event_flag_clear(VornEventFlag* flag, uint32_t flags);
uint32_t vorn_event_flag_get(VornEventFlag* flag);
// The flags when the wait was satisfied, or VornStatusErrorTimeout /
// VornStatusErrorResource as an unsigned value.
uint32_t vorn_event_flag_wait(VornEventFlag* flag, uint32_t flags, uint32_t options, uint32_t timeout);

#ifdef __cplusplus
}
#endif
