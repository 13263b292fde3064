// VornSemaphore: binary (maximum 1) or counting.
#pragma once

#include <core/base.h>
#include <core/event_loop_link.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornSemaphore VornSemaphore;

// A max_count of 1 gives the binary form. An initial_count of 0 makes the first acquire wait until
// someone releases.
VornSemaphore* vorn_semaphore_alloc(uint32_t max_count, uint32_t initial_count);
void vorn_semaphore_free(VornSemaphore* semaphore);
// Takes one count. When the count is zero it waits up to timeout kernel ticks, or with no limit
// for VornWaitForever.
VornStatus vorn_semaphore_acquire(VornSemaphore* semaphore, uint32_t timeout);
VornStatus vorn_semaphore_release(VornSemaphore* semaphore);
// The count is what acquire can still take.
uint32_t vorn_semaphore_get_count(VornSemaphore* semaphore);
uint32_t vorn_semaphore_get_space(VornSemaphore* semaphore);

// In: can be acquired; Out: can be released.
extern const VornEventLoopContract vorn_semaphore_event_loop_contract;

#ifdef __cplusplus
}
#endif
