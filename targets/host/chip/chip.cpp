#include "chip.h"

#include "models.h"

void host_chip_power_on(void) {
    static bool powered;
    if (powered) return;
    powered = true;
    // The reset and clock controller first: it gates the others' clocks.
    rcc_model_power_on();
    pwr_model_power_on();
    rng_model_power_on();
    dbgmcu_model_power_on();
    syscfg_model_power_on();
    systick_model_power_on();
    otg_model_power_on();
    flash_model_power_on();
    nvic_model_power_on();
    scb_model_power_on();
    dwt_model_power_on();
    icache_model_power_on();
    // The EXTI controller before the ports that feed it.
    exti_model_power_on();
    gpio_model_power_on();
    gpdma_model_power_on();
    backup_sram_model_power_on();
    rtc_model_power_on();
    tamp_model_power_on();
}
