// The host port's interrupt controller, model events and virtual time:
// interrupts raised at virtual times, masking by critical sections and by
// the global disable, priorities, the tick while masked, determinism.

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel_test.hpp"

using ktest::end;
using ktest::log;
using ktest::note;
using ktest::run;
using ktest::spawn;
using Lines = std::vector<std::string>;

namespace {

// Truncates virtual nanoseconds to whole microseconds; for example, 7500000 ns becomes "7500us".
std::string now_us() {
    return std::to_string(host_time_now_ns() / 1000) + "us";
}

// The expected lines show that the exception number is the interrupt number plus 16 (interrupt 6
// gives exc=22, interrupt 31 gives exc=47), while active reports the interrupt number itself.
void noting_handler(void* context) {
    note(std::string("irq ") + static_cast<const char*>(context) + " at " + now_us() +
         " exc=" + std::to_string(uxPortActiveInterrupt()) + " active=" + std::to_string(host_irq_active()));
}

// The name is both the handler's context, which noting_handler only reads, and the interrupt's
// registered name. The const_cast is needed only because the context is a void*.
void setup_irq(uint32_t irq, uint32_t priority, const char* name) {
    host_irq_set_handler(irq, noting_handler, const_cast<char*>(name));
    host_irq_set_priority(irq, priority);
    host_irq_set_name(irq, name);
    host_irq_enable(irq);
}

TEST(KernelInterrupt, RaisedAtAVirtualTimeWhileEveryTaskIsBlocked) {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t semaphore;
    semaphore = xSemaphoreCreateBinaryStatic(&storage);
    host_irq_set_handler(
        5,
        [](void*) {
            note("handler at " + now_us());
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(semaphore, &woken);
            portYIELD_FROM_ISR(woken);
        },
        nullptr);
    host_irq_set_priority(5, 6);
    host_irq_enable(5);
    // The waiter is blocked for ever, so nothing runs until this event; virtual time must jump
    // straight to 7.5 ms. The expected lines, "7 handler at 7500us" and "7 waiter woke", show tick
    // 7 at that moment.
    host_irq_raise_at(5, 7500000);  // 7.5 ms
    spawn("waiter", 4, [] {
        xSemaphoreTake(semaphore, portMAX_DELAY);
        note("waiter woke at " + now_us());
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"7 handler at 7500us", "7 waiter woke at 7500us"}));
    // This test never calls host_irq_set_name for interrupt 5, and a null name is expected.
    EXPECT_STREQ(host_irq_get_name(5), nullptr);
}

// mask and unmask are called in turn by the same task, with the interrupt raised in between.
struct MaskCase {
    const char* name;
    void (*mask)();
    void (*unmask)();
};

// The case functions are plain function pointers with no state, so the value returned by
// taskENTER_CRITICAL_FROM_ISR has to pass through this global to reach the matching exit.
UBaseType_t saved_mask;

const MaskCase kMaskCases[] = {
    {"CriticalSection", [] { taskENTER_CRITICAL(); }, [] { taskEXIT_CRITICAL(); }},
    {"NestedCriticalSection",
     [] {
         taskENTER_CRITICAL();
         taskENTER_CRITICAL();
         taskEXIT_CRITICAL();  // still masked: one level left
     },
     [] { taskEXIT_CRITICAL(); }},
    {"RaisedBasepri", [] { saved_mask = taskENTER_CRITICAL_FROM_ISR(); },
     [] { taskEXIT_CRITICAL_FROM_ISR(saved_mask); }},
    {"DisableInterrupts", [] { taskDISABLE_INTERRUPTS(); }, [] { taskENABLE_INTERRUPTS(); }},
    {"IrqDisabled", [] { host_irq_disable(6); }, [] { host_irq_enable(6); }},
};

class KernelInterruptMask : public testing::TestWithParam<size_t> {};

TEST_P(KernelInterruptMask, MaskedHandlerIsDeferredUntilTheMaskIsLifted) {
    static const MaskCase* c;
    // The task body reads its case through this static pointer.
    c = &kMaskCases[GetParam()];
    setup_irq(6, 5, "six");  // the maximum syscall priority: masked by critical sections
    spawn("task", 3, [] {
        c->mask();
        host_irq_set_pending(6);
        note("pending " + std::string(host_irq_is_pending(6) ? "yes" : "no"));
        // 2.5 ms of masked computation crosses ticks 1 and 2.
        host_time_busy_wait_ns(2500000);  // 2.5 ms with the interrupt masked
        note("unmasking");
        c->unmask();
        note("after");
        end();
    });
    run();
    // Disabling only interrupt 6 leaves the tick free to run during the busy-wait.
    const bool ticks_masked = std::string(c->name) != "IrqDisabled";
    // The tick is masked too (except when only the one source is disabled):
    // the count catches up when the mask goes.
    // The handler (priority 5) outranks the tick (priority 15), so when both
    // were masked it still sees the old tick count.
    const std::string at = ticks_masked ? "0" : "2";
    // The deferred handler runs inside unmask, at 2500us, before the task notes "after". By then
    // both ticks have been taken, so "after" reads tick 2 in every case.
    EXPECT_EQ(log(), (Lines{"0 pending yes", at + " unmasking", at + " irq six at 2500us exc=22 active=6", "2 after"}));
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelInterruptMask,
                         testing::Range<size_t>(0, sizeof(kMaskCases) / sizeof(kMaskCases[0])),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(kMaskCases[info.param].name);
                         });

TEST(KernelInterrupt, PrioritiesAboveTheSyscallLevelAreNotMaskedByCriticalSections) {
    // Priority 2 is numerically below the syscall level 5, so it is more urgent and stays outside
    // the critical section's mask; priority 5 is masked.
    setup_irq(7, 2, "urgent");
    setup_irq(8, 5, "kernel");
    spawn("task", 3, [] {
        taskENTER_CRITICAL();
        host_irq_set_pending(8);
        host_irq_set_pending(7);  // runs at once, even inside the critical section
        note("in critical");
        taskEXIT_CRITICAL();
        note("after");
        end();
    });
    run();
    // The urgent handler runs during set_pending, before "in critical". The kernel-level handler
    // waits until taskEXIT_CRITICAL and runs before "after".
    EXPECT_EQ(log(), (Lines{"0 irq urgent at 0us exc=23 active=7", "0 in critical",
                            "0 irq kernel at 0us exc=24 active=8", "0 after"}));
}

// The interrupts are raised in the order 33, 32, 30, 31 but run in the order 31 (priority 6), then
// 30 and 32 (both priority 9, lower number first); 33 has been cleared and never runs.
TEST(KernelInterrupt, PendingInterruptsRunByPriorityThenNumber) {
    setup_irq(30, 9, "thirty");
    setup_irq(31, 6, "thirty-one");
    setup_irq(32, 9, "thirty-two");
    setup_irq(33, 12, "thirty-three");
    spawn("task", 3, [] {
        taskDISABLE_INTERRUPTS();
        for (uint32_t irq : {33u, 32u, 30u, 31u}) host_irq_set_pending(irq);
        host_irq_clear_pending(33);
        taskENABLE_INTERRUPTS();
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"0 irq thirty-one at 0us exc=47 active=31", "0 irq thirty at 0us exc=46 active=30",
                            "0 irq thirty-two at 0us exc=48 active=32"}));
}

TEST(KernelInterrupt, ModelEventsRunAtTheirTimesInScheduleOrderAndCanBeCancelled) {
    static std::vector<std::string> order;
    // The event function receives its context string and records it with the virtual time at which
    // it ran.
    auto event = [](void* context) {
        order.push_back(std::string(static_cast<const char*>(context)) + "@" + std::to_string(host_time_now_ns()));
    };
    host_event_schedule(3000, event, const_cast<char*>("b"));
    host_event_schedule(1000, event, const_cast<char*>("a"));
    host_event_schedule(3000, event, const_cast<char*>("c"));
    // The event at 2000 is cancelled before it falls due. A second cancel of the same id returns
    // false because the event is no longer scheduled.
    const uint32_t cancelled = host_event_schedule(2000, event, const_cast<char*>("x"));
    EXPECT_TRUE(host_event_cancel(cancelled));
    EXPECT_FALSE(host_event_cancel(cancelled));
    spawn("task", 3, [] {
        host_time_busy_wait_ns(5000);  // events fall due during a busy-wait
        note("after " + std::to_string(host_time_now_ns()));
        end();
    });
    run();
    // b and c share the time 3000 and run in the order they were scheduled, not in the order of
    // their contexts.
    EXPECT_EQ(order, (std::vector<std::string>{"a@1000", "b@3000", "c@3000"}));
    EXPECT_EQ(log(), (Lines{"0 after 5000"}));
}

// busy (priority 2) computes for just over five ticks. sleeper (priority 5) wakes at tick 3 and
// preempts it, then busy resumes. The extra 1 ns is lost in now_us's truncation, which gives
// "5000us".
TEST(KernelInterrupt, BusyWaitAdvancesTicksAndLetsAWokenTaskPreempt) {
    spawn("sleeper", 5, [] {
        vTaskDelay(3);
        note("sleeper woke");
    });
    spawn("busy", 2, [] {
        note("busy start");
        host_time_busy_wait_ns(5 * HOST_NS_PER_TICK + 1);
        note("busy done at " + now_us());
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"0 busy start", "3 sleeper woke", "5 busy done at 5000us"}));
}

TEST(KernelInterrupt, RealTimeModePacesVirtualTimeToTheWallClock) {
    // Real-time pacing: virtual time follows the wall clock. A 30 ms delay
    // takes at least 30 ms of wall time (a lower bound, not a threshold).
    static struct timespec start, stop;
    spawn("task", 3, [] {
        host_time_set_realtime(true);
        clock_gettime(CLOCK_MONOTONIC, &start);
        vTaskDelay(30);
        clock_gettime(CLOCK_MONOTONIC, &stop);
        host_time_set_realtime(false);
        end();
    });
    run();
    // Whole-millisecond truncation of the wall-clock difference can lose almost one millisecond,
    // which is why the lower bound is 29 rather than 30.
    const long long elapsed_ms = (stop.tv_sec - start.tv_sec) * 1000ll + (stop.tv_nsec - start.tv_nsec) / 1000000ll;
    EXPECT_GE(elapsed_ms, 29);
    // Read from main after run(), the tick count is exactly 30: pacing changes wall time, not the
    // virtual count.
    EXPECT_EQ(xTaskGetTickCount(), 30u);
}

TEST(KernelInterrupt, AnotherHostThreadCanRaiseAnInterruptWhileEveryTaskWaits) {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t semaphore;
    static std::thread* raiser;
    semaphore = xSemaphoreCreateBinaryStatic(&storage);
    // Without this setting, every task blocked for ever is fatal as "deadlock" (see the death test
    // below). With it, the run waits for the raiser thread to raise interrupt 40.
    host_time_set_wait_for_external(true);
    host_irq_set_handler(
        40,
        [](void*) {
            BaseType_t woken = pdFALSE;
            xSemaphoreGiveFromISR(semaphore, &woken);
            portYIELD_FROM_ISR(woken);
        },
        nullptr);
    host_irq_set_priority(40, 9);
    host_irq_enable(40);
    spawn("waiter", 3, [] {
        // The thread is started from inside the task, once the scheduler runs. Its pointer is
        // static so that main can join and free it after run() returns.
        raiser = new std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            host_irq_set_pending(40);
        });
        xSemaphoreTake(semaphore, portMAX_DELAY);
        note("woke at " + now_us());
        end();
    });
    run();
    raiser->join();
    delete raiser;
    EXPECT_EQ(log(), (Lines{"0 woke at 0us"}));  // no real-time pacing: virtual time stood still
}

// Another host thread raises interrupts one after the other while the idle
// task waits for it, each one at a slightly different moment of the idle
// task's round, so that some land between the idle task's last look at the
// pending interrupts and its wait. None may be missed (a missed one leaves
// both sides waiting for ever).
TEST(KernelInterrupt, NoInterruptFromAnotherHostThreadIsMissedByTheWaitingIdleTask) {
    // kRounds is 20000, which is the count expected in the final log line.
    static constexpr uint32_t kRounds = 20000;
    static std::atomic<uint32_t> handled{0};
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t done;
    static std::thread* raiser;
    done = xSemaphoreCreateBinaryStatic(&storage);
    host_time_set_wait_for_external(true);
    host_irq_set_handler(
        41,
        [](void*) {
            // fetch_add returns the value before the increment, so only the handler that brings
            // the count to kRounds gives done.
            if (handled.fetch_add(1) + 1 == kRounds) {
                BaseType_t woken = pdFALSE;
                xSemaphoreGiveFromISR(done, &woken);
                portYIELD_FROM_ISR(woken);
            }
        },
        nullptr);
    host_irq_set_priority(41, 9);
    host_irq_enable(41);
    spawn("waiter", 3, [] {
        raiser = new std::thread([] {
            for (uint32_t round = 0; round < kRounds; ++round) {
                while (handled.load() != round) std::this_thread::yield();
                // The pause is (round * 7) % 3000 spins; for example, round 500 pauses 3500 % 3000
                // = 500 spins. Varying the pause spreads the raises over the idle task's round.
                for (uint32_t spin = 0; spin < (round * 7u) % 3000u; ++spin) {
                    // An empty asm with a memory clobber keeps the compiler from deleting the spin
                    // loop.
                    __asm__ volatile("" ::: "memory");  // a short, varying pause
                }
                host_irq_set_pending(41);
            }
        });
        xSemaphoreTake(done, portMAX_DELAY);
        note("all handled: " + std::to_string(handled.load()));
        end();
    });
    run();
    raiser->join();
    delete raiser;
    EXPECT_EQ(log(), (Lines{"0 all handled: 20000"}));
}

TEST(KernelInterrupt, TickCounterWrapsAndTimeoutsStayExact) {
    static std::vector<std::string> seen;
    static StaticQueue_t storage;
    static uint8_t item[4];
    static QueueHandle_t queue;
    queue = xQueueCreateStatic(1, 4, item, &storage);
    spawn("task", 3, [] {
        // A delay of 0xFFFFFFF0 ticks reaches 4294967280. The next 0x20 ticks carry the count past
        // 2^32, to 2^32 + 16, which reads as 16.
        vTaskDelay(0xFFFFFFF0u);
        seen.push_back(std::to_string(xTaskGetTickCount()));
        vTaskDelay(0x20);  // across the wrap
        seen.push_back(std::to_string(xTaskGetTickCount()));
        uint32_t value;
        const TickType_t before = xTaskGetTickCount();
        EXPECT_EQ(xQueueReceive(queue, &value, 100), errQUEUE_EMPTY);
        // Unsigned subtraction measures exactly 100 ticks even though the count has wrapped.
        seen.push_back(std::to_string(xTaskGetTickCount() - before));
        end();
    });
    run();
    EXPECT_EQ(seen, (std::vector<std::string>{"4294967280", "16", "100"}));
    // Virtual time keeps counting past the wrap, (2^32 + 16 + 100) ticks in all, while the tick
    // count itself has wrapped.
    EXPECT_EQ(host_time_now_ns(), (0x100000000ull + 16 + 100) * HOST_NS_PER_TICK);
}

TEST(KernelInterruptDeathTest, EveryTaskBlockedForEverIsReportedAsADeadlock) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            spawn("stuck", 3, [] { vTaskDelay(portMAX_DELAY); });
            run();
        },
        "deadlock");
}

// Priority 1 is more urgent than the syscall level, so the FromISR call made in its handler must
// end in a kernel assertion.
TEST(KernelInterruptDeathTest, KernelApiFromAnInterruptAboveTheSyscallPriorityAsserts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static StaticSemaphore_t storage;
            static SemaphoreHandle_t semaphore;
            semaphore = xSemaphoreCreateBinaryStatic(&storage);
            host_irq_set_handler(
                2, [](void*) { xSemaphoreGiveFromISR(semaphore, nullptr); }, nullptr);
            host_irq_set_priority(2, 1);
            host_irq_enable(2);
            spawn("task", 3, [] {
                host_irq_set_pending(2);
                end();
            });
            run();
        },
        "KERNEL ASSERT");
}

// ---- Determinism ------------------------------------------------------------------

std::string busy_scenario() {
    static std::vector<std::string> trace;
    static StaticQueue_t queue_storage;
    static uint8_t items[4 * sizeof(uint32_t)];
    static QueueHandle_t queue;
    static StaticTimer_t timer_storage;
    static StaticSemaphore_t mutex_storage;
    static SemaphoreHandle_t mutex;
    ktest::trace_into(&trace);
    queue = xQueueCreateStatic(4, sizeof(uint32_t), items, &queue_storage);
    mutex = xSemaphoreCreateMutexStatic(&mutex_storage);
    // The timer is auto-reloading with a period of 7 ticks. Each expiry queues 1000, and the
    // callback stops its own timer once the tick count passes 60.
    TimerHandle_t timer = xTimerCreateStatic(
        "tick", 7, pdTRUE, nullptr,
        [](TimerHandle_t self) {
            const uint32_t value = 1000;
            xQueueSend(queue, &value, 0);
            if (xTaskGetTickCount() > 60) xTimerStop(self, 0);
        },
        &timer_storage);
    xTimerStart(timer, 0);
    host_irq_set_handler(
        11,
        [](void*) {
            const uint32_t value = 2000;
            BaseType_t woken = pdFALSE;
            xQueueSendFromISR(queue, &value, &woken);
            portYIELD_FROM_ISR(woken);
        },
        nullptr);
    host_irq_set_priority(11, 7);
    host_irq_enable(11);
    // The loop raises interrupt 11 at 1.5 ms + 4.3 ms × k for k = 0..13, which is 14 raises, the
    // last at 57.4 ms.
    for (uint64_t t = 1500000; t < 60000000; t += 4300000) host_irq_raise_at(11, t);
    spawn("consumer", 6, [] {
        uint32_t value;
        // The consumer stops after 50 ticks pass without a message; that happens only once the
        // timer, the interrupts and both workers have stopped sending.
        while (xQueueReceive(queue, &value, 50) == pdPASS) {
            xSemaphoreTake(mutex, portMAX_DELAY);
            note("got " + std::to_string(value));
            xSemaphoreGive(mutex);
        }
        note("consumer done");
        ktest::end();
    });
    for (const char* name : {"worker-a", "worker-b"}) {
        spawn(name, 3, [name] {
            for (uint32_t i = 0;; ++i) {
                xSemaphoreTake(mutex, portMAX_DELAY);
                // Holding the mutex through 1.3 ms of computation makes the workers and the
                // consumer contend for it.
                host_time_busy_wait_ns(1300000);
                xSemaphoreGive(mutex);
                if (i % 3 == 0) xQueueSend(queue, &i, 0);
                // name[7] is the letter after "worker-": worker-a sleeps 2 ticks and worker-b
                // sleeps 3.
                vTaskDelay(name[7] == 'a' ? 2 : 3);
                // The workers suspend themselves after tick 70, which lets the consumer's receive
                // time out and the scenario end.
                if (xTaskGetTickCount() > 70) vTaskSuspend(nullptr);
            }
        });
    }
    ktest::run();
    std::string out;
    for (const auto& line : trace) out += line + "\n";
    out += "--- log\n" + ktest::joined_log();
    return out;
}

TEST(KernelDeterminism, TwoRunsOfTheSameScenarioGiveTheIdenticalTrace) {
    const std::string first = ktest::in_child(busy_scenario);
    const std::string second = ktest::in_child(busy_scenario);
    EXPECT_GT(first.size(), 500u) << first;
    EXPECT_NE(first.find("consumer done"), std::string::npos) << first;
    // Requiring these names in the trace keeps two matching traces from passing when both lack
    // those entries.
    EXPECT_NE(first.find("TimersSrv"), std::string::npos);
    EXPECT_NE(first.find("(-_-)"), std::string::npos);
    EXPECT_EQ(first, second);
}

}  // namespace
