// Start-up and board services of the kernel's Cortex-M33 test image on QEMU's
// mps2-an505. Everything runs in the secure state the core resets into.

#include "board.hpp"

#include "cm33_port.h"

extern "C" {
extern uint32_t __main_stack_top[];
extern uint32_t __main_stack_limit[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern uint32_t __data_load[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
int main();
[[noreturn]] void board_reset_handler();
void board_default_handler();
void board_systick_handler();
void board_irq_dispatch();
}

namespace board {
namespace {

// The volatile reference makes each read and write reach the device register rather than a cached
// value.
volatile uint32_t& reg(uintptr_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

// CMSDK UART0.
constexpr uintptr_t kUartData = 0x40200000u;
constexpr uintptr_t kUartState = 0x40200004u;
constexpr uintptr_t kUartCtrl = 0x40200008u;
constexpr uintptr_t kUartBaudDiv = 0x40200010u;
constexpr uint32_t kUartTxFull = 1u << 0;
constexpr uint32_t kUartTxEnable = 1u << 0;

// System control block and NVIC.
constexpr uintptr_t kCpacr = 0xE000ED88u;
constexpr uintptr_t kCfsr = 0xE000ED28u;
constexpr uintptr_t kHfsr = 0xE000ED2Cu;
constexpr uintptr_t kShcsr = 0xE000ED24u;
constexpr uintptr_t kNvicIser = 0xE000E100u;
constexpr uintptr_t kNvicIcer = 0xE000E180u;
constexpr uintptr_t kNvicIspr = 0xE000E200u;
constexpr uintptr_t kNvicIpr = 0xE000E400u;
constexpr uint32_t kShcsrFaultsEnabled = (1u << 16) | (1u << 17) | (1u << 18);  // mem, bus, usage

// Semihosting.
constexpr uint32_t kSysExit = 0x18u;
constexpr uint32_t kApplicationExit = 0x20026u;
constexpr uint32_t kRunTimeErrorUnknown = 0x20023u;

// Indexed by external IRQ number, filled by irq_attach and read by board_irq_dispatch.
IrqHandler irq_handlers[kIrqCount];
FaultHook fault_hook;

// IPSR holds the number of the active exception; callers keep its low 9 bits.
inline uint32_t read_ipsr() {
    uint32_t value;
    __asm volatile("mrs %0, ipsr" : "=r"(value));
    return value;
}

}  // namespace

volatile uint32_t systick_count;

void uart_init() {
    reg(kUartBaudDiv) = 16;
    reg(kUartCtrl) = kUartTxEnable;
}

void put(const char* text) {
    for (; *text != '\0'; ++text) {
        // Waits while the transmit buffer is full, then writes one byte.
        while (reg(kUartState) & kUartTxFull) {}
        reg(kUartData) = static_cast<uint8_t>(*text);
    }
}

void put_u32(uint32_t value) {
    // Eleven bytes hold the ten digits of 4294967295 plus the terminator; digits are written
    // backwards from the end, e.g. 305 stores '5', '0', '3' and put starts at the '3'.
    char digits[11];
    char* p = digits + sizeof(digits);
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put(p);
}

void put_hex(uint32_t value) {
    char digits[11] = "0x";
    // Always prints eight nibbles, most significant first, e.g. 0x1F prints as 0x0000001f.
    for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
    digits[10] = '\0';
    put(digits);
}

void exit(bool success) {
    // Semihosting: r0 holds the operation, r1 the exit reason, and bkpt 0xab traps to the host;
    // the loop covers the case where the call returns.
    register uint32_t operation __asm("r0") = kSysExit;
    register uint32_t reason __asm("r1") = success ? kApplicationExit : kRunTimeErrorUnknown;
    __asm volatile("bkpt 0xab" : : "r"(operation), "r"(reason) : "memory");
    for (;;) {}
}

void irq_attach(unsigned irq, IrqHandler handler, uint32_t level) {
    // Disables the IRQ and waits on the barriers before swapping its handler, so it cannot fire
    // half-changed; a null handler leaves it disabled.
    reg(kNvicIcer + 4 * (irq / 32)) = 1u << (irq % 32);
    __asm volatile("dsb\n isb" ::: "memory");
    irq_handlers[irq] = handler;
    if (handler == nullptr) return;
    // The level goes into the top kPriorityBits bits of the priority byte, because the NVIC
    // implements only those high bits.
    reinterpret_cast<volatile uint8_t*>(kNvicIpr)[irq] = static_cast<uint8_t>(level << (8 - kPriorityBits));
    reg(kNvicIser + 4 * (irq / 32)) = 1u << (irq % 32);
}

void set_fault_hook(FaultHook hook) {
    fault_hook = hook;
}

void irq_pend(unsigned irq) {
    // Sets the pending bit; the barriers make the interrupt take effect before the next
    // instruction runs.
    reg(kNvicIspr + 4 * (irq / 32)) = 1u << (irq % 32);
    __asm volatile("dsb\n isb" ::: "memory");
}

}  // namespace board

using board::reg;

extern "C" void board_reset_handler() {
    // The FPU first: compiled code may use its registers anywhere.
    reg(board::kCpacr) = reg(board::kCpacr) | (0xFu << 20);
    __asm volatile("dsb\n isb" ::: "memory");
    // MSPLIM makes any main-stack use below __main_stack_limit fault instead of running into other
    // memory.
    __asm volatile("msr msplim, %0" : : "r"(__main_stack_limit));
    // Copies initialised data from its load image to RAM, then zeroes .bss; static constructors
    // run only after both, since they may use globals.
    for (uint32_t *from = __data_load, *to = __data_start; to < __data_end;) *to++ = *from++;
    for (uint32_t* to = __bss_start; to < __bss_end;) *to++ = 0;
    for (void (**init)() = __init_array_start; init < __init_array_end; ++init) (*init)();
    // Faults get their own handlers instead of escalating to HardFault.
    reg(board::kShcsr) = reg(board::kShcsr) | board::kShcsrFaultsEnabled;
    board::uart_init();
    main();
    // main must never return; if it does, the run is reported as failed.
    board::put("FAIL main returned\n");
    board::exit(false);
}

extern "C" void board_default_handler() {
    // The fault hook sees the exception number and CFSR first; if it returns, the fault registers
    // are printed and the run exits as failed.
    const uint32_t exception = board::read_ipsr() & 0x1FFu;
    if (board::fault_hook != nullptr) board::fault_hook(exception, reg(board::kCfsr));
    board::put("FAIL unexpected exception ");
    board::put_u32(exception);
    board::put(" CFSR ");
    board::put_hex(reg(board::kCfsr));
    board::put(" HFSR ");
    board::put_hex(reg(board::kHfsr));
    board::put("\n");
    board::exit(false);
}

extern "C" void board_systick_handler() {
    board::systick_count = board::systick_count + 1;
    // Ticks before the scheduler starts are only counted, not passed to the kernel.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) xPortSysTickHandler();
}

extern "C" void board_irq_dispatch() {
    // External IRQs start at exception 16; a lower exception number wraps the subtraction, e.g. 15
    // gives 0xFFFFFFFF, fails the bounds check and goes to the default handler.
    const uint32_t irq = (board::read_ipsr() & 0x1FFu) - 16;
    if (irq < board::kIrqCount && board::irq_handlers[irq] != nullptr) {
        board::irq_handlers[irq]();
    } else {
        board_default_handler();
    }
}

namespace {

using Vector = void (*)();

// Layout read by the core at reset: the initial stack pointer, then exceptions 1 to 15, then one
// entry per external IRQ.
struct VectorTable {
    void* initial_stack;
    Vector exceptions[15];
    Vector irqs[board::kIrqCount];
};

// exceptions[i] is exception i + 1; unlisted exceptions fall to the default handler, and every IRQ
// goes through the dispatcher.
constexpr VectorTable make_vectors() {
    VectorTable table{};
    table.initial_stack = __main_stack_top;
    for (Vector& v : table.exceptions) v = board_default_handler;
    table.exceptions[0] = board_reset_handler;     // 1 Reset
    table.exceptions[10] = vPortSVCHandler;        // 11 SVCall
    table.exceptions[13] = vPortPendSVHandler;     // 14 PendSV
    table.exceptions[14] = board_systick_handler;  // 15 SysTick
    for (Vector& v : table.irqs) v = board_irq_dispatch;
    return table;
}

}  // namespace

// The .vectors section places the table where the linker script puts it, and `used` keeps it from
// being discarded as unreferenced.
extern "C" __attribute__((section(".vectors"), used)) const VectorTable board_vectors = make_vectors();
