// corvane-sim: what the simulator reads from the log port as a person at
// the terminal would, and the summary it prints at the end of a run.
//
// The log leaves through USART6 as lines "<tick> [L][Tag] <colour>text"
// ended by "\r\n" (a text may hold a bare "\n"). The watch decodes that
// stream once for both of its readers: the terminal filter (plain text
// when the output is not a terminal) and the update's progress (the
// worker's "Stage N, progress P" lines, the service's error line).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace sim {

// Removes the colour sequences from the log port's bytes and finds the
// ends of log lines. The state is kept across pieces: a sequence or a
// "\r\n" may be split between two transmissions.
class LogDecoder {
public:
    // Calls `text(byte, line_end)` for each byte of plain text; "\r\n"
    // comes out as one '\n' with `line_end` set, a CR followed by anything
    // else as itself.
    template <typename Text>
    void feed(const uint8_t* data, size_t size, Text text) {
        for (size_t i = 0; i < size; i++) {
            const uint8_t byte = data[i];
            if (after_escape_) {
                after_escape_ = false;
                // ESC [ opens a control sequence; any other byte ends a two-byte one.
                in_escape_ = byte == '[';
                continue;
            }
            if (in_escape_) {
                if (byte >= 0x40 && byte <= 0x7E) in_escape_ = false;
                continue;
            }
            if (byte == 0x1B) {
                after_escape_ = true;
                continue;
            }
            if (pending_cr_) {
                pending_cr_ = false;
                if (byte == '\n') {
                    text('\n', true);
                    continue;
                }
                text('\r', false);
            }
            if (byte == '\r') {
                pending_cr_ = true;
                continue;
            }
            text(byte, false);
        }
    }

private:
    bool in_escape_ = false;     // after ESC, before the sequence's final byte
    bool after_escape_ = false;  // just after ESC
    bool pending_cr_ = false;    // a CR whose next byte decides
};

// A log line split into its parts; false when `line` is not one.
struct LogLine {
    char level;
    std::string tag;
    std::string text;
};
bool parse_log_line(const std::string& line, LogLine* parsed);

// Where the physical figures of the board stood at one moment.
struct Figures {
    uint64_t time_ns;
    uint64_t uart2_ns;    // USART2's wire time, both ways
    uint64_t flash_ns;    // flash controller busy
    uint64_t sd_blocks;   // blocks moved by the SD card
    uint64_t install_ns;  // the co-processor installing what it received
};
Figures figures_now();

// The update's progress as the log shows it.
class UpdateWatch {
public:
    // Called once, when the worker reports the error stage.
    using ErrorStageHandler = void (*)(void* context);
    void set_error_stage_handler(ErrorStageHandler handler, void* context) {
        error_handler_ = handler;
        error_context_ = context;
    }

    // One complete log line (without its "\r\n").
    void line(const std::string& line);

    bool error_stage_seen() const { return error_stage_seen_; }
    // The error line of the updater service: its status text and percentage.
    bool error_text_seen() const { return error_text_seen_; }
    const std::string& error_text() const { return error_text_; }
    int error_percent() const { return error_percent_; }
    // The stage the update was in when it failed (0 when unknown).
    int failed_stage() const;
    const char* failed_stage_name() const;

    // Prints the stages seen (each until the next, the last until `end`)
    // with their simulated time and physical bound: what the links and the
    // flash must take for the work done in the stage (USART2's wire time
    // both ways, the flash controller's busy time, the SD blocks at the
    // card's rate), and the ratio of the two.
    void print_stages(FILE* out, const Figures& end) const;

private:
    struct Stage {
        int stage;
        Figures start;
    };
    std::vector<Stage> stages_;
    bool error_stage_seen_ = false;
    bool error_text_seen_ = false;
    std::string error_text_;
    int error_percent_ = 0;
    ErrorStageHandler error_handler_ = nullptr;
    void* error_context_ = nullptr;
};

// The update's stage numbers: the completed and the error stage.
constexpr int kStageCompleted = 12;
constexpr int kStageError = 13;

}  // namespace sim
