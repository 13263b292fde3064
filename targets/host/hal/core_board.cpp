// Host board: the board's part of the shared processor core code (what the
// device does in a few instructions), and its vector table: the host port's
// interrupt lines run the handlers the chip's vector table names.
#include <hal/clock.h>
#include <hal/power.h>
#include <host_power.h>

#include <stm32u5/core.h>
#include <stm32u5/irq.h>
#include <stm32u5/vectors.h>

#include <atomic>

#include <stdio.h>
#include <unistd.h>

#include "chip/chip.h"
#include "chip/scb_model.h"
#include "host_port.h"

extern "C" {
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
}

namespace {

// The names the crash report gives the sources' lines.
constexpr const char* kSourceNames[VornHalInterruptIdMax] = {
    "SDMMC1",      "GPDMA1_CH0",  "GPDMA1_CH1",  "GPDMA1_CH2", "GPDMA1_CH3",  "GPDMA1_CH4",  "GPDMA1_CH5",
    "GPDMA1_CH6",  "GPDMA1_CH7",  "GPDMA1_CH8",  "GPDMA1_CH9", "GPDMA1_CH10", "GPDMA1_CH11", "GPDMA1_CH12",
    "GPDMA1_CH13", "GPDMA1_CH14", "GPDMA1_CH15", "LPDMA1_CH0", "LPDMA1_CH1",  "LPDMA1_CH2",  "LPDMA1_CH3",
    "DMA2D",       "GPU2D",       "GPU2D_ER",    "USART1",     "USART2",      "USART3",      "USART6",
    "UART4",       "UART5",       "RCC",         "LPUART1",    "LPTIM1",      "LPTIM2",      "LPTIM3",
    "LPTIM4",      "UCPD1",       "OTG_HS",
};

void run_vector(void* vector) {
    reinterpret_cast<stm32u5::Vector>(vector)();
}

// The vector table, in place before any code runs.
void install_vector(uint32_t line, stm32u5::Vector vector, const char* name) {
    host_irq_set_handler(line, run_vector, reinterpret_cast<void*>(vector));
    host_irq_set_name(line, name);
}

[[maybe_unused]] const bool vectors_installed = [] {
    host_chip_power_on();
    scb_model_set_vector(kScbExceptionNmi, NMI_Handler);
    scb_model_set_vector(kScbExceptionHardFault, HardFault_Handler);
    scb_model_set_vector(kScbExceptionMemManage, MemManage_Handler);
    scb_model_set_vector(kScbExceptionBusFault, BusFault_Handler);
    scb_model_set_vector(kScbExceptionUsageFault, UsageFault_Handler);
    // A system reset request resets the board: the run ends there.
    scb_model_set_reset(host_power_system_reset);
    for (uint32_t id = 0; id < VornHalInterruptIdMax; id++) {
        const int32_t line = stm32u5::kInterruptSourceLines[id];
        if (line == stm32u5::kNoInterruptLine) continue;
        install_vector(static_cast<uint32_t>(line), stm32u5::line_vector(static_cast<uint32_t>(line), nullptr),
                       kSourceNames[id]);
    }
    install_vector(stm32u5::irq("TAMP"), TAMP_IRQHandler, "TAMP");
    install_vector(stm32u5::irq("FPU"), FPU_IRQHandler, "FPU");
    // Programs of the host board other than the firmware (tests, tools)
    // run the runtime without the hardware's start-up: the core's cycle
    // counter, which the start-up's first step starts, runs for them from
    // the beginning.
    cm33::start_cycle_counter();
    return true;
}();

}  // namespace

extern "C" {

void board_core_disable_interrupts(void) {
    taskDISABLE_INTERRUPTS();
}

void board_core_barrier(void) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The simulated CPU sleeps until the next event of virtual time.
void board_core_wait_for_interrupt(void) {
    host_time_busy_wait_ns(HOST_TIME_READ_COST_NS);
}

// The remaining cycles of a busy-wait spent in one go (rounded up to
// whole nanoseconds).
void board_core_spin_hint(uint32_t cycles) {
    const uint64_t hz = board_core_clock_hz();
    host_time_busy_wait_ns((static_cast<uint64_t>(cycles) * 1000000000u + hz - 1) / hz);
}

// Up to the next model event or tick, within the deadline (rounded up to
// whole nanoseconds).
void board_core_poll_pause(uint32_t cycles) {
    const uint64_t hz = board_core_clock_hz();
    host_time_poll_pause_ns((static_cast<uint64_t>(cycles) * 1000000000u + hz - 1) / hz);
}

// The host board has no other image to enter: the run ends with a line
// naming where the jump goes.
void board_core_jump(uint32_t vector_table) {
    fflush(stdout);
    fprintf(stderr, "jump to 0x%08x\n", static_cast<unsigned>(vector_table));
    fflush(stderr);
    _exit(0);
}

// The clock driver's core clock, as on the chip.
uint32_t board_core_clock_hz(void) {
    return vorn_hal_clock_get_core_freq();
}

// The host port derives the kernel's tick from virtual time itself
// (host_port.h): a SysTick interrupt has no tick to add.
void xPortSysTickHandler(void) {}

}  // extern "C"
