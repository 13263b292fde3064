// corvane-sim routes the standard library's abort to a crash report with
// "AbortHandler"; this test links the simulator's abort.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include "scenario.h"

namespace {

using SystemSimAbortDeathTest = ::testing::Test;

TEST_F(SystemSimAbortDeathTest, AbortOnAThreadIsACrashReport) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            core_test::run_scenario([] { abort(); }, "Gui");
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("\033[0;31m[CRASH][Gui] AbortHandler\r\n"));
}

TEST_F(SystemSimAbortDeathTest, AbortBeforeTheSchedulerNamesMain) {
    EXPECT_EXIT(
        {
            core_test::log_to_stderr();
            abort();
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("\033[0;31m[CRASH][main] AbortHandler\r\n"));
}

}  // namespace
