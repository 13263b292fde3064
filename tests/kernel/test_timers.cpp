// Software timers: commands run in the order they were queued, periods,
// period changes (which also start), auto reload, the timer task.

#include "kernel_test.hpp"

using ktest::end;
using ktest::log;
using ktest::note;
using ktest::run;
using ktest::spawn;
using Lines = std::vector<std::string>;

namespace {

// One timer control block that several tests reuse, each creating its timer on it again.
StaticTimer_t timer_storage;
TimerHandle_t timer;

// Logs the timer's name and the task running the callback. The expected lines show each entry
// prefixed with its tick, as in "10 T in TimersSrv".
void record_callback(TimerHandle_t t) {
    note(std::string(pcTimerGetName(t)) + " in " + pcTaskGetName(nullptr));
}

struct TimerCase {
    const char* name;
    bool auto_reload;
    std::vector<std::string> commands;  // issued by a priority-5 task from tick 0
    Lines expected;
    // Expected result of xTimerIsTimerActive when checked at tick 55.
    bool active_at_end;
};

// With the period of 10 set at creation, a reset at tick 4 expires at 14. In
// AutoReloadPeriodChangeAt32 the timer fires at 10, 20 and 30, and the change at 32 restarts it
// with period 5, giving 37, 42, 47 and 52; the next expiry, 57, falls after the check at 55.
const TimerCase kTimerCases[] = {
    {"Start", false, {"start"}, {"10 T in TimersSrv"}, false},
    {"StartThenStop", false, {"start", "stop"}, {}, false},
    {"StopThenStart", false, {"stop", "start"}, {"10 T in TimersSrv"}, false},
    {"ResetCountsFromTheReset", false, {"start", "wait:4", "reset"}, {"14 T in TimersSrv"}, false},
    {"StartAgainCountsFromTheLastStart", false, {"start", "wait:3", "start"}, {"13 T in TimersSrv"}, false},
    {"StartThenChangePeriod", false, {"start", "period:3"}, {"3 T in TimersSrv"}, false},
    {"ChangePeriodStartsADormantTimer", false, {"period:7"}, {"7 T in TimersSrv"}, false},
    {"ChangePeriodThenStop", false, {"period:7", "stop"}, {}, false},
    {"StartThenDelete", false, {"start", "delete"}, {}, false},
    {"AutoReload",
     true,
     {"start"},
     {"10 T in TimersSrv", "20 T in TimersSrv", "30 T in TimersSrv", "40 T in TimersSrv", "50 T in TimersSrv"},
     true},
    {"AutoReloadPeriodChangeAt32",
     true,
     {"start", "wait:32", "period:5"},
     {"10 T in TimersSrv", "20 T in TimersSrv", "30 T in TimersSrv", "37 T in TimersSrv", "42 T in TimersSrv",
      "47 T in TimersSrv", "52 T in TimersSrv"},
     true},
    {"AutoReloadStopAt25", true, {"start", "wait:25", "stop"}, {"10 T in TimersSrv", "20 T in TimersSrv"}, false},
};

class KernelTimer : public testing::TestWithParam<size_t> {};

TEST_P(KernelTimer, CommandsRunInOrder) {
    // Statics so the captureless issuer lambda can reach the current case.
    static const TimerCase* c;
    static BaseType_t active_at_end;
    c = &kTimerCases[GetParam()];
    timer = xTimerCreateStatic("T", 10, c->auto_reload, nullptr, record_callback, &timer_storage);
    ASSERT_NE(timer, nullptr);
    spawn("issuer", 5, [] {
        // Every command uses block time 0 and is only queued; the timer task later runs them in
        // queue order.
        for (const std::string& command : c->commands) {
            if (command == "start") {
                EXPECT_EQ(xTimerStart(timer, 0), pdPASS);
            } else if (command == "stop") {
                EXPECT_EQ(xTimerStop(timer, 0), pdPASS);
            } else if (command == "reset") {
                EXPECT_EQ(xTimerReset(timer, 0), pdPASS);
            } else if (command == "delete") {
                EXPECT_EQ(xTimerDelete(timer, 0), pdPASS);
            } else if (command.rfind("period:", 0) == 0) {
                EXPECT_EQ(xTimerChangePeriod(timer, std::stoul(command.substr(7)), 0), pdPASS);
            } else if (command.rfind("wait:", 0) == 0) {
                vTaskDelay(std::stoul(command.substr(5)));
            }
        }
        // Sleeps to absolute tick 55, so every case is checked at the same tick whatever its waits
        // added up to; the longest wait in the table is 32.
        vTaskDelay(55 - xTaskGetTickCount());
        active_at_end = xTimerIsTimerActive(timer);
        end();
    });
    run();
    EXPECT_EQ(log(), c->expected);
    EXPECT_EQ(active_at_end, c->active_at_end ? pdTRUE : pdFALSE);
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelTimer, testing::Range<size_t>(0, sizeof(kTimerCases) / sizeof(kTimerCases[0])),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(kTimerCases[info.param].name);
                         });

TEST(KernelTimerMore, EqualExpiriesRunInStartOrderAndPendedCallsInQueueOrder) {
    static StaticTimer_t storage[3];
    static TimerHandle_t timers[3];
    const char* names[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i)
        timers[i] = xTimerCreateStatic(names[i], 5, pdFALSE, nullptr, record_callback, &storage[i]);
    spawn("issuer", 4, [] {
        // Timers are started in the order second, first, third with pended calls in between.
        // Pended calls run at tick 0, when the timer task processes its queue, while the three
        // equal expiries at 5 fire in start order.
        xTimerStart(timers[1], 0);
        xTimerPendFunctionCall([](void*, uint32_t value) { note("pended " + std::to_string(value)); }, nullptr, 1, 0);
        xTimerStart(timers[0], 0);
        xTimerStart(timers[2], 0);
        xTimerPendFunctionCall([](void*, uint32_t value) { note("pended " + std::to_string(value)); }, nullptr, 2, 0);
        EXPECT_EQ(xTimerIsTimerActive(timers[1]), pdFALSE);  // the timer task has not run yet
        // Once the issuer sleeps, the timer task processes the start, so the timer is active with
        // expiry 0 + 5.
        vTaskDelay(1);
        EXPECT_EQ(xTimerIsTimerActive(timers[1]), pdTRUE);
        EXPECT_EQ(xTimerGetExpiryTime(timers[1]), 5u);
        vTaskDelay(10);
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"0 pended 1", "0 pended 2", "5 second in TimersSrv", "5 first in TimersSrv",
                            "5 third in TimersSrv"}));
}

TEST(KernelTimerMore, AStarvedAutoReloadTimerCatchesUpOncePerMissedPeriod) {
    timer = xTimerCreateStatic("T", 10, pdTRUE, nullptr, record_callback, &timer_storage);
    // The hog starts the timer at tick 0, sleeps one tick, then spins 34 ticks of host time to
    // about tick 35. The expiries at 10, 20 and 30 are all missed and run back to back at 35, and
    // the next one stays on the 10-tick grid at 40.
    spawn("hog", 5, [] {
        xTimerStart(timer, 0);
        vTaskDelay(1);
        host_time_busy_wait_ns(34 * HOST_NS_PER_TICK);  // keeps the timer task from running until 35
        // Sleeping to about tick 41 lets the expiry at 40 be logged before the run ends.
        vTaskDelay(6);
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"35 T in TimersSrv", "35 T in TimersSrv", "35 T in TimersSrv", "40 T in TimersSrv"}));
}

TEST(KernelTimerMore, CommandsFromAnInterruptAndIds) {
    static int id_value = 5;
    timer = xTimerCreateStatic("T", 4, pdFALSE, &id_value, record_callback, &timer_storage);
    EXPECT_EQ(pvTimerGetTimerID(timer), &id_value);
    vTimerSetTimerID(timer, nullptr);
    EXPECT_EQ(pvTimerGetTimerID(timer), nullptr);
    EXPECT_EQ(xTimerGetPeriod(timer), 4u);
    EXPECT_STREQ(pcTimerGetName(timer), "T");
    // A period of 0 is rejected with a null handle.
    EXPECT_EQ(xTimerCreateStatic("bad", 0, pdFALSE, nullptr, record_callback, &timer_storage), nullptr);
    // The timer is created again on the same storage before the interrupt uses it.
    timer = xTimerCreateStatic("T", 4, pdFALSE, &id_value, record_callback, &timer_storage);
    // The handler starts the timer from interrupt context; the log shows woken=1, meaning the
    // command woke the timer task, so the handler yields.
    host_irq_set_handler(
        20,
        [](void*) {
            BaseType_t woken = pdFALSE;
            xTimerStartFromISR(timer, &woken);
            note(std::string("handler woken=") + (woken ? "1" : "0"));
            portYIELD_FROM_ISR(woken);
        },
        nullptr);
    host_irq_set_priority(20, 8);
    host_irq_enable(20);
    // Raised shortly after tick 3 starts, so the handler logs at 3 and the one-shot timer with
    // period 4 fires at 7.
    host_irq_raise_at(20, 3 * HOST_NS_PER_TICK + 500000);
    spawn("waiter", 3, [] {
        vTaskDelay(10);
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"3 handler woken=1", "7 T in TimersSrv"}));
}

}  // namespace
