// The toolkit's OS layer on the core runtime: threads with mapped
// priorities, a non-recursive mutex and the one-slot thread sync object.

#include <lv_osal.h>

#include <core/kernel.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenario.h"

using namespace core_test;

namespace {

// Passed as user data to a thread, which appends its name to the shared event list.
struct ThreadRecord {
    std::vector<std::string>* events;
    const char* name;
};

void record_thread(void* user_data) {
    auto* record = static_cast<ThreadRecord*>(user_data);
    record->events->push_back(record->name);
}

}  // namespace

TEST(LvOsalThread, RunsTheCallbackAtTheMappedPriorityAndEnds) {
    struct Case {
        lv_thread_prio_t prio;
        VornThreadPriority expected;
    };
    const Case cases[] = {
        {LV_THREAD_PRIO_LOWEST, VornThreadPriorityLowest},   {LV_THREAD_PRIO_LOW, VornThreadPriorityLow},
        {LV_THREAD_PRIO_MID, VornThreadPriorityNormal},      {LV_THREAD_PRIO_HIGH, VornThreadPriorityHigh},
        {LV_THREAD_PRIO_HIGHEST, VornThreadPriorityHighest},
    };
    run_scenario([&] {
        for (const Case& c : cases) {
            std::vector<std::string> events;
            ThreadRecord record{&events, "ran"};
            lv_thread_t thread{};
            // The scenario runs at Normal: a higher thread runs at once, a
            // lower or equal one only once the scenario blocks.
            EXPECT_EQ(lv_thread_init(&thread, "swdraw", c.prio, record_thread, 4096, &record), LV_RESULT_OK);
            // The thread cannot report its own priority, so it is inferred from whether the
            // callback ran before init returned: HIGH and HIGHEST have already recorded "ran",
            // while LOWEST, LOW and MID (Normal) have not.
            bool ran_at_once = !events.empty();
            // The comparison depends on VornThreadPriority values rising with priority.
            EXPECT_EQ(ran_at_once, c.expected > VornThreadPriorityNormal) << c.prio;
            // Joining blocks the scenario, which lets the lower and equal threads run to
            // completion.
            EXPECT_TRUE(vorn_thread_join(thread.vorn_thread));
            EXPECT_EQ(events, std::vector<std::string>{"ran"});
            EXPECT_EQ(vorn_thread_get_return_code(thread.vorn_thread), 0);
            // The wrapper keeps the user-data pointer it was given in the thread object.
            EXPECT_EQ(thread.user_data, &record);
        }
    });
}

TEST(LvOsalThreadDeathTest, DeleteIsFatal) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] {
                lv_thread_t thread{};
                lv_thread_delete(&thread);
            });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("VornOsal: Cannot delete threads"));
}

TEST(LvOsalThreadDeathTest, NullObjectsAndCallbackAreFatal) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] { lv_thread_init(nullptr, "x", LV_THREAD_PRIO_MID, record_thread, 1024, nullptr); });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_assert failed"));
    // A null callback fails a different kind of check from a null thread object, as the expected
    // messages show.
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] {
                lv_thread_t thread{};
                lv_thread_init(&thread, "x", LV_THREAD_PRIO_MID, nullptr, 1024, nullptr);
            });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_check failed"));
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] { lv_thread_sync_signal(nullptr); });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("vorn_assert failed"));
}

TEST(LvOsalMutex, LocksAndUnlocksAndIsNotRecursive) {
    run_scenario([] {
        lv_mutex_t mutex{};
        EXPECT_EQ(lv_mutex_init(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_lock(&mutex), LV_RESULT_OK);
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_OK);
        // Releasing a mutex this thread does not hold fails.
        EXPECT_EQ(lv_mutex_unlock(&mutex), LV_RESULT_INVALID);

        struct State {
            lv_mutex_t* mutex;
            // Records how far the locker got: 1 after its first lock, 2 only if a second lock by
            // the same thread returned.
            int locked = 0;
        } state{&mutex};
        lv_thread_t thread{};
        lv_thread_init(
            &thread, "locker", LV_THREAD_PRIO_HIGH,
            [](void* user_data) {
                auto* s = static_cast<State*>(user_data);
                lv_mutex_lock(s->mutex);
                s->locked = 1;
                lv_mutex_lock(s->mutex);  // blocks for ever
                s->locked = 2;
            },
            1024, &state);
        // The delay gives the locker time to take the mutex once and block on its second attempt.
        vorn_delay_ms(100);
        // Still 1 shows that the second lock never returned, so the mutex is not recursive.
        EXPECT_EQ(state.locked, 1);
    });
}

TEST(LvOsalSync, SignalBeforeWaitIsKeptOnce) {
    run_scenario([] {
        lv_thread_sync_t sync;
        EXPECT_EQ(lv_thread_sync_init(&sync), LV_RESULT_OK);
        // A freshly initialised sync object has no waiter and no pending signal.
        EXPECT_EQ(sync.sync_thread, nullptr);
        EXPECT_FALSE(sync.sync_pending);

        // Two signals count as one.
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_EQ(lv_thread_sync_signal(&sync), LV_RESULT_OK);
        EXPECT_TRUE(sync.sync_pending);
        uint32_t start = vorn_get_tick();
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        // The pending signal is consumed without blocking, so not a single tick passes during the
        // wait.
        EXPECT_EQ(vorn_get_tick(), start);
        EXPECT_FALSE(sync.sync_pending);
        EXPECT_EQ(sync.sync_thread, nullptr);

        // The second wait blocks until a signal from another thread.
        struct State {
            lv_thread_sync_t* sync;
            VornThreadId waiter_seen = nullptr;
        } state{&sync};
        // The signaller runs at MID, which is Normal like the scenario, so it starts only once the
        // scenario blocks in its wait.
        lv_thread_t signaller{};
        lv_thread_init(
            &signaller, "signaller", LV_THREAD_PRIO_MID,
            [](void* user_data) {
                auto* s = static_cast<State*>(user_data);
                // The delay lets the waiter register itself before the signaller reads
                // sync_thread.
                vorn_delay_ms(50);
                s->waiter_seen = s->sync->sync_thread;
                lv_thread_sync_signal(s->sync);
            },
            1024, &state);
        start = vorn_get_tick();
        EXPECT_EQ(lv_thread_sync_wait(&sync), LV_RESULT_OK);
        EXPECT_GE(vorn_get_tick() - start, 50u);
        // While it was blocked, the sync object named the scenario's own thread as its waiter.
        EXPECT_EQ(state.waiter_seen, vorn_thread_get_current_id());
        EXPECT_EQ(sync.sync_thread, nullptr);
        EXPECT_FALSE(sync.sync_pending);
        EXPECT_EQ(lv_thread_sync_delete(&sync), LV_RESULT_OK);
        // The signaller holds a pointer to state on this stack, so it must finish before the
        // scenario returns.
        vorn_thread_join(signaller.vorn_thread);
    });
}

TEST(LvOsalSync, WaitOnOneThreadSignalFromAnother) {
    run_scenario([] {
        struct State {
            lv_thread_sync_t sync;
            lv_result_t result = LV_RESULT_INVALID;
            bool woke = false;
        } state;
        lv_thread_sync_init(&state.sync);
        lv_thread_t waiter{};
        lv_thread_init(
            &waiter, "waiter", LV_THREAD_PRIO_HIGH,
            [](void* user_data) {
                auto* s = static_cast<State*>(user_data);
                s->result = lv_thread_sync_wait(&s->sync);
                s->woke = true;
            },
            1024, &state);
        // The higher waiter ran at once and now waits.
        EXPECT_FALSE(state.woke);
        // Because it has higher priority, the waiter ran inside init, registered itself and
        // blocked.
        EXPECT_NE(state.sync.sync_thread, nullptr);
        vorn_delay_ms(10);
        // A delay does not wake the waiter without a signal.
        EXPECT_FALSE(state.woke);
        EXPECT_EQ(lv_thread_sync_signal(&state.sync), LV_RESULT_OK);
        // The woken waiter outranks the scenario and runs before signal returns, so its result is
        // already visible here.
        EXPECT_TRUE(state.woke);
        EXPECT_EQ(state.result, LV_RESULT_OK);
        // A signal delivered to a waiting thread leaves nothing pending.
        EXPECT_FALSE(state.sync.sync_pending);
        vorn_thread_join(waiter.vorn_thread);
    });
}
