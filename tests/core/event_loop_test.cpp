// Event loop and its timers: level versus edge, unsubscribing inside a
// callback, tick catch-up, periodic timers skipping missed periods, start
// order of equal timers.

#include <core/event_loop.h>
#include <core/event_loop_timer.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <corvane_kernel.h>

#include <string>
#include <vector>

#include "scenario.h"

namespace {

// A loop on the scenario thread that stops itself after `run_ticks`: made
// where it is declared (in the scenario), freed when it goes out of scope,
// after everything the scenario declared later.
struct LoopFixture {
    // The loop under test. Every subscription and timer in a test attaches to it.
    VornEventLoop* loop;
    // One-shot timer whose callback stops the loop. run_for arms it, so each run ends after a
    // fixed number of ticks.
    VornEventLoopTimer* stopper;
    // Tick count when the fixture was made; now() measures from here.
    uint32_t start_tick;

    LoopFixture()
        : loop(vorn_event_loop_alloc()),
          stopper(vorn_event_loop_timer_alloc(loop, stop, VornEventLoopTimerTypeOnce, this)),
          start_tick(vorn_get_tick()) {}

    // Frees the stopper before the loop that owns it. The fixture is declared first in each
    // scenario, so everything declared later is already gone by now.
    ~LoopFixture() {
        vorn_event_loop_timer_free(stopper);
        vorn_event_loop_free(loop);
    }

    LoopFixture(const LoopFixture&) = delete;
    LoopFixture& operator=(const LoopFixture&) = delete;

    // Stopper callback: the context is the fixture, cast back to reach its loop.
    static void stop(void* context) { vorn_event_loop_stop(static_cast<LoopFixture*>(context)->loop); }

    // Arms the stopper for run_ticks, then runs the loop on the calling thread until something
    // stops it. A callback may stop it earlier, as some tests do.
    void run_for(uint32_t run_ticks) {
        vorn_event_loop_timer_start(stopper, run_ticks);
        vorn_event_loop_run(loop);
    }

    // Unsigned subtraction keeps the result right when the tick count wraps. With start 0xFFFFFF00
    // and tick 0x00000000, now() is 0x100, that is 256.
    uint32_t now() const { return vorn_get_tick() - start_tick; }
};

// Shared by queue_callback and by the test, which reads calls after the scenario ends.
struct QueueCallbackState {
    LoopFixture* fixture;
    uint32_t calls = 0;
    bool consume = true;
    bool unsubscribe = false;
};

// Counts each call. When consume is set, it takes one message without waiting, which lowers a
// level subscription by one item per call. When unsubscribe is set, it drops its own queue from
// inside the callback.
void queue_callback(VornEventLoopObject* object, void* context) {
    auto* state = static_cast<QueueCallbackState*>(context);
    auto* queue = static_cast<VornMessageQueue*>(object);
    state->calls++;
    if (state->consume) {
        uint32_t message;
        vorn_message_queue_get(queue, &message, 0);
    }
    if (state->unsubscribe) vorn_event_loop_unsubscribe(state->fixture->loop, queue);
}

struct LevelEdgeCase {
    const char* name;
    VornEventLoopEvent event;
    uint32_t puts_before_subscribe;
    uint32_t puts_after_subscribe;  // still before the loop runs
    uint32_t expected_calls;
    uint32_t expected_left;
};

// Level case: two messages wait at subscribe time and each call takes one, so two calls leave 0.
// Edge case: three puts after subscribing give a single call that takes one, leaving 2.
const LevelEdgeCase kLevelEdgeCases[] = {
    // Level: called until the queue is empty, without any further put.
    {"level_drains_the_queue", VornEventLoopEventIn, 2, 0, 2, 0},
    // Edge: three puts before the loop runs make one call.
    {"edge_calls_once_for_three_puts",
     static_cast<VornEventLoopEvent>(VornEventLoopEventIn | VornEventLoopEventFlagEdge), 0, 3, 1, 2},
};

class CoreEventLoopLevelEdge : public ::testing::TestWithParam<LevelEdgeCase> {};

TEST_P(CoreEventLoopLevelEdge, CallbackCount) {
    const LevelEdgeCase& c = GetParam();
    QueueCallbackState state{};
    uint32_t left = 0;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        state.fixture = &fixture;
        // Room for 4 uint32_t messages, more than any case puts, so no put with a wait of 0 fails.
        VornMessageQueue* queue = vorn_message_queue_alloc(4, sizeof(uint32_t));
        for (uint32_t i = 0; i < c.puts_before_subscribe; i++) {
            vorn_message_queue_put(queue, &i, 0);
        }
        vorn_event_loop_subscribe_message_queue(fixture.loop, queue, c.event, queue_callback, &state);
        for (uint32_t i = 0; i < c.puts_after_subscribe; i++) {
            vorn_message_queue_put(queue, &i, 0);
        }
        // 50 ticks is far longer than the few calls expected need; the stopper then ends the run.
        fixture.run_for(50);
        // The queue is unsubscribed before it is freed and before the fixture frees the loop.
        vorn_event_loop_unsubscribe(fixture.loop, queue);
        left = vorn_message_queue_get_count(queue);
        vorn_message_queue_free(queue);
    });
    EXPECT_EQ(state.calls, c.expected_calls);
    EXPECT_EQ(left, c.expected_left);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreEventLoopLevelEdge, ::testing::ValuesIn(kLevelEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreEventLoop, UnsubscribeInsideItsOwnCallbackEndsTheCalls) {
    QueueCallbackState state{};
    uint32_t left = 0;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        state.fixture = &fixture;
        state.consume = false;  // level stays high: only the unsubscribe ends the calls
        state.unsubscribe = true;
        VornMessageQueue* queue = vorn_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t message = 1;
        // Put before subscribing and never taken. After the run, one more put makes the count 2.
        vorn_message_queue_put(queue, &message, 0);
        vorn_event_loop_subscribe_message_queue(fixture.loop, queue, VornEventLoopEventIn, queue_callback, &state);
        fixture.run_for(50);
        // Puts after the unsubscribe reach nobody.
        vorn_message_queue_put(queue, &message, 0);
        left = vorn_message_queue_get_count(queue);
        vorn_message_queue_free(queue);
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
    // Records the time of each call. On call number stall_on_call, the callback itself blocks for
    // stall_ticks, which holds up the whole loop.
    log->at.push_back(log->fixture->now());
    if (log->at.size() == log->stall_on_call) vorn_delay_tick(log->stall_ticks);
}

TEST(CoreEventLoop, TickCatchesUpOnePassAtATimeAfterAStall) {
    TimeLog log{};
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        log.stall_on_call = 1;
        log.stall_ticks = 350;
        // A tick every 100 ticks. The stopper ends the run at 650, after the tick of 600.
        vorn_event_loop_tick_set(fixture.loop, 100, log_time_and_maybe_stall, &log);
        fixture.run_for(650);
        // Turns the tick off before the fixture goes away.
        vorn_event_loop_tick_set(fixture.loop, 0, nullptr, nullptr);
    });
    // The first tick stalls the loop until 450: the ticks of 200, 300 and
    // 400 follow at once, one per pass, then the phase is current again.
    EXPECT_EQ(log.at, (std::vector<uint32_t>{100, 450, 450, 450, 500, 600}));
}

TEST(CoreEventLoop, PeriodicTimerSkipsMissedPeriods) {
    TimeLog log{};
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        log.stall_on_call = 1;
        log.stall_ticks = 350;
        VornEventLoopTimer* timer =
            vorn_event_loop_timer_alloc(fixture.loop, log_time_and_maybe_stall, VornEventLoopTimerTypePeriodic, &log);
        // Periodic at 100. The first call stalls until 450, after which only one late call runs,
        // not three.
        vorn_event_loop_timer_start(timer, 100);
        fixture.run_for(650);
        vorn_event_loop_timer_stop(timer);
        vorn_event_loop_timer_free(timer);
    });
    // Busy from 100 to 450: one late call, then back on the 100-tick grid.
    EXPECT_EQ(log.at, (std::vector<uint32_t>{100, 450, 500, 600}));
}

struct OrderLog {
    std::vector<int> fired;
};

// Each instantiation pushes its own N, so the fired list shows which timer ran.
template <int N>
void record_order(void* context) {
    static_cast<OrderLog*>(context)->fired.push_back(N);
}

TEST(CoreEventLoop, EqualTimersFireInStartOrderAndOnlyTheLastStartCounts) {
    OrderLog log;
    uint32_t interval_of_twice_started = 0;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        // The callbacks record 3, 1, 2 in allocation order, so the fired list reflects start
        // order, not allocation order.
        VornEventLoopTimer* timers[] = {
            vorn_event_loop_timer_alloc(fixture.loop, record_order<3>, VornEventLoopTimerTypeOnce, &log),
            vorn_event_loop_timer_alloc(fixture.loop, record_order<1>, VornEventLoopTimerTypeOnce, &log),
            vorn_event_loop_timer_alloc(fixture.loop, record_order<2>, VornEventLoopTimerTypeOnce, &log),
        };
        vorn_event_loop_timer_start(timers[0], 10);  // replaced by the start below
        vorn_event_loop_timer_start(timers[1], 50);
        vorn_event_loop_timer_start(timers[2], 50);
        // Restarting timers[0] with the same 50 puts it behind the two timers started before it,
        // so it fires last: 1, 2, 3.
        vorn_event_loop_timer_start(timers[0], 50);
        fixture.run_for(100);
        // Read after the run: only the last start's interval, 50, is in force.
        interval_of_twice_started = vorn_event_loop_timer_get_interval(timers[0]);
        for (VornEventLoopTimer* timer : timers) vorn_event_loop_timer_free(timer);
    });
    EXPECT_EQ(log.fired, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(interval_of_twice_started, 50u);
}

// ---- Items: one per wake, stop, once ----

struct NamedQueue {
    std::vector<std::string>* calls;
    const char* name;
    LoopFixture* fixture;
    bool stop_loop = false;
};

// Logs "name@time", takes one message without waiting, and stops the loop if asked. The stop takes
// effect before any other item is served.
void named_queue_callback(VornEventLoopObject* object, void* context) {
    auto* named = static_cast<NamedQueue*>(context);
    named->calls->push_back(std::string(named->name) + "@" + std::to_string(named->fixture->now()));
    uint32_t message;
    vorn_message_queue_get(static_cast<VornMessageQueue*>(object), &message, 0);
    if (named->stop_loop) vorn_event_loop_stop(named->fixture->loop);
}

TEST(CoreEventLoop, OneItemPerWakeAndABusyLevelItemGoesToTheBack) {
    std::vector<std::string> calls;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        VornMessageQueue* a = vorn_message_queue_alloc(4, sizeof(uint32_t));
        VornMessageQueue* b = vorn_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t message = 0;
        // A holds three messages and B one, so A stays ready after each of its calls.
        for (int i = 0; i < 3; i++) vorn_message_queue_put(a, &message, 0);
        vorn_message_queue_put(b, &message, 0);
        NamedQueue na{&calls, "A", &fixture};
        NamedQueue nb{&calls, "B", &fixture};
        vorn_event_loop_subscribe_message_queue(fixture.loop, a, VornEventLoopEventIn, named_queue_callback, &na);
        vorn_event_loop_subscribe_message_queue(fixture.loop, b, VornEventLoopEventIn, named_queue_callback, &nb);
        fixture.run_for(50);
        vorn_event_loop_unsubscribe(fixture.loop, a);
        vorn_event_loop_unsubscribe(fixture.loop, b);
        vorn_message_queue_free(a);
        vorn_message_queue_free(b);
    });
    // One item per wake-up. A is served, is still non-empty and goes behind B. After B, A runs its
    // two remaining messages, all at tick 0.
    EXPECT_EQ(calls, (std::vector<std::string>{"A@0", "B@0", "A@0", "A@0"}));
}

TEST(CoreEventLoop, AStopRequestedByACallbackIsSeenBeforeTheNextItem) {
    std::vector<std::string> calls;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        VornMessageQueue* a = vorn_message_queue_alloc(4, sizeof(uint32_t));
        VornMessageQueue* b = vorn_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t message = 0;
        for (int i = 0; i < 3; i++) vorn_message_queue_put(a, &message, 0);
        vorn_message_queue_put(b, &message, 0);
        NamedQueue na{&calls, "A", &fixture, true};
        NamedQueue nb{&calls, "B", &fixture};
        vorn_event_loop_subscribe_message_queue(fixture.loop, a, VornEventLoopEventIn, named_queue_callback, &na);
        vorn_event_loop_subscribe_message_queue(fixture.loop, b, VornEventLoopEventIn, named_queue_callback, &nb);
        // Run directly, without the stopper: only the stop requested by A's callback ends this
        // run.
        vorn_event_loop_run(fixture.loop);
        vorn_event_loop_unsubscribe(fixture.loop, a);
        vorn_event_loop_unsubscribe(fixture.loop, b);
        vorn_message_queue_free(a);
        vorn_message_queue_free(b);
    });
    // One item per wake-up: the stop raised by the first call ends the run
    // before B or A's next message is handled.
    EXPECT_EQ(calls, (std::vector<std::string>{"A@0"}));
}

struct PutLater {
    VornMessageQueue* queue;
};

void put_later(void* context) {
    uint32_t message = 9;
    vorn_message_queue_put(static_cast<PutLater*>(context)->queue, &message, 0);
}

TEST(CoreEventLoop, StopWithAnEventPendingLeavesTheItemQueuedUntilTheNextNotification) {
    std::vector<std::string> calls;
    // Starts at 99, so a 0 afterwards proves the first run returned before any tick passed.
    uint32_t first_run_ticks = 99;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        VornMessageQueue* a = vorn_message_queue_alloc(4, sizeof(uint32_t));
        VornMessageQueue* b = vorn_message_queue_alloc(4, sizeof(uint32_t));
        // Edge subscriptions: an item is served once per notification, not for as long as data
        // remains.
        const auto edge = static_cast<VornEventLoopEvent>(VornEventLoopEventIn | VornEventLoopEventFlagEdge);
        NamedQueue na{&calls, "A", &fixture};
        NamedQueue nb{&calls, "B", &fixture};
        vorn_event_loop_subscribe_message_queue(fixture.loop, a, edge, named_queue_callback, &na);
        vorn_event_loop_subscribe_message_queue(fixture.loop, b, edge, named_queue_callback, &nb);
        uint32_t message = 1;
        // A has an event pending when the stop is requested, before the loop runs.
        vorn_message_queue_put(a, &message, 0);
        vorn_event_loop_stop(fixture.loop);
        vorn_event_loop_run(fixture.loop);  // Stop and Event together: returns at once
        first_run_ticks = fixture.now();

        PutLater later{b};
        VornEventLoopTimer* putter =
            vorn_event_loop_timer_alloc(fixture.loop, put_later, VornEventLoopTimerTypeOnce, &later);
        // At 20 the putter notifies B. That wake-up also serves A's item, which has waited since
        // the first run, so both are logged at 20 with A first.
        vorn_event_loop_timer_start(putter, 20);
        fixture.run_for(50);
        vorn_event_loop_timer_free(putter);
        vorn_event_loop_unsubscribe(fixture.loop, a);
        vorn_event_loop_unsubscribe(fixture.loop, b);
        vorn_message_queue_free(a);
        vorn_message_queue_free(b);
    });
    EXPECT_EQ(first_run_ticks, 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"A@20", "B@20"}));
}

TEST(CoreEventLoop, OnceSubscriptionIsRemovedBeforeItsCallback) {
    QueueCallbackState state{};
    uint32_t left = 0;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        state.fixture = &fixture;
        VornMessageQueue* queue = vorn_message_queue_alloc(4, sizeof(uint32_t));
        uint32_t message = 1;
        vorn_message_queue_put(queue, &message, 0);
        vorn_message_queue_put(queue, &message, 0);
        vorn_event_loop_subscribe_message_queue(
            fixture.loop, queue, static_cast<VornEventLoopEvent>(VornEventLoopEventIn | VornEventLoopEventFlagOnce),
            queue_callback, &state);
        // The once flag removes the subscription before the callback, so only one of the two
        // messages is taken and 1 remains.
        fixture.run_for(50);
        left = vorn_message_queue_get_count(queue);
        // The object is free again: subscribing it anew is allowed.
        vorn_event_loop_subscribe_message_queue(fixture.loop, queue, VornEventLoopEventIn, queue_callback, &state);
        vorn_event_loop_unsubscribe(fixture.loop, queue);
        vorn_message_queue_free(queue);
    });
    EXPECT_EQ(state.calls, 1u);
    EXPECT_EQ(left, 1u);
}

// ---- Custom events, pending callbacks, signal callback ----

struct CustomLog {
    LoopFixture* fixture;
    std::vector<std::pair<uint32_t, uint32_t>> calls;  // (time, events)
};

// Logs (time, events) for each call; events holds every custom bit raised since the previous call.
void custom_callback(uint32_t events, void* context) {
    auto* log = static_cast<CustomLog*>(context);
    log->calls.push_back({log->fixture->now(), events});
}

// Raises custom bit 0x2 from interrupt context, inside run_in_isr.
void custom_from_isr(void* context) {
    auto* fixture = static_cast<LoopFixture*>(context);
    core_test::run_in_isr([fixture] { vorn_event_loop_set_custom_event(fixture->loop, 0x2); });
}

void install_custom_callback(void* context) {
    auto* log = static_cast<CustomLog*>(context);
    vorn_event_loop_set_custom_event_callback(log->fixture->loop, custom_callback, log);
}

void custom_from_thread(void* context) {
    vorn_event_loop_set_custom_event(static_cast<LoopFixture*>(context)->loop, 0x4);
}

TEST(CoreEventLoop, CustomEventsAccumulateUntilACallbackIsSet) {
    CustomLog log{};
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        // Bit 0x1 is raised at time 0 with no callback installed, so it stays pending.
        vorn_event_loop_set_custom_event(fixture.loop, 0x1);
        VornEventLoopTimer* timers[] = {
            vorn_event_loop_timer_alloc(fixture.loop, custom_from_isr, VornEventLoopTimerTypeOnce, &fixture),
            vorn_event_loop_timer_alloc(fixture.loop, install_custom_callback, VornEventLoopTimerTypeOnce, &log),
            vorn_event_loop_timer_alloc(fixture.loop, custom_from_thread, VornEventLoopTimerTypeOnce, &fixture),
        };
        // At 5 the interrupt raises 0x2, at 10 the callback is installed, and at 15 a thread
        // raises 0x4.
        vorn_event_loop_timer_start(timers[0], 5);
        vorn_event_loop_timer_start(timers[1], 10);
        vorn_event_loop_timer_start(timers[2], 15);
        fixture.run_for(50);
        for (VornEventLoopTimer* timer : timers) vorn_event_loop_timer_free(timer);
    });
    // Installing the callback at 10 delivers the accumulated 0x1 | 0x2 = 0x3 at once. The later
    // 0x4 arrives alone at 15.
    EXPECT_EQ(log.calls, (std::vector<std::pair<uint32_t, uint32_t>>{{10, 0x3}, {15, 0x4}}));
}

struct PendLog {
    VornEventLoop* loop;
    std::vector<std::string> order;
};

void pend_c(void* context) {
    static_cast<PendLog*>(context)->order.push_back("C");
}

void pend_a(void* context) {
    auto* log = static_cast<PendLog*>(context);
    log->order.push_back("A");
    // Pends C while the pending callbacks are being run. C still runs within this run, after B.
    vorn_event_loop_pend_callback(log->loop, pend_c, log);
}

void pend_b(void* context) {
    static_cast<PendLog*>(context)->order.push_back("B");
}

TEST(CoreEventLoop, PendingCallbacksRunOldestFirstIncludingOnesAddedMeanwhile) {
    PendLog log{};
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.loop = fixture.loop;
        vorn_event_loop_pend_callback(fixture.loop, pend_a, &log);
        vorn_event_loop_pend_callback(fixture.loop, pend_b, &log);
        fixture.run_for(10);
    });
    // A and B run in the order they were pended, then C, added by A, runs last.
    EXPECT_EQ(log.order, (std::vector<std::string>{"A", "B", "C"}));
}

struct SignalLog {
    LoopFixture* fixture;
    bool installed = false;
    bool other_signal_handled = true;
    bool exit_handled = false;
    uint32_t stopped_at = 0;
};

// Called from a loop timer. It reads the current thread's signal callback, which the running loop
// installed, and calls it with the loop as context: first signal 1, then signal 0.
void send_signals(void* context) {
    auto* log = static_cast<SignalLog*>(context);
    VornThread* thread = vorn_thread_get_current();
    VornThreadSignalCallback callback = vorn_thread_get_signal_callback(thread);
    log->installed = callback == vorn_event_loop_signal_callback;
    if (callback) {
        // Signal 1 is not handled by the loop, so false is expected.
        log->other_signal_handled = callback(1, nullptr, log->fixture->loop);
        // Signal 0 is handled and stops the loop at tick 10, well before the stopper's 100.
        log->exit_handled = callback(0, nullptr, log->fixture->loop);
    }
}

TEST(CoreEventLoop, SignalZeroStopsTheLoopAndTheCallbackIsRemovedAfterwards) {
    SignalLog log{};
    bool removed = false;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        VornEventLoopTimer* timer =
            vorn_event_loop_timer_alloc(fixture.loop, send_signals, VornEventLoopTimerTypeOnce, &log);
        vorn_event_loop_timer_start(timer, 10);
        fixture.run_for(100);
        log.stopped_at = fixture.now();
        // After the run returns, the loop has removed its signal callback again.
        removed = vorn_thread_get_signal_callback(vorn_thread_get_current()) == nullptr;
        vorn_event_loop_timer_free(timer);
        // The loop ended at 10, so the stopper set for 100 is still armed. It is stopped here,
        // before the fixture frees it and the loop.
        vorn_event_loop_timer_stop(fixture.stopper);
    });
    EXPECT_TRUE(log.installed);
    EXPECT_FALSE(log.other_signal_handled);
    EXPECT_TRUE(log.exit_handled);
    EXPECT_EQ(log.stopped_at, 10u);
    EXPECT_TRUE(removed);
}

bool own_signal_callback(uint32_t, void*, void*) {
    return true;
}

TEST(CoreEventLoop, AThreadsOwnSignalCallbackIsLeftInPlace) {
    SignalLog log{};
    bool kept = false;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        // Installed before the loop runs. The loop must neither replace it (installed stays false)
        // nor remove it afterwards.
        vorn_thread_set_signal_callback(vorn_thread_get_current(), own_signal_callback, nullptr);
        VornEventLoopTimer* timer =
            vorn_event_loop_timer_alloc(fixture.loop, send_signals, VornEventLoopTimerTypeOnce, &log);
        vorn_event_loop_timer_start(timer, 10);
        fixture.run_for(20);
        kept = vorn_thread_get_signal_callback(vorn_thread_get_current()) == own_signal_callback;
        vorn_event_loop_timer_free(timer);
    });
    EXPECT_FALSE(log.installed);
    EXPECT_TRUE(kept);
}

// Global because capture_log is registered with a null context.
std::string log_output;

void capture_log(const uint8_t* data, size_t size, void*) {
    log_output.append(reinterpret_cast<const char*>(data), size);
}

TEST(CoreEventLoop, FreeLogsFlagsLeftOverAtDebugLevel) {
    core_test::run_scenario([&] {
        vorn_log_add_handler({capture_log, nullptr});
        vorn_log_set_level(VornLogLevelDebug);
        VornEventLoop* loop = vorn_event_loop_alloc();
        // Free finds the custom bit still raised and logs it at debug level, which is why the
        // level is lowered first.
        vorn_event_loop_set_custom_event(loop, 0x1);  // no callback: Custom stays raised
        vorn_event_loop_free(loop);
        // A clean loop logs nothing.
        loop = vorn_event_loop_alloc();
        vorn_event_loop_free(loop);
        // Removed again so later output does not land in log_output.
        vorn_log_remove_handler({capture_log, nullptr});
    });
    // Exactly one line, so the second, clean loop added nothing. The leftover flags are printed in
    // hex.
    EXPECT_EQ(log_output, "0 \x1b[0;34m[D][VornEventLoop] \x1b[0mSome events were not processed: 0x10\r\n");
}

struct TickSetter {
    LoopFixture* fixture;
    TimeLog* log;
};

void tick_set_again(void* context) {
    auto* setter = static_cast<TickSetter*>(context);
    // Re-arms the tick with the same 40-tick interval; the phase restarts from the moment of this
    // call.
    vorn_event_loop_tick_set(setter->fixture->loop, 40, log_time_and_maybe_stall, setter->log);
}

void tick_off(void* context) {
    vorn_event_loop_tick_set(static_cast<TickSetter*>(context)->fixture->loop, 0, nullptr, nullptr);
}

TEST(CoreEventLoop, TickSetRestartsThePhaseAndANullCallbackTurnsItOff) {
    TimeLog log{};
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        TickSetter setter{&fixture, &log};
        // The first phase counts from tick 0: calls at 40 and 80, then the tick is set again at
        // 90.
        vorn_event_loop_tick_set(fixture.loop, 40, log_time_and_maybe_stall, &log);
        VornEventLoopTimer* again =
            vorn_event_loop_timer_alloc(fixture.loop, tick_set_again, VornEventLoopTimerTypeOnce, &setter);
        VornEventLoopTimer* off =
            vorn_event_loop_timer_alloc(fixture.loop, tick_off, VornEventLoopTimerTypeOnce, &setter);
        // Reset at 90, off at 175. The run goes on to 300 with no further tick calls.
        vorn_event_loop_timer_start(again, 90);
        vorn_event_loop_timer_start(off, 175);
        fixture.run_for(300);
        vorn_event_loop_timer_free(again);
        vorn_event_loop_timer_free(off);
    });
    // 40, 80; set again at 90: 130, 170; off at 175.
    EXPECT_EQ(log.at, (std::vector<uint32_t>{40, 80, 130, 170}));
}

// ---- Timers ----

void count_calls(void* context) {
    ++*static_cast<int*>(context);
}

TEST(CoreEventLoopTimer, StartThenFreeBeforeTheLoopRunsNeverFires) {
    int calls = 0;
    uint32_t interval_before = 99;
    core_test::run_scenario([&] {
        LoopFixture fixture;
        VornEventLoopTimer* timer =
            vorn_event_loop_timer_alloc(fixture.loop, count_calls, VornEventLoopTimerTypeOnce, &calls);
        // Start is a request that the running loop carries out, and the loop is not running yet.
        vorn_event_loop_timer_start(timer, 10);
        // Not carried out yet: the interval in force is still the one of alloc.
        interval_before = vorn_event_loop_timer_get_interval(timer);
        // Freed before the loop ever ran, so the start request never fires the timer and calls
        // stays 0.
        vorn_event_loop_timer_free(timer);
        fixture.run_for(50);
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(interval_before, 0u);
}

struct RestartLog {
    LoopFixture* fixture;
    VornEventLoopTimer* timer;
    std::vector<uint32_t> at;
};

void restart_own_timer(void* context) {
    auto* log = static_cast<RestartLog*>(context);
    log->at.push_back(log->fixture->now());
    // The first two calls restart the timer with its own 30-tick interval, giving 60 and 90. The
    // third does not restart it, so nothing more fires before the run ends at 200.
    if (log->at.size() < 3) vorn_event_loop_timer_restart(log->timer);
}

TEST(CoreEventLoopTimer, RestartingAOneShotFromItsCallbackRearmsItWithTheSameInterval) {
    RestartLog log{};
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        log.timer = vorn_event_loop_timer_alloc(fixture.loop, restart_own_timer, VornEventLoopTimerTypeOnce, &log);
        vorn_event_loop_timer_start(log.timer, 30);
        fixture.run_for(200);
        vorn_event_loop_timer_free(log.timer);
    });
    EXPECT_EQ(log.at, (std::vector<uint32_t>{30, 60, 90}));
}

void free_own_timer(void* context) {
    auto* log = static_cast<RestartLog*>(context);
    log->at.push_back(log->fixture->now());
    // A periodic timer freed inside its own callback must not fire again: only the call at 20 is
    // logged, though the run lasts 100.
    vorn_event_loop_timer_free(log->timer);
}

TEST(CoreEventLoopTimer, APeriodicTimerMayFreeItselfFromItsCallback) {
    RestartLog log{};
    core_test::run_scenario([&] {
        LoopFixture fixture;
        log.fixture = &fixture;
        log.timer = vorn_event_loop_timer_alloc(fixture.loop, free_own_timer, VornEventLoopTimerTypePeriodic, &log);
        vorn_event_loop_timer_start(log.timer, 20);
        fixture.run_for(100);
    });
    EXPECT_EQ(log.at, (std::vector<uint32_t>{20}));
}

struct LabelLog {
    LoopFixture* fixture;
    std::vector<std::string> events;
};

template <char L>
void label_event(void* context) {
    auto* log = static_cast<LabelLog*>(context);
    // Logs the label followed by the relative time, e.g. "P100".
    log->events.push_back(std::string(1, L) + std::to_string(log->fixture->now()));
}

TEST(CoreEventLoopTimer, TimersAndTheTickSurviveTheTickCountWrapping) {
    LabelLog log{};
    uint32_t started_at = 0;
    core_test::run_scenario([&] {
        // 256 ticks before the 32-bit tick count wraps.
        vTaskStepTick(0xFFFFFF00u - vorn_get_tick());
        LoopFixture fixture;
        // Kept to confirm the fixture started exactly at 0xFFFFFF00.
        started_at = fixture.start_tick;
        log.fixture = &fixture;
        VornEventLoopTimer* periodic =
            vorn_event_loop_timer_alloc(fixture.loop, label_event<'P'>, VornEventLoopTimerTypePeriodic, &log);
        VornEventLoopTimer* once =
            vorn_event_loop_timer_alloc(fixture.loop, label_event<'O'>, VornEventLoopTimerTypeOnce, &log);
        vorn_event_loop_timer_start(periodic, 100);
        vorn_event_loop_timer_start(once, 250);
        // A tick every 70, beside the periodic 100 and the one-shot 250; the run ends at 330.
        vorn_event_loop_tick_set(fixture.loop, 70, label_event<'T'>, &log);
        fixture.run_for(330);
        vorn_event_loop_tick_set(fixture.loop, 0, nullptr, nullptr);
        vorn_event_loop_timer_stop(periodic);
        vorn_event_loop_timer_free(periodic);
        vorn_event_loop_timer_free(once);
    });
    EXPECT_EQ(started_at, 0xFFFFFF00u);
    // The tick count wraps at now() = 256, between O250 and T280. Every event keeps its relative
    // time across the wrap.
    EXPECT_EQ(log.events, (std::vector<std::string>{"T70", "P100", "T140", "P200", "T210", "O250", "T280", "P300"}));
}

// ---- Misuse ----

using CoreEventLoopDeathTest = ::testing::Test;

using core_test::crash_in_scenario;

// Callbacks that do nothing; the misuse cases only need valid function pointers.
void no_event(VornEventLoopObject*, void*) {}
void no_timer(void*) {}

TEST_F(CoreEventLoopDeathTest, MisuseIsFatal) {
    // Most misuse is caught by vorn_check and reported from the Test thread.
    const std::string check = "[CRASH][Test] vorn_check failed\r\n";
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string report;
    };
    const Case cases[] = {
        {"double subscription",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             VornMessageQueue* queue = vorn_message_queue_alloc(1, 4);
             vorn_event_loop_subscribe_message_queue(loop, queue, VornEventLoopEventIn, no_event, nullptr);
             vorn_event_loop_subscribe_message_queue(loop, queue, VornEventLoopEventOut, no_event, nullptr);
         },
         check},
        {"direction neither In nor Out",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             VornMessageQueue* queue = vorn_message_queue_alloc(1, 4);
             vorn_event_loop_subscribe_message_queue(loop, queue, VornEventLoopEventMask, no_event, nullptr);
         },
         check},
        {"null contract",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             int object = 0;
             // A null contract is caught by vorn_assert instead, so this case expects a different
             // report.
             vorn_event_loop_object_subscribe(loop, &object, nullptr, VornEventLoopEventIn, no_event, nullptr);
         },
         "[CRASH][Test] vorn_assert failed\r\n"},
        {"unsubscribing what is not subscribed",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             VornMessageQueue* queue = vorn_message_queue_alloc(1, 4);
             vorn_event_loop_unsubscribe(loop, queue);
         },
         check},
        {"free with an active timer",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             VornEventLoopTimer* timer =
                 vorn_event_loop_timer_alloc(loop, no_timer, VornEventLoopTimerTypeOnce, nullptr);
             vorn_event_loop_timer_start(timer, 10);
             // Freeing the loop while one of its timers is started counts as misuse.
             vorn_event_loop_free(loop);
         },
         check},
        {"free with a queued item",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             VornMessageQueue* queue = vorn_message_queue_alloc(1, 4);
             uint32_t message = 0;
             vorn_message_queue_put(queue, &message, 0);
             vorn_event_loop_subscribe_message_queue(loop, queue, VornEventLoopEventIn, no_event, nullptr);
             vorn_event_loop_free(loop);
         },
         check},
        {"request after free",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             VornEventLoopTimer* timer =
                 vorn_event_loop_timer_alloc(loop, no_timer, VornEventLoopTimerTypeOnce, nullptr);
             // The timer is stopped after it was freed.
             vorn_event_loop_timer_free(timer);
             vorn_event_loop_timer_stop(timer);
         },
         check},
        {"timer type above 1",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             // Only types 0 and 1 are accepted, so 2 is refused.
             vorn_event_loop_timer_alloc(loop, no_timer, static_cast<VornEventLoopTimerType>(2), nullptr);
         },
         check},
        {"tick without interval",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             vorn_event_loop_tick_set(loop, 0, no_timer, nullptr);
         },
         check},
        {"null custom callback",
         [] {
             VornEventLoop* loop = vorn_event_loop_alloc();
             vorn_event_loop_set_custom_event_callback(loop, nullptr, nullptr);
         },
         check},
        {"use from another thread",
         [] {
             // Static so the captureless thread lambda can reach the loop. The loop was made on
             // Test, and using it from Other is the misuse, reported as [Other].
             static VornEventLoop* loop = vorn_event_loop_alloc();
             VornThread* other = vorn_thread_alloc_ex(
                 "Other", 2048,
                 [](void*) -> int32_t {
                     vorn_event_loop_tick_set(loop, 0, nullptr, nullptr);
                     return 0;
                 },
                 nullptr);
             vorn_thread_start(other);
             // The join keeps Test waiting, so the crash happens on Other while the test body is
             // still running.
             vorn_thread_join(other);
         },
         "[CRASH][Other] vorn_check failed\r\n"},
        {"free while running",
         [] {
             // Static for the same reason. The loop frees itself from a timer callback while
             // vorn_event_loop_run is still running it.
             static VornEventLoop* loop = vorn_event_loop_alloc();
             VornEventLoopTimer* timer = vorn_event_loop_timer_alloc(
                 loop, [](void*) { vorn_event_loop_free(loop); }, VornEventLoopTimerTypeOnce, nullptr);
             vorn_event_loop_timer_start(timer, 1);
             vorn_event_loop_run(loop);
         },
         check},
    };
    for (const Case& c : cases) {
        // Each case runs in its own death test, so one crash does not hide the next. The case name
        // is printed with any failure.
        EXPECT_EXIT(crash_in_scenario(c.body), ::testing::ExitedWithCode(2), ::testing::HasSubstr(c.report)) << c.name;
    }
}

}  // namespace
