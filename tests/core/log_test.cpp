#include <core/kernel.h>
#include <core/log.h>

#include <gtest/gtest.h>

#include "kernel.h"
#include "scenario.h"

using namespace core_test;

TEST(CoreLog, LineIsHeaderMessageAndLineEnd) {
    run_scenario([] {
        LogCapture capture;
        vTaskDelay(1234);
        vorn_log_print_format(VornLogLevelInfo, "Corvane", "Boot mode %d", 1);
        ASSERT_EQ(capture.pieces().size(), 3u);
        EXPECT_EQ(capture.pieces()[0], "1234 \033[0;32m[I][Corvane] \033[0m");
        EXPECT_EQ(capture.pieces()[1], "Boot mode 1");
        EXPECT_EQ(capture.pieces()[2], "\r\n");
    });
}

TEST(CoreLog, EachLevelHasItsLetterAndColour) {
    struct Case {
        VornLogLevel level;
        const char* header;
    };
    const Case cases[] = {
        {VornLogLevelError, "0 \033[0;31m[E][t] \033[0m"}, {VornLogLevelWarn, "0 \033[0;33m[W][t] \033[0m"},
        {VornLogLevelInfo, "0 \033[0;32m[I][t] \033[0m"},  {VornLogLevelDebug, "0 \033[0;34m[D][t] \033[0m"},
        {VornLogLevelTrace, "0 \033[0;35m[T][t] \033[0m"}, {VornLogLevelNone, "0 \033[0m[ ][t] \033[0m"},
    };
    LogCapture capture;
    vorn_log_set_level(VornLogLevelTrace);
    for(const Case& c : cases) {
        capture.clear();
        vorn_log_print_format(c.level, "t", "m");
        EXPECT_EQ(capture.text(), std::string(c.header) + "m\r\n") << c.level;
    }
}

TEST(CoreLog, LevelFilter) {
    LogCapture capture;
    EXPECT_EQ(vorn_log_get_level(), VornLogLevelInfo);
    vorn_log_print_format(VornLogLevelDebug, "t", "hidden");
    EXPECT_TRUE(capture.pieces().empty());

    vorn_log_set_level(VornLogLevelDefault);
    EXPECT_EQ(vorn_log_get_level(), VornLogLevelInfo);
    vorn_log_set_level(VornLogLevelError);
    vorn_log_print_format(VornLogLevelWarn, "t", "hidden");
    EXPECT_TRUE(capture.pieces().empty());
    vorn_log_print_format(VornLogLevelError, "t", "shown");
    EXPECT_EQ(capture.pieces().size(), 3u);
}

TEST(CoreLog, EmptyTagShowsEmptyBrackets) {
    LogCapture capture;
    vorn_log_print_format(VornLogLevelWarn, "", "x");
    EXPECT_EQ(capture.text(), "0 \033[0;33m[W][] \033[0mx\r\n");
}

TEST(CoreLog, HandlersAreListedOnceNewestFirst) {
    runtime_init();
    static std::string order;
    VornLogHandler a = {[](const uint8_t*, size_t, void*) { order += "a"; }, nullptr};
    VornLogHandler b = {[](const uint8_t*, size_t, void*) { order += "b"; }, nullptr};
    VornLogHandler a_other_context = {a.callback, &order};

    EXPECT_TRUE(vorn_log_add_handler(a));
    EXPECT_FALSE(vorn_log_add_handler(a));
    EXPECT_TRUE(vorn_log_add_handler(b));
    EXPECT_TRUE(vorn_log_add_handler(a_other_context));
    vorn_log_puts("x");
    EXPECT_EQ(order, "aba");

    EXPECT_TRUE(vorn_log_remove_handler(a));
    EXPECT_FALSE(vorn_log_remove_handler(a));
    order.clear();
    vorn_log_puts("x");
    EXPECT_EQ(order, "ab");
}

TEST(CoreLog, PutFunctions) {
    struct Case {
        void (*put)(uint32_t);
        uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {vorn_log_putu32, 0, "0"},          {vorn_log_putu32, 4294967295u, "4294967295"},
        {vorn_log_putu32, 1000, "1000"},    {vorn_log_puthex32, 255, "ff"},
        {vorn_log_puthex32, 31, "1f"},      {vorn_log_puthex32, 0, "0"},
        {vorn_log_puthex32, 0xDEADBEEF, "deadbeef"},
    };
    LogCapture capture;
    for(const Case& c : cases) {
        capture.clear();
        c.put(c.value);
        EXPECT_EQ(capture.text(), c.text);
    }
}

TEST(CoreLog, InterruptsWriteRawBytesButNoLines) {
    run_scenario([] {
        LogCapture capture;
        run_in_isr([] {
            vorn_log_print_format(VornLogLevelError, "Isr", "lost");
            vorn_log_puts("raw");
        });
        EXPECT_EQ(capture.text(), "raw");
    });
}

TEST(CoreLog, ThreadsDoNotInterleaveLines) {
    run_scenario([] {
        LogCapture capture;
        static VornLogHandler slow = {[](const uint8_t*, size_t, void*) { vTaskDelay(1); }, nullptr};
        vorn_log_add_handler(slow);
        spawn_task([] { vorn_log_print_format(VornLogLevelInfo, "B", "second"); }, "B", 16);
        vorn_log_print_format(VornLogLevelInfo, "A", "first");
        vTaskDelay(50);
        vorn_log_remove_handler(slow);
        const std::string text = capture.text();
        EXPECT_NE(text.find("[A] \033[0mfirst\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[B] \033[0msecond\r\n"), std::string::npos) << text;
    });
}

using CoreLogDeathTest = ::testing::Test;

TEST_F(CoreLogDeathTest, LevelAboveTraceIsFatal) {
    EXPECT_EXIT({ log_to_stderr(); vorn_log_set_level(static_cast<VornLogLevel>(7)); },
                ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] vorn_check failed"));
}
