// Kernel benchmark on the host port. The benchmarks run inside a kernel task
// (the kernel starts once per process), so every operation goes through the
// simulated CPU: a context switch here is a hand-off between two host
// threads. Items/s in the output: context switches or queue operations.

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include "host_port.h"
#include "corvane_kernel.h"

// ---- Application hooks (the core runtime provides them in the firmware) ----

namespace {
StaticTask_t idle_tcb, timer_tcb, bench_tcb, partner_tcb;
StackType_t idle_stack[128], timer_stack[256], bench_stack[256], partner_stack[256];
int g_argc;
char** g_argv;
}  // namespace

extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &idle_tcb;
    *stack = idle_stack;
    *depth = 128;
}
extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* depth) {
    *tcb = &timer_tcb;
    *stack = timer_stack;
    *depth = 256;
}
extern "C" void* pvPortMalloc(size_t size) {
    return malloc(size);
}
extern "C" void vPortFree(void* pointer) {
    free(pointer);
}
extern "C" void vApplicationKernelAssert(const char* file, int line) {
    fprintf(stderr, "kernel assert %s:%d\n", file, line);
    abort();
}
extern "C" void vPortSuppressTicksAndSleep(TickType_t) {}

// ---- A partner task the benchmarks hand the CPU to ----

namespace {

enum class Mode { Idle, NotifyBack, Yield, Consume };
volatile Mode g_mode = Mode::Idle;
TaskHandle_t g_bench;
TaskHandle_t g_partner;
StaticQueue_t queue_storage;
uint32_t queue_items[16];
QueueHandle_t g_queue;
StaticSemaphore_t semaphore_storage;
SemaphoreHandle_t g_semaphore;

void partner_main(void*) {
    for (;;) {
        switch (g_mode) {
            case Mode::Idle: ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY); break;
            case Mode::NotifyBack:
                ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY);
                xTaskGenericNotify(g_bench, 0, 0, eIncrement, nullptr);
                break;
            case Mode::Yield: taskYIELD(); break;
            case Mode::Consume: {
                uint32_t value;
                xQueueReceive(g_queue, &value, portMAX_DELAY);
                break;
            }
        }
    }
}

void set_partner(Mode mode, UBaseType_t priority) {
    g_mode = mode;
    vTaskPrioritySet(g_partner, priority);
    xTaskGenericNotify(g_partner, 0, 0, eIncrement, nullptr);  // let it see the mode
}

}  // namespace

// Two switches per iteration: to the partner and back.
static void BM_ContextSwitchNotifyPingPong(benchmark::State& state) {
    set_partner(Mode::NotifyBack, 11);  // above the benchmark task (10)
    ulTaskGenericNotifyTake(0, pdTRUE, 0);
    for (auto _ : state) {
        xTaskGenericNotify(g_partner, 0, 0, eIncrement, nullptr);  // partner runs, notifies back
        ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    set_partner(Mode::Idle, 11);
}
BENCHMARK(BM_ContextSwitchNotifyPingPong);

static void BM_ContextSwitchYieldEqualPriority(benchmark::State& state) {
    set_partner(Mode::Yield, 10);
    for (auto _ : state) taskYIELD();
    state.SetItemsProcessed(state.iterations() * 2);
    set_partner(Mode::Idle, 11);  // preempts at once and blocks
}
BENCHMARK(BM_ContextSwitchYieldEqualPriority);

// One send and one receive per iteration, no switch.
static void BM_QueueSendReceiveSameTask(benchmark::State& state) {
    uint32_t value = 1;
    for (auto _ : state) {
        xQueueSend(g_queue, &value, 0);
        xQueueReceive(g_queue, &value, 0);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_QueueSendReceiveSameTask);

// Each send wakes the higher-priority consumer: one operation pair and two
// switches per iteration.
static void BM_QueueSendToWaitingConsumer(benchmark::State& state) {
    set_partner(Mode::Consume, 11);
    uint32_t value = 1;
    for (auto _ : state) xQueueSend(g_queue, &value, portMAX_DELAY);
    state.SetItemsProcessed(state.iterations());
    g_mode = Mode::Idle;
    xQueueSend(g_queue, &value, portMAX_DELAY);  // releases the consumer into Idle
}
BENCHMARK(BM_QueueSendToWaitingConsumer);

static void BM_SemaphoreGiveTake(benchmark::State& state) {
    for (auto _ : state) {
        xSemaphoreGive(g_semaphore);
        xSemaphoreTake(g_semaphore, 0);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SemaphoreGiveTake);

static void BM_CriticalSection(benchmark::State& state) {
    for (auto _ : state) {
        taskENTER_CRITICAL();
        taskEXIT_CRITICAL();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CriticalSection);

// Idle time jump: every task blocked, virtual time skips 1000 ticks.
static void BM_VirtualTimeJumpOf1000Ticks(benchmark::State& state) {
    for (auto _ : state) vTaskDelay(1000);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualTimeJumpOf1000Ticks);

static void bench_main(void*) {
    benchmark::Initialize(&g_argc, g_argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    host_scheduler_end(0);
}

int main(int argc, char** argv) {
    g_argc = argc;
    g_argv = argv;
    g_queue = xQueueCreateStatic(16, sizeof(uint32_t), reinterpret_cast<uint8_t*>(queue_items), &queue_storage);
    g_semaphore = xSemaphoreCreateBinaryStatic(&semaphore_storage);
    g_bench = xTaskCreateStatic(bench_main, "bench", 256, nullptr, 10, bench_stack, &bench_tcb);
    g_partner = xTaskCreateStatic(partner_main, "partner", 256, nullptr, 11, partner_stack, &partner_tcb);
    vTaskStartScheduler();
    return host_scheduler_result();
}
