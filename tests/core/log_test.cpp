/*
 * Tests the firmware log against a simulated kernel; LogCapture records each piece handed to
 * handlers, and text() joins them. A formatted line arrives as three pieces: a header of tick
 * count, colour code, level letter and tag, then the message, then "\r\n". Tests that need ticks,
 * tasks or interrupts run inside run_scenario, and the rest call the log directly. Level
 * filtering, handler order, interrupt and masked paths, and allocation are checked, and death
 * tests expect failed checks to exit with code 2.
 */
#include <core/kernel.h>
#include <core/log.h>
#include <core/memmgr.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's allocator interface (not every compiler ships the
// header).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

#include "corvane_kernel.h"
#include "scenario.h"

using namespace core_test;

TEST(CoreLog, LineIsHeaderMessageAndLineEnd) {
    run_scenario([] {
        LogCapture capture;
        // Advances the tick count so the header starts with 1234; tests outside a scenario see 0
        // there.
        vTaskDelay(1234);
        vorn_log_print_format(VornLogLevelInfo, "Corvane", "Boot mode %d", 1);
        ASSERT_EQ(capture.pieces().size(), 3u);
        // Header layout: tick, space, green colour code for Info, "[I][Corvane]", space, then the
        // reset code.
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
    // Each level gets its own letter and colour digit; None gets only the reset code and a blank
    // letter.
    const Case cases[] = {
        {VornLogLevelError, "0 \033[0;31m[E][t] \033[0m"}, {VornLogLevelWarn, "0 \033[0;33m[W][t] \033[0m"},
        {VornLogLevelInfo, "0 \033[0;32m[I][t] \033[0m"},  {VornLogLevelDebug, "0 \033[0;34m[D][t] \033[0m"},
        {VornLogLevelTrace, "0 \033[0;35m[T][t] \033[0m"}, {VornLogLevelNone, "0 \033[0m[ ][t] \033[0m"},
    };
    LogCapture capture;
    // Lowered to Trace so that Debug and Trace lines pass the filter.
    vorn_log_set_level(VornLogLevelTrace);
    for (const Case& c : cases) {
        capture.clear();
        vorn_log_print_format(c.level, "t", "m");
        // Streaming c.level names the failing case in the report.
        EXPECT_EQ(capture.text(), std::string(c.header) + "m\r\n") << c.level;
    }
}

TEST(CoreLog, LevelFilter) {
    LogCapture capture;
    // The default level is Info, so the Debug line below produces no pieces at all.
    EXPECT_EQ(vorn_log_get_level(), VornLogLevelInfo);
    vorn_log_print_format(VornLogLevelDebug, "t", "hidden");
    EXPECT_TRUE(capture.pieces().empty());

    // Default is not stored as itself: reading the level back gives Info.
    vorn_log_set_level(VornLogLevelDefault);
    EXPECT_EQ(vorn_log_get_level(), VornLogLevelInfo);
    vorn_log_set_level(VornLogLevelError);
    vorn_log_print_format(VornLogLevelWarn, "t", "hidden");
    EXPECT_TRUE(capture.pieces().empty());
    vorn_log_print_format(VornLogLevelError, "t", "shown");
    // A line at exactly the filter level passes, and all three pieces arrive.
    EXPECT_EQ(capture.pieces().size(), 3u);
}

TEST(CoreLog, EmptyTagShowsEmptyBrackets) {
    LogCapture capture;
    vorn_log_print_format(VornLogLevelWarn, "", "x");
    EXPECT_EQ(capture.text(), "0 \033[0;33m[W][] \033[0mx\r\n");
}

TEST(CoreLog, EmptyPiecesNeverReachAHandler) {
    // The board's serial transmit refuses zero-length writes (a fatal
    // check): the log hands over only pieces with bytes in them, and the
    // rest of the line still comes out.
    struct Case {
        const char* name;
        void (*write)();
        std::vector<std::string> pieces;
    };
    // An empty message drops only the middle piece, keeping the header and line end. An empty puts
    // and a zero-length raw write produce nothing.
    const Case cases[] = {
        {"empty message",
         [] { vorn_log_print_format(VornLogLevelInfo, "t", "%s", ""); },
         {"0 \033[0;32m[I][t] \033[0m", "\r\n"}},
        {"empty puts", [] { vorn_log_puts(""); }, {}},
        {"empty raw bytes", [] { vorn_log_tx(reinterpret_cast<const uint8_t*>("x"), 0); }, {}},
    };
    LogCapture capture;
    for (const Case& c : cases) {
        capture.clear();
        c.write();
        EXPECT_EQ(capture.pieces(), c.pieces) << c.name;
    }
}

TEST(CoreLog, HandlersAreListedOnceNewestFirst) {
    runtime_init();
    // Static so the lambda needs no capture and still converts to a plain function pointer.
    static std::string order;
    // One callback; the context names the handler.
    auto callback = [](const uint8_t*, size_t, void* context) { order += static_cast<const char*>(context); };
    VornLogHandler a = {callback, const_cast<char*>("a")};
    VornLogHandler b = {callback, const_cast<char*>("b")};
    VornLogHandler c = {callback, const_cast<char*>("c")};

    EXPECT_TRUE(vorn_log_add_handler(a));
    // A duplicate is judged on the callback and context pair, so this one is refused.
    EXPECT_FALSE(vorn_log_add_handler(a));  // same callback and context
    EXPECT_TRUE(vorn_log_add_handler(b));   // same callback, other context
    EXPECT_TRUE(vorn_log_add_handler(c));
    vorn_log_puts("x");
    // The callbacks record "cba", the reverse of the order they were added in.
    EXPECT_EQ(order, "cba");  // newest first, each once

    EXPECT_TRUE(vorn_log_remove_handler(b));
    // Removing a handler that is not registered returns false.
    EXPECT_FALSE(vorn_log_remove_handler(b));
    order.clear();
    vorn_log_puts("x");
    EXPECT_EQ(order, "ca");
    // The handler list outlives this test, so the remaining handlers are removed.
    EXPECT_TRUE(vorn_log_remove_handler(a));
    EXPECT_TRUE(vorn_log_remove_handler(c));
}

TEST(CoreLog, PutFunctions) {
    struct Case {
        void (*put)(uint32_t);
        uint32_t value;
        const char* text;
    };
    // Decimal output has no padding; 4294967295 is the largest uint32_t. Hex output is lowercase
    // with no prefix or leading zeros, so 0 gives "0".
    const Case cases[] = {
        {vorn_log_putu32, 0, "0"},
        {vorn_log_putu32, 4294967295u, "4294967295"},
        {vorn_log_putu32, 1000, "1000"},
        {vorn_log_puthex32, 255, "ff"},
        {vorn_log_puthex32, 31, "1f"},
        {vorn_log_puthex32, 0, "0"},
        {vorn_log_puthex32, 0xDEADBEEF, "deadbeef"},
    };
    LogCapture capture;
    for (const Case& c : cases) {
        capture.clear();
        c.put(c.value);
        EXPECT_EQ(capture.text(), c.text);
    }
}

TEST(CoreLog, InterruptsWriteRawBytesButNoLines) {
    run_scenario([] {
        LogCapture capture;
        // From interrupt context the formatted line is dropped whole, while puts still writes its
        // raw bytes.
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
        // Delays one tick on every piece, so task B can run in the middle of A's line. The check
        // is that neither line is split by the other.
        static VornLogHandler slow = {[](const uint8_t*, size_t, void*) { vTaskDelay(1); }, nullptr};
        vorn_log_add_handler(slow);
        spawn_task([] { vorn_log_print_format(VornLogLevelInfo, "B", "second"); }, "B", 16);
        vorn_log_print_format(VornLogLevelInfo, "A", "first");
        // Gives task B time to finish its line before the text is read.
        vTaskDelay(50);
        vorn_log_remove_handler(slow);
        const std::string text = capture.text();
        // Each line must appear unbroken: header end, message and line end in one stretch.
        EXPECT_NE(text.find("[A] \033[0mfirst\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("[B] \033[0msecond\r\n"), std::string::npos) << text;
    });
}

using CoreLogDeathTest = ::testing::Test;

TEST_F(CoreLogDeathTest, LevelAboveTraceIsFatal) {
    // 7 is above Trace, so the set call fails a check. log_to_stderr makes the crash text visible
    // to the matcher.
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_log_set_level(static_cast<VornLogLevel>(7));
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] vorn_check failed"));
}

namespace {

// Bytes the firmware's allocator has handed out and not taken back: the
// runtime heap where malloc is routed into it, the sanitizer's count in the
// sanitizer build.
size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // Bytes in use are the total heap size minus the free size.
    return xPortGetTotalHeapSize() - xPortGetFreeHeapSize();
#endif
}

}  // namespace

TEST(CoreLog, FilteredLineAllocatesNothing) {
    LogCapture capture;
    vorn_log_set_level(VornLogLevelInfo);
    // Makes sure the heap exists before the first reading, so the baseline is not taken before the
    // heap is set up.
    free(malloc(1));  // the heap exists
    const size_t before = allocated_bytes();
    // The lowest free size ever seen also catches a buffer that was allocated and then freed
    // before the call returned.
    const size_t lowest_before = xPortGetMinimumEverFreeHeapSize();
    vorn_log_print_format(VornLogLevelDebug, "t", "%s", "hidden");
    vorn_log_print_format(VornLogLevelTrace, "t", "hidden");
    EXPECT_EQ(allocated_bytes(), before);
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), lowest_before);
    EXPECT_TRUE(capture.pieces().empty());
}

TEST(CoreLog, InterruptOutputIsDroppedWhileAThreadHoldsTheLog) {
    run_scenario([] {
        LogCapture capture;
        // While the thread writes its line (and holds the log), an
        // interrupt writes raw bytes: they are lost.
        static VornLogHandler interrupting = {
            [](const uint8_t* data, size_t size, void*) {
                // Fires only on the message piece, which is while the thread is partway through
                // its line.
                if (std::string(reinterpret_cast<const char*>(data), size) == "body") {
                    run_in_isr([] { vorn_log_puts("isr-during-line"); });
                }
            },
            nullptr};
        vorn_log_add_handler(interrupting);
        vorn_log_print_format(VornLogLevelInfo, "T", "body");
        vorn_log_remove_handler(interrupting);
        // With nobody holding the log, the same bytes go straight out.
        run_in_isr([] { vorn_log_puts("isr-after"); });
        // "isr-during-line" is missing: it was dropped rather than delayed.
        EXPECT_EQ(capture.text(), "0 \033[0;32m[I][T] \033[0mbody\r\nisr-after");
    });
}

TEST(CoreLog, MaskedThreadWritesRawBytesWithoutTheMutex) {
    run_scenario([] {
        LogCapture capture;
        // With interrupts masked the thread skips the lock, and puts writes its bytes straight
        // out.
        taskDISABLE_INTERRUPTS();
        vorn_log_puts("masked");
        taskENABLE_INTERRUPTS();
        EXPECT_EQ(capture.text(), "masked");
    });
}

TEST_F(CoreLogDeathTest, PutsOfNullIsFatal) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_log_puts(nullptr);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] vorn_check failed"));
}

TEST_F(CoreLogDeathTest, HandlerWithoutCallbackIsFatal) {
    EXPECT_EXIT(
        {
            log_to_stderr();
            vorn_log_add_handler({nullptr, nullptr});
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] vorn_check failed"));
}

TEST(CoreLog, LongMessageArrivesWholeInOnePiece) {
    LogCapture capture;
    // 3000 bytes must still arrive as one middle piece, not split across several writes.
    const std::string message(3000, 'm');
    vorn_log_print_format(VornLogLevelError, "Long", "%s", message.c_str());
    ASSERT_EQ(capture.pieces().size(), 3u);
    EXPECT_EQ(capture.pieces()[0], "0 \033[0;31m[E][Long] \033[0m");
    EXPECT_EQ(capture.pieces()[1], message);
    EXPECT_EQ(capture.pieces()[2], "\r\n");
}
