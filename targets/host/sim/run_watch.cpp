// corvane-sim: the update's progress read from the log, and the stage table
// of the summary.
#include "run_watch.h"

#include <host_coprocessor.h>
#include <host_flash.h>
#include <host_port.h>
#include <models/sd_card.h>
#include <models/uart_line.h>

#include <hal/serial.h>
#include <updater/update_task.h>

#include <stdlib.h>
#include <string.h>

namespace sim {

namespace {

// Tags are compared whole: stage reports are taken only from this tag and error reports only from
// kServiceTag.
constexpr const char* kWorkerTag = "UpdWorker";
constexpr const char* kServiceTag = "Updater";
constexpr const char* kStagePrefix = "Stage ";
constexpr const char* kErrorPrefix = "Error: ";
constexpr const char* kErrorSuffix = ", failed at ";
constexpr double kNsPerSecond = 1e9;
constexpr double kRatioDecimalsBelow = 100;
// A ratio at or above this is printed as ">99999" so that it stays within the 7-character ratio
// column.
constexpr double kRatioMax = 99999;
// The time of one SD block at the card's transfer rate.
constexpr uint64_t kSdBlockNs = HOST_SD_CARD_BLOCK_SIZE * 1000000000ull / HOST_SD_CARD_BYTES_PER_SECOND;

// Any number outside 0 to UpdateTaskStageMAX-1, negative ones included, gets "(unknown stage)".
const char* stage_name(int stage) {
    // the firmware's own descriptions, as the screens show them
    return stage >= 0 && stage < UpdateTaskStageMAX ? update_task_stage_descr(static_cast<UpdateTaskStage>(stage))
                                                    : "(unknown stage)";
}

// The physical bound of what happened between two moments.
uint64_t bound_ns(const Figures& from, const Figures& to) {
    // Each figure only grows during a run, so each unsigned difference is the work done in the
    // interval; SD blocks become time at kSdBlockNs each, e.g. 3 blocks add 3 * kSdBlockNs.
    return (to.uart2_ns - from.uart2_ns) + (to.flash_ns - from.flash_ns) +
           (to.sd_blocks - from.sd_blocks) * kSdBlockNs + (to.install_ns - from.install_ns);
}

// The ratio is simulated time over bound, e.g. 1.5 s over 0.5 s gives "3.00" and 250 s over 1 s
// gives "250"; a zero bound shows "-", and a negative start_s leaves the start column blank.
void print_row(FILE* out, const char* label, double start_s, uint64_t time_ns, uint64_t bound) {
    // the ratio keeps to its column: two decimals below 100, none above
    char ratio[16] = "-";
    const double value = bound > 0 ? static_cast<double>(time_ns) / static_cast<double>(bound) : 0;
    if (bound > 0) snprintf(ratio, sizeof(ratio), value < kRatioDecimalsBelow ? "%.2f" : "%.0f", value);
    if (bound > 0 && value >= kRatioMax) snprintf(ratio, sizeof(ratio), ">%.0f", kRatioMax);
    char start[16] = "";
    if (start_s >= 0) snprintf(start, sizeof(start), "%.3f", start_s);
    fprintf(out, "  %-27s %9s %9.3f %9.3f %7s\n", label, start, time_ns / kNsPerSecond, bound / kNsPerSecond, ratio);
}

}  // namespace

bool parse_log_line(const std::string& line, LogLine* parsed) {
    // "<tick> [L][Tag] text"
    const size_t open = line.find(" [");
    // Requires a non-empty tick and a one-character level: in "1234 [I][Updater] x", open is 4,
    // the level is at 6, ']' at 7, '[' at 8 and the tag starts at 9.
    if (open == std::string::npos || open == 0 || open + 4 >= line.size() || line[open + 3] != ']' ||
        line[open + 4] != '[') {
        return false;
    }
    // The tick must be all digits, so text that only happens to contain " [" is rejected.
    for (size_t i = 0; i < open; i++) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    // An empty tag is accepted, since "] " may sit right at open + 5.
    const size_t tag_end = line.find("] ", open + 5);
    if (tag_end == std::string::npos) return false;
    parsed->level = line[open + 2];
    parsed->tag = line.substr(open + 5, tag_end - (open + 5));
    parsed->text = line.substr(tag_end + 2);
    return true;
}

Figures figures_now() {
    HostUartLineTraffic traffic;
    host_uart_line_get_traffic(VornHalSerialIdUsart2, &traffic);
    HostFlashCounters flash;
    host_flash_get_counters(&flash);
    // Both directions of USART2 are summed into one wire time.
    return {host_time_now_ns(), traffic.to_far_end_ns + traffic.to_mcu_ns, flash.busy_ns,
            host_sd_card_get_blocks_moved(), host_coprocessor_install_ns()};
}

void UpdateWatch::line(const std::string& text) {
    LogLine parsed;
    if (!parse_log_line(text, &parsed)) return;
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (parsed.tag == kWorkerTag && parsed.text.rfind(kStagePrefix, 0) == 0) {
        const char* number = parsed.text.c_str() + strlen(kStagePrefix);
        char* end = nullptr;
        const long stage = strtol(number, &end, 10);
        // Only "Stage N, progress ..." counts, e.g. "Stage 7, progress 40" gives 7; a missing
        // number or any other suffix drops the line.
        if (end == number || strncmp(end, ", progress", 10) != 0) return;
        // Repeated progress lines of one stage keep its first start; coming back to an earlier
        // stage adds a new entry, which print_stages merges into that stage's row.
        if (stages_.empty() || stages_.back().stage != stage)
            stages_.push_back({static_cast<int>(stage), figures_now()});
        // The flag makes the handler fire once per watch even if the error stage is reported
        // again.
        if (stage == kStageError && !error_stage_seen_) {
            error_stage_seen_ = true;
            if (error_handler_ != nullptr) error_handler_(error_context_);
        }
        return;
    }
    if (parsed.tag == kServiceTag && parsed.text.rfind(kErrorPrefix, 0) == 0) {
        // The last ", failed at " is used, so the status text may contain that phrase; "Error: CRC
        // bad, failed at 42%" gives "CRC bad" and 42, since atoi stops at '%'.
        const size_t suffix = parsed.text.rfind(kErrorSuffix);
        if (suffix == std::string::npos) return;
        error_text_seen_ = true;
        error_text_ = parsed.text.substr(strlen(kErrorPrefix), suffix - strlen(kErrorPrefix));
        error_percent_ = atoi(parsed.text.c_str() + suffix + strlen(kErrorSuffix));
    }
}

int UpdateWatch::failed_stage() const {
    // The failed stage is the entry just before the error stage; with fewer than two entries, or
    // no error stage at the end, the result is 0.
    if (stages_.size() < 2 || stages_.back().stage != kStageError) return 0;
    return stages_[stages_.size() - 2].stage;
}

const char* UpdateWatch::failed_stage_name() const {
    return stage_name(failed_stage());
}

void UpdateWatch::print_stages(FILE* out, const Figures& end) const {
    if (stages_.empty()) {
        fprintf(out, "corvane-sim: no update stage was reported\n");
        return;
    }
    // One row per stage, in the order they began: a stage the worker comes
    // back to (a write stage reports its end after the install) adds its
    // time to its row.
    struct Row {
        int stage;
        uint64_t start_ns;
        uint64_t time_ns;
        uint64_t bound;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < stages_.size(); i++) {
        const Figures& from = stages_[i].start;
        // Each entry runs until the next entry starts, and the last one runs until `end`.
        const Figures& to = i + 1 < stages_.size() ? stages_[i + 1].start : end;
        Row* row = nullptr;
        // Rows keep the order in which stages first appear, and start_ns stays at the first visit.
        for (Row& seen : rows) {
            if (seen.stage == stages_[i].stage) row = &seen;
        }
        if (row == nullptr) {
            rows.push_back({stages_[i].stage, from.time_ns, 0, 0});
            row = &rows.back();
        }
        row->time_ns += to.time_ns - from.time_ns;
        row->bound += bound_ns(from, to);
    }

    fprintf(out, "corvane-sim: update stages (seconds of simulated time)\n");
    fprintf(out, "  %-27s %9s %9s %9s %7s\n", "stage", "start", "time", "bound", "ratio");
    uint64_t total_ns = 0;
    uint64_t total_bound = 0;
    for (const Row& row : rows) {
        char label[40];
        // snprintf truncates a long stage name to fit the 40-byte label.
        snprintf(label, sizeof(label), "%2d %s", row.stage, stage_name(row.stage));
        print_row(out, label, row.start_ns / kNsPerSecond, row.time_ns, row.bound);
        // after the error stage the run only waits for the last lines
        if (row.stage == kStageError) continue;
        total_ns += row.time_ns;
        total_bound += row.bound;
    }
    print_row(out, "   all stages", -1, total_ns, total_bound);
    // This breakdown spans from the first stage to `end`, error stage included, so it can exceed
    // the "all stages" bound.
    const Figures& first = stages_.front().start;
    fprintf(out,
            "  bound: USART2 %.3f s + flash %.3f s + SD %.3f s (%llu blocks at %u MB/s)"
            " + co-processor installing %.3f s\n",
            (end.uart2_ns - first.uart2_ns) / kNsPerSecond, (end.flash_ns - first.flash_ns) / kNsPerSecond,
            (end.sd_blocks - first.sd_blocks) * kSdBlockNs / kNsPerSecond,
            static_cast<unsigned long long>(end.sd_blocks - first.sd_blocks), HOST_SD_CARD_BYTES_PER_SECOND / 1000000u,
            (end.install_ns - first.install_ns) / kNsPerSecond);
}

}  // namespace sim
