// Corvane kernel, Cortex-M33 port (Armv8-M Mainline, no TrustZone,
// FPv5 single precision with lazy stacking).
//
// Context of a task (on its process stack, lowest address first):
//   PSPLIM, EXC_RETURN, r4-r11        saved by PendSV
//   s16-s31                           only when the task used the FPU
//   r0-r3, r12, lr, pc, xPSR          stacked by the hardware
//   (s0-s15, FPSCR)                   lazily stacked by the hardware
// The task control block's first word (port_context) holds the saved stack
// pointer. Every task runs in thread mode on the process stack with its own
// stack limit (PSPLIM = the lowest word of its stack plus room for the part
// of the context PendSV saves below the hardware frame).

#include "cm33_port.h"
#include "kernel_port.h"

namespace {

// System control registers.
volatile uint32_t& reg(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}
constexpr uintptr_t kIcsr = 0xE000ED04u;
constexpr uintptr_t kShpr2 = 0xE000ED1Cu;
constexpr uintptr_t kShpr3 = 0xE000ED20u;
constexpr uintptr_t kCpacr = 0xE000ED88u;
constexpr uintptr_t kFpccr = 0xE000EF34u;
constexpr uintptr_t kSysTickCtrl = 0xE000E010u;
constexpr uintptr_t kSysTickLoad = 0xE000E014u;
constexpr uintptr_t kSysTickVal = 0xE000E018u;
constexpr uintptr_t kNvicIpr = 0xE000E400u;

constexpr uint32_t kPendSvSet = 1u << 28;
constexpr uint32_t kInitialXpsr = 0x01000000u;  // Thumb bit
// EXC_RETURN of a task's first start: thread mode, process stack, no FP
// frame, default stacking rules. The security bits (ES, S) follow the state
// the kernel runs in: non-secure on a device with the security extension
// disabled, secure on a core that resets into the secure state and stays there.
constexpr uint32_t kInitialExcReturnNonSecure = 0xFFFFFFBCu;
constexpr uint32_t kInitialExcReturnSecure = 0xFFFFFFFDu;
constexpr uint32_t kTtSecure = 1u << 22;  // TT result: the address is secure
// PendSV stores PSPLIM, EXC_RETURN, r4-r11 and s16-s31 below the hardware
// frame through a general register, which the stack limit does not check:
// the limit sits that far above the stack's lowest word.
constexpr uint32_t kSoftwareFrameBytes = (2u + 8u + 16u) * 4u;
constexpr uint32_t kLowestPriorityByte = PORT_LOWEST_PRIORITY << (8u - PORT_NVIC_PRIORITY_BITS);

volatile UBaseType_t critical_nesting;
uint32_t core_clock_hz;
// Set by the SVC handler when the first task starts. Before that no task
// context exists, so neither the tick nor an interrupt may pend a switch.
volatile bool first_task_started;

inline void barrier() {
    __asm volatile("dsb\n isb" ::: "memory");
}

inline uint32_t read_ipsr() {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

inline uint32_t read_primask() {
    uint32_t value;
    __asm volatile("mrs %0, primask" : "=r"(value));
    return value;
}

inline void write_basepri(uint32_t value) {
    __asm volatile("msr basepri, %0\n dsb\n isb" : : "r"(value) : "memory");
}

inline uint32_t read_basepri() {
    uint32_t value;
    __asm volatile("mrs %0, basepri" : "=r"(value));
    return value;
}

inline void pend_switch() {
    reg(kIcsr) = kPendSvSet;
    barrier();
}

// TT on an address reports it secure only when executed in the secure state
// (the field reads as zero otherwise, and without the security extension).
// The port's own code runs in the state the kernel runs in.
uint32_t initial_exc_return() {
    uint32_t result;
    __asm volatile("tt %0, %1" : "=r"(result) : "r"(&initial_exc_return));
    return (result & kTtSecure) != 0 ? kInitialExcReturnSecure : kInitialExcReturnNonSecure;
}

}  // namespace

// ---- Port interface for the core ----------------------------------------------

extern "C" void port_task_create(TaskHandle_t task) {
    uintptr_t top = reinterpret_cast<uintptr_t>(task->stack + task->stack_depth);
    top &= ~static_cast<uintptr_t>(7);  // AAPCS: 8-byte aligned
    uint32_t* sp = reinterpret_cast<uint32_t*>(top);
    // Hardware frame.
    *--sp = kInitialXpsr;
    *--sp = reinterpret_cast<uint32_t>(task->entry) & ~1u;        // pc
    *--sp = reinterpret_cast<uint32_t>(&kernel_task_exit_error);  // lr: a returning task asserts
    *--sp = 0;                                                    // r12
    *--sp = 0;                                                    // r3
    *--sp = 0;                                                    // r2
    *--sp = 0;                                                    // r1
    *--sp = reinterpret_cast<uint32_t>(task->parameter);          // r0
    // Software frame: r11..r4, EXC_RETURN, PSPLIM.
    for (int i = 0; i < 8; ++i) *--sp = 0;
    *--sp = initial_exc_return();
    // PSPLIM ignores the low three bits: round the limit up into the stack.
    *--sp = (reinterpret_cast<uint32_t>(task->stack) + kSoftwareFrameBytes + 7u) & ~7u;
    task->port_context = sp;
}

extern "C" void port_task_delete(TaskHandle_t) {}

extern "C" void port_start_scheduler(void) {
    // PendSV and SysTick at the lowest priority, SVCall too (used once).
    reg(kShpr3) = (reg(kShpr3) & 0x0000FFFFu) | (kLowestPriorityByte << 16) | (kLowestPriorityByte << 24);
    reg(kShpr2) = (reg(kShpr2) & 0x00FFFFFFu) | (kLowestPriorityByte << 24);
    // SysTick starts in the SVC handler, together with the first task.
    if (core_clock_hz != 0) reg(kSysTickCtrl) = 0;
    // FPU on, with automatic and lazy state preservation.
    reg(kCpacr) = reg(kCpacr) | (0xFu << 20);
    reg(kFpccr) = reg(kFpccr) | (3u << 30);
    critical_nesting = 0;
    __asm volatile(
        "ldr r0, =0xE000ED08 \n"  // VTOR
        "ldr r0, [r0]        \n"
        "ldr r0, [r0]        \n"  // initial main stack pointer
        "msr msp, r0         \n"  // the main stack is for handlers only now
        "cpsie i             \n"
        "cpsie f             \n"
        "dsb                 \n"
        "isb                 \n"
        "svc 0               \n"
        "nop                 \n"
        ".ltorg              \n" ::
            : "r0", "memory");
    // Not reached: the first task runs.
    kernel_task_exit_error();
}

extern "C" void port_end_scheduler(void) {
    kernel_task_exit_error();
}

extern "C" void port_yield_within_api(void) {
    pend_switch();
}

extern "C" void port_idle(void) {}

// The device's clocks run by themselves: reading one costs what the
// instructions cost.
extern "C" void port_time_source_read(void) {}

extern "C" void port_assert_isr_priority_valid(void) {
    const uint32_t exception = read_ipsr();
    if (exception < 16) return;
    const uint8_t priority = reinterpret_cast<volatile uint8_t*>(kNvicIpr)[exception - 16];
    if (priority < PORT_MAX_SYSCALL_BASEPRI) vApplicationKernelAssert(__FILE__, __LINE__);
}

extern "C" void vPortSetCoreClockHz(uint32_t hz) {
    core_clock_hz = hz;
}

// Called by the SVC handler just before the first task's context is loaded.
extern "C" void port_first_task_starting(void) {
    if (core_clock_hz != 0) {
        reg(kSysTickVal) = 0;
        reg(kSysTickLoad) = core_clock_hz / configTICK_RATE_HZ - 1u;
        reg(kSysTickCtrl) = 0x7u;  // processor clock, interrupt, enable
    }
    first_task_started = true;
}

// ---- Critical sections and masks -----------------------------------------------

extern "C" void vPortEnterCritical(void) {
    write_basepri(PORT_MAX_SYSCALL_BASEPRI);
    critical_nesting = critical_nesting + 1;
}

extern "C" void vPortExitCritical(void) {
    if (critical_nesting == 0) vApplicationKernelAssert(__FILE__, __LINE__);
    critical_nesting = critical_nesting - 1;
    if (critical_nesting == 0) write_basepri(0);
}

extern "C" UBaseType_t ulPortRaiseBASEPRI(void) {
    const uint32_t previous = read_basepri();
    write_basepri(PORT_MAX_SYSCALL_BASEPRI);
    return previous;
}

extern "C" void vPortSetBASEPRI(UBaseType_t mask) {
    write_basepri(mask);
}

extern "C" void vPortDisableInterrupts(void) {
    __asm volatile("cpsid i" ::: "memory");
}

extern "C" void vPortEnableInterrupts(void) {
    __asm volatile("cpsie i" ::: "memory");
}

extern "C" BaseType_t xPortIsInsideInterrupt(void) {
    return read_ipsr() != 0 ? pdTRUE : pdFALSE;
}

extern "C" BaseType_t xPortInterruptsDisabled(void) {
    return (read_primask() & 1u) ? pdTRUE : pdFALSE;
}

extern "C" UBaseType_t uxPortActiveInterrupt(void) {
    return read_ipsr() & 0x1FFu;
}

extern "C" void vPortYieldFromISR(BaseType_t higher_priority_task_woken) {
    if (higher_priority_task_woken != pdFALSE && first_task_started) pend_switch();
}

// ---- Exception handlers ----------------------------------------------------------

extern "C" void xPortSysTickHandler(void) {
    if (!first_task_started) return;  // a board-programmed tick before the first task
    const UBaseType_t mask = ulPortRaiseBASEPRI();
    if (xTaskIncrementTick() != pdFALSE) pend_switch();
    vPortSetBASEPRI(mask);
}

extern "C" __attribute__((naked)) void vPortSVCHandler(void) {
    __asm volatile(
        "bl port_first_task_starting            \n"  // the task's EXC_RETURN is loaded below
        "movw r3, #:lower16:kernel_current_task \n"
        "movt r3, #:upper16:kernel_current_task \n"
        "ldr r1, [r3]                           \n"  // the first task
        "ldr r0, [r1]                           \n"  // its saved stack pointer
        "ldmia r0!, {r2-r11}                    \n"  // PSPLIM, EXC_RETURN, r4-r11
        "msr psplim, r2                         \n"
        "msr psp, r0                            \n"
        "isb                                    \n"
        "mov r0, #0                             \n"
        "msr basepri, r0                        \n"
        "bx r3                                  \n");
}

extern "C" __attribute__((naked)) void vPortPendSVHandler(void) {
    __asm volatile(
        "mrs r0, psp                            \n"
        "isb                                    \n"
        "movw r3, #:lower16:kernel_current_task \n"
        "movt r3, #:upper16:kernel_current_task \n"
        "ldr r1, [r3]                           \n"  // the task being switched out
        "tst lr, #0x10                          \n"  // FType 0: the task used the FPU
        "it eq                                  \n"
        "vstmdbeq r0!, {s16-s31}                \n"
        "mrs r2, psplim                         \n"
        "mov r3, lr                             \n"
        "stmdb r0!, {r2-r11}                    \n"
        "str r0, [r1]                           \n"
        "mov r0, %0                             \n"
        "msr basepri, r0                        \n"
        "dsb                                    \n"
        "isb                                    \n"
        "bl kernel_switch_context               \n"
        "mov r0, #0                             \n"
        "msr basepri, r0                        \n"
        "movw r3, #:lower16:kernel_current_task \n"
        "movt r3, #:upper16:kernel_current_task \n"
        "ldr r1, [r3]                           \n"  // the task being switched in
        "ldr r0, [r1]                           \n"
        "ldmia r0!, {r2-r11}                    \n"
        "tst r3, #0x10                          \n"
        "it eq                                  \n"
        "vldmiaeq r0!, {s16-s31}                \n"
        "msr psplim, r2                         \n"
        "msr psp, r0                            \n"
        "isb                                    \n"
        "bx r3                                  \n" ::"i"(PORT_MAX_SYSCALL_BASEPRI));
}
