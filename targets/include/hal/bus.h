// Peripheral bus clocks: one identifier per clock-enable bit of the reset
// and clock controller, each with its enable bit and, where the peripheral
// has one, its reset bit.
//
// The APB peripherals start in reset with their clocks off
// (vorn_hal_bus_init_early); a driver enables its peripheral before the
// first register access (a peripheral without its clock reads 0 and ignores
// writes). AHB peripherals are left as the chip starts them.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalBusGPDMA1 = 0,
    VornHalBusCORDIC = 1,
    VornHalBusFMAC = 2,
    VornHalBusMDF1 = 3,
    VornHalBusFLASH = 4,
    VornHalBusCRC = 5,
    VornHalBusJPEG = 6,
    VornHalBusTSC = 7,
    VornHalBusRAMCFG = 8,
    VornHalBusDMA2D = 9,
    VornHalBusGFXMMU = 10,
    VornHalBusGPU2D = 11,
    VornHalBusDCACHE2 = 12,
    VornHalBusGTZC1 = 13,
    VornHalBusBKPSRAM = 14,
    VornHalBusDCACHE1 = 15,
    VornHalBusGPIOA = 16,
    VornHalBusGPIOB = 17,
    VornHalBusGPIOC = 18,
    VornHalBusGPIOD = 19,
    VornHalBusGPIOE = 20,
    VornHalBusGPIOF = 21,
    VornHalBusGPIOG = 22,
    VornHalBusGPIOH = 23,
    VornHalBusGPIOI = 24,
    VornHalBusGPIOJ = 25,
    VornHalBusADC12 = 26,
    VornHalBusDCMI_PSSI = 27,
    VornHalBusOTG_HS = 28,
    VornHalBusUSBPHY = 29,
    VornHalBusAES = 30,
    VornHalBusHASH = 31,
    VornHalBusRNG = 32,
    VornHalBusPKA = 33,
    VornHalBusSAES = 34,
    VornHalBusOCTOSPIM = 35,
    VornHalBusOTFDEC1 = 36,
    VornHalBusOTFDEC2 = 37,
    VornHalBusSDMMC1 = 38,
    VornHalBusSDMMC2 = 39,
    VornHalBusFSMC = 40,
    VornHalBusOCTOSPI1 = 41,
    VornHalBusOCTOSPI2 = 42,
    VornHalBusHSPI1 = 43,
    VornHalBusLPGPIO1 = 44,
    VornHalBusPWR = 45,
    VornHalBusADC4 = 46,
    VornHalBusDAC1 = 47,
    VornHalBusLPDMA1 = 48,
    VornHalBusADF1 = 49,
    VornHalBusGTZC2 = 50,
    VornHalBusTIM2 = 51,
    VornHalBusTIM3 = 52,
    VornHalBusTIM4 = 53,
    VornHalBusTIM5 = 54,
    VornHalBusTIM6 = 55,
    VornHalBusTIM7 = 56,
    VornHalBusWWDG = 57,
    VornHalBusSPI2 = 58,
    VornHalBusUSART2 = 59,
    VornHalBusUSART3 = 60,
    VornHalBusUART4 = 61,
    VornHalBusUART5 = 62,
    VornHalBusI2C1 = 63,
    VornHalBusI2C2 = 64,
    VornHalBusCRS = 65,
    VornHalBusUSART6 = 66,
    VornHalBusI2C4 = 67,
    VornHalBusLPTIM2 = 68,
    VornHalBusI2C5 = 69,
    VornHalBusI2C6 = 70,
    VornHalBusFDCAN1 = 71,
    VornHalBusUCPD1 = 72,
    VornHalBusTIM1 = 73,
    VornHalBusSPI1 = 74,
    VornHalBusTIM8 = 75,
    VornHalBusUSART1 = 76,
    VornHalBusTIM15 = 77,
    VornHalBusTIM16 = 78,
    VornHalBusTIM17 = 79,
    VornHalBusSAI1 = 80,
    VornHalBusSAI2 = 81,
    VornHalBusUSB = 82,
    VornHalBusGFXTIM = 83,
    VornHalBusLTDC = 84,
    VornHalBusDSI = 85,
    VornHalBusSYSCFG = 86,
    VornHalBusSPI3 = 87,
    VornHalBusLPUART1 = 88,
    VornHalBusI2C3 = 89,
    VornHalBusLPTIM1 = 90,
    VornHalBusLPTIM3 = 91,
    VornHalBusLPTIM4 = 92,
    VornHalBusOPAMP = 93,
    VornHalBusCOMP = 94,
    VornHalBusVREF = 95,
    VornHalBusRTCAPB = 96,
    // Identifiers up to VornHalBusMax - 1 are accepted; those without an
    // entry above name no bit and do nothing.
    VornHalBusMax = 100,
} VornHalBus;

// Inside a critical section: every peripheral of the four APB register
// groups put in reset with its clock off (init), or with its clock on and
// out of reset (deinit). AHB peripherals are not touched.
void vorn_hal_bus_init_early(void);
void vorn_hal_bus_deinit_early(void);

// Clock on: an APB peripheral must be off and in reset (fatal check
// otherwise); the enable bit is set and read back, then the reset released.
void vorn_hal_bus_enable(VornHalBus bus);
// Clock off: an APB peripheral must be on and out of reset; it is put in
// reset, then its clock bit cleared.
void vorn_hal_bus_disable(VornHalBus bus);
// Pulses the reset of an APB peripheral that is on and out of reset.
void vorn_hal_bus_reset(VornHalBus bus);
// Whether the clock-enable bit is set.
bool vorn_hal_bus_is_enabled(VornHalBus bus);

#ifdef __cplusplus
}
#endif
