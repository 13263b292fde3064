// Host board: the model of the core's nested vectored interrupt controller
// at its architectural addresses, over the host port's interrupt
// controller: enabling, pending and priorities written here are those the
// simulated CPU takes interrupts by.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 8-bit priority field of `line` as the controller holds it.
uint8_t nvic_model_priority_field(uint32_t line);
// The priority grouping changed (AIRCR.PRIGROUP): the preemption levels
// are recomputed.
void nvic_model_set_priority_grouping(uint32_t prigroup);

#ifdef __cplusplus
}
#endif
