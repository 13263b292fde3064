// The interrupt dispatch table, the fixed levels set at start-up, the FPU
// interrupt and the clock-security interrupts.
//
// Drivers do not own vectors: each source's line has the common entry
// (vorn_hal_interrupt_entry) in the vector table, which finds the source of
// the active line and calls the handler installed for it.
#include <hal/interrupt.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <hal/cortex.h>

#include <stm32u5/core.h>
#include <stm32u5/irq.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/rcc.h>
#include <stm32u5/regs/syscfg.h>
#include <stm32u5/vectors.h>

namespace {

using namespace stm32u5;

constexpr const char* kTag = "VornHalInterrupt";
constexpr uint32_t kFirstLineException = 16;
constexpr uint32_t kPendSvException = 14;
constexpr uint32_t kLowestLevel = 15;
constexpr uint32_t kTampLine = irq("TAMP");
constexpr uint32_t kFpuLine = irq("FPU");

// RCC: the HSE clock-security flag and its clear bit; the backup domain's
// LSE clock security.
constexpr uint32_t kRccCifr = rcc::kPeripheral.address("CIFR");
constexpr uint32_t kRccCssf = rcc::kPeripheral.field("CIFR", "CSSF").mask();
constexpr uint32_t kRccCicr = rcc::kPeripheral.address("CICR");
constexpr uint32_t kRccCssc = rcc::kPeripheral.field("CICR", "CSSC").mask();
constexpr uint32_t kRccBdcr = rcc::kPeripheral.address("BDCR");
constexpr uint32_t kRccLsecsson = rcc::kPeripheral.field("BDCR", "LSECSSON").mask();
constexpr uint32_t kRccLsecssd = rcc::kPeripheral.field("BDCR", "LSECSSD").mask();
constexpr uint32_t kRccLserdy = rcc::kPeripheral.field("BDCR", "LSERDY").mask();

// SYSCFG: the FPU's six exception interrupt sources (0: masked).
constexpr uint32_t kSyscfgFpuimr = syscfg::kPeripheral.address("FPUIMR");
constexpr uint32_t kSyscfgFpuIe = syscfg::kPeripheral.field("FPUIMR", "FPU_IE").mask();

struct Slot {
    VornHalInterruptISR isr;
    void* context;
};

Slot slots[VornHalInterruptIdMax];

bool valid_priority(VornHalInterruptPriority priority) {
    switch (priority) {
        case VornHalInterruptPriorityLowest:
        case VornHalInterruptPriorityLower:
        case VornHalInterruptPriorityLow:
        case VornHalInterruptPriorityNormal:
        case VornHalInterruptPriorityHigh:
        case VornHalInterruptPriorityHigher:
        case VornHalInterruptPriorityHighest:
        case VornHalInterruptPriorityKamiSama: return true;
    }
    return false;
}

// An error line of this module from an exception handler, written with the
// raw output functions: a formatted log line needs the log's lock and a
// string from the heap, which an exception cannot take, and would be lost
// just before the reset it announces.
void put_error_line(const char* text) {
    vorn_log_putu32(vorn_get_tick());
    vorn_log_puts(" \033[0;31m[E][");
    vorn_log_puts(kTag);
    vorn_log_puts("] \033[0m");
    vorn_log_puts(text);
    vorn_log_puts("\r\n");
}

// The source behind an interrupt line, or VornHalInterruptIdMax.
uint32_t source_of_line(uint32_t line) {
    for (uint32_t id = 0; id < VornHalInterruptIdMax; id++) {
        if (kInterruptSourceLines[id] == static_cast<int32_t>(line)) return id;
    }
    return VornHalInterruptIdMax;
}

}  // namespace

extern "C" {

void vorn_hal_interrupt_init(void) {
    cm33::nvic_set_level(kTampLine, 0);
    cm33::nvic_enable(kTampLine);
    cm33::set_exception_level(kPendSvException, kLowestLevel);
    cm33::nvic_set_level(kFpuLine, kLowestLevel);
    cm33::nvic_enable(kFpuLine);
    chip_reg_clear(kSyscfgFpuimr, kSyscfgFpuIe);
    cm33::enable_fault_exceptions();
    VORN_LOG_I(kTag, "Init OK");
}

void vorn_hal_interrupt_set_isr_ex(VornHalInterruptId id, VornHalInterruptPriority priority, VornHalInterruptISR isr,
                                   void* context) {
    vorn_check(static_cast<uint32_t>(id) < VornHalInterruptIdMax);
    vorn_check(valid_priority(priority));
    const int32_t line = kInterruptSourceLines[id];
    // The chip has no line for these sources.
    vorn_check(line != kNoInterruptLine);
    const uint32_t irq_line = static_cast<uint32_t>(line);
    if (isr != nullptr) {
        vorn_check(slots[id].isr == nullptr);
        slots[id] = {isr, context};
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
        cm33::nvic_clear_pending(irq_line);
        cm33::nvic_set_level(irq_line, static_cast<uint32_t>(10 - static_cast<int32_t>(priority)));
        cm33::nvic_enable(irq_line);
    } else {
        cm33::nvic_disable(irq_line);
        cm33::nvic_clear_pending(irq_line);
        slots[id] = {nullptr, context};
        __atomic_thread_fence(__ATOMIC_SEQ_CST);
    }
}

void vorn_hal_interrupt_set_isr(VornHalInterruptId id, VornHalInterruptISR isr, void* context) {
    const VornHalInterruptPriority priority =
        vorn_kernel_is_running() ? VornHalInterruptPriorityNormal : VornHalInterruptPriorityKamiSama;
    vorn_hal_interrupt_set_isr_ex(id, priority, isr, context);
}

int32_t vorn_hal_interrupt_get_irq_line(VornHalInterruptId id) {
    vorn_check(static_cast<uint32_t>(id) < VornHalInterruptIdMax);
    return kInterruptSourceLines[id];
}

// The vector of every source's line: an interrupt at an empty slot is a
// fault of the driver that left its line enabled.
void vorn_hal_interrupt_entry(void) {
    const uint32_t exception = cm33::active_exception();
    vorn_check(exception >= kFirstLineException);
    const uint32_t id = source_of_line(exception - kFirstLineException);
    vorn_check(id < VornHalInterruptIdMax);
    const Slot slot = slots[id];
    vorn_check(slot.isr != nullptr);
    slot.isr(slot.context);
}

// HSE clock security: the crystal stopped and the system runs from the
// internal oscillator; a reset brings the clock tree up again.
void NMI_Handler(void) {
    if ((chip_reg_read(kRccCifr) & kRccCssf) == 0) return;
    chip_reg_write(kRccCicr, kRccCssc);
    put_error_line("HSE CSS fired: resetting system");
    vorn_hal_cortex_system_reset();
}

// The tamper line carries the LSE clock-security event.
void TAMP_IRQHandler(void) {
    if ((chip_reg_read(kRccBdcr) & kRccLsecssd) == 0) return;
    chip_reg_clear(kRccBdcr, kRccLsecsson);
    if ((chip_reg_read(kRccBdcr) & kRccLserdy) == 0) {
        put_error_line("LSE CSS fired: resetting system");
        vorn_hal_cortex_system_reset();
    }
    put_error_line("LSE CSS fired: but LSE is alive");
    chip_reg_set(kRccBdcr, kRccLsecsson);
}

void FPU_IRQHandler(void) {
    vorn_crash("FpuFault");
}

}  // extern "C"
