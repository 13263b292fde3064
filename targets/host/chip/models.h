// Host board: the register models of the chip's peripherals, each mapping
// its register file on the chip bus.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void nvic_model_power_on(void);
void scb_model_power_on(void);
void dwt_model_power_on(void);
void icache_model_power_on(void);

// Every model, once, before any code runs.
void host_chip_power_on(void);

#ifdef __cplusplus
}
#endif
