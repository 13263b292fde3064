// Event loop and its timers: level versus edge, unsubscribing inside a
// callback, tick catch-up, periodic timers skipping missed periods, start
// order of equal timers.

#include "core_scenario.h"

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/message_queue.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A loop on the scenario thread that stops itself after `run_ticks`.
struct LoopFixture {
    VornEventLoop* loop = nullptr;
    VornEventLoopTimer* stopper = nullptr;
    uint32_t start_tick = 0;

    static void stop(void* context) {
        vorn_event_loop_stop(static_cast<LoopFixture*>(context)->loop);
    }

    void setup() {
        loop = vorn_event_loop_alloc();
        stopper = vorn_event_loop_timer_alloc(loop, stop, VornEventLoopTimerTypeOnce, this);
        start_tick = vorn_get_tick();
    }

    void run_for(uint32_t run_ticks) {
        vorn_event_loop_timer_start(stopper, run_ticks);
        vorn_event_loop_run(loop);
    }

    void teardown() {
        vorn_event_loop_timer_free(stopper);
        vorn_event_loop_free(loop);
    }

    uint32_t now() const { return vorn_get_tick() - start_tick; }
};

struct QueueCallbackState {
    LoopFixture* fixture;
    uint32_t calls = 0;
    bool consume = true;
    bool unsubscribe = false;
};

void queue_callback(VornEventLoopObject* object, void* context) {
    auto* state = static_cast<QueueCallbackState*>(context);
    auto* queue = static_cast<VornMessageQueue*>(object);
    state->calls++;
    if(state->consume) {
        uint32_t message;
        vorn_message_queue_get(queue, &message, 0);
    }
    if(state->unsubscribe) vorn_event_loop_unsubscribe(state->fixture->loop, queue);
}

struct LevelEdgeCase {
    const char* name;
    VornEventLoopEvent event;
    uint32_t puts_before_subscribe;
    uint32_t puts_after_subscribe;  // still before the loop runs
    uint32_t expected_calls;
    uint32_t expected_left;
};

const LevelEdgeCase level_edge_cases[] = {
    // Level: called until the queue is empty, without any further put.
    {"level_drains_the_queue", VornEventLoopEventIn, 2, 0, 2, 0},
    // Edge: three puts before the loop runs make one call.
    {"edge_calls_once_for_three_puts", static_cast<VornEventLoopEvent>(
                                            VornEventLoopEventIn | VornEventLoopEventFlagEdge),
     0, 3, 1, 2},
};

class CoreEventLoopLevelEdge : public ::testing::TestWithParam<LevelEdgeCase> {};

TEST_P(CoreEventLoopLevelEdge, CallbackCount) {
    const LevelEdgeCase& c = GetParam();
    QueueCallbackState state{};
    uint32_t left = 0;
    core_scenario::run([&] {
        LoopFixture fixture;
        fixture.setup();
        state.fixture = &fixture;
        VornMessageQueue* queue = vorn_message_queue_alloc(4, sizeof(uint32_t));
        for(uint32_t i = 0; i < c.puts_before_subscribe; i++) {
            vorn_message_queue_put(queue, &i, 0);
        }
        vorn_event_loop_subscribe_message_queue(fixture.loop, queue, c.event, queue_callback,
                                                &state);
        for(uint32_t i = 0; i < c.puts_after_subscribe; i++) {
            vorn_message_queue_put(queue, &i, 0);
        }
        fixture.run_for(50);
        vorn_event_loop_unsubscribe(fixture.loop, queue);
        left = vorn_message_queue_get_count(queue);
        vorn_message_queue_free(queue);
        fixture.teardown();
    });
    EXPECT_EQ(state.calls, c.expected_calls);
    EXPECT_EQ(left, c.expected_left);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreEventLoopLevelEdge, ::testing::ValuesIn(level_edge_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreEventLoop, UnsubscribeInsideItsOwnCallbackEndsTheCalls) {
    QueueCallbackState state{};
    uint32_t left = 0;
    core_scenario::run([&] {
        LoopFixture fixture;
        fixture.setup();
        state.fixture = &fixture;
        state.consume = false;  // level stays high: only the unsubscribe ends the calls
        state.unsubscribe = true;
        VornMessageQueue* queue = vorn_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t message = 1;
        vorn_message_queue_put(queue, &message, 0);
        vorn_event_loop_subscribe_message_queue(fixture.loop, queue, VornEventLoopEventIn,
                                                queue_callback, &state);
        fixture.run_for(50);
        // Puts after the unsubscribe reach nobody.
        vorn_message_queue_put(queue, &message, 0);
        left = vorn_message_queue_get_count(queue);
        vorn_message_queue_free(queue);
        fixture.teardown();
    });
    EXPECT_EQ(state.calls, 1u);
    EXPECT_EQ(left, 2u);
}

struct TimeLog {
    LoopFixture* fixture;
    std::vector<uint32_t> at;
    uint32_t stall_on_call = 0;  // 1-based call that blocks the loop
    uint32_t stall_ticks = 0;
};

void log_time_and_maybe_stall(void* context) {
    auto* log = static_cast<TimeLog*>(context);
    log->at.push_back(log->fixture->now());
    if(log->at.size() == log->stall_on_call) vorn_delay_tick(log->stall_ticks);
}

TEST(CoreEventLoop, TickCatchesUpOnePassAtATimeAfterAStall) {
    TimeLog log{};
    core_scenario::run([&] {
        LoopFixture fixture;
        fixture.setup();
        log.fixture = &fixture;
        log.stall_on_call = 1;
        log.stall_ticks = 350;
        vorn_event_loop_tick_set(fixture.loop, 100, log_time_and_maybe_stall, &log);
        fixture.run_for(650);
        vorn_event_loop_tick_set(fixture.loop, 0, nullptr, nullptr);
        fixture.teardown();
    });
    // The first tick stalls the loop until 450: the ticks of 200, 300 and
    // 400 follow at once, one per pass, then the phase is current again.
    EXPECT_EQ(log.at, (std::vector<uint32_t>{100, 450, 450, 450, 500, 600}));
}

TEST(CoreEventLoop, PeriodicTimerSkipsMissedPeriods) {
    TimeLog log{};
    core_scenario::run([&] {
        LoopFixture fixture;
        fixture.setup();
        log.fixture = &fixture;
        log.stall_on_call = 1;
        log.stall_ticks = 350;
        VornEventLoopTimer* timer = vorn_event_loop_timer_alloc(
            fixture.loop, log_time_and_maybe_stall, VornEventLoopTimerTypePeriodic, &log);
        vorn_event_loop_timer_start(timer, 100);
        fixture.run_for(650);
        vorn_event_loop_timer_stop(timer);
        vorn_event_loop_timer_free(timer);
        fixture.teardown();
    });
    // Busy from 100 to 450: one late call, then back on the 100-tick grid.
    EXPECT_EQ(log.at, (std::vector<uint32_t>{100, 450, 500, 600}));
}

struct OrderLog {
    std::vector<int> fired;
};

template <int N>
void record_order(void* context) {
    static_cast<OrderLog*>(context)->fired.push_back(N);
}

TEST(CoreEventLoop, EqualTimersFireInStartOrderAndOnlyTheLastStartCounts) {
    OrderLog log;
    uint32_t interval_of_twice_started = 0;
    core_scenario::run([&] {
        LoopFixture fixture;
        fixture.setup();
        VornEventLoopTimer* timers[] = {
            vorn_event_loop_timer_alloc(fixture.loop, record_order<3>, VornEventLoopTimerTypeOnce,
                                        &log),
            vorn_event_loop_timer_alloc(fixture.loop, record_order<1>, VornEventLoopTimerTypeOnce,
                                        &log),
            vorn_event_loop_timer_alloc(fixture.loop, record_order<2>, VornEventLoopTimerTypeOnce,
                                        &log),
        };
        vorn_event_loop_timer_start(timers[0], 10);  // replaced by the start below
        vorn_event_loop_timer_start(timers[1], 50);
        vorn_event_loop_timer_start(timers[2], 50);
        vorn_event_loop_timer_start(timers[0], 50);
        fixture.run_for(100);
        interval_of_twice_started = vorn_event_loop_timer_get_interval(timers[0]);
        for(VornEventLoopTimer* timer : timers) vorn_event_loop_timer_free(timer);
        fixture.teardown();
    });
    EXPECT_EQ(log.fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(interval_of_twice_started, 50u);
}

}  // namespace
