// Test versions of the application hooks the kernel calls. In the firmware
// the core runtime provides them; they are not part of the kernel library.

#include <stdio.h>
#include <stdlib.h>

#include "kernel_test.hpp"

namespace {
// Fixed memory for the kernel's idle and timer tasks, returned by the two hooks below; the depth
// in words is the configured byte size divided by sizeof(StackType_t).
StaticTask_t idle_tcb;
StackType_t idle_stack[configIDLE_TASK_STACK_BYTES / sizeof(StackType_t)];
StaticTask_t timer_tcb;
StackType_t timer_stack[configTIMER_TASK_STACK_BYTES / sizeof(StackType_t)];
}  // namespace

namespace ktest {
// Records, in call order, each expected idle tick count passed to the tickless-sleep hook; that
// hook does not sleep.
std::vector<TickType_t> suppress_calls;
}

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

// The kernel's heap hooks forward to the C heap.
extern "C" void* pvPortMalloc(size_t size) {
    return malloc(size);
}

extern "C" void vPortFree(void* pointer) {
    free(pointer);
}

// Prints where the kernel assertion failed and aborts; stderr is flushed first, because abort does
// not flush stdio streams.
extern "C" void vApplicationKernelAssert(const char* file, int line) {
    fprintf(stderr, "KERNEL ASSERT %s:%d\n", file, line);
    fflush(stderr);
    abort();
}

extern "C" void vApplicationKernelFatal(const char* message) {
    fprintf(stderr, "KERNEL FATAL %s\n", message);
    fflush(stderr);
    abort();
}

// Only records the request and returns at once, so tests can check when and for how long the
// kernel asked to sleep.
extern "C" void vPortSuppressTicksAndSleep(TickType_t expected_idle_ticks) {
    ktest::suppress_calls.push_back(expected_idle_ticks);
}
