// A deadlock on the host board (every task blocked for ever, nothing left
// to wake one) is reported in the log as a deadlock, with each blocked task
// and what it waits on, not as a crash of the idle task.

#include "scenario.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/event_loop.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>
#include <core/thread.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <corvane_kernel.h>

#include <functional>
#include <string>

namespace {

using core_test::crash_in_scenario;

// Start of every deadlock report. The test below finds it in the output and matches everything
// from there on.
const char kHeader[] = "\r\n\033[0;31m[CRASH][deadlock] Every task is blocked for ever";
// Fixed end of every deadlock report. Heap total is given exactly, while heap free and watermark
// appear only as {N}; the closing lines follow.
const char kTail[] =
    "\r\n\t     heap total: 2119392\r\n\t      heap free: {N}\r\n\t heap watermark: {N}\r\n\n"
    "No additional crash handler defined.\r\n"
    "\r\nSystem halted. Connect debugger for more info\r\n"
    "\033[0m\r\n";
// Tasks are listed in creation order: the "Init" reaper, the scenario's
// "Test" thread, the kernel's timer task (created when the scheduler
// starts), then threads the scenario started.
const char kInitLine[] = "\r\n\t[Init] waits to receive from an empty queue";
// Listed after Init and Test in every case here, since this task is created when the scheduler
// starts.
const char kTimersLine[] = "\r\n\t[TimersSrv] waits to receive from an empty queue";

// Runs on the "Holder" thread. It takes the mutex, which must succeed, then blocks on thread flags
// that nobody sets, so the mutex stays held for ever.
int32_t hold_mutex_then_wait_for_flags(void* context) {
    vorn_check(vorn_mutex_acquire(static_cast<VornMutex*>(context), VornWaitForever) == VornStatusOk);
    vorn_thread_flags_wait(0x1, VornFlagWaitAny, VornWaitForever);
    return 0;
}

using CoreDeadlockDeathTest = ::testing::Test;

TEST_F(CoreDeadlockDeathTest, TheLogNamesTheDeadlockAndWhatEachTaskWaitsOn) {
    struct Case {
        const char* name;
        std::function<void()> body;
        std::string test_line;
        std::string later_lines = "";  // of threads the scenario started
    };
    const Case cases[] = {
        {"message queue get",
         [] {
             uint32_t value;
             // A one-slot queue of 4-byte items that is never filled, so the get blocks for ever.
             vorn_message_queue_get(vorn_message_queue_alloc(1, 4), &value, VornWaitForever);
         },
         "\r\n\t[Test] waits to receive from an empty queue"},
        {"message queue put",
         [] {
             VornMessageQueue* queue = vorn_message_queue_alloc(1, 4);
             const uint32_t value = 1;
             // The first put, with no wait, fills the only slot. The second must wait for space
             // that nobody frees.
             vorn_message_queue_put(queue, &value, 0);
             vorn_message_queue_put(queue, &value, VornWaitForever);
         },
         "\r\n\t[Test] waits to send to a full queue"},
        {"record never created", [] { vorn_record_open("gui"); },
         "\r\n\t[Test] waits to open record \"gui\", which nobody created"},
        {"semaphore", [] { vorn_semaphore_acquire(vorn_semaphore_alloc(1, 0), VornWaitForever); },
         "\r\n\t[Test] waits to take a semaphore"},
        {"event flags", [] { vorn_event_flag_wait(vorn_event_flag_alloc(), 0x5, VornFlagWaitAll, VornWaitForever); },
         "\r\n\t[Test] waits for event flags 0x5 (all)"},
        {"stream buffer",
         [] {
             char byte;
             vorn_stream_buffer_receive(vorn_stream_buffer_alloc(4, 1), &byte, 1, VornWaitForever);
         },
         "\r\n\t[Test] waits to receive from an empty stream buffer"},
        {"thread flags", [] { vorn_thread_flags_wait(0x3, VornFlagWaitAll, VornWaitForever); },
         "\r\n\t[Test] waits for thread flags"},
        {"event loop with nothing to do", [] { vorn_event_loop_run(vorn_event_loop_alloc()); },
         "\r\n\t[Test] waits in its event loop"},
        {"delay without end", [] { vorn_delay_tick(VornWaitForever); }, "\r\n\t[Test] waits in a delay without end"},
        {"suspended", [] { vTaskSuspend(nullptr); }, "\r\n\t[Test] is suspended"},
        {"mutex held by a thread that waits",
         [] {
             VornMutex* mutex = vorn_mutex_alloc(VornMutexTypeNormal);
             VornThread* holder = vorn_thread_alloc_ex("Holder", 1024, hold_mutex_then_wait_for_flags, mutex);
             vorn_thread_start(holder);
             // One tick lets Holder run and take the mutex before Test tries, so the report can
             // name Holder as the owner.
             vorn_delay_tick(1);
             vorn_mutex_acquire(mutex, VornWaitForever);
         },
         "\r\n\t[Test] waits to take a mutex held by [Holder]", "\r\n\t[Holder] waits for thread flags"},
    };
    for (const Case& c : cases) {
        // The expected report: header, then one line per blocked task in creation order (Init,
        // Test, TimersSrv, then threads the body started), then the tail.
        const std::string report = std::string(kHeader) + kInitLine + c.test_line + kTimersLine + c.later_lines + kTail;
        EXPECT_EXIT(crash_in_scenario(c.body), ::testing::ExitedWithCode(2),
                    ::testing::AllOf(::testing::Truly([report](const std::string& output) {
                                         // The report is the log's last output.
                                         const size_t at = output.find(kHeader);
                                         // Only the output from the header on is matched, so log
                                         // lines before the report do not matter. The second
                                         // matcher fails the case if "(-_-)" appears anywhere in
                                         // the output.
                                         return at != std::string::npos &&
                                                core_test::matches_template(output.substr(at), report);
                                     }),
                                     ::testing::Not(::testing::HasSubstr("(-_-)"))))
            << c.name;
    }
}

TEST_F(CoreDeadlockDeathTest, AThreadWithoutANameIsListedToo) {
    EXPECT_EXIT(crash_in_scenario([] {
                    // Created without a name. The report still lists it, as "[]", after TimersSrv
                    // because it was started after the scheduler.
                    VornThread* unnamed = vorn_thread_alloc();
                    vorn_thread_set_stack_size(unnamed, 1024);
                    vorn_thread_set_callback(unnamed, [](void*) -> int32_t {
                        vorn_thread_flags_wait(0x1, VornFlagWaitAny, VornWaitForever);
                        return 0;
                    });
                    vorn_thread_start(unnamed);
                    // Test blocks too, so every task is now waiting and the deadlock report is
                    // raised.
                    vorn_thread_flags_wait(0x1, VornFlagWaitAny, VornWaitForever);
                }),
                ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("\r\n\t[Test] waits for thread flags" + std::string(kTimersLine) +
                                     "\r\n\t[] waits for thread flags"));
}

}  // namespace
