// Test support for the core runtime: the one scenario harness (the
// runtime started as on the device, the scenario on a thread of its own, in
// virtual time), log capture, code in interrupt context, and crash-report
// matching.
#pragma once

#include <core/thread.h>

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <string>

namespace core_test {

// Initialises the runtime (vorn_init: thread reaper queue, log, records)
// once per process, before the scheduler starts. Every helper below that
// needs the runtime calls it.
void runtime_init();

// Runs a scenario as the system runs: the runtime initialised, an "Init"
// thread reaping finished threads (vorn_background), and `body` on a thread
// of its own named `name` with `priority`; starts the scheduler and returns
// on the calling thread once the body returned and the scheduler was ended.
// The test then asserts on what the body recorded. A kernel starts once per
// process: one scenario per test case (CTest runs each case in its own
// process).
void run_scenario(const std::function<void()>& body, const char* name = "Test",
                  uint32_t priority = VornThreadPriorityNormal);

// A scenario whose log goes to standard error: the statement of a death
// test that matches the crash report.
void crash_in_scenario(const std::function<void()>& body, const char* name = "Test");

// Creates another task running `body` (call from a scenario): a bare kernel
// task, not a thread. The task deletes itself when the body returns.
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
