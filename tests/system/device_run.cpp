/*
 * Drives one whole-device run and records what it shows. run_device points the file-wide state at
 * the setup and the result. It wires up the card, flash, co-processor model, reset handler, USART6
 * sink, time limit and panel callback, then calls corvane_main, which returns once end_run has
 * ended the scheduler. log_sink strips escape sequences and carriage returns to build lines. Each
 * complete line goes to the log and to the setup's on_line hook, and a line with the updater's
 * error prefix schedules the error ending a second later. The first ending to fire snapshots both
 * panels and sets the outcome; any later ending does nothing.
 */
#include "device_run.h"

#include <core/check.h>
#include <core/corvane.h>
#include <core/init.h>
#include <core/thread.h>
#include <hal/init.h>

#include <host_flash.h>
#include <host_front_panel.h>
#include <host_port.h>
#include <host_power.h>
#include <host_uart.h>
#include <models/sd_card.h>

#include <gtest/gtest.h>

namespace system_test {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
// Time the worker gets after its error report to finish (it has released
// the co-processor before it).
constexpr uint64_t kAfterErrorNs = kNsPerSecond;
constexpr const char* kUpdaterError = "[Updater] Error: ";

struct RunState {
    const DeviceSetup* setup = nullptr;
    DeviceRun* run = nullptr;
    std::string line;
    bool in_escape = false;
    bool after_escape = false;
    bool ending = false;
};

// Shared by the callbacks, which get no context; its pointers are valid only while run_device is
// inside corvane_main.
RunState state;

// The bar's row and columns on the front panel.
constexpr uint32_t kBarRow = 10;
constexpr uint32_t kBarFirstColumn = 1;
constexpr uint32_t kBarLastColumn = 70;

FrontBar front_bar(const uint8_t* rgb) {
    FrontBar bar = {0, false};
    for (uint32_t x = kBarFirstColumn; x <= kBarLastColumn; x++) {
        // Three bytes per pixel, row by row: column 1 of row 10 starts at byte (10 *
        // HOST_FRONT_PANEL_WIDTH + 1) * 3.
        const uint8_t* pixel = rgb + (kBarRow * HOST_FRONT_PANEL_WIDTH + x) * 3;
        const uint8_t red = pixel[0];
        const uint8_t green = pixel[1];
        // The bar ends at the first pixel with neither red nor green, so length counts lit columns
        // from column 1, and red follows the last lit pixel.
        if (red == 0 && green == 0) break;
        bar.length++;
        bar.red = red > green;
    }
    return bar;
}

void on_front_panel_change(uint32_t change_count, void* context) {
    (void)change_count;
    (void)context;
    uint8_t rgb[HOST_FRONT_PANEL_IMAGE_SIZE];
    host_front_panel_snapshot(rgb);
    const FrontBar bar = front_bar(rgb);
    std::vector<FrontBar>& bars = state.run->front_bars;
    // Equal consecutive pictures are folded, so front_bars records only changes of the bar.
    if (bars.empty() || !(bars.back() == bar)) bars.push_back(bar);
}

void end_run(Outcome outcome) {
    // Only the first ending counts: an error report followed by the time limit keeps UpdateError
    // and its snapshots.
    if (state.ending) return;
    state.ending = true;
    state.run->front_at_end.resize(HOST_FRONT_PANEL_IMAGE_SIZE);
    host_front_panel_snapshot(state.run->front_at_end.data());
    host_back_panel_snapshot(&state.run->back_at_end);
    state.run->outcome = outcome;
    state.run->end_ns = host_time_now_ns();
    host_scheduler_end(static_cast<int>(outcome));
}

void end_after_error(void*) {
    end_run(Outcome::UpdateError);
}

void end_at_time_limit(void*) {
    end_run(Outcome::TimeLimit);
}

void end_at_reset(void*) {
    end_run(Outcome::Reset);
}

void on_complete_line() {
    state.run->log.push_back(state.line);
    const std::string& line = state.run->log.back();
    if (state.setup->on_line) state.setup->on_line(line);
    if (line.find(kUpdaterError) != std::string::npos) {
        host_event_schedule(host_time_now_ns() + kAfterErrorNs, end_after_error, nullptr);
    }
    state.line.clear();
}

// USART6: the log, kept as plain lines (colour sequences and carriage
// returns dropped).
void log_sink(const uint8_t* data, size_t size, void*) {
    for (size_t i = 0; i < size; i++) {
        const char byte = static_cast<char>(data[i]);
        if (state.after_escape) {
            state.after_escape = false;
            state.in_escape = byte == '[';
        } else if (state.in_escape) {
            // After ESC '[' the sequence runs to a final byte in 0x40..0x7E, such as the 'm' of
            // ESC [ 3 2 m; an ESC followed by any other byte drops just that byte.
            if (byte >= 0x40 && byte <= 0x7E) state.in_escape = false;
        } else if (byte == 0x1B) {
            state.after_escape = true;
        } else if (byte == '\n') {
            on_complete_line();
        } else if (byte != '\r') {
            state.line += byte;
        }
    }
}

}  // namespace

std::string DeviceRun::error() const {
    std::string message;
    for (const std::string& line : log) {
        const size_t at = line.find(kUpdaterError);
        // Every line is scanned, so the last error line wins, and only the text after the prefix
        // is kept.
        if (at != std::string::npos) message = line.substr(at + std::string(kUpdaterError).size());
    }
    return message;
}

std::string DeviceRun::text() const {
    std::string all;
    for (const std::string& line : log) all += line + "\n";
    return all;
}

bool DeviceRun::has_line_ending(const std::string& text) const {
    for (const std::string& line : log) {
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

DeviceRun run_device(const DeviceSetup& setup) {
    // Starts as TimeLimit; end_run overwrites the outcome whichever way the run ends.
    DeviceRun run{Outcome::TimeLimit, {}, 0, {}, {}, {}};
    state.setup = &setup;
    state.run = &run;

    EXPECT_TRUE(host_sd_card_attach_image(setup.card.c_str())) << setup.card;
    EXPECT_TRUE(host_flash_set_file(setup.flash_file.c_str())) << setup.flash_file;
    host_coprocessor_reset();
    host_coprocessor_set_output_dir(setup.coproc_dir.c_str());
    host_coprocessor_script(setup.coproc_script.data(), setup.coproc_script.size());
    host_coprocessor_attach();
    host_power_set_coprocessor_lines_sink(host_coprocessor_lines, nullptr);
    host_power_set_reset_handler(end_at_reset, nullptr);
    host_uart_set_tx_sink(VornHalSerialIdUsart6, log_sink, nullptr);
    host_event_schedule(setup.max_seconds * kNsPerSecond, end_at_time_limit, nullptr);
    host_front_panel_set_change_callback(on_front_panel_change, nullptr);

    corvane_main();
    // Unhooked before run goes out of scope, because the callback writes through state.run.
    host_front_panel_set_change_callback(nullptr, nullptr);

    host_sd_card_detach();
    return run;
}

}  // namespace system_test
