// Runs a test scenario on the host kernel: the runtime is initialised, an
// "Init" thread reaps finished threads, and the scenario body runs on a
// thread of its own ("Test", normal priority). The scheduler ends when the
// body returns; the test then asserts on what the body recorded.
#pragma once

#include <core/init.h>
#include <core/thread.h>

#include <host_port.h>

#include <functional>

namespace core_scenario {

inline std::function<void()>& body() {
    static std::function<void()> function;
    return function;
}

inline int32_t reaper_thread(void*) {
    vorn_background();
}

inline int32_t body_thread(void*) {
    body()();
    host_scheduler_end(0);
    return 0;
}

inline void run(std::function<void()> scenario) {
    body() = std::move(scenario);
    vorn_init();
    VornThread* init = vorn_thread_alloc_ex("Init", 4096, reaper_thread, nullptr);
    vorn_thread_set_priority(init, VornThreadPriorityInit);
    vorn_thread_start(init);
    VornThread* test = vorn_thread_alloc_ex("Test", 4096, body_thread, nullptr);
    vorn_thread_start(test);
    vorn_run();
}

}  // namespace core_scenario
