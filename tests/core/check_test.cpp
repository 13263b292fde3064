// The standard assertion stays active in every build type here.
#undef NDEBUG
#include <cassert>

#include <core/check.h>
#include <core/critical.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "host_port.h"
#include "corvane_kernel.h"
#include "scenario.h"

using namespace core_test;

// The end of this program's image (GNU linkers define it).
extern "C" char _end[];

namespace {

// The header opens with CRLF and the ANSI red colour escape; the tail ends with the colour reset.
const char kHeader[] = "\r\n\033[0;31m[CRASH]";
const char kTail[] =
    "No additional crash handler defined.\r\n"
    "\r\nSystem halted. Connect debugger for more info\r\n"
    "\033[0m\r\n";

// Expected full crash text: the header, "[context] message", the body from report_body (with or
// without the stack line) and the tail; e.g. report("[main] Fatal Error", true).
std::string report(const std::string& context_and_message, bool with_stack_line) {
    return kHeader + context_and_message + report_body(with_stack_line) + kTail;
}

}  // namespace

using CoreCrashDeathTest = ::testing::Test;

// Before any task exists the context is "main", and a null message is reported as "Fatal Error".
TEST_F(CoreCrashDeathTest, ReportBeforeAnyTaskNamesMain) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_crash(nullptr);
        },
        ::testing::ExitedWithCode(2), MatchesReport(report("[main] Fatal Error", true)));
}

TEST_F(CoreCrashDeathTest, MarkersAndTextsOnAThread) {
    struct Case {
        void (*crash)();
        const char* text;
    };
    // Each case dies in its own child process with code 2; the kernel assert reports "FreeRTOS
    // Assert" whatever file and line it is given.
    const Case cases[] = {
        {[] { vorn_check(1 == 2); }, "vorn_check failed"},
        {[] { vorn_assert(1 == 2); }, "vorn_assert failed"},
        {[] { vorn_crash("Something broke"); }, "Something broke"},
        {[] { vApplicationKernelAssert("queue.cpp", 12); }, "FreeRTOS Assert"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                log_to_stderr();
                run_scenario([&] { c.crash(); }, "Gui");
            },
            ::testing::ExitedWithCode(2), MatchesReport(report(std::string("[Gui] ") + c.text, true)))
            << c.text;
    }
}

TEST_F(CoreCrashDeathTest, StandardAssertionReportsTheExpression) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario(
                [] {
                    // volatile keeps the comparison for run time, so the assertion fails when
                    // executed and the report carries the expression's text.
                    volatile int two = 2;
                    assert(two + 2 == 5);
                },
                "Gui");
        },
        ::testing::ExitedWithCode(2), MatchesReport(report("[Gui] two + 2 == 5", true)));
}

TEST_F(CoreCrashDeathTest, BeforeTheSchedulerTheCreatedTaskNamesTheContext) {
    // Static buffers because xTaskCreateStatic uses them after the call returns; with the task
    // created but the scheduler not started, the crash is reported under "Init".
    static StaticTask_t task;
    static StackType_t stack[256];
    xTaskCreateStatic([](void*) {}, "Init", 256, nullptr, 4, stack, &task);
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_check(false);
        },
        ::testing::ExitedWithCode(2), MatchesReport(report("[Init] vorn_check failed", true)));
}

// Within an interrupt the report names the handler and leaves out the stack line.
TEST_F(CoreCrashDeathTest, NamedInterruptOmitsTheStackLine) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] { run_in_isr([] { vorn_check(false); }, 9, "Usart6"); });
        },
        ::testing::ExitedWithCode(2), MatchesReport(report("[ISR Usart6] vorn_check failed", false)));
}

// Without a name the report shows 25 for interrupt 9, the exception number 16 above the interrupt
// number.
TEST_F(CoreCrashDeathTest, UnnamedInterruptShowsTheExceptionNumber) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] { run_in_isr([] { vorn_crash(nullptr); }, 9, nullptr); });
        },
        ::testing::ExitedWithCode(2), MatchesReport(report("[ISR 25] Fatal Error", false)));
}

TEST_F(CoreCrashDeathTest, ReportIsDroppedWhileAThreadHoldsTheLog) {
    // Crash from an interrupt while the log is busy: nothing of the report
    // gets out, the system still halts.
    static VornLogHandler handler = {[](const uint8_t*, size_t, void*) { run_in_isr([] { vorn_crash("lost"); }); },
                                     nullptr};
    // The handler crashes from an interrupt during the first log write, while that write still
    // holds the log, so the expected output has no "CRASH" anywhere.
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] {
                vorn_log_add_handler(handler);
                vorn_log_puts("x");
            });
        },
        ::testing::ExitedWithCode(2), ::testing::Not(::testing::HasSubstr("CRASH")));
}

TEST_F(CoreCrashDeathTest, HeapLinesShowTheHeapFigures) {
    // The child states the figures it expects before it crashes.
    auto consistent = [](const std::string& output) {
        std::smatch expected;
        std::smatch reported;
        return std::regex_search(output, expected, std::regex("expect ([0-9]+) ([0-9]+)\n")) &&
               std::regex_search(output, reported,
                                 std::regex("heap total: 2119392\r\n\t      heap free: ([0-9]+)\r\n\t "
                                            "heap watermark: ([0-9]+)\r\n\n")) &&
               expected[1] == reported[1] && expected[2] == reported[2];
    };
    // Freeing 5000 bytes before taking 1000 leaves the minimum-ever free size below the current
    // one; the child prints both, and consistent requires the report to show the same pair under
    // the fixed total.
    EXPECT_EXIT(
        {
            log_to_stderr();
            vPortFree(pvPortMalloc(5000));
            pvPortMalloc(1000);
            fprintf(stderr, "expect %zu %zu\n", xPortGetFreeHeapSize(), xPortGetMinimumEverFreeHeapSize());
            vorn_crash("x");
        },
        ::testing::ExitedWithCode(2), ::testing::Truly(consistent));
}

namespace {

// A log handler that checks like the board's serial transmit (a
// zero-length write is a fatal check) and writes to standard error.
void serial_like_handler(const uint8_t* data, size_t size, void*) {
    // A zero-length write fails this check, so any empty piece of the report would end it early.
    vorn_check(size > 0);
    ssize_t ignored = write(2, data, size);
    (void)ignored;
}

}  // namespace

TEST_F(CoreCrashDeathTest, EmptyPiecesDoNotCutTheReport) {
    struct Case {
        const char* name;
        void (*crash)();
        std::string context_and_message;
    };
    const Case cases[] = {
        {"empty crash message before any task", [] { vorn_crash(""); }, "[main] "},
        {"empty crash message on a thread", [] { run_scenario([] { vorn_crash(""); }, "Gui"); }, "[Gui] "},
        {"thread without a name", [] { run_scenario([] { vorn_check(false); }, ""); }, "[] vorn_check failed"},
        {"empty message, thread without a name", [] { run_scenario([] { vorn_crash(""); }, ""); }, "[] "},
    };
    // Empty messages and empty thread names must still yield the whole report, with "[]" or
    // "[main] " for the context.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                runtime_init();
                vorn_log_add_handler({serial_like_handler, nullptr});
                c.crash();
            },
            ::testing::ExitedWithCode(2), MatchesReport(report(c.context_and_message, true)))
            << c.name;
    }
}

namespace {

// The standard error of one death-test run, kept for comparing runs.
std::string captured_report;

// Always matches; it keeps the child's output in the parent so the two runs can be compared after
// both end.
bool capture_report(const std::string& output) {
    captured_report = output;
    return true;
}

// The offset the report's lr line gives.
uint64_t reported_lr(const std::string& report) {
    std::smatch match;
    // ~0 when the report has no lr line, which then fails the bound check in the test below.
    if (!std::regex_search(report, match, std::regex("\tlr : ([0-9a-f]+)"))) return ~0ull;
    return std::stoull(match[1].str(), nullptr, 16);
}

}  // namespace

TEST_F(CoreCrashDeathTest, IdenticalRunsGiveIdenticalReports) {
    // Each death test runs in a freshly executed process, so the system
    // places the image at a new random address every time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<std::string> reports;
    for (int run = 0; run < 2; run++) {
        EXPECT_EXIT(
            {
                log_to_stderr();
                run_scenario([] { vorn_crash("Same every time"); }, "Gui");
            },
            ::testing::ExitedWithCode(2), ::testing::Truly(capture_report));
        reports.push_back(captured_report);
    }
    ASSERT_THAT(reports[0], MatchesReport(report("[Gui] Same every time", true)));
    EXPECT_EQ(reports[0], reports[1]);
    // The lr line is an offset into this program's image, not an address.
    Dl_info info;
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&capture_report), &info), 0);
    // The extent runs from the image's load base to _end; an lr below it is an offset, not an
    // address that would change with each load.
    const uint64_t image_extent = reinterpret_cast<uintptr_t>(&_end) - reinterpret_cast<uintptr_t>(info.dli_fbase);
    EXPECT_LT(reported_lr(reports[0]), image_extent);
}

TEST(CoreCritical, NestedSectionsKeepInterruptsMaskedUntilTheOuterExit) {
    run_scenario([] {
        static bool ran;
        ran = false;
        // Interrupt 11 at the lowest priority is raised inside the nested sections; ran must stay
        // false until the outer exit, even after the inner one.
        host_irq_set_handler(
            11, [](void*) { ran = true; }, nullptr);
        host_irq_set_priority(11, HOST_IRQ_LOWEST_PRIORITY);
        host_irq_enable(11);

        __VornCriticalInfo outer = __vorn_critical_enter();
        EXPECT_FALSE(outer.from_isr);
        EXPECT_TRUE(outer.kernel_running);
        __VornCriticalInfo inner = __vorn_critical_enter();
        EXPECT_TRUE(inner.kernel_running);
        host_irq_set_pending(11);
        EXPECT_FALSE(ran);
        __vorn_critical_exit(inner);
        EXPECT_FALSE(ran);
        __vorn_critical_exit(outer);
        taskYIELD();
        // The handler has run once the outer section has ended and the thread has yielded.
        EXPECT_TRUE(ran);
    });
}

TEST(CoreCritical, InterruptContextRaisesTheMask) {
    run_scenario([] {
        __VornCriticalInfo info = {};
        // Entered from interrupt context, the returned info has from_isr set.
        run_in_isr([&] {
            info = __vorn_critical_enter();
            __vorn_critical_exit(info);
        });
        EXPECT_TRUE(info.from_isr);
    });
}

TEST(CoreCritical, BeforeTheSchedulerItDisablesInterrupts) {
    // Before the scheduler runs, the kernel is marked as not running and interrupts are disabled
    // until the matching exit.
    __VornCriticalInfo info = __vorn_critical_enter();
    EXPECT_FALSE(info.from_isr);
    EXPECT_FALSE(info.kernel_running);
    EXPECT_TRUE(xPortInterruptsDisabled());
    __vorn_critical_exit(info);
    EXPECT_FALSE(xPortInterruptsDisabled());
}
