// Whole-device runs: the firmware's own start-up (runtime, early hardware
// set-up, the "Init" thread and every service linked in) on the host board,
// in simulated time, with a card image, a flash file and the co-processor
// boot-loader model on USART2, as corvane-sim runs it. A run ends like the
// simulator's: with the device's reset, with the updater's error report, or
// at the time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <host_back_panel.h>
#include <host_coprocessor.h>

namespace system_test {

// How a run ended (the simulator's exit statuses).
enum class Outcome {
    Reset = 0,        // the device reset itself (an update completed)
    UpdateError = 1,  // the updater reported an error
    TimeLimit = 4,    // the simulated time ran out
};

struct DeviceSetup {
    std::string card;        // SD card image
    std::string flash_file;  // the internal flash's contents (created when missing)
    std::string coproc_dir;  // where the co-processor model writes what it received
    std::vector<HostCoprocessorAttempt> coproc_script;
    // Called with every complete log line (plain text, without its line
    // end) as it leaves USART6: a test injects a fault at the moment a line
    // shows.
    std::function<void(const std::string& line)> on_line;
    uint32_t max_seconds = 1800;
};

// What the front panel's progress bar shows (row 10 of the LED matrix,
// columns 1 to 70): its length and whether it is red.
struct FrontBar {
    int length;
    bool red;
    bool operator==(const FrontBar&) const = default;
};

struct DeviceRun {
    Outcome outcome;
    std::vector<std::string> log;  // plain lines
    uint64_t end_ns;               // simulated time at the end
    // The bar each time the front panel's picture changed, repeats folded.
    std::vector<FrontBar> front_bars;
    // Both panels as they showed the end of the run.
    std::vector<uint8_t> front_at_end;  // HOST_FRONT_PANEL_IMAGE_SIZE bytes
    HostBackPanelPicture back_at_end;

    // The message of the updater's last "Error: ..." line ("" when none),
    // e.g. "SD I/O error #[11-40], failed at 98%".
    std::string error() const;
    // The whole log, for failure messages.
    std::string text() const;
    // A line ends with `text`.
    bool has_line_ending(const std::string& text) const;
};

// Runs the device once (one run per process: the kernel starts once).
DeviceRun run_device(const DeviceSetup& setup);

}  // namespace system_test
