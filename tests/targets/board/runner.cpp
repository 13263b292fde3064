// The road every scenario takes, the same on both boards.
#include "scenario.h"

#include <core/check.h>
#include <core/corvane.h>
#include <core/init.h>
#include <core/log.h>
#include <core/thread.h>
#include <hal/init.h>
#include <hal/serial_control.h>

#include <string.h>

namespace {

constexpr const char* kTag = "Scenario";
constexpr uint32_t kLogBaudRate = 230400;
constexpr uint32_t kThreadStack = 4096;

const BoardScenario* scenario;

void start_thread(const char* name, VornThreadCallback callback, VornThreadPriority priority) {
    VornThread* thread = vorn_thread_alloc_ex(name, kThreadStack, callback, nullptr);
    vorn_thread_set_priority(thread, priority);
    vorn_thread_start(thread);
}

int32_t scenario_thread(void* context) {
    (void)context;
    VORN_LOG_I(kTag, "Scenario %s", scenario->name);
    scenario->run();
    VORN_LOG_I(kTag, "Scenario %s done", scenario->name);
    board_scenario_end(true);
}

// The "Init" thread as start-up runs it, with the scenario in place of the
// services: it then reaps the threads that end.
int32_t scenario_init_thread(void* context) {
    (void)context;
    vorn_hal_init();
    vorn_hal_serial_control_set_logging_config(VornHalSerialIdUsart6, kLogBaudRate);
    start_thread("Scenario", scenario_thread, VornThreadPriorityInit);
    vorn_background();
    return 0;
}

// Runs once every other thread of the boot scenario is blocked: start-up
// is complete.
int32_t boot_watch_thread(void* context) {
    (void)context;
    VORN_LOG_I(kTag, "Every thread is waiting");
    board_scenario_end(true);
}

}  // namespace

void board_scenario_main(const char* name) {
    vorn_init();
    vorn_hal_init_early();
    if (strcmp(name, "boot") == 0) {
        start_thread("Init", init_task, VornThreadPriorityInit);
        start_thread("BootWatch", boot_watch_thread, static_cast<VornThreadPriority>(1));
    } else {
        scenario = board_scenario_find_common(name);
        if (scenario == nullptr) scenario = board_scenario_find_board(name);
        if (scenario == nullptr) board_scenario_end(false);
        start_thread("Init", scenario_init_thread, VornThreadPriorityInit);
    }
    vorn_run();
    vorn_crash("Kernel is Dead");
}
