// The vectors of the EXTI lines 0 to 15 (the pins' external interrupts):
// the GPIO driver's line handlers, for the board's vector table.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void VornExti0_Handler(void);
void VornExti1_Handler(void);
void VornExti2_Handler(void);
void VornExti3_Handler(void);
void VornExti4_Handler(void);
void VornExti5_Handler(void);
void VornExti6_Handler(void);
void VornExti7_Handler(void);
void VornExti8_Handler(void);
void VornExti9_Handler(void);
void VornExti10_Handler(void);
void VornExti11_Handler(void);
void VornExti12_Handler(void);
void VornExti13_Handler(void);
void VornExti14_Handler(void);
void VornExti15_Handler(void);

#ifdef __cplusplus
}

// The same, by line.
inline constexpr void (*kExtiVectors[16])(void) = {
    VornExti0_Handler,  VornExti1_Handler,  VornExti2_Handler,  VornExti3_Handler,
    VornExti4_Handler,  VornExti5_Handler,  VornExti6_Handler,  VornExti7_Handler,
    VornExti8_Handler,  VornExti9_Handler,  VornExti10_Handler, VornExti11_Handler,
    VornExti12_Handler, VornExti13_Handler, VornExti14_Handler, VornExti15_Handler,
};
#endif
