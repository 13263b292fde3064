// Hardware layer: interrupt sources and their handlers. Drivers do not own
// vectors; they install a handler and a context for a numbered source.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornHalInterruptIdSdMmc1 = 0,
    VornHalInterruptIdGPDMA1Channel0 = 1,
    VornHalInterruptIdGPDMA1Channel1 = 2,
    VornHalInterruptIdGPDMA1Channel2 = 3,
    VornHalInterruptIdGPDMA1Channel3 = 4,
    VornHalInterruptIdGPDMA1Channel4 = 5,
    VornHalInterruptIdGPDMA1Channel5 = 6,
    VornHalInterruptIdGPDMA1Channel6 = 7,
    VornHalInterruptIdGPDMA1Channel7 = 8,
    VornHalInterruptIdGPDMA1Channel8 = 9,
    VornHalInterruptIdGPDMA1Channel9 = 10,
    VornHalInterruptIdGPDMA1Channel10 = 11,
    VornHalInterruptIdGPDMA1Channel11 = 12,
    VornHalInterruptIdGPDMA1Channel12 = 13,
    VornHalInterruptIdGPDMA1Channel13 = 14,
    VornHalInterruptIdGPDMA1Channel14 = 15,
    VornHalInterruptIdGPDMA1Channel15 = 16,
    VornHalInterruptIdLPDMA1Channel0 = 17,
    VornHalInterruptIdLPDMA1Channel1 = 18,
    VornHalInterruptIdLPDMA1Channel2 = 19,
    VornHalInterruptIdLPDMA1Channel3 = 20,
    VornHalInterruptIdDMA2D = 21,
    VornHalInterruptIdGPU2D = 22,
    VornHalInterruptIdGPU2DError = 23,
    VornHalInterruptIdUsart1 = 24,
    VornHalInterruptIdUsart2 = 25,
    VornHalInterruptIdUsart3 = 26,
    VornHalInterruptIdUsart6 = 27,
    VornHalInterruptIdUart4 = 28,
    VornHalInterruptIdUart5 = 29,
    VornHalInterruptIdRcc = 30,
    VornHalInterruptIdLPUART1 = 31,
    VornHalInterruptIdLPTIM1 = 32,
    VornHalInterruptIdLPTIM2 = 33,
    VornHalInterruptIdLPTIM3 = 34,
    VornHalInterruptIdLPTIM4 = 35,
    VornHalInterruptIdUCPD1 = 36,
    VornHalInterruptIdUSBHS = 37,
    VornHalInterruptIdMax = 38,
} VornHalInterruptId;

// NVIC level = 10 - priority (a lower level is more urgent).
typedef enum {
    VornHalInterruptPriorityLowest = -3,
    VornHalInterruptPriorityLower = -2,
    VornHalInterruptPriorityLow = -1,
    VornHalInterruptPriorityNormal = 0,
    VornHalInterruptPriorityHigh = 1,
    VornHalInterruptPriorityHigher = 2,
    VornHalInterruptPriorityHighest = 3,
    VornHalInterruptPriorityKamiSama = 6,
} VornHalInterruptPriority;

typedef void (*VornHalInterruptISR)(void* context);

void vorn_hal_interrupt_init(void);

// Install (isr not NULL) or remove (isr NULL) the handler of a source.
// Installing over a handler, an id out of range or an unknown priority is a
// fatal check.
void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority, VornHalInterruptISR isr,
                                   void* context);
// Priority Normal while the kernel runs, KamiSama before.
void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context);

// The chip's interrupt line of a source (-1 for the sources without one).
int32_t vorn_hal_interrupt_get_irq_line(VornHalInterruptId id);

#ifdef __cplusplus
}
#endif
