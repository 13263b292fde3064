// Computation time on the host port: reading a time source from a task
// costs HOST_TIME_READ_COST_NS of virtual time (unless time moved since the
// previous read), and the ticks and model events that fall due are taken
// there. Loops below are bounded so that a port without this spins to the
// bound and the test fails instead of hanging.

#include "kernel_test.hpp"

using ktest::end;
using ktest::log;
using ktest::note;
using ktest::run;
using ktest::spawn;
using Lines = std::vector<std::string>;

namespace {

constexpr uint64_t kBound = 20000000;  // reads before a loop gives up
constexpr uint64_t kReadsPerTick = HOST_NS_PER_TICK / HOST_TIME_READ_COST_NS;

TEST(KernelComputationTime, PollingTheTickCountEnds) {
    static uint64_t spins;
    static TickType_t reached;
    static uint64_t now_ns;
    spawn("poller", 3, [] {
        const TickType_t start = xTaskGetTickCount();
        while (xTaskGetTickCount() - start < 3 && spins < kBound) ++spins;
        reached = xTaskGetTickCount() - start;
        now_ns = host_time_now_ns();
        end();
    });
    run();
    EXPECT_EQ(reached, 3u);
    // The first read is free (time moved when the scheduler started the
    // task); every further read costs the same: the read that reaches tick
    // 3 is the (3 * kReadsPerTick)-th charged one, and time stops exactly
    // there.
    EXPECT_EQ(spins, 3 * kReadsPerTick - 1);
    EXPECT_EQ(now_ns, 3 * HOST_NS_PER_TICK + HOST_TIME_READ_COST_NS);
}

TEST(KernelComputationTime, AReadAfterTimeMovedIsFreeAndAReadRightAfterAnotherCosts) {
    static uint64_t after_delay_ns, after_second_read_ns, after_third_read_ns;
    spawn("reader", 3, [] {
        vTaskDelay(5);
        (void)xTaskGetTickCount();
        after_delay_ns = host_time_now_ns();
        (void)xTaskGetTickCountFromISR();  // masked code reads the same way
        after_second_read_ns = host_time_now_ns();
        (void)xTaskGetTickCount();
        after_third_read_ns = host_time_now_ns();
        end();
    });
    run();
    EXPECT_EQ(after_delay_ns, 5 * HOST_NS_PER_TICK);
    EXPECT_EQ(after_second_read_ns, 5 * HOST_NS_PER_TICK + HOST_TIME_READ_COST_NS);
    EXPECT_EQ(after_third_read_ns, 5 * HOST_NS_PER_TICK + 2 * HOST_TIME_READ_COST_NS);
}

TEST(KernelComputationTime, AMaskedTaskPaysButTheTickWaitsForTheMask) {
    static uint64_t spins;
    static TickType_t masked_tick, unmasked_tick;
    spawn("masked", 3, [] {
        taskDISABLE_INTERRUPTS();
        const uint64_t begin = host_time_now_ns();
        while (host_time_now_ns() - begin < 2 * HOST_NS_PER_TICK && spins < kBound) {
            (void)xTaskGetTickCountFromISR();
            ++spins;
        }
        masked_tick = xTaskGetTickCountFromISR();
        taskENABLE_INTERRUPTS();
        unmasked_tick = xTaskGetTickCount();
        end();
    });
    run();
    EXPECT_LT(spins, kBound);
    EXPECT_EQ(masked_tick, 0u);  // the tick is pending while masked
    EXPECT_EQ(unmasked_tick, 2u);
}

// Two tasks of one priority that compute (poll the tick count) until tick 6.
std::string time_slicing_scenario() {
    static std::vector<std::string> trace;
    ktest::trace_into(&trace);
    for (const char* name : {"A", "B"}) {
        spawn(name, 3, [name] {
            uint64_t spins = 0;
            while (xTaskGetTickCount() < 6 && spins < kBound) ++spins;
            note(std::string(name) + " done");
        });
    }
    spawn("ender", 1, [] { end(); });
    run();
    std::string out;
    for (const auto& line : trace) {
        if (line.back() == 'A' || line.back() == 'B') out += line + "\n";
    }
    out += "--- log\n" + ktest::joined_log();
    return out;
}

TEST(KernelComputationTime, EqualPrioritiesThatComputeAreTimeSlicedByTheTick) {
    EXPECT_EQ(time_slicing_scenario(),
              "0 A\n1 B\n2 A\n3 B\n4 A\n5 B\n6 A\n6 B\n"
              "--- log\n6 A done\n6 B done\n");
}

TEST(KernelComputationTime, TwoRunsOfAComputingScenarioAreIdentical) {
    const std::string first = ktest::in_child(time_slicing_scenario);
    const std::string second = ktest::in_child(time_slicing_scenario);
    EXPECT_NE(first.find("B done"), std::string::npos) << first;
    EXPECT_EQ(first, second);
}

TEST(KernelComputationTime, AnInterruptPreemptsATaskThatComputes) {
    static volatile bool handled;
    host_irq_set_handler(
        9,
        [](void*) {
            handled = true;
            note("handler at " + std::to_string(host_time_now_ns()) + "ns");
        },
        nullptr);
    host_irq_set_priority(9, 7);
    host_irq_enable(9);
    host_irq_raise_at(9, 2500000);  // 2.5 ms
    spawn("computer", 3, [] {
        uint64_t spins = 0;
        while (!handled && spins < kBound) {
            (void)xTaskGetTickCount();
            ++spins;
        }
        note(std::string(handled ? "saw the interrupt" : "gave up") + " at " + std::to_string(host_time_now_ns()) +
             "ns");
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"2 handler at 2500000ns", "2 saw the interrupt at 2500000ns"}));
}

TEST(KernelComputationTime, AHigherPriorityTaskWokenByTheTickPreemptsAComputingOne) {
    spawn("sleeper", 5, [] {
        vTaskDelay(2);
        note("sleeper woke");
        end();
    });
    spawn("computer", 3, [] {
        uint64_t spins = 0;
        while (spins < kBound) {
            (void)xTaskGetTickCount();
            ++spins;
        }
        note("computer gave up");
        end();
    });
    run();
    EXPECT_EQ(log(), (Lines{"2 sleeper woke"}));
}

}  // namespace
