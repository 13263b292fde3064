// Threads: life cycle with reaping and join, thread-flag wait results.

#include "scenario.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <host_memory.h>
#include <corvane_kernel.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One state-callback call: the new state and the name of the kernel task that made the call.
struct StateChange {
    VornThreadState state;
    std::string on_thread;
};

// Appended by record_state for every state change in the scenario.
std::vector<StateChange> state_changes;

void record_state(VornThread*, VornThreadState state, void*) {
    // pcTaskGetName(nullptr) names the running task, which shows which thread each transition runs
    // on.
    state_changes.push_back({state, pcTaskGetName(nullptr)});
}

// Reads the int32_t behind context when the thread runs, so changing code between two starts
// changes the return code.
int32_t return_code_callback(void* context) {
    return *static_cast<int32_t*>(context);
}

TEST(CoreThread, LifeCycleRunsEveryStateOnItsThreadAndReapsBeforeJoinReturns) {
    int32_t code = 42;
    std::vector<int32_t> return_codes;
    bool joined = false;
    VornThreadState state_before_start = VornThreadStateRunning;
    VornThreadState state_after_return = VornThreadStateRunning;

    core_test::run_scenario([&] {
        VornThread* thread = vorn_thread_alloc_ex("Worker", 1024, return_code_callback, &code);
        vorn_thread_set_state_callback(thread, record_state);
        // Never started: joining returns at once.
        state_before_start = vorn_thread_get_state(thread);
        EXPECT_TRUE(vorn_thread_join(thread));

        // The worker runs at a higher priority: it has returned before
        // start() comes back, but only the reaper ("Init", lowest) stops it.
        vorn_thread_set_priority(thread, VornThreadPriorityHigh);
        vorn_thread_start(thread);
        // Read right after start returned: the worker has already run to its end, but Init has not
        // yet reaped it.
        state_after_return = vorn_thread_get_state(thread);
        // Blocking here lets the lowest-priority Init thread run and reap the worker, which join
        // waits for.
        joined = vorn_thread_join(thread);
        return_codes.push_back(vorn_thread_get_return_code(thread));

        // A stopped thread can be started again.
        code = 7;
        // The callback reads code at run time, so this second run returns 7.
        vorn_thread_start(thread);
        vorn_thread_join(thread);
        return_codes.push_back(vorn_thread_get_return_code(thread));
        vorn_thread_free(thread);
    });

    EXPECT_EQ(state_before_start, VornThreadStateStopped);
    EXPECT_EQ(state_after_return, VornThreadStateStopping);
    EXPECT_TRUE(joined);
    EXPECT_EQ(return_codes, (std::vector<int32_t>{42, 7}));

    // The changes expected for one run: Starting on the starting thread, Running and Stopping on
    // the worker itself, and Stopped on the reaper.
    const std::vector<std::pair<VornThreadState, std::string>> one_run = {
        {VornThreadStateStarting, "Test"},
        {VornThreadStateRunning, "Worker"},
        {VornThreadStateStopping, "Worker"},
        {VornThreadStateStopped, "Init"},
    };
    // Two runs of four changes each; the join before the first start adds none.
    ASSERT_EQ(state_changes.size(), 2 * one_run.size());
    for (size_t i = 0; i < state_changes.size(); i++) {
        SCOPED_TRACE(i);
        // i % 4 maps the second run onto the same list, so index 5 expects Running on Worker.
        EXPECT_EQ(state_changes[i].state, one_run[i % one_run.size()].first);
        EXPECT_EQ(state_changes[i].on_thread, one_run[i % one_run.size()].second);
    }
}

// Stores the appid of the thread that runs it into the std::string behind context.
int32_t record_appid(void* context) {
    *static_cast<std::string*>(context) = vorn_thread_get_appid(vorn_thread_get_current_id());
    return 0;
}

TEST(CoreThread, AppidIsInheritedFromTheStartingThreadAndSystemForOtherTasks) {
    std::string child_appid;
    std::string for_null;
    std::string for_idle_task;
    core_test::run_scenario([&] {
        // "Test" was allocated before the scheduler started: "driver".
        VornThread* child = vorn_thread_alloc_ex("Child", 1024, record_appid, &child_appid);
        vorn_thread_start(child);
        vorn_thread_join(child);
        vorn_thread_free(child);
        // Neither null nor the kernel's idle task is a VornThread; both are expected to read as
        // "system".
        for_null = vorn_thread_get_appid(nullptr);
        for_idle_task = vorn_thread_get_appid(xTaskGetIdleTaskHandle());
    });
    EXPECT_EQ(child_appid, "driver");
    EXPECT_EQ(for_null, "system");
    EXPECT_EQ(for_idle_task, "system");
}

// Sets each flags value on the target thread, one every 5 ticks, then returns; with an empty list
// it returns at once.
int32_t flag_setter(void* context) {
    auto* step = static_cast<std::pair<VornThreadId, std::vector<uint32_t>>*>(context);
    for (uint32_t flags : step->second) {
        vorn_delay_tick(5);
        vorn_thread_flags_set(step->first, flags);
    }
    return 0;
}

struct FlagsCase {
    const char* name;
    uint32_t preset;              // flags set before waiting
    std::vector<uint32_t> later;  // flags set by another thread, 5 ticks apart
    uint32_t wait_flags;
    uint32_t options;
    uint32_t timeout;
    // Either the flags returned or an error code with the top bit set: 0xFFFFFFFE when the timeout
    // expired, 0xFFFFFFFD when nothing is there and no wait is allowed, and 0xFFFFFFFC for a
    // parameter error, as the case names show.
    uint32_t expected_result;
    uint32_t expected_left;   // flags still set afterwards
    uint32_t expected_ticks;  // ticks the wait took
    uint32_t first_wait = 0;  // flags of a wait (any, clear, no timeout) before the one measured
};

// Worked case "all: flags seen before are kept while waiting for the rest": the setter adds 0x1 at
// 5, 0x4 at 10 and 0x2 at 15 ticks. The wait for all of 0x3 ends at 15 and returns 0x7, which
// includes the unrequested 0x4; only the requested bits are cleared, so 0x4 is left.
const FlagsCase kFlagsCases[] = {
    {"nothing pending, no wait", 0, {}, 0x1, VornFlagWaitAny, 0, 0xFFFFFFFDu, 0, 0},
    {"timeout expires", 0, {}, 0x1, VornFlagWaitAny, 10, 0xFFFFFFFEu, 0, 10},
    {"other flag only, no wait", 0x4, {}, 0x1, VornFlagWaitAny, 0, 0xFFFFFFFDu, 0x4, 0},
    {"any: result shows unrequested flags", 0x5, {}, 0x1, VornFlagWaitAny, 0, 0x5, 0x4, 0},
    {"all: collected over two wakes", 0x1, {0x2}, 0x3, VornFlagWaitAll, 100, 0x3, 0, 5},
    {"all: timeout counts from the first wait", 0x1, {0x8}, 0x3, VornFlagWaitAll, 20, 0xFFFFFFFEu, 0x8, 20},
    // Wake-ups by flags nobody asked for do not shorten the timeout: the
    // wait still ends 20 ticks after it began.
    {"any: unrequested wake-ups keep the whole timeout", 0, {0x8, 0x8}, 0x1, VornFlagWaitAny, 20, 0xFFFFFFFEu, 0x8, 20},
    {"any: a wait without limit survives unrequested wake-ups",
     0,
     {0x8, 0x1},
     0x1,
     VornFlagWaitAny,
     VornWaitForever,
     0x9,
     0x8,
     10},
    {"all: flags seen before are kept while waiting for the rest",
     0,
     {0x1, 0x4, 0x2},
     0x3,
     VornFlagWaitAll,
     100,
     0x7,
     0x4,
     15},
    {"no clear keeps flags", 0x3, {}, 0x1, VornFlagWaitAny | VornFlagNoClear, 0, 0x3, 0x3, 0},
    {"bit 31 is a parameter error", 0, {}, 0x80000000u, VornFlagWaitAny, 0, 0xFFFFFFFCu, 0, 0},
    // Flags already in the slot (left by an earlier wait that asked for
    // others) are seen by the next wait, under the same rules.
    {"left flags satisfy a wait without timeout", 0x3, {}, 0x2, VornFlagWaitAny, 0, 0x2, 0, 0, 0x1},
    {"left flags end a timed wait at once", 0x3, {}, 0x2, VornFlagWaitAny, 100, 0x2, 0, 0, 0x1},
    {"left flags end a wait without limit at once", 0x3, {}, 0x2, VornFlagWaitAny, VornWaitForever, 0x2, 0, 0, 0x1},
    {"all: left flags that are all requested", 0x7, {}, 0x3, VornFlagWaitAll, 50, 0x3, 0, 0, 0x4},
    {"any: left flags show unrequested ones too", 0xB, {}, 0x2, VornFlagWaitAny, 0, 0xA, 0x8, 0, 0x1},
    {"no clear: left flags stay", 0x3, {}, 0x2, VornFlagWaitAny | VornFlagNoClear, 0, 0x2, 0x2, 0, 0x1},
    {"all: left flags alone are not enough", 0x3, {}, 0x6, VornFlagWaitAll, 0, 0xFFFFFFFDu, 0x2, 0, 0x1},
    {"all: left flags and a later one", 0x3, {0x4}, 0x6, VornFlagWaitAll, 100, 0x6, 0, 5, 0x1},
};

// Each case gets its own scenario, so flags and ticks start fresh for every one.
class CoreThreadFlags : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(CoreThreadFlags, WaitResult) {
    const FlagsCase& c = GetParam();
    uint32_t result = 0;
    uint32_t left = 0;
    uint32_t ticks = 0;

    core_test::run_scenario([&] {
        VornThreadId self = vorn_thread_get_current_id();
        if (c.preset) vorn_thread_flags_set(self, c.preset);
        // With timeout 0 this wait clears the requested bits it finds and leaves the rest in place
        // for the measured wait.
        if (c.first_wait) vorn_thread_flags_wait(c.first_wait, VornFlagWaitAny, 0);
        std::pair<VornThreadId, std::vector<uint32_t>> step{self, c.later};
        // The setter is started even when later is empty; it then ends at once, and join below
        // returns.
        VornThread* setter = vorn_thread_alloc_ex("Setter", 1024, flag_setter, &step);
        vorn_thread_start(setter);

        // Ticks are virtual, so a wait's length compares exactly with the expected count.
        const uint32_t start = vorn_get_tick();
        result = vorn_thread_flags_wait(c.wait_flags, c.options, c.timeout);
        ticks = vorn_get_tick() - start;

        vorn_thread_join(setter);
        vorn_thread_free(setter);
        // Reads the current task's notification value at index 1 with a clear mask of 0, which
        // leaves it unchanged; the expected_left values take that slot as where the thread flags
        // are kept.
        left = ulTaskGenericNotifyValueClear(nullptr, 1, 0);
    });

    EXPECT_EQ(result, c.expected_result);
    EXPECT_EQ(left, c.expected_left);
    EXPECT_EQ(ticks, c.expected_ticks);
}

// gtest names allow only letters, digits and underscores, so every other character becomes '_'.
// For example, "any: result" becomes "any__result".
INSTANTIATE_TEST_SUITE_P(Cases, CoreThreadFlags, ::testing::ValuesIn(kFlagsCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
});

TEST(CoreThread, FlagsSetRejectsNullThreadAndBit31) {
    uint32_t on_null = 0;
    uint32_t with_bit31 = 0;
    uint32_t after_or = 0;
    core_test::run_scenario([&] {
        on_null = vorn_thread_flags_set(nullptr, 1);
        with_bit31 = vorn_thread_flags_set(vorn_thread_get_current_id(), 0x80000001u);
        vorn_thread_flags_set(vorn_thread_get_current_id(), 0x10);
        // The result is the flags after the OR: 0x10 | 0x1 = 0x11, because no wait ran in between
        // to clear them.
        after_or = vorn_thread_flags_set(vorn_thread_get_current_id(), 0x1);
    });
    EXPECT_EQ(on_null, 0xFFFFFFFCu);
    EXPECT_EQ(with_bit31, 0xFFFFFFFCu);
    EXPECT_EQ(after_or, 0x11u);
}

int32_t returns_zero(void*) {
    return 0;
}

using CoreThreadDeathTest = ::testing::Test;

using core_test::crash_in_scenario;

// A failed check exits with code 2, and the crash line carries the running thread's name, here
// "Test".
TEST_F(CoreThreadDeathTest, GetStateOfNullIsACheckFailure) {
    EXPECT_EXIT(crash_in_scenario([] { vorn_thread_get_state(nullptr); }), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"));
}

TEST_F(CoreThreadDeathTest, StackSizeAboveTheLimitOrNotAMultipleOfFourIsFatal) {
    // 262144 is above the limit and 4098 is not a multiple of four; 0 is rejected as well.
    for (size_t size : {size_t{262144}, size_t{4098}, size_t{0}}) {
        EXPECT_EXIT(crash_in_scenario([size] {
                        VornThread* thread = vorn_thread_alloc();
                        vorn_thread_set_stack_size(thread, size);
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"))
            << size;
    }
}

TEST(CoreThread, LargestStackSizeIsAccepted) {
    bool ran = false;
    core_test::run_scenario([&] {
        // 262140 is 262144 minus 4, the largest multiple of four below the size that is rejected.
        VornThread* thread = vorn_thread_alloc_ex("Big", 262140, returns_zero, nullptr);
        vorn_thread_start(thread);
        vorn_thread_join(thread);
        vorn_thread_free(thread);
        ran = true;
    });
    EXPECT_TRUE(ran);
}

TEST_F(CoreThreadDeathTest, ReturningServiceCrashesNamingTheService) {
    EXPECT_EXIT(crash_in_scenario([] {
                    VornThread* service = vorn_thread_alloc_service("StorageSrv", 2048, returns_zero, nullptr);
                    vorn_thread_start(service);
                    // The delay lets the service run and return while Test sleeps, so the crash
                    // line names StorageSrv rather than Test.
                    vorn_delay_tick(10);
                }),
                ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("[CRASH][StorageSrv] Service threads MUST NOT return\r\n"));
}

TEST_F(CoreThreadDeathTest, JoiningAServiceOrItselfIsFatal) {
    EXPECT_EXIT(crash_in_scenario([] {
                    VornThread* service = vorn_thread_alloc_service("Svc", 2048, returns_zero, nullptr);
                    // Joining a service fails the check on the caller, Test, even though the
                    // service was never started.
                    vorn_thread_join(service);
                }),
                ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"));
    EXPECT_EXIT(crash_in_scenario([] {
                    VornThread* self = nullptr;
                    VornThread* thread = vorn_thread_alloc_ex(
                        "Self", 1024,
                        [](void* context) -> int32_t {
                            vorn_thread_join(*static_cast<VornThread**>(context));
                            return 0;
                        },
                        &self);
                    // Set after alloc but before start, so the callback reads its own handle and
                    // joins itself; that crash names Self.
                    self = thread;
                    vorn_thread_start(thread);
                    vorn_thread_join(thread);
                }),
                ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Self] vorn_check failed\r\n"));
}

TEST(CoreThread, ServiceThreadTakesItsNameAppidPriorityAndStackAsGiven) {
    std::string name;
    std::string appid;
    UBaseType_t priority = 0;
    core_test::run_scenario([&] {
        struct Seen {
            std::string* name;
            std::string* appid;
            UBaseType_t* priority;
        } seen{&name, &appid, &priority};
        VornThread* service = vorn_thread_alloc_service(
            "Svc", 2048,
            [](void* context) -> int32_t {
                auto* s = static_cast<Seen*>(context);
                *s->name = pcTaskGetName(nullptr);
                *s->appid = vorn_thread_get_appid(vorn_thread_get_current_id());
                *s->priority = uxTaskPriorityGet(nullptr);
                // A service must never return, so it sleeps forever after recording what it saw.
                for (;;) vorn_delay_tick(VornWaitForever);
            },
            &seen);
        vorn_thread_set_appid(service, "svc_app");
        vorn_thread_start(service);
        // One tick lets the service, at the same Normal priority as Test, run before the scenario
        // ends.
        vorn_delay_tick(1);
    });
    EXPECT_EQ(name, "Svc");
    EXPECT_EQ(appid, "svc_app");
    // No priority was set, so the service keeps Normal.
    EXPECT_EQ(priority, static_cast<UBaseType_t>(VornThreadPriorityNormal));
}

// Heap tracing: the line a traced thread logs when its callback returned.

std::string log_output;

// Appends raw log bytes, so tests can search across chunk boundaries.
void capture_log(const uint8_t* data, size_t size, void*) {
    log_output.append(reinterpret_cast<const char*>(data), size);
}

int32_t allocate_and_free(void*) {
    free(malloc(100));
    return 0;
}

int32_t allocate_and_keep(void*) {
    // Never freed, so the thread's allocation balance stays above zero.
    void* kept = memmgr_malloc(100);
    (void)kept;
    return 0;
}

struct HeapTraceCase {
    const char* name;
    VornHalMemoryHeapTrackMode mode;
    const char* thread_name;  // null: unnamed
    int32_t (*callback)(void*);
    const char* expected;  // null: no balance line
};

// expected is a substring of the logged line; for the leaking case the number is left open, and
// the test checks separately that it is not 0.
const HeapTraceCase kHeapTraceCases[] = {
    {"all_unnamed_balanced", VornHalMemoryHeapTrackModeAll, nullptr, allocate_and_free,
     "\x1b[0;32m[I][VornThread] \x1b[0mThread allocation balance: 0\r\n"},
    {"all_named_leaking", VornHalMemoryHeapTrackModeAll, "Leaky", allocate_and_keep,
     "\x1b[0;31m[E][VornThread] \x1b[0mLeaky allocation balance: "},
    {"none_logs_nothing", VornHalMemoryHeapTrackModeNone, "Quiet", allocate_and_keep, nullptr},
    {"main_logs_nothing", VornHalMemoryHeapTrackModeMain, "Quiet", allocate_and_keep, nullptr},
    // Tree: the calling thread ("Test", allocated with tracing off) passes
    // its flag on.
    {"tree_copies_untraced_caller", VornHalMemoryHeapTrackModeTree, "Quiet", allocate_and_keep, nullptr},
};

class CoreThreadHeapTrace : public ::testing::TestWithParam<HeapTraceCase> {};

TEST_P(CoreThreadHeapTrace, BalanceLine) {
    const HeapTraceCase& c = GetParam();
    uint32_t took = 0;
    core_test::run_scenario([&] {
        vorn_log_add_handler({capture_log, nullptr});
        // Set before vorn_thread_alloc, because the mode in force at allocation decides whether
        // the thread is traced.
        host_memory_set_heap_track_mode(c.mode);
        VornThread* thread = vorn_thread_alloc();
        // A thread left unnamed logs its balance under "Thread", as the first case expects.
        if (c.thread_name) vorn_thread_set_name(thread, c.thread_name);
        vorn_thread_set_stack_size(thread, 2048);
        vorn_thread_set_callback(thread, c.callback);
        const uint32_t start = vorn_get_tick();
        vorn_thread_start(thread);
        vorn_thread_join(thread);
        // Covers start to join, which includes the wait a traced thread makes before logging its
        // balance.
        took = vorn_get_tick() - start;
        vorn_thread_free(thread);
        // Reset so that Test and anything after it are not traced.
        host_memory_set_heap_track_mode(VornHalMemoryHeapTrackModeNone);
        vorn_log_remove_handler({capture_log, nullptr});
    });
    if (c.expected) {
        EXPECT_THAT(log_output, ::testing::HasSubstr(c.expected));
        // The thread waits 33 ms before reading its balance.
        EXPECT_GE(took, 33u);
    } else {
        EXPECT_THAT(log_output, ::testing::Not(::testing::HasSubstr("allocation balance")));
        // With no balance line, the thread skips that wait and the join returns in under 33 ticks.
        EXPECT_LT(took, 33u);
    }
    if (std::string(c.name) == "all_named_leaking") {
        EXPECT_THAT(log_output, ::testing::Not(::testing::HasSubstr("allocation balance: 0\r")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreThreadHeapTrace, ::testing::ValuesIn(kHeapTraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreThread, TreeModeCopiesTheTracedCallersFlag) {
    bool child_logged = false;
    core_test::run_scenario([&] {
        vorn_log_add_handler({capture_log, nullptr});
        // The parent is traced (mode All when allocated); its child is
        // allocated in mode Tree from the parent.
        host_memory_set_heap_track_mode(VornHalMemoryHeapTrackModeAll);
        VornThread* parent = vorn_thread_alloc_ex(
            "Parent", 2048,
            [](void*) -> int32_t {
                // Switched to Tree inside the traced parent, so the child's flag is copied from
                // the parent and not given by mode All.
                host_memory_set_heap_track_mode(VornHalMemoryHeapTrackModeTree);
                VornThread* child = vorn_thread_alloc_ex("Child", 2048, allocate_and_free, nullptr);
                vorn_thread_start(child);
                vorn_thread_join(child);
                vorn_thread_free(child);
                return 0;
            },
            nullptr);
        vorn_thread_start(parent);
        vorn_thread_join(parent);
        vorn_thread_free(parent);
        host_memory_set_heap_track_mode(VornHalMemoryHeapTrackModeNone);
        vorn_log_remove_handler({capture_log, nullptr});
    });
    // The child frees what it allocated, so its balance line must read exactly 0.
    child_logged = log_output.find("Child allocation balance: 0\r\n") != std::string::npos;
    EXPECT_TRUE(child_logged) << log_output;
}

// Buffered standard output reaches the log transmit path when the thread
// ends, before it is Stopping.
TEST(CoreThread, StandardOutputIsFlushedToTheLogAtThreadEnd) {
    core_test::run_scenario([&] {
        vorn_log_add_handler({capture_log, nullptr});
        VornThread* thread = vorn_thread_alloc_ex(
            "Writer", 2048,
            [](void*) -> int32_t {
                // Buffered by the thread and expected in the log only once, whole, with nothing
                // else logged.
                vorn_thread_stdout_write("hello\n", 6);
                return 0;
            },
            nullptr);
        vorn_thread_start(thread);
        vorn_thread_join(thread);
        vorn_thread_free(thread);
        vorn_log_remove_handler({capture_log, nullptr});
    });
    EXPECT_EQ(log_output, "hello\n");
}

struct IsrFlags {
    uint32_t waited = 0;
    // 99 marks a value the waiter never wrote.
    uint32_t waited_at = 99;
    uint32_t set_result = 0;
    uint32_t wait_in_isr = 0;
};

TEST(CoreThread, FlagsFromAnInterruptWakeTheWaiterAndWaitingThereIsAnError) {
    IsrFlags seen;
    core_test::run_scenario([&] {
        VornThread* waiter = vorn_thread_alloc_ex(
            "Waiter", 2048,
            [](void* context) -> int32_t {
                auto* s = static_cast<IsrFlags*>(context);
                // Waits up to 100 ticks for 0x2, so waking at tick 3 proves the interrupt woke it.
                s->waited = vorn_thread_flags_wait(0x2, VornFlagWaitAny, 100);
                s->waited_at = vorn_get_tick();
                return 0;
            },
            &seen);
        vorn_thread_set_priority(waiter, VornThreadPriorityHigh);
        vorn_thread_start(waiter);  // runs at once and waits
        // Test sleeps 3 ticks, so the interrupt is raised at tick 3, and the higher-priority
        // waiter wakes at that tick.
        vorn_delay_tick(3);
        core_test::run_in_isr([&] {
            seen.set_result = vorn_thread_flags_set(waiter, 0x2);
            // The second call tries to wait in interrupt context; the test expects the error
            // 0xFFFFFFFA in return.
            seen.wait_in_isr = vorn_thread_flags_wait(0x1, VornFlagWaitAny, 0);
        });
        vorn_thread_join(waiter);
        vorn_thread_free(waiter);
    });
    EXPECT_EQ(seen.set_result, 0x2u);
    EXPECT_EQ(seen.waited, 0x2u);
    EXPECT_EQ(seen.waited_at, 3u);
    EXPECT_EQ(seen.wait_in_isr, 0xFFFFFFFAu);
}

struct AppidSeen {
    std::string from_named_parent;
    std::string from_raw_task;
};

TEST(CoreThread, AppidComesFromTheCallingThreadOrIsUnknownForOtherTasks) {
    AppidSeen seen;
    core_test::run_scenario([&] {
        VornThread* parent = vorn_thread_alloc_ex(
            "Parent", 2048,
            [](void* context) -> int32_t {
                VornThread* child = vorn_thread_alloc_ex("Child", 1024, record_appid,
                                                         &static_cast<AppidSeen*>(context)->from_named_parent);
                vorn_thread_start(child);
                vorn_thread_join(child);
                vorn_thread_free(child);
                return 0;
            },
            &seen);
        // Set before start; the child allocated inside the parent is expected to take
        // "parent_app".
        vorn_thread_set_appid(parent, "parent_app");
        vorn_thread_start(parent);
        vorn_thread_join(parent);
        vorn_thread_free(parent);

        // A kernel task that is not a VornThread allocates a thread.
        bool done = false;
        // A bare kernel task, not a VornThread, so the thread it allocates gets the appid
        // "unknown".
        core_test::spawn_task(
            [&] {
                VornThread* child = vorn_thread_alloc_ex("Orphan", 1024, record_appid, &seen.from_raw_task);
                vorn_thread_start(child);
                vorn_thread_join(child);
                vorn_thread_free(child);
                // Test polls done with one-tick delays until the raw task has finished.
                done = true;
            },
            "Raw", 16);
        while (!done) vorn_delay_tick(1);
    });
    EXPECT_EQ(seen.from_named_parent, "parent_app");
    EXPECT_EQ(seen.from_raw_task, "unknown");
}

}  // namespace
