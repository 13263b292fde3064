// Host board: the register models of the chip's peripherals. Each maps its
// registers on the chip bus at its power-on; host_chip_power_on (chip.h)
// powers them all, once, before any code of the program runs.
#pragma once

void rcc_model_power_on(void);
void rtc_model_power_on(void);
void tamp_model_power_on(void);
