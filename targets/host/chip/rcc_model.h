// Host board: the reset and clock controller's model. Its clock tree in
// virtual time (oscillators, PLL1, the system clock switch, the
// prescalers), the frequencies the other models run at, and test hooks for
// failing clocks. It is also the chip's clock gate: the chip bus asks it,
// on every access, whether the peripheral owning the address has its bus
// clock; a peripheral held in reset has none, and its model returns to its
// reset state when the reset is asserted.
#pragma once

#include <stdint.h>

// The model mapped at `base` returns to its reset state with `reset` when
// its reset bit is set (or the backup domain is reset, for
// RCC_MODEL_BACKUP_DOMAIN).
typedef void (*RccModelResetCallback)(void* context);
void rcc_model_on_reset(uint32_t base, RccModelResetCallback reset, void* context);
#define RCC_MODEL_BACKUP_DOMAIN 0u

// The clocks the model starts and stops, each after its start-up or lock
// time.
typedef enum {
    RccModelClockMsis,
    RccModelClockMsik,
    RccModelClockHsi16,
    RccModelClockHsi48,
    RccModelClockHse,
    RccModelClockLse,
    RccModelClockLseSys,  // the LSE handed to the system (LSESYSEN)
    RccModelClockLsi,
    RccModelClockPll1,  // its VCO
    RccModelClockCount,
} RccModelClock;

// Whether `clock` runs (its ready flag) and its frequency in Hz (0 when it
// does not run).
bool rcc_model_clock_ready(RccModelClock clock);
uint32_t rcc_model_clock_hz(RccModelClock clock);

// The bus clocks: the system clock as SWS selects it, then the prescalers.
uint32_t rcc_model_sysclk_hz(void);
uint32_t rcc_model_hclk_hz(void);
uint32_t rcc_model_pclk1_hz(void);
uint32_t rcc_model_pclk2_hz(void);
uint32_t rcc_model_pclk3_hz(void);
// PLL1's outputs ('P', 'Q', 'R'): 0 unless it is locked with the output on.
uint32_t rcc_model_pll1_hz(char output);

// Kernel clocks as CCIPR2 selects them (0 when the source does not run).
uint32_t rcc_model_rng_kernel_hz(void);
uint32_t rcc_model_sai1_kernel_hz(void);
uint32_t rcc_model_otghs_kernel_hz(void);
// The RTC's clock (BDCR RTCSEL with RTCEN), 0 when it has none.
uint32_t rcc_model_rtc_hz(void);

// Test hook: while held, `clock` never becomes ready (a crystal that does
// not oscillate, a PLL that does not lock).
void rcc_model_hold_not_ready(RccModelClock clock, bool held);

// The clock-security system sees the HSE (the LSE) stop: its ready flag
// drops until it is switched off and on again; with its security on (CR
// CSSON, BDCR LSECSSON) the failure flag is set (CIFR CSSF, BDCR LSECSSD)
// and the event raised: for the HSE the NMI, whose handler runs before the
// call returns; for the LSE the tamper interrupt line, pending. A system
// clock running from the HSE falls back to HSI16.
void rcc_model_fail_hse(void);
void rcc_model_fail_lse(void);
