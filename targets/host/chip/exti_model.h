// Host board: the EXTI controller's lines 0 to 15, those the GPIO ports
// feed. Each line watches the pin of its number on the port its selection
// register routes to it; an edge the line is armed for (rising and falling
// trigger registers), or a software trigger, sets the line's pending flag,
// whether or not the line is masked. A line that is unmasked and pending
// raises its NVIC interrupt. Pending flags stay set until software writes
// 1 to them. EXTI has no bus clock gate.
#pragma once

#include <stdbool.h>
#include <stdint.h>

// The level of pin `pin` of port `port` (0 = A) changed (the GPIO model).
void exti_model_input_changed(uint32_t port, uint32_t pin, bool level);
// A register of the controller as it holds it (by offset; no access cost).
uint32_t exti_model_register(uint32_t offset);
