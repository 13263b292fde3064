// Scheduler basics on the host port: priorities, delays, round robin,
// suspension, scheduler end, virtual time.

#include <time.h>

#include "kernel_test.hpp"

using ktest::end;
using ktest::log;
using ktest::note;
using ktest::run;
using ktest::spawn;
using Lines = std::vector<std::string>;

// high blocks at tick 0, so low starts at tick 0 too. The 7 passed to end() becomes run()'s return
// value.
TEST(KernelScheduler, HighestPriorityRunsFirstAndDelaysAreExact) {
    spawn("low", 1, [] {
        note("low start");
        vTaskDelay(5);
        note("low after 5");
        end(7);
    });
    spawn("high", 3, [] {
        note("high start");
        vTaskDelay(2);
        note("high after 2");
    });
    EXPECT_EQ(run(), 7);
    EXPECT_EQ(log(), (Lines{"0 high start", "0 low start", "2 high after 2", "5 low after 5"}));
}

// Spawning the priority-5 child from the priority-2 parent switches to the child before spawn
// returns to the parent.
TEST(KernelScheduler, CreatingAHigherPriorityTaskPreemptsAtOnce) {
    spawn("parent", 2, [] {
        note("parent before");
        spawn("child", 5, [] { note("child runs"); });
        note("parent after");
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"0 parent before", "0 child runs", "0 parent after"}));
}

// Expecting exactly 30000 ticks means pdMS_TO_TICKS maps one millisecond to one tick. The virtual
// clock must then read 30000 * HOST_NS_PER_TICK.
TEST(KernelScheduler, ThirtySecondWaitAdvancesTickByExactly30000WithoutSleeping) {
    static TickType_t before, after;
    spawn("waiter", 4, [] {
        before = xTaskGetTickCount();
        vTaskDelay(pdMS_TO_TICKS(30000));
        after = xTaskGetTickCount();
        end();
    });
    struct timespec wall_start, wall_end;
    clock_gettime(CLOCK_MONOTONIC, &wall_start);
    run();
    clock_gettime(CLOCK_MONOTONIC, &wall_end);
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after - before, 30000u);
    EXPECT_EQ(host_time_now_ns(), 30000ull * HOST_NS_PER_TICK);
    // Not a timing threshold: just evidence that nothing slept 30 s.
    EXPECT_LT(wall_end.tv_sec - wall_start.tv_sec, 20);
}

// wake starts at 0. Each loop burns 3 ticks of work, then sleeps until wake + 10, and
// xTaskDelayUntil advances wake by 10. The notes therefore land at 10, 20, 30 and 40 whatever the
// work takes.
TEST(KernelScheduler, DelayUntilKeepsAFixedPeriod) {
    spawn("periodic", 3, [] {
        TickType_t wake = xTaskGetTickCount();
        for (int i = 0; i < 4; ++i) {
            host_time_busy_wait_ns(3 * HOST_NS_PER_TICK);  // work takes 3 ticks
            xTaskDelayUntil(&wake, 10);
            note("period");
        }
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"10 period", "20 period", "30 period", "40 period"}));
}

// Each one-tick busy wait ends in a tick that slices the CPU to the other task of priority 3,
// giving ABABAB. B ends the run after its third turn. A suspends rather than returning.
TEST(KernelScheduler, EqualPrioritiesShareTheCpuRoundRobinAtTicks) {
    static std::string order;
    for (const char* name : {"A", "B"}) {
        spawn(name, 3, [name] {
            for (int i = 0; i < 3; ++i) {
                order += name;
                host_time_busy_wait_ns(HOST_NS_PER_TICK);  // one tick of work
            }
            if (name[0] == 'B') end();
            vTaskSuspend(nullptr);
        });
    }
    run();
    EXPECT_EQ(order, "ABABAB");
}

// Each taskYIELD moves to the next ready task of priority 3 in spawn order, so three tasks give
// ABCABC. C's end() follows its second turn.
TEST(KernelScheduler, YieldGoesToTheNextTaskOfEqualPriority) {
    static std::string order;
    for (const char* name : {"A", "B", "C"}) {
        spawn(name, 3, [name] {
            for (int i = 0; i < 2; ++i) {
                order += name;
                taskYIELD();
            }
            if (name[0] == 'C') end();
            vTaskSuspend(nullptr);
        });
    }
    run();
    EXPECT_EQ(order, "ABCABC");
}

// sleeper at priority 2 runs first and suspends itself. Resuming it preempts control, and sleeper
// logs and then delays 100 ticks, so control reads eBlocked for it. After vTaskDelete, the same
// handle reads eDeleted.
TEST(KernelScheduler, SuspendResumeAndStates) {
    static TaskHandle_t sleeper;
    static eTaskState seen[4];
    sleeper = spawn("sleeper", 2, [] {
        note("sleeper runs");
        vTaskSuspend(nullptr);
        note("sleeper resumed");
        vTaskDelay(100);
    });
    spawn("control", 1, [] {
        seen[0] = eTaskGetState(sleeper);
        vTaskResume(sleeper);  // preempts at once
        seen[1] = eTaskGetState(sleeper);
        seen[2] = eTaskGetState(xTaskGetCurrentTaskHandle());
        vTaskDelete(sleeper);
        seen[3] = eTaskGetState(sleeper);
        end();
    });
    run();
    EXPECT_EQ(seen[0], eSuspended);
    EXPECT_EQ(seen[1], eBlocked);
    EXPECT_EQ(seen[2], eRunning);
    EXPECT_EQ(seen[3], eDeleted);
    EXPECT_EQ(log(), (Lines{"0 sleeper runs", "0 sleeper resumed"}));
}

// The give readies the higher-priority task, but no switch happens while the scheduler is
// suspended. xTaskResumeAll performs the switch itself and returns pdTRUE, so "high woke" is
// logged before "low after resume".
TEST(KernelScheduler, SuspendAllDefersSwitchesUntilResumeAll) {
    static SemaphoreHandle_t semaphore;
    static StaticSemaphore_t storage;
    static BaseType_t resumed_switched;
    semaphore = xSemaphoreCreateBinaryStatic(&storage);
    spawn("high", 5, [] {
        xSemaphoreTake(semaphore, portMAX_DELAY);
        note("high woke");
    });
    spawn("low", 1, [] {
        vTaskSuspendAll();
        xSemaphoreGive(semaphore);
        note("low still running");
        EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_SUSPENDED);
        resumed_switched = xTaskResumeAll();
        note("low after resume");
        end();
    });
    run();
    EXPECT_EQ(resumed_switched, pdTRUE);
    EXPECT_EQ(log(), (Lines{"0 low still running", "0 high woke", "0 low after resume"}));
}

// The name is cut to 31 characters. The count of 3 tasks covers this task, the idle task and the
// timer daemon task. A null task function and a priority of 32 are both expected to make creation
// return null.
TEST(KernelScheduler, TaskAttributes) {
    static StaticTask_t tcb;
    static StackType_t stack[128];
    static const char* long_name = "a-name-that-is-longer-than-thirty-one-characters";
    TaskHandle_t task = xTaskCreateStatic(
        [](void*) {
            static int marker;
            vTaskSetThreadLocalStoragePointer(nullptr, 1, &marker);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 1), &marker);
            EXPECT_EQ(pvTaskGetThreadLocalStoragePointer(nullptr, 0), nullptr);
            *pxTaskGetErrno(nullptr) = 42;
            EXPECT_EQ(*pxTaskGetErrno(xTaskGetCurrentTaskHandle()), 42);
            EXPECT_STREQ(pcTaskGetName(xTaskGetIdleTaskHandle()), "(-_-)");
            EXPECT_STREQ(pcTaskGetName(xTimerGetTimerDaemonTaskHandle()), "TimersSrv");
            EXPECT_EQ(uxTaskPriorityGet(xTimerGetTimerDaemonTaskHandle()), 2u);
            EXPECT_EQ(uxTaskPriorityGet(xTaskGetIdleTaskHandle()), 0u);
            EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_RUNNING);
            EXPECT_EQ(uxTaskGetNumberOfTasks(), 3u);
            end();
        },
        long_name, 128, nullptr, 3, stack, &tcb);
    ASSERT_EQ(task, &tcb);
    EXPECT_EQ(strlen(pcTaskGetName(task)), 31u);
    EXPECT_EQ(std::string(pcTaskGetName(task)), std::string(long_name, 31));
    // Host port: the task runs on its own host stack, so the buffer stays
    // filled and the whole depth is reported unused.
    EXPECT_EQ(uxTaskGetStackHighWaterMark(task), 128u);
    EXPECT_EQ(stack[0], 0xA5A5A5A5u);
    EXPECT_EQ(xTaskGetSchedulerState(), taskSCHEDULER_NOT_STARTED);
    EXPECT_EQ(xTaskCreateStatic(nullptr, "x", 128, nullptr, 3, stack, &tcb), nullptr);
    EXPECT_EQ(xTaskCreateStatic([](void*) {}, "x", 128, nullptr, 32, stack, &tcb), nullptr);
    run();
}

// Only the 50-tick delay reaches the suppress hook, which records 50 as the expected idle time.
TEST(KernelScheduler, IdleHookIsToldTheExpectedIdleTime) {
    spawn("sleeper", 3, [] {
        vTaskDelay(2);  // not more than 3 ticks: no hook call
        vTaskDelay(50);
        end();
    });
    run();
    ASSERT_EQ(ktest::suppress_calls.size(), 1u);
    EXPECT_EQ(ktest::suppress_calls[0], 50u);
}
