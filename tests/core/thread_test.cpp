// Threads: life cycle with reaping and join, thread-flag wait results.

#include "core_scenario.h"

#include <core/kernel.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <kernel.h>

#include <string>
#include <vector>

namespace {

struct StateChange {
    VornThreadState state;
    std::string on_thread;
};

std::vector<StateChange> state_changes;

void record_state(VornThread*, VornThreadState state, void*) {
    state_changes.push_back({state, pcTaskGetName(nullptr)});
}

int32_t return_code_callback(void* context) {
    return *static_cast<int32_t*>(context);
}

TEST(CoreThread, LifeCycleRunsEveryStateOnItsThreadAndReapsBeforeJoinReturns) {
    int32_t code = 42;
    std::vector<int32_t> return_codes;
    bool joined = false;
    VornThreadState state_before_start = VornThreadStateRunning;
    VornThreadState state_after_return = VornThreadStateRunning;

    core_scenario::run([&] {
        VornThread* thread =
            vorn_thread_alloc_ex("Worker", 1024, return_code_callback, &code);
        vorn_thread_set_state_callback(thread, record_state);
        // Never started: joining returns at once.
        state_before_start = vorn_thread_get_state(thread);
        EXPECT_TRUE(vorn_thread_join(thread));

        // The worker runs at a higher priority: it has returned before
        // start() comes back, but only the reaper ("Init", lowest) stops it.
        vorn_thread_set_priority(thread, VornThreadPriorityHigh);
        vorn_thread_start(thread);
        state_after_return = vorn_thread_get_state(thread);
        joined = vorn_thread_join(thread);
        return_codes.push_back(vorn_thread_get_return_code(thread));

        // A stopped thread can be started again.
        code = 7;
        vorn_thread_start(thread);
        vorn_thread_join(thread);
        return_codes.push_back(vorn_thread_get_return_code(thread));
        vorn_thread_free(thread);
    });

    EXPECT_EQ(state_before_start, VornThreadStateStopped);
    EXPECT_EQ(state_after_return, VornThreadStateStopping);
    EXPECT_TRUE(joined);
    EXPECT_EQ(return_codes, (std::vector<int32_t>{42, 7}));

    const std::vector<std::pair<VornThreadState, std::string>> one_run = {
        {VornThreadStateStarting, "Test"},
        {VornThreadStateRunning, "Worker"},
        {VornThreadStateStopping, "Worker"},
        {VornThreadStateStopped, "Init"},
    };
    ASSERT_EQ(state_changes.size(), 2 * one_run.size());
    for(size_t i = 0; i < state_changes.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state_changes[i].state, one_run[i % one_run.size()].first);
        EXPECT_EQ(state_changes[i].on_thread, one_run[i % one_run.size()].second);
    }
}

int32_t record_appid(void* context) {
    *static_cast<std::string*>(context) = vorn_thread_get_appid(vorn_thread_get_current_id());
    return 0;
}

TEST(CoreThread, AppidIsInheritedFromTheStartingThreadAndSystemForOtherTasks) {
    std::string child_appid;
    std::string for_null;
    std::string for_idle_task;
    core_scenario::run([&] {
        // "Test" was allocated before the scheduler started: "driver".
        VornThread* child = vorn_thread_alloc_ex("Child", 1024, record_appid, &child_appid);
        vorn_thread_start(child);
        vorn_thread_join(child);
        vorn_thread_free(child);
        for_null = vorn_thread_get_appid(nullptr);
        for_idle_task = vorn_thread_get_appid(xTaskGetIdleTaskHandle());
    });
    EXPECT_EQ(child_appid, "driver");
    EXPECT_EQ(for_null, "system");
    EXPECT_EQ(for_idle_task, "system");
}

int32_t flag_setter(void* context) {
    auto* step = static_cast<std::pair<VornThreadId, std::vector<uint32_t>>*>(context);
    for(uint32_t flags : step->second) {
        vorn_delay_tick(5);
        vorn_thread_flags_set(step->first, flags);
    }
    return 0;
}

struct FlagsCase {
    const char* name;
    uint32_t preset;                // flags set before waiting
    std::vector<uint32_t> later;    // flags set by another thread, 5 ticks apart
    uint32_t wait_flags;
    uint32_t options;
    uint32_t timeout;
    uint32_t expected_result;
    uint32_t expected_left;         // flags still set afterwards
    uint32_t expected_ticks;        // ticks the wait took
};

const FlagsCase flags_cases[] = {
    {"nothing pending, no wait", 0, {}, 0x1, VornFlagWaitAny, 0, 0xFFFFFFFDu, 0, 0},
    {"timeout expires", 0, {}, 0x1, VornFlagWaitAny, 10, 0xFFFFFFFEu, 0, 10},
    {"other flag only, no wait", 0x4, {}, 0x1, VornFlagWaitAny, 0, 0xFFFFFFFDu, 0x4, 0},
    {"any: result shows unrequested flags", 0x5, {}, 0x1, VornFlagWaitAny, 0, 0x5, 0x4, 0},
    {"all: collected over two wakes", 0x1, {0x2}, 0x3, VornFlagWaitAll, 100, 0x3, 0, 5},
    {"all: timeout counts from the first wait", 0x1, {0x8}, 0x3, VornFlagWaitAll, 20,
     0xFFFFFFFEu, 0x8, 20},
    {"no clear keeps flags", 0x3, {}, 0x1, VornFlagWaitAny | VornFlagNoClear, 0, 0x3, 0x3, 0},
    {"bit 31 is a parameter error", 0, {}, 0x80000000u, VornFlagWaitAny, 0, 0xFFFFFFFCu, 0, 0},
};

class CoreThreadFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(CoreThreadFlags, WaitResult) {
    const FlagsCase& c = GetParam();
    uint32_t result = 0;
    uint32_t left = 0;
    uint32_t ticks = 0;

    core_scenario::run([&] {
        VornThreadId self = vorn_thread_get_current_id();
        if(c.preset) vorn_thread_flags_set(self, c.preset);
        std::pair<VornThreadId, std::vector<uint32_t>> step{self, c.later};
        VornThread* setter = vorn_thread_alloc_ex("Setter", 1024, flag_setter, &step);
        vorn_thread_start(setter);

        const uint32_t start = vorn_get_tick();
        result = vorn_thread_flags_wait(c.wait_flags, c.options, c.timeout);
        ticks = vorn_get_tick() - start;

        vorn_thread_join(setter);
        vorn_thread_free(setter);
        left = ulTaskGenericNotifyValueClear(nullptr, 1, 0);
    });

    EXPECT_EQ(result, c.expected_result);
    EXPECT_EQ(left, c.expected_left);
    EXPECT_EQ(ticks, c.expected_ticks);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreThreadFlags, ::testing::ValuesIn(flags_cases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for(char& ch : name) {
                                 if(!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST(CoreThread, FlagsSetRejectsNullThreadAndBit31) {
    uint32_t on_null = 0;
    uint32_t with_bit31 = 0;
    uint32_t after_or = 0;
    core_scenario::run([&] {
        on_null = vorn_thread_flags_set(nullptr, 1);
        with_bit31 = vorn_thread_flags_set(vorn_thread_get_current_id(), 0x80000001u);
        vorn_thread_flags_set(vorn_thread_get_current_id(), 0x10);
        after_or = vorn_thread_flags_set(vorn_thread_get_current_id(), 0x1);
    });
    EXPECT_EQ(on_null, 0xFFFFFFFCu);
    EXPECT_EQ(with_bit31, 0xFFFFFFFCu);
    EXPECT_EQ(after_or, 0x11u);
}

}  // namespace
