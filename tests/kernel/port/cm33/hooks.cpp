// The application hooks the kernel calls, as the test image provides them.

#include <stddef.h>

#include "board.hpp"
#include "corvane_kernel.h"

namespace {
alignas(8) StaticTask_t idle_tcb;
alignas(8) StackType_t idle_stack[configIDLE_TASK_STACK_BYTES / sizeof(StackType_t)];
alignas(8) StaticTask_t timer_tcb;
alignas(8) StackType_t timer_stack[configTIMER_TASK_STACK_BYTES / sizeof(StackType_t)];

// The image creates everything statically; the allocator only hands out
// 8-byte aligned pieces of a small arena and never frees.
alignas(8) uint8_t arena[4096];
size_t arena_used;
}  // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                              uint32_t* stack_depth_words) {
    *task_buffer = &idle_tcb;
    *stack_buffer = idle_stack;
    *stack_depth_words = sizeof(idle_stack) / sizeof(idle_stack[0]);
}

extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** task_buffer, StackType_t** stack_buffer,
                                               uint32_t* stack_depth_words) {
    *task_buffer = &timer_tcb;
    *stack_buffer = timer_stack;
    *stack_depth_words = sizeof(timer_stack) / sizeof(timer_stack[0]);
}

extern "C" void* pvPortMalloc(size_t size) {
    const size_t rounded = (size + 7u) & ~static_cast<size_t>(7u);
    void* block = nullptr;
    vTaskSuspendAll();
    if (rounded <= sizeof(arena) - arena_used) {
        block = arena + arena_used;
        arena_used += rounded;
    }
    xTaskResumeAll();
    return block;
}

extern "C" void vPortFree(void*) {}

extern "C" void vApplicationKernelAssert(const char* file, int line) {
    vPortDisableInterrupts();
    board::put("FAIL kernel assertion ");
    board::put(file);
    board::put(":");
    board::put_u32(static_cast<uint32_t>(line));
    board::put("\n");
    board::exit(false);
}

// Nothing to save power on in the emulator; waiting for the next interrupt
// keeps the host's CPU free. The tick keeps running.
extern "C" void vPortSuppressTicksAndSleep(TickType_t) {
    __asm volatile("dsb\n wfi" ::: "memory");
}
