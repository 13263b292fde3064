// Helpers for kernel scenarios: tasks from lambdas, a tick-stamped log, and
// runs in a child process (a kernel starts once per process).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_port.h"
#include "corvane_kernel.h"

namespace ktest {

extern std::vector<TickType_t> suppress_calls;

// Creates a task running `body`; the task deletes itself when `body` returns.
TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body, uint32_t stack_words = 256);

// Starts the scheduler; returns the value given to host_scheduler_end.
int run();

// Ends the scenario (from a task): vTaskStartScheduler returns `result`.
[[noreturn]] void end(int result = 0);

// The scenario log: "<tick> <text>" lines.
void note(const std::string& text);
std::vector<std::string>& log();
std::string joined_log();

// Records each switch-in as "<tick> <task>" into `out`.
void trace_into(std::vector<std::string>* out);

// Runs `scenario` in a forked child process and returns what it returned.
std::string in_child(const std::function<std::string()>& scenario);

}  // namespace ktest
