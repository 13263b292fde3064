// Processor core services on the host board: the bounds of delays and
// timeouts at the reset clock and at the clock tree's, the 0 us timer, the
// stack guard's placement, the MPU's alignment rule, system reset and the
// jump.
#include <core/check.h>
#include <core/kernel.h>
#include <hal/bus.h>
#include <hal/clock.h>
#include <hal/cortex.h>
#include <hal/mpu.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host_port.h"
#include "scenario.h"

using namespace core_test;

namespace {

// Prefix of every crash report this file expects; report() puts the failing thread's context and
// message right after it, e.g. "[Gui] vorn_check failed".
const char kHeader[] = "\r\n\033[0;31m[CRASH]";
const char kTail[] =
    "No additional crash handler defined.\r\n"
    "\r\nSystem halted. Connect debugger for more info\r\n"
    "\033[0m\r\n";

// Builds the whole expected crash output in order: header, context and message, then
// report_body(true), then the fixed tail. MatchesReport compares it with the death test's stderr.
std::string report(const std::string& context_and_message) {
    return kHeader + context_and_message + report_body(true) + kTail;
}

}  // namespace

// Runs `body` in a scenario once the clock tree runs the core at 160 MHz,
// as after the hardware's start-up.
void run_at_full_clock(const std::function<void()>& body, const char* name = "Test") {
    // The early clock and bus steps run here, before the kernel starts. The full clock tree set-up
    // is left to the scenario thread below, so body() only ever sees the 160 MHz figures.
    vorn_hal_clock_init_early();
    vorn_hal_bus_init_early();
    run_scenario(
        [&] {
            vorn_hal_clock_init();
            body();
        },
        name);
}

TEST(CoreCortex, LargestTimeoutIsOneBelowTheQuotient) {
    // The core's reset clock (4 MHz), then the clock tree's 160 MHz.
    EXPECT_EQ(vorn_hal_cortex_instructions_per_microsecond(), 4u);
    // Read outside any scenario, so this is the reset clock's bound: 0xFFFFFFFF / 4 = 1073741823,
    // less one gives 1073741822.
    EXPECT_EQ(vorn_hal_cortex_max_timeout_us(), 0xFFFFFFFFu / 4u - 1u);
    uint32_t cycles = 0;
    uint32_t largest = 0;
    run_at_full_clock([&] {
        cycles = vorn_hal_cortex_instructions_per_microsecond();
        largest = vorn_hal_cortex_max_timeout_us();
    });
    EXPECT_EQ(cycles, 160u);
    // At 160 MHz: 0xFFFFFFFF / 160 = 26843545 with the remainder dropped, less one gives 26843544.
    EXPECT_EQ(largest, 0xFFFFFFFFu / 160u - 1u);
}

TEST(CoreCortex, LargestDelayAndTimeoutAreAccepted) {
    const uint32_t largest = 0xFFFFFFFFu / 160u - 1u;
    uint64_t waited_ns = 0;
    VornHalCortexTimer timer{};
    run_at_full_clock([&] {
        vorn_delay_tick(1);  // time moved: the next read is free
        const uint64_t begin = host_time_now_ns();
        vorn_hal_cortex_delay_us(largest);
        waited_ns = host_time_now_ns() - begin;
        timer = vorn_hal_cortex_timer_get(largest);
    });
    // The host clock must advance by exactly the largest delay: 26843544 us = 26843544000 ns. That
    // product needs 64 bits, which is why largest is widened before multiplying.
    EXPECT_EQ(waited_ns, static_cast<uint64_t>(largest) * 1000u);
    // The timer's value is counted in cycles: 26843544 * 160 = 4294967040, which still fits a
    // uint32_t.
    EXPECT_EQ(timer.value, largest * 160u);
}

using CoreCortexDeathTest = ::testing::Test;

// The quotient itself, 26843545, is one above the largest accepted value. Both the delay and the
// timer must end the process through vorn_check, and each call gets its own death test.
TEST_F(CoreCortexDeathTest, TheQuotientItselfIsFatal) {
    const uint32_t quotient = 0xFFFFFFFFu / 160u;
    const std::function<void()> calls[] = {
        [=] { vorn_hal_cortex_delay_us(quotient); },
        [=] { (void)vorn_hal_cortex_timer_get(quotient); },
    };
    for (const auto& call : calls) {
        // The scenario thread is named "Gui", and that name is what the expected report shows in
        // brackets.
        EXPECT_EXIT(run_at_full_clock(
                        [&] {
                            // Routes the log to stderr so the crash report reaches the EXPECT_EXIT
                            // matcher.
                            log_to_stderr();
                            call();
                        },
                        "Gui"),
                    ::testing::ExitedWithCode(2), MatchesReport(report("[Gui] vorn_check failed")));
    }
}

TEST(CoreCortex, ZeroMicrosecondTimerIsExpiredAtOnce) {
    bool expired = false;
    // Starts non-zero, so a value of 0 afterwards shows the call wrote it.
    VornHalCortexTimer timer{1, 1};
    run_scenario([&] {
        vorn_delay_tick(1);
        timer = vorn_hal_cortex_timer_get(0);
        expired = vorn_hal_cortex_timer_is_expired(timer);
    });
    EXPECT_EQ(timer.value, 0u);
    EXPECT_TRUE(expired);
}

TEST(CoreCortex, TimerIsNotExpiredOneMicrosecondEarly) {
    bool early = true;
    bool on_time = false;
    run_scenario([&] {
        vorn_delay_tick(1);
        const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(100);
        // 99000 ns is 99 us, one microsecond short of the 100 us timer. The following 1000 ns
        // reaches exactly 100 us, where the timer must count as expired.
        host_time_busy_wait_ns(99000);
        early = vorn_hal_cortex_timer_is_expired(timer);
        host_time_busy_wait_ns(1000);
        on_time = vorn_hal_cortex_timer_is_expired(timer);
    });
    EXPECT_FALSE(early);
    EXPECT_TRUE(on_time);
}

TEST(CoreMpu, StackGuardSitsAtTheNextMultipleOf64) {
    struct Case {
        uintptr_t stack;
        uint32_t guard;
    };
    // Each case rounds the stack address up to a multiple of 64: 0x20001004 and 0x2000103C both
    // land on 0x20001040, while 0x20001000 and 0x20001040 stay as they are.
    const Case cases[] = {
        {0x20001000u, 0x20001000u},  // already a multiple of 64
        {0x20001004u, 0x20001040u},  // 4 bytes above one
        {0x2000103Cu, 0x20001040u},
        {0x20001040u, 0x20001040u},
    };
    for (const Case& c : cases) {
        vorn_hal_mpu_set_stack_protection(reinterpret_cast<uint32_t*>(c.stack));
        uint32_t start = 0;
        uint32_t limit = 0;
        // The region must exist after the call. ASSERT ends this test at once, so start and limit
        // are never compared while unset.
        ASSERT_TRUE(vorn_hal_mpu_get_region(VornHalMpuRegionStack, &start, &limit));
        EXPECT_EQ(start, c.guard) << std::hex << c.stack;
        // The limit names the granule at guard + 32: that granule is guarded too.
        EXPECT_EQ(limit, c.guard + 32u) << std::hex << c.stack;
    }
}

TEST(CoreMpu, InitGuardsTheFirstMegabyteAndEverySwitchTheRunningStack) {
    uint32_t null_start = 1;
    uint32_t null_limit = 0;
    uint32_t guard = 0;
    uint32_t expected_guard = 1;
    run_scenario([&] {
        vorn_hal_mpu_init();
        // Regions are read inside the scenario, after vorn_hal_mpu_init ran on the scenario
        // thread, so the stack region describes that thread's stack.
        vorn_hal_mpu_get_region(VornHalMpuRegionNULL, &null_start, &null_limit);
        uint32_t limit = 0;
        vorn_hal_mpu_get_region(VornHalMpuRegionStack, &guard, &limit);
        const uint32_t stack = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(xTaskGetCurrentTaskHandle()->stack));
        // Rounds the running thread's stack address up to a multiple of 64, the placement the
        // previous test checks: 0x20001004 + 63 = 0x20001043, and clearing the low six bits gives
        // 0x20001040.
        expected_guard = (stack + 63u) & ~63u;
    });
    EXPECT_EQ(null_start, 0u);
    EXPECT_EQ(null_limit, 0x100000u);
    EXPECT_EQ(guard, expected_guard);
}

TEST_F(CoreCortexDeathTest, ProtectingAnUnalignedRangeIsFatal) {
    struct Case {
        uint32_t address;
        uint32_t size;
    };
    // In none of the three cases are both address and size multiples of 32. The first address is
    // 16 past one, 48 is not a multiple, and address 4 is misaligned even though its size is a
    // megabyte.
    const Case cases[] = {{0x20000010u, 32}, {0x20000000u, 48}, {4, 0x100000u}};
    for (const Case& c : cases) {
        // Both protection calls must refuse every case, so six death tests run in all.
        for (auto protect : {vorn_hal_mpu_protect_read_only, vorn_hal_mpu_protect_no_access}) {
            EXPECT_EXIT(
                {
                    log_to_stderr();
                    run_scenario([&] { protect(VornHalMpuRegionStack, c.address, c.size); }, "Gui");
                },
                ::testing::ExitedWithCode(2), MatchesReport(report("[Gui] vorn_check failed")))
                << std::hex << c.address << " " << c.size;
        }
    }
}

TEST_F(CoreCortexDeathTest, JumpRefusesAnUnknownType) {
    // A type value of 3 is none of the jump types used below. It is reported as an invalid
    // parameter, not as a check failure.
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] { vorn_hal_cortex_jump(static_cast<VornHalCortexJumpType>(3)); }, "Gui");
        },
        ::testing::ExitedWithCode(2), MatchesReport(report("[Gui] Invalid parameter")));
}

TEST_F(CoreCortexDeathTest, JumpAndResetEndTheRun) {
    struct Case {
        std::function<void()> leave;
        const char* line;
    };
    const Case cases[] = {
        {[] { vorn_hal_cortex_jump(VornHalCortexJumpDFU); }, "jump to 0x0bf90000\n"},
        {[] { vorn_hal_cortex_jump(VornHalCortexJumpSRAM); }, "jump to 0x20000000\n"},
        {[] { vorn_hal_cortex_jump(VornHalCortexJumpFlash); }, "jump to 0x08000000\n"},
        {[] { vorn_hal_cortex_system_reset(); }, "reset\n"},
    };
    for (const Case& c : cases) {
        // Leaving by jump or by reset exits with code 0. stderr must hold exactly the one line
        // printed for it and nothing more.
        EXPECT_EXIT(run_scenario(c.leave), ::testing::ExitedWithCode(0), ::testing::StrEq(c.line)) << c.line;
    }
}
