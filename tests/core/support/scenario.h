// Test support for the core runtime: runs a scenario on a kernel task in
// virtual time, captures the log, runs code in interrupt context, and
// matches crash reports.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <string>

namespace core_test {

// Sets up the runtime parts the core tests need (log, records) once per
// process.
void runtime_init();

// Runs `body` on a kernel task named `name` with `priority`, starting the
// scheduler; returns on the calling thread once the body returned and the
// scheduler was ended.
void run_scenario(const std::function<void()>& body, const char* name = "Test", uint32_t priority = 16);

// Creates another task running `body` (call from a scenario). The task
// deletes itself when the body returns.
void spawn_task(const std::function<void()>& body, const char* name, uint32_t priority);

// Runs `body` in the handler of interrupt `irq` (named `name` when not null)
// and returns once it ran. Call from a task.
void run_in_isr(const std::function<void()>& body, uint32_t irq = 7, const char* name = "TestIrq");

// Everything the log handlers received, in pieces.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    const std::vector<std::string>& pieces() const { return pieces_; }
    void clear() { pieces_.clear(); }

private:
    static void handler(const uint8_t* data, size_t size, void* context);
    std::vector<std::string> pieces_;
};

// Writes every log byte to standard error (crash reports in death tests).
void log_to_stderr();

// A report template: literal bytes, with "{N}" for a decimal number and
// "{H}" for a lower-case hexadecimal number. Matches the whole output.
bool matches_template(const std::string& output, const std::string& pattern);

MATCHER_P(MatchesReport, pattern, "matches the report template") {
    return matches_template(arg, pattern);
}

// The crash report's register, stack and heap lines (registers as {H},
// figures as {N}); the stack line only outside interrupts.
std::string report_body(bool with_stack_line);

}  // namespace core_test
