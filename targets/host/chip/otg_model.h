// Host board: the USB high-speed controller's core configuration (GCCFG),
// all the system's USB set-up reaches; no USB traffic is modelled.
#pragma once

#include <stdint.h>

// GCCFG as the controller holds it.
uint32_t otg_model_gccfg(void);
