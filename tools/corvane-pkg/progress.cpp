/*
 * Draws a one-line percentage bar on stderr, redrawn in place with a carriage return, and only
 * when stderr is a terminal. The constructor draws 0%, advance adds work done, finish draws 100%
 * and ends the line once, and the destructor ends a line left unfinished.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace corvane_pkg {

namespace {

constexpr int kBarWidth = 30;

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), active_(isatty(STDERR_FILENO) == 1) {
    draw(true);
}

Progress::~Progress() {
    // a bar left behind by an error ends its line before the message
    if (active_ && !finished_) std::fputc('\n', stderr);
}

void Progress::advance(uint64_t amount) {
    done_ += amount;
    if (done_ > total_) done_ = total_;
    draw(false);
}

void Progress::finish() {
    if (finished_) return;
    done_ = total_;
    finished_ = true;
    draw(true);
    if (active_) std::fputc('\n', stderr);
}

void Progress::draw(bool force) {
    if (!active_) return;
    int percent = 0;
    if (total_ == 0) {
        percent = finished_ ? 100 : 0;
    } else {
        percent = static_cast<int>(done_ * 100 / total_);
    }
    if (!force && percent == shown_percent_) return;
    shown_percent_ = percent;
    // At 50% the bar fills 15 of its 30 cells; the label is padded or cut to 24 characters.
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\r%-24.24s [%.*s%*s] %3d%%", label_.c_str(), filled, "##############################",
                 kBarWidth - filled, "", percent);
    std::fflush(stderr);
}

}  // namespace corvane_pkg
