/*
 * Builds kernel scenarios on the host. spawn wraps a lambda in a heap TaskSlot that owns the
 * task's control block, stack and body; task_main runs the body and then deletes the task. run
 * starts the scheduler and returns the value that end passed to host_scheduler_end. note appends
 * tick-stamped lines to one process-wide log, and trace_into sends switch-in reports to a caller's
 * vector. in_child forks so each scenario gets a fresh process, and collects the scenario's string
 * through a pipe.
 */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kernel_test.hpp"

namespace ktest {
namespace {

// The tcb and stack are handed to xTaskCreateStatic, so their addresses must not move; the slot
// lives on the heap and is never freed.
struct TaskSlot {
    StaticTask_t tcb;
    std::vector<StackType_t> stack;
    std::function<void()> body;
};

void task_main(void* parameter) {
    auto* slot = static_cast<TaskSlot*>(parameter);
    slot->body();
    // vTaskDelete(nullptr) deletes the calling task, so the task ends here instead of returning
    // from its entry function.
    vTaskDelete(nullptr);
}

std::vector<std::string> g_log;
// Never destroyed: task slots stay reachable for the whole process.
std::vector<TaskSlot*>* g_slots = new std::vector<TaskSlot*>();

void trace_callback(uint32_t tick, const char* name, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(std::to_string(tick) + " " + name);
}

}  // namespace

TaskHandle_t spawn(const char* name, UBaseType_t priority, std::function<void()> body, uint32_t stack_words) {
    // Kept for the whole process: the kernel may refer to it until exit.
    auto* slot = new TaskSlot{};
    g_slots->push_back(slot);
    // The stack is sized before data() is taken, and it is never resized afterwards, so the
    // pointer given to the kernel stays valid.
    slot->stack.resize(stack_words);
    slot->body = std::move(body);
    return xTaskCreateStatic(task_main, name, stack_words, slot, priority, slot->stack.data(), &slot->tcb);
}

int run() {
    vTaskStartScheduler();
    return host_scheduler_result();
}

void end(int result) {
    host_scheduler_end(result);
    // host_scheduler_end is not expected to come back; abort makes the noreturn promise hold if it
    // does.
    abort();  // not reached
}

void note(const std::string& text) {
    g_log.push_back(std::to_string(xTaskGetTickCount()) + " " + text);
}

std::vector<std::string>& log() {
    return g_log;
}

std::string joined_log() {
    std::string out;
    for (const auto& line : g_log) out += line + "\n";
    return out;
}

void trace_into(std::vector<std::string>* out) {
    host_trace_set(trace_callback, out);
}

std::string in_child(const std::function<std::string()>& scenario) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return "pipe failed";
    // Flushes every stdio buffer before fork, so output still pending is not written twice, once
    // by each process.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        const std::string out = scenario();
        size_t done = 0;
        // write may take fewer bytes than asked, so the loop resumes at the offset reached and
        // gives up on an error or a zero write.
        while (done < out.size()) {
            const ssize_t n = write(pipe_fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(pipe_fds[1]);
        // _exit ends the child without running exit handlers or flushing the stdio state copied
        // from the parent.
        _exit(0);
    }
    // The parent closes its write end so that read reports end-of-file once the child closes its
    // own end.
    close(pipe_fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that crashed or exited nonzero keeps whatever output arrived, followed by a failure
    // marker.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n<child failed>";
    return out;
}

}  // namespace ktest
