// Host board: the debug MCU and the system configuration controller, whose
// registers hold what is written (reset values and access kinds of the
// map).
#pragma once

#include <stdint.h>

// DBGMCU CR and SYSCFG OTGHSPHYCR as the chip holds them.
uint32_t dbgmcu_model_cr(void);
uint32_t syscfg_model_otghsphycr(void);
