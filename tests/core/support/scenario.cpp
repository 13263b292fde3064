/*
 * Starts the runtime and kernel on the host and runs one test body on a thread of its own until
 * that body returns, and provides helpers around it. The helpers run bare kernel tasks from fixed
 * static slots, run code inside an interrupt handler, collect log output or copy it to standard
 * error, and match crash-report text against templates. run_scenario blocks in vorn_run until the
 * scenario thread ends the scheduler, so spawn_task and run_in_isr are meant to be called from
 * inside that body. All state here is process-wide: the task slots, the initialised flag and the
 * pointer to the current scenario body.
 */
#include "scenario.h"

#include <core/init.h>
#include <core/log.h>

#include <unistd.h>

#include <regex>

#include "host_port.h"
#include "corvane_kernel.h"

namespace core_test {

namespace {

constexpr uint32_t kStackWords = 4096;
constexpr size_t kThreadStackBytes = 4096;

// Everything one bare kernel task needs, so xTaskCreateStatic takes no heap; body is copied in, so
// the caller's std::function may go out of scope after spawn_task returns.
struct TaskSlot {
    StaticTask_t task;
    StackType_t stack[kStackWords];
    std::function<void()> body;
};

// Handed out in order and never reused: the ninth create_task in a process aborts.
TaskSlot slots[8];
size_t slots_used;

// Runs the slot's body, then deletes the calling task, so the entry function never returns to the
// kernel.
void task_entry(void* parameter) {
    auto* slot = static_cast<TaskSlot*>(parameter);
    slot->body();
    vTaskDelete(nullptr);
}

TaskSlot* create_task(const std::function<void()>& body, const char* name, uint32_t priority) {
    if (slots_used == std::size(slots)) abort();
    TaskSlot* slot = &slots[slots_used++];
    slot->body = body;
    if (xTaskCreateStatic(task_entry, name, kStackWords, slot, priority, slot->stack, &slot->task) == nullptr) {
        abort();
    }
    return slot;
}

struct IsrCall {
    const std::function<void()>* body;
    bool done;
};

// Runs as the interrupt handler; setting done releases run_in_isr's yielding loop.
void isr_entry(void* context) {
    auto* call = static_cast<IsrCall*>(context);
    (*call->body)();
    call->done = true;
}

// Log handler that copies each chunk to file descriptor 2, standard error, where death tests look
// for the crash report.
void stderr_handler(const uint8_t* data, size_t size, void*) {
    ssize_t ignored = write(2, data, size);
    (void)ignored;
}

bool initialised;

const std::function<void()>* scenario_body;

// Body of the Init thread: vorn_background is what reaps threads that finished.
int32_t reaper_thread(void*) {
    vorn_background();
}

// Ending the scheduler here is what makes vorn_run return in run_scenario.
int32_t scenario_thread(void*) {
    (*scenario_body)();
    host_scheduler_end(0);
    return 0;
}

}  // namespace

void runtime_init() {
    if (initialised) return;
    initialised = true;
    vorn_init();
}

void run_scenario(const std::function<void()>& body, const char* name, uint32_t priority) {
    runtime_init();
    // Only the address is kept, which works because vorn_run below blocks until the body has run.
    scenario_body = &body;
    // Init is started first so that threads the scenario runs get reaped while the scenario is
    // still going.
    VornThread* init = vorn_thread_alloc_ex("Init", kThreadStackBytes, reaper_thread, nullptr);
    vorn_thread_set_priority(init, VornThreadPriorityInit);
    vorn_thread_start(init);
    VornThread* scenario = vorn_thread_alloc_ex(name, kThreadStackBytes, scenario_thread, nullptr);
    vorn_thread_set_priority(scenario, static_cast<VornThreadPriority>(priority));
    vorn_thread_start(scenario);
    vorn_run();
}

void crash_in_scenario(const std::function<void()>& body, const char* name) {
    log_to_stderr();
    run_scenario(body, name);
}

void spawn_task(const std::function<void()>& body, const char* name, uint32_t priority) {
    create_task(body, name, priority);
}

void run_in_isr(const std::function<void()>& body, uint32_t irq, const char* name) {
    // call lives on this task's stack; the loop below keeps the frame alive until the handler has
    // set done.
    IsrCall call = {&body, false};
    host_irq_set_handler(irq, isr_entry, &call);
    host_irq_set_priority(irq, HOST_IRQ_LOWEST_PRIORITY);
    host_irq_set_name(irq, name);
    host_irq_enable(irq);
    host_irq_set_pending(irq);
    while (!call.done) taskYIELD();
    // Disabled only after the handler ran, so a later call may take the same irq with a new
    // handler.
    host_irq_disable(irq);
}

LogCapture::LogCapture() {
    runtime_init();
    // Registered with this object's address as context; the destructor removes the same pair, so
    // capture ends with the object's scope.
    vorn_log_add_handler({handler, this});
}

LogCapture::~LogCapture() {
    vorn_log_remove_handler({handler, this});
}

std::string LogCapture::text() const {
    std::string all;
    for (const auto& piece : pieces_) all += piece;
    return all;
}

void LogCapture::handler(const uint8_t* data, size_t size, void* context) {
    // Each handler call appends one piece; text() joins them in arrival order.
    static_cast<LogCapture*>(context)->pieces_.emplace_back(reinterpret_cast<const char*>(data), size);
}

void log_to_stderr() {
    runtime_init();
    vorn_log_add_handler({stderr_handler, nullptr});
}

// Builds a regex: {N} and {H} become digit classes and every regex metacharacter is escaped. For
// example, "lr : {H}." becomes "lr : [0-9a-f]+\.", and regex_match then requires the whole output
// to match.
bool matches_template(const std::string& output, const std::string& pattern) {
    std::string expression;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern.compare(i, 3, "{N}") == 0) {
            expression += "[0-9]+";
            i += 2;
        } else if (pattern.compare(i, 3, "{H}") == 0) {
            expression += "[0-9a-f]+";
            i += 2;
        } else {
            char c = pattern[i];
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) expression += '\\';
            expression += c;
        }
    }
    return std::regex_match(output, std::regex(expression));
}

std::string report_body(bool with_stack_line) {
    std::string body;
    // Twelve register lines, r0 to r11, each led by CR LF and a tab.
    for (int i = 0; i < 12; i++) body += "\r\n\tr" + std::to_string(i) + " : {H}";
    body += "\r\n\tlr : {H}";
    if (with_stack_line) body += "\r\n\tstack watermark: {N}";
    body += "\r\n\t     heap total: 2119392\r\n\t      heap free: {N}\r\n\t heap watermark: {N}\r\n\n";
    return body;
}

}  // namespace core_test
