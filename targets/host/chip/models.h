// Host board: the register models of the chip's peripherals. Each maps its
// registers on the chip bus at its power-on; host_chip_power_on (chip.h)
// powers them all, once, before any code of the program runs.
#pragma once

void rcc_model_power_on(void);
void pwr_model_power_on(void);
void rng_model_power_on(void);
void dbgmcu_model_power_on(void);
void syscfg_model_power_on(void);
void systick_model_power_on(void);
void otg_model_power_on(void);
void flash_model_power_on(void);
void nvic_model_power_on(void);
void scb_model_power_on(void);
void dwt_model_power_on(void);
void icache_model_power_on(void);
void exti_model_power_on(void);
void gpio_model_power_on(void);
void gpdma_model_power_on(void);
void backup_sram_model_power_on(void);
void rtc_model_power_on(void);
void tamp_model_power_on(void);
