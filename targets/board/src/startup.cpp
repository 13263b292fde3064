// Start-up: the vector table at the start of the image, the reset handler,
// SystemInit and the default handler.
#include <stdint.h>

#include "board_chip.h"
#include "chip_vectors.h"
#include "cm33_port.h"

#ifndef BOARD_IRQ_COUNT
#error "BOARD_IRQ_COUNT: the chip's number of interrupt lines"
#endif

extern "C" {
int main(void);
void Reset_Handler(void);
void SystemInit(void);
void Default_Handler(void);
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);
void VornSysTick_Handler(void);
void board_start(void) __attribute__((noreturn, used));
}

namespace {

constexpr uintptr_t kCpacr = 0xE000ED88u;
constexpr uint32_t kCpacrCp10Cp11Full = 0xFu << 20;
constexpr uintptr_t kVtor = 0xE000ED08u;

using Vector = void (*)(void);

struct VectorTable {
    void* initial_stack;
    Vector exceptions[15];
    Vector irqs[BOARD_IRQ_COUNT];
};

constexpr VectorTable make_vectors() {
    VectorTable table{};
    table.initial_stack = __main_stack_top;
    for (Vector& vector : table.exceptions) vector = Default_Handler;
    table.exceptions[0] = Reset_Handler;         // 1
    table.exceptions[1] = NMI_Handler;           // 2
    table.exceptions[2] = HardFault_Handler;     // 3
    table.exceptions[3] = MemManage_Handler;     // 4
    table.exceptions[4] = BusFault_Handler;      // 5
    table.exceptions[5] = UsageFault_Handler;    // 6
    table.exceptions[10] = vPortSVCHandler;      // 11 SVCall
    table.exceptions[11] = DebugMon_Handler;     // 12
    table.exceptions[13] = vPortPendSVHandler;   // 14 PendSV
    table.exceptions[14] = VornSysTick_Handler;  // 15 SysTick
    for (uint32_t line = 0; line < BOARD_IRQ_COUNT; line++) table.irqs[line] = chip_line_vector(line, Default_Handler);
    return table;
}

}  // namespace

extern "C" {

__attribute__((section(".isr_vector"), used)) const VectorTable g_vectors = make_vectors();

// Runs before the data and bss exist: touches registers only.
void SystemInit(void) {
    board_reg(kCpacr) = board_reg(kCpacr) | kCpacrCp10Cp11Full;
    board_chip_system_init();
    board_reg(kVtor) = reinterpret_cast<uint32_t>(__vectors_start);
    __asm volatile("dsb\n isb" ::: "memory");
}

// The main stack pointer from the top of RAM, then SystemInit and the C
// run-time set-up.
__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile(
        "ldr r0, =__main_stack_top\n"
        "msr msp, r0\n"
        "bl SystemInit\n"
        "b board_start\n"
        ".ltorg\n");
}

void board_start(void) {
    // The image runs where it was loaded: the initialised data's image and
    // its run address coincide, and copying leaves it as it is.
    for (uint32_t *from = __data_load, *to = __data_start; to < __data_end;) *to++ = *from++;
    for (uint32_t* to = __bss_start; to < __bss_end;) *to++ = 0;
    for (void (**constructor)(void) = __init_array_start; constructor < __init_array_end; ++constructor) {
        (*constructor)();
    }
    main();
    for (;;) {}
}

// Every vector without a handler of its own: spins in place.
void Default_Handler(void) {
    for (;;) {}
}

}  // extern "C"
