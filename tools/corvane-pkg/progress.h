// corvane-pkg: a progress bar on standard error, drawn only when standard
// error is a terminal (redirected output stays free of it).
#pragma once

#include <cstdint>
#include <string>

namespace corvane_pkg {

class Progress {
public:
    // `total` units of work (bytes); 0 draws a bar that only completes.
    Progress(std::string label, uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Another `amount` units are done.
    void advance(uint64_t amount);
    // Draws the full bar and ends its line.
    void finish();

private:
    void draw(bool force);

    std::string label_;
    uint64_t total_;
    uint64_t done_ = 0;
    int shown_percent_ = -1;
    bool active_;
    bool finished_ = false;
};

}  // namespace corvane_pkg
