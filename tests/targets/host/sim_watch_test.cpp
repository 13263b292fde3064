// The simulator's reading of the log port: colour sequences and line ends
// across pieces, log lines split into their parts, and the update's stage
// and error lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_watch.h"

namespace {

struct Decoded {
    std::string text;
    std::vector<std::string> lines;
};

// Feeds `pieces` one after another, as separate transmissions.
Decoded decode(const std::vector<std::string>& pieces) {
    sim::LogDecoder decoder;
    Decoded out;
    std::string line;
    for (const std::string& piece : pieces) {
        decoder.feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), [&](uint8_t byte, bool line_end) {
            out.text.push_back(static_cast<char>(byte));
            if (line_end) {
                out.lines.push_back(line);
                line.clear();
            } else {
                line.push_back(static_cast<char>(byte));
            }
        });
    }
    return out;
}

TEST(SimLogDecoder, DropsColourSequencesAndEndsLinesAtCrLf) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one line", {"7 [I][Tag] \x1b[0mhello\r\n"}, "7 [I][Tag] hello\n", {"7 [I][Tag] hello"}},
        {"sequence split between pieces", {"1 \x1b[0;", "32m[I]\x1b", "[0mx\r\n"}, "1 [I]x\n", {"1 [I]x"}},
        {"CR LF split between pieces", {"a\r", "\nb\r\n"}, "a\nb\n", {"a", "b"}},
        // a bare line feed belongs to the text of a line (an error text's code)
        {"bare line feed",
         {"Error: x\n#[3-45], failed\r\n"},
         "Error: x\n#[3-45], failed\n",
         {"Error: x\n#[3-45], failed"}},
        {"lone CR kept", {"a\rb\r\n"}, "a\rb\n", {"a\rb"}},
        {"two-byte escape",
         {"\x1b"
          "cz\r\n"},
         "z\n",
         {"z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded decoded = decode(c.pieces);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.lines, c.lines);
    }
}

TEST(SimLogLine, SplitsTickLevelTagAndText) {
    sim::LogLine line;
    ASSERT_TRUE(sim::parse_log_line("1234 [I][UpdWorker] Stage 3, progress 0", &line));
    EXPECT_EQ(line.level, 'I');
    EXPECT_EQ(line.tag, "UpdWorker");
    EXPECT_EQ(line.text, "Stage 3, progress 0");
    for (const char* other : {"", "\tFirmware version:\tunknown", "x [I][Tag] text", "12 [I]", "12 [I][Tag"}) {
        EXPECT_FALSE(sim::parse_log_line(other, &line)) << other;
    }
}

TEST(SimUpdateWatch, FindsTheErrorStageAndTheServicesErrorText) {
    sim::UpdateWatch watch;
    int calls = 0;
    watch.set_error_stage_handler([](void* context) { ++*static_cast<int*>(context); }, &calls);
    watch.line("10 [I][UpdWorker] Stage 5, progress 0");
    watch.line("11 [I][Other] Stage 13, progress 0");  // another tag: not the worker
    EXPECT_EQ(calls, 0);
    watch.line("12 [I][UpdWorker] Stage 13, progress 0");
    watch.line("12 [I][UpdWorker] Stage 13, progress 0");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(watch.error_stage_seen());
    EXPECT_EQ(watch.failed_stage(), 5);
    EXPECT_FALSE(watch.error_text_seen());

    // the text runs to the last ", failed at "
    watch.line("13 [I][Updater] Error: No Radio file, failed at here #[5-0], failed at 42%");
    EXPECT_TRUE(watch.error_text_seen());
    EXPECT_EQ(watch.error_text(), "No Radio file, failed at here #[5-0]");
    EXPECT_EQ(watch.error_percent(), 42);
}

}  // namespace
