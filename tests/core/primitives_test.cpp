/*
 * Tests the kernel wrappers for delays, kernel state, message queues, semaphores, mutexes, event
 * flags, API locks, stream buffers and timers on the host board. Most bodies run through
 * run_scenario, which runs them on a thread with the scheduler started. run_in_isr runs a lambda
 * in interrupt context and spawn_task starts another task, so their results are stored in the
 * scenario's locals and checked afterwards. Time is in ticks and host nanoseconds that advance in
 * whole steps, so exact counts can be asserted. Later sections cover calls made before the
 * scheduler starts, the edge notifications each object sends to an event-loop subscription, and
 * how polling code uses up time.
 */
#include <core/api_lock.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/timer.h>
#include <hal/cortex.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_port.h"
#include "corvane_kernel.h"
#include "scenario.h"

using namespace core_test;

TEST(CoreDelay, MillisecondsBlockOneTickMore) {
    run_scenario([] {
        struct Case {
            uint32_t ms;
            uint32_t ticks;
        };
        // A millisecond delay blocks one tick more than it covers: 1 ms → 2 ticks, 10 → 11, while
        // 0 ms does not block.
        for (const Case& c : {Case{1, 2}, Case{0, 0}, Case{10, 11}}) {
            uint32_t start = vorn_get_tick();
            vorn_delay_ms(c.ms);
            EXPECT_EQ(vorn_get_tick() - start, c.ticks) << c.ms;
        }
        uint32_t start = vorn_get_tick();
        // A tick delay blocks exactly its count.
        vorn_delay_tick(5);
        EXPECT_EQ(vorn_get_tick() - start, 5u);
        // One tick is one millisecond here.
        EXPECT_EQ(vorn_ms_to_ticks(250), 250u);
    });
}

TEST(CoreKernel, StateQueries) {
    EXPECT_FALSE(vorn_kernel_is_irq_or_masked());
    // Outside run_scenario the scheduler is not running.
    EXPECT_FALSE(vorn_kernel_is_running());
    run_scenario([] {
        EXPECT_TRUE(vorn_kernel_is_running());
        EXPECT_FALSE(vorn_kernel_is_irq_or_masked());
        bool in_isr = false;
        run_in_isr([&] { in_isr = vorn_kernel_is_irq_or_masked(); });
        EXPECT_TRUE(in_isr);
        // Masked interrupts count as irq_or_masked even on a thread.
        taskDISABLE_INTERRUPTS();
        EXPECT_TRUE(vorn_kernel_is_irq_or_masked());
        taskENABLE_INTERRUPTS();
    });
}

TEST(CoreMessageQueue, TimeoutsOnAThread) {
    run_scenario([] {
        VornMessageQueue* queue = vorn_message_queue_alloc(2, sizeof(uint32_t));
        uint32_t value = 7;
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusOk);
        value = 8;
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusOk);
        EXPECT_EQ(vorn_message_queue_get_count(queue), 2u);
        EXPECT_EQ(vorn_message_queue_get_space(queue), 0u);

        // A zero timeout on a full queue returns Resource at once; a nonzero one waits it out and
        // returns Timeout.
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusErrorResource);
        uint32_t start = vorn_get_tick();
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 10), VornStatusErrorTimeout);
        // The timed put blocks exactly 10 ticks.
        EXPECT_EQ(vorn_get_tick() - start, 10u);
        EXPECT_EQ(vorn_message_queue_put(queue, nullptr, 0), VornStatusErrorParameter);

        uint32_t out = 0;
        EXPECT_EQ(vorn_message_queue_get(queue, &out, 0), VornStatusOk);
        // Messages come out in the order they were put.
        EXPECT_EQ(out, 7u);
        EXPECT_EQ(vorn_message_queue_get(queue, &out, 0), VornStatusOk);
        EXPECT_EQ(out, 8u);
        EXPECT_EQ(vorn_message_queue_get(queue, &out, 0), VornStatusErrorResource);
        EXPECT_EQ(vorn_message_queue_get(queue, &out, 5), VornStatusErrorTimeout);
        EXPECT_EQ(vorn_message_queue_get(queue, nullptr, 0), VornStatusErrorParameter);
        vorn_message_queue_free(queue);
    });
}

TEST(CoreMessageQueue, InterruptContextRules) {
    run_scenario([] {
        VornMessageQueue* queue = vorn_message_queue_alloc(1, sizeof(uint32_t));
        uint32_t value = 3;
        uint32_t out = 0;
        VornStatus put_with_timeout, put, put_full, get_with_timeout, get, get_empty;
        uint32_t space_in_isr = 99;
        run_in_isr([&] {
            // In an ISR any nonzero timeout is a parameter error and leaves the queue alone: the
            // next put still finds the single slot free, and the get with a timeout does not
            // remove the 3.
            put_with_timeout = vorn_message_queue_put(queue, &value, 1);
            put = vorn_message_queue_put(queue, &value, 0);
            put_full = vorn_message_queue_put(queue, &value, 0);
            space_in_isr = vorn_message_queue_get_space(queue);
            get_with_timeout = vorn_message_queue_get(queue, &out, 1);
            get = vorn_message_queue_get(queue, &out, 0);
            get_empty = vorn_message_queue_get(queue, &out, 0);
        });
        EXPECT_EQ(put_with_timeout, VornStatusErrorParameter);
        EXPECT_EQ(put, VornStatusOk);
        EXPECT_EQ(put_full, VornStatusErrorResource);
        EXPECT_EQ(space_in_isr, 0u);
        EXPECT_EQ(get_with_timeout, VornStatusErrorParameter);
        EXPECT_EQ(get, VornStatusOk);
        EXPECT_EQ(out, 3u);
        EXPECT_EQ(get_empty, VornStatusErrorResource);
        vorn_message_queue_free(queue);
    });
}

TEST(CoreMessageQueue, LevelsForTheEventLoop) {
    run_scenario([] {
        VornMessageQueue* queue = vorn_message_queue_alloc(1, 1);
        const VornEventLoopContract& contract = vorn_message_queue_event_loop_contract;
        // In holds while the queue has a message, and Out while it has room.
        EXPECT_FALSE(contract.get_level(queue, VornEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(queue, VornEventLoopEventOut));
        uint8_t byte = 1;
        vorn_message_queue_put(queue, &byte, 0);
        EXPECT_TRUE(contract.get_level(queue, VornEventLoopEventIn));
        EXPECT_FALSE(contract.get_level(queue, VornEventLoopEventOut));
        // A queue that nobody subscribed to has no item_in on its link.
        EXPECT_EQ(contract.get_link(queue)->item_in, nullptr);
        vorn_message_queue_free(queue);
    });
}

TEST(CoreSemaphore, BinaryStartsEmptyUntilReleased) {
    run_scenario([] {
        // Maximum 1 and initial 0 give a binary semaphore that starts taken.
        VornSemaphore* semaphore = vorn_semaphore_alloc(1, 0);
        EXPECT_EQ(vorn_semaphore_get_count(semaphore), 0u);
        EXPECT_EQ(vorn_semaphore_get_space(semaphore), 1u);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 0), VornStatusErrorResource);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 3), VornStatusErrorTimeout);
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusOk);
        // A release past the maximum returns Resource.
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusErrorResource);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 0), VornStatusOk);
        vorn_semaphore_free(semaphore);

        // Initial 1 starts available.
        VornSemaphore* given = vorn_semaphore_alloc(1, 1);
        EXPECT_EQ(vorn_semaphore_acquire(given, 0), VornStatusOk);
        vorn_semaphore_free(given);
    });
}

TEST(CoreSemaphore, CountingAndInterruptContext) {
    run_scenario([] {
        VornSemaphore* semaphore = vorn_semaphore_alloc(3, 2);
        EXPECT_EQ(vorn_semaphore_get_count(semaphore), 2u);
        EXPECT_EQ(vorn_semaphore_get_space(semaphore), 1u);
        const VornEventLoopContract& contract = vorn_semaphore_event_loop_contract;
        // In holds while the count is above 0 and Out while it is below the maximum; at 2 of 3
        // both hold.
        EXPECT_TRUE(contract.get_level(semaphore, VornEventLoopEventIn));
        EXPECT_TRUE(contract.get_level(semaphore, VornEventLoopEventOut));

        VornStatus with_timeout, acquired, released, over;
        run_in_isr([&] {
            // An ISR acquire with a timeout is a parameter error and leaves the count at 2.
            with_timeout = vorn_semaphore_acquire(semaphore, 10);
            acquired = vorn_semaphore_acquire(semaphore, 0);
            released = vorn_semaphore_release(semaphore);
            over = vorn_semaphore_release(semaphore);
        });
        EXPECT_EQ(with_timeout, VornStatusErrorParameter);
        EXPECT_EQ(acquired, VornStatusOk);
        EXPECT_EQ(released, VornStatusOk);
        EXPECT_EQ(over, VornStatusOk);  // 2 -> 1 -> 2 -> 3
        // The count is now at its maximum of 3, so the next release fails and Out drops.
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusErrorResource);
        EXPECT_FALSE(contract.get_level(semaphore, VornEventLoopEventOut));
        vorn_semaphore_free(semaphore);
    });
}

TEST(CoreSemaphore, ReleaseFromAnInterruptWakesAWaiter) {
    run_scenario([] {
        VornSemaphore* semaphore = vorn_semaphore_alloc(1, 0);
        bool woke = false;
        // The waiter blocks for ever on the empty semaphore; woke is still false afterwards.
        spawn_task([&] { woke = vorn_semaphore_acquire(semaphore, VornWaitForever) == VornStatusOk; }, "Waiter", 17);
        EXPECT_FALSE(woke);
        run_in_isr([&] { vorn_semaphore_release(semaphore); });
        // The release in the ISR lets the waiter finish before control returns here, so woke is
        // already true.
        EXPECT_TRUE(woke);
        vorn_semaphore_free(semaphore);
    });
}

TEST(CoreMutex, OwnershipTimeoutsAndInterruptContext) {
    run_scenario([] {
        VornMutex* mutex = vorn_mutex_alloc(VornMutexTypeNormal);
        EXPECT_EQ(vorn_mutex_get_owner(mutex), nullptr);
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusOk);
        EXPECT_EQ(vorn_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());

        VornStatus other_acquire_now, other_acquire_later, other_release;
        spawn_task(
            [&] {
                other_acquire_now = vorn_mutex_acquire(mutex, 0);
                other_acquire_later = vorn_mutex_acquire(mutex, 4);
                other_release = vorn_mutex_release(mutex);
            },
            "Other", 17);
        // The other task has run until its 4-tick wait by the time spawn_task returns.
        EXPECT_EQ(other_acquire_now, VornStatusErrorResource);
        // Sleeping 10 ticks lets that wait time out and the task's release run.
        vTaskDelay(10);
        EXPECT_EQ(other_acquire_later, VornStatusErrorTimeout);
        // Only the owner may release; another task gets Resource.
        EXPECT_EQ(other_release, VornStatusErrorResource);

        VornStatus in_isr_acquire, in_isr_release;
        run_in_isr([&] {
            in_isr_acquire = vorn_mutex_acquire(mutex, 0);
            in_isr_release = vorn_mutex_release(mutex);
        });
        // Mutex calls are refused in interrupt context.
        EXPECT_EQ(in_isr_acquire, VornStatusErrorISR);
        EXPECT_EQ(in_isr_release, VornStatusErrorISR);
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusOk);
        vorn_mutex_free(mutex);
    });
}

TEST(CoreMutex, RecursiveCountsNestedAcquisitions) {
    run_scenario([] {
        VornMutex* mutex = vorn_mutex_alloc(VornMutexTypeRecursive);
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusOk);
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusOk);
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusOk);
        // After one release of two acquisitions the caller still owns the mutex.
        EXPECT_EQ(vorn_mutex_get_owner(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusOk);
        EXPECT_EQ(vorn_mutex_get_owner(mutex), nullptr);
        // Releasing a mutex nobody holds returns Resource.
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusErrorResource);
        vorn_mutex_free(mutex);
    });
}

TEST(CoreEventFlag, WaitOptions) {
    run_scenario([] {
        VornEventFlag* flag = vorn_event_flag_alloc();
        // set returns the flags after setting.
        EXPECT_EQ(vorn_event_flag_set(flag, 0x5), 0x5u);
        EXPECT_EQ(vorn_event_flag_set(flag, 0xFFFFFF), 0xFFFFFFu);
        // clear returns the flags before clearing: clearing 0xFFFFFA from 0xFFFFFF leaves 0x5.
        EXPECT_EQ(vorn_event_flag_clear(flag, 0xFFFFFA), 0xFFFFFFu);
        EXPECT_EQ(vorn_event_flag_get(flag), 0x5u);

        // Any, keeping the flags.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x1 | 0x8, VornFlagWaitAny | VornFlagNoClear, 0), 0x5u);
        // All missing one: resource with no timeout, timeout otherwise.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x1 | 0x8, VornFlagWaitAll, 0),
                  static_cast<uint32_t>(VornStatusErrorResource));
        // Errors share the return value with flag masks, as the status cast to uint32_t.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x1 | 0x8, VornFlagWaitAll, 7),
                  static_cast<uint32_t>(VornStatusErrorTimeout));
        // Any, clearing the requested flags only.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x1, VornFlagWaitAny, 0), 0x5u);
        // Only bit 0 was cleared: 0x5 → 0x4.
        EXPECT_EQ(vorn_event_flag_get(flag), 0x4u);
        vorn_event_flag_free(flag);
    });
}

TEST(CoreEventFlag, SetFromAnInterruptIsDeferred) {
    run_scenario([] {
        VornEventFlag* flag = vorn_event_flag_alloc();
        uint32_t result = 0;
        // From an ISR the set is deferred, and the call returns the bits asked for.
        run_in_isr([&] { result = vorn_event_flag_set(flag, 0x30); });
        EXPECT_EQ(result, 0x30u);
        // The deferred set lands within the 10-tick wait.
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x30, VornFlagWaitAll, 10), 0x30u);
        vorn_event_flag_free(flag);
    });
}

TEST(CoreApiLock, ClientWaitsForTheService) {
    run_scenario([] {
        // The lock starts locked; the client blocks in the wait call until the service task
        // unlocks it.
        VornApiLock lock = vorn_api_lock_alloc_locked();
        bool handled = false;
        spawn_task(
            [&] {
                vTaskDelay(20);
                handled = true;
                vorn_api_lock_unlock(lock);
            },
            "Service", 16);
        vorn_api_lock_wait_unlock_and_free(lock);
        EXPECT_TRUE(handled);
        // The scenario starts at tick 0, so the client returned at the service's tick 20.
        EXPECT_EQ(vorn_get_tick(), 20u);
    });
}

TEST(CoreStreamBuffer, TriggerLevelAndLevels) {
    run_scenario([] {
        // An 8-byte buffer with a trigger level of 4.
        VornStreamBuffer* stream = vorn_stream_buffer_alloc(8, 4);
        const VornEventLoopContract& contract = vorn_stream_buffer_event_loop_contract;
        EXPECT_FALSE(contract.get_level(stream, VornEventLoopEventIn));
        EXPECT_EQ(vorn_stream_buffer_send(stream, "abc", 3, 0), 3u);
        EXPECT_TRUE(contract.get_level(stream, VornEventLoopEventIn));  // below the trigger, yet In

        size_t received = 0;
        char data[8] = {};
        spawn_task([&] { received = vorn_stream_buffer_receive(stream, data, sizeof(data), VornWaitForever); },
                   "Reader", 17);
        EXPECT_EQ(received, 3u);  // bytes already present are returned at once

        // The reader drained the 3 bytes, so 8 of the 9 fit and the buffer is full: Out drops.
        EXPECT_EQ(vorn_stream_buffer_send(stream, "123456789", 9, 0), 8u);
        EXPECT_FALSE(contract.get_level(stream, VornEventLoopEventOut));
        EXPECT_EQ(vorn_stream_buffer_bytes_available(stream), 8u);

        size_t from_isr = 0;
        // In an ISR the receive takes the bytes present and returns 2; unlike the queue, the
        // 100-tick timeout is not a parameter error.
        run_in_isr([&] { from_isr = vorn_stream_buffer_receive(stream, data, 2, 100); });
        EXPECT_EQ(from_isr, 2u);
        // The first bytes written come out first.
        EXPECT_EQ(std::string(data, 2), "12");
        vorn_stream_buffer_free(stream);
    });
}

TEST(CoreTimer, OnceAndPeriodicRunOnTheTimerTask) {
    run_scenario([] {
        struct Record {
            uint32_t calls = 0;
            uint32_t last_tick = 0;
            const char* task = nullptr;
        };
        static Record once, periodic;
        // One callback serves both timers, told apart by the static record each gets as context.
        auto callback = [](void* context) {
            auto* record = static_cast<Record*>(context);
            record->calls++;
            record->last_tick = vorn_get_tick();
            record->task = pcTaskGetName(nullptr);
        };
        VornTimer* timer_once = vorn_timer_alloc(callback, VornTimerTypeOnce, &once);
        VornTimer* timer_periodic = vorn_timer_alloc(callback, VornTimerTypePeriodic, &periodic);
        EXPECT_EQ(vorn_timer_start(timer_once, 10), VornStatusOk);
        EXPECT_EQ(vorn_timer_start(timer_periodic, 7), VornStatusOk);
        vTaskDelay(30);
        EXPECT_EQ(once.calls, 1u);
        // The one-shot fires once, at tick 10, inside the timer service task.
        EXPECT_EQ(once.last_tick, 10u);
        EXPECT_STREQ(once.task, "TimersSrv");
        EXPECT_EQ(periodic.calls, 4u);  // 7, 14, 21, 28
        EXPECT_TRUE(vorn_timer_is_running(timer_periodic));
        EXPECT_FALSE(vorn_timer_is_running(timer_once));
        EXPECT_EQ(vorn_timer_stop(timer_periodic), VornStatusOk);
        // After stop there are no further calls in another 30 ticks.
        vTaskDelay(30);
        EXPECT_EQ(periodic.calls, 4u);
    });
}

using CorePrimitivesDeathTest = ::testing::Test;

TEST_F(CorePrimitivesDeathTest, Preconditions) {
    struct Case {
        const char* name;
        void (*body)();
    };
    const Case cases[] = {
        {"flag above 24 bits", [] { vorn_event_flag_set(vorn_event_flag_alloc(), 0x1000000); }},
        {"semaphore maximum 0", [] { vorn_semaphore_alloc(0, 0); }},
        {"semaphore initial above maximum", [] { vorn_semaphore_alloc(2, 3); }},
        {"mutex type", [] { vorn_mutex_alloc(static_cast<VornMutexType>(2)); }},
        {"queue of zero messages", [] { vorn_message_queue_alloc(0, 4); }},
        {"stream buffer of zero bytes", [] { vorn_stream_buffer_alloc(0, 1); }},
        {"timer without callback", [] { vorn_timer_alloc(nullptr, VornTimerTypeOnce, nullptr); }},
        {"timer started for ever",
         [] { vorn_timer_start(vorn_timer_alloc([](void*) {}, VornTimerTypeOnce, nullptr), VornWaitForever); }},
        {"delay in an interrupt", [] { run_in_isr([] { vorn_delay_tick(1); }); }},
        {"flag wait in an interrupt",
         [] {
             VornEventFlag* flag = vorn_event_flag_alloc();
             // A wait in an ISR fails the check even with a zero timeout.
             run_in_isr([&] { vorn_event_flag_wait(flag, 1, 0, 0); });
         }},
    };
    // Each case runs in its own child process inside a scenario and must fail a vorn_check.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                log_to_stderr();
                run_scenario(c.body);
            },
            ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_check failed"))
            << c.name;
    }
}

// ---- Before the scheduler starts ----------------------------------------
//
// Start-up code runs before the scheduler: a call with a timeout that can
// complete at once succeeds there, whatever its timeout; only a call that
// would have to block (nothing could ever wake it) is fatal, and says so.

namespace {

// call reports whether the operation succeeded with the given timeout.
struct BeforeStartCase {
    const char* name;
    bool (*call)(uint32_t timeout);
};

// Each of these can finish without waiting, so it must succeed with 0, 10 or WaitForever.
const BeforeStartCase kCompleteBeforeStart[] = {
    {"record open of an existing record",
     [](uint32_t) {
         // object is static so the pointer kept in the record stays valid.
         static int object;
         vorn_record_create("early", &object);
         return vorn_record_open("early") == &object;
     }},
    {"queue put with room",
     [](uint32_t timeout) {
         VornMessageQueue* queue = vorn_message_queue_alloc(1, sizeof(uint32_t));
         const uint32_t value = 5;
         const bool ok = vorn_message_queue_put(queue, &value, timeout) == VornStatusOk;
         vorn_message_queue_free(queue);
         return ok;
     }},
    {"queue get with a message",
     [](uint32_t timeout) {
         VornMessageQueue* queue = vorn_message_queue_alloc(1, sizeof(uint32_t));
         uint32_t value = 5;
         vorn_message_queue_put(queue, &value, 0);
         value = 0;
         // The get must also deliver the stored value.
         const bool ok = vorn_message_queue_get(queue, &value, timeout) == VornStatusOk && value == 5;
         vorn_message_queue_free(queue);
         return ok;
     }},
    {"semaphore acquire with a count",
     [](uint32_t timeout) {
         VornSemaphore* semaphore = vorn_semaphore_alloc(2, 1);
         const bool ok = vorn_semaphore_acquire(semaphore, timeout) == VornStatusOk;
         vorn_semaphore_free(semaphore);
         return ok;
     }},
    {"event-flag wait with its flags set",
     [](uint32_t timeout) {
         VornEventFlag* flag = vorn_event_flag_alloc();
         vorn_event_flag_set(flag, 0x6);
         const bool ok =
             vorn_event_flag_wait(flag, 0x6, VornFlagWaitAll, timeout) == 0x6 && vorn_event_flag_get(flag) == 0;
         vorn_event_flag_free(flag);
         return ok;
     }},
    {"stream buffer send with room",
     [](uint32_t timeout) {
         VornStreamBuffer* stream = vorn_stream_buffer_alloc(4, 1);
         const bool ok = vorn_stream_buffer_send(stream, "ab", 2, timeout) == 2;
         vorn_stream_buffer_free(stream);
         return ok;
     }},
    {"stream buffer receive with bytes",
     [](uint32_t timeout) {
         VornStreamBuffer* stream = vorn_stream_buffer_alloc(4, 1);
         vorn_stream_buffer_send(stream, "ab", 2, 0);
         char bytes[2];
         const bool ok = vorn_stream_buffer_receive(stream, bytes, sizeof(bytes), timeout) == 2;
         vorn_stream_buffer_free(stream);
         return ok;
     }},
    {"mutex acquire",
     [](uint32_t timeout) {
         VornMutex* mutex = vorn_mutex_alloc(VornMutexTypeNormal);
         // A mutex nobody holds can be taken before start whatever the timeout.
         const bool ok = vorn_mutex_acquire(mutex, timeout) == VornStatusOk;
         vorn_mutex_release(mutex);
         vorn_mutex_free(mutex);
         return ok;
     }},
};

// Each leaves its operation unable to finish, so with a nonzero timeout it would have to block.
const BeforeStartCase kBlockBeforeStart[] = {
    {"record open of a missing record", [](uint32_t) { return vorn_record_open("missing") != nullptr; }},
    {"queue put without room",
     [](uint32_t timeout) {
         VornMessageQueue* queue = vorn_message_queue_alloc(1, sizeof(uint32_t));
         const uint32_t value = 5;
         // The first put fills the single slot.
         vorn_message_queue_put(queue, &value, 0);
         return vorn_message_queue_put(queue, &value, timeout) == VornStatusOk;
     }},
    {"queue get without a message",
     [](uint32_t timeout) {
         uint32_t value;
         // A fresh queue is empty.
         return vorn_message_queue_get(vorn_message_queue_alloc(1, sizeof(uint32_t)), &value, timeout) == VornStatusOk;
     }},
    {"semaphore acquire without a count",
     [](uint32_t timeout) { return vorn_semaphore_acquire(vorn_semaphore_alloc(2, 0), timeout) == VornStatusOk; }},
    {"event-flag wait with its flags clear",
     [](uint32_t timeout) { return vorn_event_flag_wait(vorn_event_flag_alloc(), 0x1, 0, timeout) == 0x1; }},
};

}  // namespace

TEST(CoreBeforeStart, ACallThatNeedNotWaitSucceedsWhateverItsTimeout) {
    // No scenario runs here, so the scheduler has not started.
    runtime_init();
    for (const BeforeStartCase& c : kCompleteBeforeStart) {
        for (uint32_t timeout : {0u, 10u, static_cast<uint32_t>(VornWaitForever)}) {
            // A record can be created once: the open case runs with one timeout.
            if (c.name == kCompleteBeforeStart[0].name && timeout != 0) continue;
            EXPECT_TRUE(c.call(timeout)) << c.name << ", timeout " << timeout;
        }
    }
}

TEST_F(CorePrimitivesDeathTest, BeforeStartACallThatWouldBlockIsFatalAndSaysSo) {
    for (const BeforeStartCase& c : kBlockBeforeStart) {
        // Timeout 0 is not among these: only a call that would have to block is fatal.
        for (uint32_t timeout : {10u, static_cast<uint32_t>(VornWaitForever)}) {
            EXPECT_EXIT(
                {
                    log_to_stderr();
                    c.call(timeout);
                },
                ::testing::ExitedWithCode(2),
                ::testing::HasSubstr(
                    "[CRASH][main] Blocking call before the scheduler starts: nothing could wake the caller"))
                << c.name << ", timeout " << timeout;
        }
    }
}

// ---- Event-loop link notifications -------------------------------------
//
// Each object is subscribed edge-triggered in one direction on a loop of
// the scenario thread; after each operation the loop runs briefly and the
// test counts the callbacks: one when the operation notified that
// direction, none otherwise. Mutexes and event flags offer no contract; the
// tests reach their link through the layout every object has (the kernel
// object first, then the link).

namespace {

// Counts the edge-triggered callbacks of one subscription on a private event loop.
struct LinkProbe {
    VornEventLoop* loop = nullptr;
    // One-shot loop timer that stops the loop, bounding each run.
    VornEventLoopTimer* stopper = nullptr;
    uint32_t calls = 0;

    LinkProbe() {
        loop = vorn_event_loop_alloc();
        // The probe passes itself as context, so its address must stay fixed while the loop
        // exists.
        stopper = vorn_event_loop_timer_alloc(
            loop, [](void* context) { vorn_event_loop_stop(static_cast<LinkProbe*>(context)->loop); },
            VornEventLoopTimerTypeOnce, this);
    }
    // The timer was allocated on the loop and is freed before it.
    ~LinkProbe() {
        vorn_event_loop_timer_free(stopper);
        vorn_event_loop_free(loop);
    }

    static void callback(VornEventLoopObject*, void* context) { static_cast<LinkProbe*>(context)->calls++; }

    void subscribe(VornEventLoopObject* object, const VornEventLoopContract* contract, VornEventLoopEvent direction) {
        // The direction is combined with the edge flag, so the callback counts notifications
        // rather than firing while the level holds.
        vorn_event_loop_object_subscribe(loop, object, contract,
                                         static_cast<VornEventLoopEvent>(direction | VornEventLoopEventFlagEdge),
                                         callback, this);
    }
    void unsubscribe(VornEventLoopObject* object) { vorn_event_loop_unsubscribe(loop, object); }

    // Callbacks the operations since the last call caused (0 or 1: a
    // waiting subscription is not queued twice).
    uint32_t notified() {
        // The count is reset, the stopper armed for one tick and the loop run until it fires, so
        // pending notifications are delivered within that tick.
        calls = 0;
        vorn_event_loop_timer_start(stopper, 1);
        vorn_event_loop_run(loop);
        return calls;
    }
};

template <typename KernelObject>
VornEventLoopLink* link_after(VornEventLoopObject* object) {
    // The link sits right after the kernel object, so its address is the object's plus the kernel
    // struct's size.
    return reinterpret_cast<VornEventLoopLink*>(static_cast<uint8_t*>(object) + sizeof(KernelObject));
}

// Reports every direction as ready, for objects whose contract this file builds.
bool always(VornEventLoopObject*, VornEventLoopEvent) {
    return true;
}

// Mutexes use a semaphore kernel object and event flags an event group, so the link lies past
// those structs.
const VornEventLoopContract kMutexContract = {link_after<StaticSemaphore_t>, always};
const VornEventLoopContract kEventFlagContract = {link_after<StaticEventGroup_t>, always};

}  // namespace

TEST(CoreLinkNotify, MessageQueue) {
    run_scenario([] {
        LinkProbe probe;
        VornMessageQueue* queue = vorn_message_queue_alloc(1, sizeof(uint32_t));
        uint32_t value = 1;

        probe.subscribe(queue, &vorn_message_queue_event_loop_contract, VornEventLoopEventIn);
        // An empty queue gives no edge on subscribe.
        EXPECT_EQ(probe.notified(), 0u);
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusOk);
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusErrorResource);
        // A failed put notifies nothing.
        EXPECT_EQ(probe.notified(), 0u);
        EXPECT_EQ(vorn_message_queue_get(queue, &value, 0), VornStatusOk);
        EXPECT_EQ(probe.notified(), 0u);  // a get notifies Out
        run_in_isr([&] { vorn_message_queue_put(queue, &value, 0); });
        // A put from an ISR also notifies In.
        EXPECT_EQ(probe.notified(), 1u);
        probe.unsubscribe(queue);

        probe.subscribe(queue, &vorn_message_queue_event_loop_contract, VornEventLoopEventOut);
        EXPECT_EQ(vorn_message_queue_get(queue, &value, 0), VornStatusOk);
        // A successful get notifies Out.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_message_queue_get(queue, &value, 0), VornStatusErrorResource);
        EXPECT_EQ(probe.notified(), 0u);
        EXPECT_EQ(vorn_message_queue_put(queue, &value, 0), VornStatusOk);
        // A put notifies In, not Out.
        EXPECT_EQ(probe.notified(), 0u);
        run_in_isr([&] { vorn_message_queue_get(queue, &value, 0); });
        // A get from an ISR also notifies Out.
        EXPECT_EQ(probe.notified(), 1u);
        probe.unsubscribe(queue);
        vorn_message_queue_free(queue);
    });
}

TEST(CoreLinkNotify, Semaphore) {
    run_scenario([] {
        LinkProbe probe;
        VornSemaphore* semaphore = vorn_semaphore_alloc(1, 0);

        probe.subscribe(semaphore, &vorn_semaphore_event_loop_contract, VornEventLoopEventIn);
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusOk);
        // A release notifies In.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusErrorResource);
        // A release past the maximum notifies nothing.
        EXPECT_EQ(probe.notified(), 0u);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 0), VornStatusOk);
        // An acquire notifies Out, not In.
        EXPECT_EQ(probe.notified(), 0u);
        run_in_isr([&] { vorn_semaphore_release(semaphore); });
        EXPECT_EQ(probe.notified(), 1u);
        probe.unsubscribe(semaphore);

        probe.subscribe(semaphore, &vorn_semaphore_event_loop_contract, VornEventLoopEventOut);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 0), VornStatusOk);
        // An acquire notifies Out.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_semaphore_acquire(semaphore, 0), VornStatusErrorResource);
        // A failed acquire notifies nothing.
        EXPECT_EQ(probe.notified(), 0u);
        EXPECT_EQ(vorn_semaphore_release(semaphore), VornStatusOk);
        // A release does not notify Out.
        EXPECT_EQ(probe.notified(), 0u);
        probe.unsubscribe(semaphore);
        vorn_semaphore_free(semaphore);
    });
}

TEST(CoreLinkNotify, StreamBufferInNeedsTheTriggerLevel) {
    run_scenario([] {
        LinkProbe probe;
        VornStreamBuffer* stream = vorn_stream_buffer_alloc(8, 4);
        char data[8];

        probe.subscribe(stream, &vorn_stream_buffer_event_loop_contract, VornEventLoopEventIn);
        EXPECT_EQ(vorn_stream_buffer_send(stream, "abc", 3, 0), 3u);
        EXPECT_EQ(probe.notified(), 0u);  // below the trigger level
        EXPECT_EQ(vorn_stream_buffer_send(stream, "d", 1, 0), 1u);
        EXPECT_EQ(probe.notified(), 1u);  // 4 bytes available
        // Only 4 of the 7 bytes fit (8 - 4); writing them notifies again, as the level is still at
        // or above the trigger.
        EXPECT_EQ(vorn_stream_buffer_send(stream, "efghijk", 7, 0), 4u);
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_stream_buffer_send(stream, "x", 1, 0), 0u);  // full: nothing written
        EXPECT_EQ(probe.notified(), 0u);
        probe.unsubscribe(stream);

        probe.subscribe(stream, &vorn_stream_buffer_event_loop_contract, VornEventLoopEventOut);
        EXPECT_EQ(vorn_stream_buffer_receive(stream, data, 8, 0), 8u);
        // A receive notifies Out.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_stream_buffer_receive(stream, data, 8, 0), 0u);
        // A receive on an empty buffer returns 0 and notifies nothing.
        EXPECT_EQ(probe.notified(), 0u);
        probe.unsubscribe(stream);
        vorn_stream_buffer_free(stream);
    });
}

TEST(CoreLinkNotify, MutexAcquireIsOutReleaseIsIn) {
    run_scenario([] {
        LinkProbe probe;
        VornMutex* mutex = vorn_mutex_alloc(VornMutexTypeNormal);

        probe.subscribe(mutex, &kMutexContract, VornEventLoopEventOut);
        // Taking the mutex notifies Out.
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusOk);
        EXPECT_EQ(probe.notified(), 1u);
        // A second acquire by the owner of a normal mutex returns Resource and notifies nothing.
        EXPECT_EQ(vorn_mutex_acquire(mutex, 0), VornStatusErrorResource);
        EXPECT_EQ(probe.notified(), 0u);
        probe.unsubscribe(mutex);

        probe.subscribe(mutex, &kMutexContract, VornEventLoopEventIn);
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusOk);
        // A release notifies In.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_mutex_release(mutex), VornStatusErrorResource);
        // Releasing a mutex nobody holds notifies nothing.
        EXPECT_EQ(probe.notified(), 0u);
        probe.unsubscribe(mutex);
        vorn_mutex_free(mutex);
    });
}

TEST(CoreLinkNotify, EventFlag) {
    run_scenario([] {
        LinkProbe probe;
        VornEventFlag* flag = vorn_event_flag_alloc();

        probe.subscribe(flag, &kEventFlagContract, VornEventLoopEventIn);
        EXPECT_EQ(vorn_event_flag_set(flag, 0x3), 0x3u);
        // A set notifies In.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_event_flag_clear(flag, 0x1), 0x3u);
        // A clear does not notify In even when bits change: 0x3 → 0x2.
        EXPECT_EQ(probe.notified(), 0u);
        uint32_t from_isr = 0;
        run_in_isr([&] { from_isr = vorn_event_flag_set(flag, 0x10); });  // deferred
        EXPECT_EQ(from_isr, 0x10u);
        // The deferred set still notifies In once applied: 0x2 | 0x10 = 0x12.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_event_flag_get(flag), 0x12u);
        probe.unsubscribe(flag);

        probe.subscribe(flag, &kEventFlagContract, VornEventLoopEventOut);
        EXPECT_EQ(vorn_event_flag_clear(flag, 0x2), 0x12u);
        // Clearing a set bit notifies Out.
        EXPECT_EQ(probe.notified(), 1u);
        EXPECT_EQ(vorn_event_flag_clear(flag, 0x2), 0x10u);  // was not set
        EXPECT_EQ(probe.notified(), 0u);
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x10, VornFlagWaitAny | VornFlagNoClear, 0), 0x10u);
        EXPECT_EQ(probe.notified(), 1u);  // a satisfied wait
        EXPECT_EQ(vorn_event_flag_wait(flag, 0x1, VornFlagWaitAny, 0), static_cast<uint32_t>(VornStatusErrorResource));
        // An unsatisfied wait with timeout 0 notifies nothing.
        EXPECT_EQ(probe.notified(), 0u);
        // 0x10 | 0x1 = 0x11.
        EXPECT_EQ(vorn_event_flag_set(flag, 0x1), 0x11u);
        EXPECT_EQ(probe.notified(), 0u);  // a set notifies In
        probe.unsubscribe(flag);
        vorn_event_flag_free(flag);
    });
}

// A busy-wait of running code lasts what it asks plus the reads of the
// cycle counter it polls (a microsecond of computation each, at most one
// per millisecond here).
constexpr uint64_t kCounterReadsNs = 10'000;

TEST(CoreDelay, BusyWaitsOutsideAThread) {
    // Before the scheduler: the milliseconds pass as busy-waiting.
    uint64_t start = host_time_now_ns();
    vorn_delay_ms(4);
    // The elapsed time lies between 4 ms and 4 ms plus the read cost.
    EXPECT_GE(host_time_now_ns() - start, 4000000u);
    EXPECT_LE(host_time_now_ns() - start, 4000000u + kCounterReadsNs);
    run_scenario([] {
        uint64_t isr_ns = 0;
        uint64_t isr_zero_ns = 1;
        run_in_isr([&] {
            uint64_t begin = host_time_now_ns();
            vorn_delay_ms(3);
            isr_ns = host_time_now_ns() - begin;
            begin = host_time_now_ns();
            vorn_delay_ms(0);
            isr_zero_ns = host_time_now_ns() - begin;
        });
        // In an ISR the 3 ms pass exactly, and 0 ms takes no time at all.
        EXPECT_EQ(isr_ns, 3000000u);
        EXPECT_EQ(isr_zero_ns, 0u);

        taskDISABLE_INTERRUPTS();
        uint64_t begin = host_time_now_ns();
        vorn_delay_ms(2);
        uint64_t masked_ns = host_time_now_ns() - begin;
        taskENABLE_INTERRUPTS();
        // With interrupts masked the delay busy-waits as well, within the same margin.
        EXPECT_GE(masked_ns, 2000000u);
        EXPECT_LE(masked_ns, 2000000u + kCounterReadsNs);
    });
}

// ---- Computation takes time on the host board ----------------------------
//
// Reading a time source costs a little virtual time (host_port.h), so loops
// that poll one end, and tasks that compute are time-sliced. The loops are
// bounded so that without it the test fails instead of spinning for ever.

namespace {
// Cap on loop iterations; without the time cost of reads a loop would hit it and its asserts would
// fail.
constexpr uint64_t kPollBound = 20000000;
}  // namespace

TEST(CoreComputationTime, PollingTheTickEnds) {
    uint32_t waited = 0;
    run_scenario([&] {
        const uint32_t start = vorn_get_tick();
        uint64_t spins = 0;
        while (vorn_get_tick() - start < 7 && spins < kPollBound) spins++;
        // Each tick read costs time, so the loop leaves at the first read 7 ticks on, and waited
        // is exactly 7.
        waited = vorn_get_tick() - start;
    });
    EXPECT_EQ(waited, 7u);
}

TEST(CoreComputationTime, PollingACycleCounterTimeoutEnds) {
    uint64_t elapsed_ns = 0;
    bool expired = false;
    run_scenario([&] {
        vorn_delay_tick(1);  // time moved: the next read is free
        const uint64_t begin = host_time_now_ns();
        // A 250-microsecond timeout; 250 µs = 250000 ns.
        const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(250);
        uint64_t spins = 0;
        while (!(expired = vorn_hal_cortex_timer_is_expired(timer)) && spins < kPollBound) spins++;
        elapsed_ns = host_time_now_ns() - begin;
    });
    EXPECT_TRUE(expired);
    // Each poll costs one read: the timeout ends exactly on time.
    EXPECT_EQ(elapsed_ns, 250000u);
}

TEST(CoreComputationTime, PollingWithInterruptsMaskedEnds) {
    uint64_t elapsed_ns = 0;
    run_scenario([&] {
        taskDISABLE_INTERRUPTS();
        const uint64_t begin = host_time_now_ns();
        // 1500 µs = 1500000 ns; masked polling may overshoot by at most 1 µs.
        const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(1500);
        uint64_t spins = 0;
        while (!vorn_hal_cortex_timer_is_expired(timer) && spins < kPollBound) spins++;
        elapsed_ns = host_time_now_ns() - begin;
        taskENABLE_INTERRUPTS();
    });
    EXPECT_GE(elapsed_ns, 1500000u);
    EXPECT_LE(elapsed_ns, 1501000u);
}

TEST(CoreComputationTime, TasksOfOnePriorityThatComputeAreTimeSliced) {
    std::vector<std::string> seen;
    run_scenario([&] {
        // The task lambdas capture only name, so the shared vector is reached through a static
        // pointer.
        static std::vector<std::string>* out;
        out = &seen;
        for (const char* name : {"A", "B"}) {
            // Both tasks share priority 15 and never block, so only time slicing switches between
            // them.
            spawn_task(
                [name] {
                    uint32_t last = ~0u;
                    uint64_t spins = 0;
                    for (uint32_t now; (now = vorn_get_tick()) < 6 && spins < kPollBound; spins++) {
                        // A task logs a tick the first time it sees it, so each entry marks the
                        // start of one of its slices.
                        if (now != last) out->push_back(std::string(name) + "@" + std::to_string(now));
                        last = now;
                    }
                },
                name, 15);
        }
        // The scenario thread sleeps past tick 6 so both tasks finish.
        vorn_delay_tick(10);
    });
    // The tasks alternate each tick: A at ticks 0, 2 and 4, B at 1, 3 and 5.
    EXPECT_EQ(seen, (std::vector<std::string>{"A@0", "B@1", "A@2", "B@3", "A@4", "B@5"}));
}

TEST(CoreComputationTime, AnInterruptPreemptsAThreadThatComputes) {
    // The handler is a capture-free function, so its results go in statics; handled is volatile
    // since the interrupt writes it.
    static volatile bool handled;
    static uint64_t handled_at_ns;
    uint64_t seen_at_ns = 0;
    run_scenario([&] {
        host_irq_set_handler(
            12,
            [](void*) {
                handled = true;
                handled_at_ns = host_time_now_ns();
            },
            nullptr);
        host_irq_set_priority(12, HOST_IRQ_LOWEST_PRIORITY);
        host_irq_enable(12);
        // IRQ 12 is raised 1234 µs from now while the thread spins.
        host_irq_raise_at(12, host_time_now_ns() + 1234000);
        // A 100000 µs backstop in case the interrupt never comes.
        const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(100000);
        uint64_t spins = 0;
        while (!handled && !vorn_hal_cortex_timer_is_expired(timer) && spins < kPollBound) spins++;
        seen_at_ns = host_time_now_ns();
    });
    EXPECT_TRUE(handled);
    // The thread's next read gives the handler's time exactly: the interrupt cut into the loop
    // without moving time.
    EXPECT_EQ(seen_at_ns, handled_at_ns);
}

TEST_F(CorePrimitivesDeathTest, FreeWhileSubscribedIsFatal) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] {
                // The probe is heap-allocated and never deleted, so its loop and subscription
                // still exist when the free runs.
                static LinkProbe* probe = new LinkProbe();
                VornSemaphore* semaphore = vorn_semaphore_alloc(2, 0);
                probe->subscribe(semaphore, &vorn_semaphore_event_loop_contract, VornEventLoopEventIn);
                // Freeing a semaphore that is still subscribed fails the check.
                vorn_semaphore_free(semaphore);
            });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed"));
}
