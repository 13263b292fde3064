// Second QEMU image: a task that overflows its stack is stopped by its own
// stack limit (PSPLIM, switched with the task) before it writes below its
// stack. The overflow ends the run: the fault handler checks and reports.

#include <string.h>

#include "board.hpp"
#include "cm33_port.h"

namespace {

constexpr uint32_t kStackWords = 256;
constexpr uint32_t kGuardWords = 32;
constexpr uint32_t kGuardPattern = 0x5A5A5A5Au;
constexpr uint32_t kUsageFault = 6;
constexpr uint32_t kStackOverflowFlag = 1u << 20;  // CFSR: UFSR.STKOF

// The guard lies right below the stack; nothing may write it.
struct GuardedStack {
    uint32_t guard[kGuardWords];
    StackType_t stack[kStackWords];
};
alignas(8) GuardedStack deep_stack;
alignas(8) StackType_t busy_stack[kStackWords];
StaticTask_t deep_tcb;
StaticTask_t busy_tcb;
TaskHandle_t deep_task;
volatile uint32_t depth;
volatile uint32_t busy_rounds;

__attribute__((noinline)) uint32_t recurse(uint32_t level) {
    volatile uint32_t frame[8];
    for (uint32_t i = 0; i < 8; ++i) frame[i] = level + i;
    depth = level;
    taskYIELD();  // the other task runs in between: limits are switched
    // Bounded only by the stack; the limit ends it long before this.
    if (level == 0xFFFFFFFFu) return frame[0];
    return recurse(level + 1) + frame[level % 8];
}

void deep_entry(void*) {
    recurse(1);
    board::put("FAIL stack-limit: recursion returned\n");
    board::exit(false);
}

void busy_entry(void*) {
    for (;;) {
        busy_rounds = busy_rounds + 1;
        taskYIELD();
    }
}

void on_fault(uint32_t exception, uint32_t fault_status) {
    bool ok = true;
    auto check = [&ok](bool condition, const char* what) {
        if (condition) return;
        ok = false;
        board::put("  check failed: ");
        board::put(what);
        board::put("\n");
    };
    check(exception == kUsageFault, "a usage fault");
    check((fault_status & kStackOverflowFlag) != 0, "the stack overflow flag");
    check(xTaskGetCurrentTaskHandle() == deep_task, "raised by the recursing task");
    check(depth > 4, "the recursion went some levels deep");
    check(busy_rounds > 4, "the other task ran in between");
    bool guard_intact = true;
    for (uint32_t word : deep_stack.guard) guard_intact = guard_intact && word == kGuardPattern;
    check(guard_intact, "nothing written below the stack");
    board::put(ok ? "PASS stack-limit\n" : "FAIL stack-limit\n");
    board::exit(ok);
}

}  // namespace

int main() {
    board::put("kernel on the Cortex-M33 port: stack limit\n");
    for (uint32_t& word : deep_stack.guard) word = kGuardPattern;
    board::set_fault_hook(on_fault);
    deep_task = xTaskCreateStatic(deep_entry, "deep", kStackWords, nullptr, 3, deep_stack.stack, &deep_tcb);
    xTaskCreateStatic(busy_entry, "busy", kStackWords, nullptr, 3, busy_stack, &busy_tcb);
    vPortSetCoreClockHz(board::kCpuClockHz);
    vTaskStartScheduler();
    board::put("FAIL scheduler returned\n");
    board::exit(false);
}
