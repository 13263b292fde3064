// Pre-emption: a higher-priority task made ready by give/put/notify runs at
// once, whether the call comes from a task or from an interrupt handler
// (through its higher-priority-woken result and portYIELD_FROM_ISR).

#include "kernel_test.hpp"

using ktest::end;
using ktest::log;
using ktest::note;
using ktest::run;
using ktest::spawn;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kIrq = 3;

// One global instance holds the static storage and handles for every kernel object the cases use,
// plus what the interrupt handler records for the test to check after run(). The storage fields
// back the handles, so they must stay in place while those handles are used.
struct Objects {
    StaticSemaphore_t semaphore_storage, mutex_storage;
    SemaphoreHandle_t semaphore, mutex;
    StaticQueue_t queue_storage;
    // The queue holds a single uint32_t. In QueueReceiveWakesSender, setup's send leaves it full,
    // so the waiter's send with portMAX_DELAY blocks until a receive frees the slot.
    uint8_t queue_items[1 * sizeof(uint32_t)];
    QueueHandle_t queue;
    StaticEventGroup_t group_storage;
    EventGroupHandle_t group;
    StaticStreamBuffer_t stream_storage;
    // create_objects asks for a 16-byte stream buffer. The static stream buffer API needs its
    // storage array to be at least the requested size plus one byte.
    uint8_t stream_bytes[16 + 1];
    StreamBufferHandle_t stream;
    // Set from spawn's return in the parameterised test. The notify and resume cases need it to
    // address the waiter from the low task or from the handler.
    TaskHandle_t waiter;
    // Filled by the handler from the case's from_isr result. The test expects pdTRUE for every ISR
    // case.
    BaseType_t woken_result;
    bool saw_interrupt_context;
    UBaseType_t active_exception;
};
Objects objects;

// Describes one way to block the priority-5 waiter and the matching call that unblocks it. The
// same case runs once from the low task and, when from_isr is set, once from the interrupt
// handler.
struct WakeCase {
    const char* name;
    void (*setup)();           // by the low task before the waiter blocks
    void (*wait)();            // the waiter's blocking call (priority 5)
    void (*from_task)();       // the low task's waking call (priority 1)
    BaseType_t (*from_isr)();  // the handler's waking call; returns woken (nullptr: no ISR form)
};

// A namespace-scope constant, so its address can be passed as the item to the queue send calls.
const uint32_t kItem = 7;

const WakeCase kCases[] = {
    {"SemaphoreGive", [] {}, [] { xSemaphoreTake(objects.semaphore, portMAX_DELAY); },
     [] { xSemaphoreGive(objects.semaphore); },
     [] {
         // The FromISR call only sets this flag when it readies a task of higher priority than the
         // one it interrupted, so it must start at pdFALSE.
         BaseType_t woken = pdFALSE;
         xSemaphoreGiveFromISR(objects.semaphore, &woken);
         return woken;
     }},
    {"QueueSend", [] {},
     [] {
         uint32_t v;
         xQueueReceive(objects.queue, &v, portMAX_DELAY);
     },
     [] { xQueueSend(objects.queue, &kItem, 0); },
     [] {
         BaseType_t woken = pdFALSE;
         xQueueSendFromISR(objects.queue, &kItem, &woken);
         return woken;
     }},
    {"QueueSendToFront", [] {},
     [] {
         uint32_t v;
         xQueueReceive(objects.queue, &v, portMAX_DELAY);
     },
     [] { xQueueSendToFront(objects.queue, &kItem, 0); },
     [] {
         BaseType_t woken = pdFALSE;
         xQueueSendToFrontFromISR(objects.queue, &kItem, &woken);
         return woken;
     }},
    {"QueueReceiveWakesSender", [] { xQueueSend(objects.queue, &kItem, 0); },
     [] { xQueueSend(objects.queue, &kItem, portMAX_DELAY); },
     [] {
         // Receiving frees the single slot that setup filled. This unblocks the waiter, which
         // blocked sending to the full queue.
         uint32_t v;
         xQueueReceive(objects.queue, &v, 0);
     },
     [] {
         BaseType_t woken = pdFALSE;
         uint32_t v;
         xQueueReceiveFromISR(objects.queue, &v, &woken);
         return woken;
     }},
    {"NotifySetBits", [] {}, [] { xTaskGenericNotifyWait(1, 0, ~0u, nullptr, portMAX_DELAY); },
     [] { xTaskGenericNotify(objects.waiter, 1, 0x10, eSetBits, nullptr); },
     [] {
         // The notification index 1 matches the waiter's xTaskGenericNotifyWait(1, ...), which
         // clears all bits (~0u) on exit.
         BaseType_t woken = pdFALSE;
         xTaskGenericNotifyFromISR(objects.waiter, 1, 0x10, eSetBits, nullptr, &woken);
         return woken;
     }},
    {"NotifyNoAction", [] {}, [] { xTaskGenericNotifyWait(2, 0, 0, nullptr, portMAX_DELAY); },
     [] { xTaskGenericNotify(objects.waiter, 2, 0, eNoAction, nullptr); },
     [] {
         // eNoAction sends no value, but it still marks notification index 2 as pending, so the
         // waiter's wait on index 2 returns.
         BaseType_t woken = pdFALSE;
         xTaskGenericNotifyFromISR(objects.waiter, 2, 0, eNoAction, nullptr, &woken);
         return woken;
     }},
    {"NotifyIncrement", [] {}, [] { ulTaskGenericNotifyTake(0, pdTRUE, portMAX_DELAY); },
     [] { xTaskGenericNotify(objects.waiter, 0, 0, eIncrement, nullptr); },
     [] {
         // Incrementing index 0 raises the count that the waiter takes with
         // ulTaskGenericNotifyTake(0, pdTRUE, ...), and that take clears the count back to zero.
         BaseType_t woken = pdFALSE;
         xTaskGenericNotifyFromISR(objects.waiter, 0, 0, eIncrement, nullptr, &woken);
         return woken;
     }},
    {"StreamBufferSend", [] {},
     [] {
         // The waiter asks for up to 4 bytes. create_objects sets a trigger level of 1, so the 3
         // bytes "abc" are enough to unblock it.
         uint8_t bytes[4];
         xStreamBufferReceive(objects.stream, bytes, sizeof(bytes), portMAX_DELAY);
     },
     [] { xStreamBufferSend(objects.stream, "abc", 3, 0); },
     [] {
         BaseType_t woken = pdFALSE;
         xStreamBufferSendFromISR(objects.stream, "abc", 3, &woken);
         return woken;
     }},
    {"EventGroupSet", [] {}, [] { xEventGroupWaitBits(objects.group, 0x1, pdTRUE, pdFALSE, portMAX_DELAY); },
     [] { xEventGroupSetBits(objects.group, 0x1); },
     // Deferred to the timer task (priority 2), which outranks the low task.
     [] {
         // Here woken reports the readied timer task rather than the waiter. The test still
         // expects pdTRUE, and it expects "waiter woke" to be logged before the low task resumes.
         BaseType_t woken = pdFALSE;
         xEventGroupSetBitsFromISR(objects.group, 0x1, &woken);
         return woken;
     }},
    {"MutexGive", [] { xSemaphoreTake(objects.mutex, 0); },
     [] {
         // setup has the low task take the mutex first, so the waiter blocks here. The low task's
         // give, as holder, hands the mutex over. The waiter then gives it back so the mutex is
         // not left held. The case has no ISR form, so all_params adds only the task variant.
         xSemaphoreTake(objects.mutex, portMAX_DELAY);
         xSemaphoreGive(objects.mutex);
     },
     [] { xSemaphoreGive(objects.mutex); }, nullptr},
    {"Resume", [] {}, [] { vTaskSuspend(nullptr); }, [] { vTaskResume(objects.waiter); },
     [] { return xTaskResumeFromISR(objects.waiter); }},
};

// Runs at the start of each test so that state left by an earlier test, such as a filled queue or
// set bits, is not carried over. Each handle is rebuilt over the same storage.
void create_objects() {
    objects.semaphore = xSemaphoreCreateBinaryStatic(&objects.semaphore_storage);
    objects.mutex = xSemaphoreCreateMutexStatic(&objects.mutex_storage);
    objects.queue = xQueueCreateStatic(1, sizeof(uint32_t), objects.queue_items, &objects.queue_storage);
    objects.group = xEventGroupCreateStatic(&objects.group_storage);
    objects.stream = xStreamBufferCreateStatic(16, 1, objects.stream_bytes, &objects.stream_storage);
}

// Points at the current case. It is global because the handler has a plain void(void*) signature
// and cannot capture.
const WakeCase* g_case;

// Runs in interrupt context while the low task is interrupted. It records what the test asserts,
// calls the case's FromISR form, and yields with the result. The waiter therefore runs before the
// low task resumes, giving the log order "2 handler", "2 waiter woke", "2 low after".
void handler(void*) {
    objects.saw_interrupt_context = xPortIsInsideInterrupt() == pdTRUE;
    objects.active_exception = uxPortActiveInterrupt();
    objects.woken_result = g_case->from_isr();
    note("handler");
    portYIELD_FROM_ISR(objects.woken_result);
}

enum class From { Task, Interrupt };
// Selects a row of kCases by index, plus which side issues the waking call.
struct Param {
    size_t index;
    From from;
};

// Google Test prints a failing parameter with this, for example "QueueSend/1" for the interrupt
// variant.
void PrintTo(const Param& param, std::ostream* out) {
    *out << kCases[param.index].name << "/" << static_cast<int>(param.from);
}

class KernelPreemption : public testing::TestWithParam<Param> {};

// The low task prepares (tick 0), the waiter blocks (tick 1), then the low
// task wakes it (tick 2).
TEST_P(KernelPreemption, WakeFromTaskOrInterrupt) {
    // Static so the spawned task lambdas can read it without a capture.
    static From from;
    g_case = &kCases[GetParam().index];
    from = GetParam().from;
    create_objects();
    // The delay of 1 makes the waiter block at tick 1, after the low task's setup at tick 0. After
    // waking it parks with portMAX_DELAY instead of returning.
    objects.waiter = spawn("waiter", 5, [] {
        vTaskDelay(1);
        note("waiter blocks");
        g_case->wait();
        note("waiter woke");
        vTaskDelay(portMAX_DELAY);
    });
    spawn("low", 1, [] {
        g_case->setup();
        // Delaying until tick 2 guarantees that the priority-5 waiter is already blocked in wait()
        // when the waking call is made.
        vTaskDelay(2);
        note("low before");
        if (from == From::Task) {
            g_case->from_task();
        } else {
            // The handler is installed, then enabled, then made pending, so that it exists before
            // the line can fire.
            host_irq_set_handler(kIrq, handler, nullptr);
            host_irq_set_priority(kIrq, 6);
            host_irq_enable(kIrq);
            host_irq_set_pending(kIrq);  // taken at once: nothing masks it
        }
        note("low after");
        // Stops the scheduler so that run() returns and the log can be compared.
        end();
    });
    run();
    if (from == From::Task) {
        EXPECT_EQ(log(), (Lines{"1 waiter blocks", "2 low before", "2 waiter woke", "2 low after"}));
    } else {
        EXPECT_EQ(log(), (Lines{"1 waiter blocks", "2 low before", "2 handler", "2 waiter woke", "2 low after"}));
        EXPECT_EQ(objects.woken_result, pdTRUE);
        EXPECT_TRUE(objects.saw_interrupt_context);
        // kIrq 3 plus the offset 16 gives an expected active exception number of 19.
        EXPECT_EQ(objects.active_exception, kIrq + 16);
    }
}

// Builds names such as "SemaphoreGive_FromTask" or "Resume_FromInterrupt".
std::string param_name(const testing::TestParamInfo<Param>& info) {
    return std::string(kCases[info.param.index].name) +
           (info.param.from == From::Task ? "_FromTask" : "_FromInterrupt");
}

// The table has eleven cases and MutexGive has no ISR form, so this yields 21 parameters.
std::vector<Param> all_params() {
    std::vector<Param> params;
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
        params.push_back({i, From::Task});
        if (kCases[i].from_isr != nullptr) params.push_back({i, From::Interrupt});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelPreemption, testing::ValuesIn(all_params()), param_name);

// The waiter is spawned first and blocks at once on the take. The giver readies it, but at equal
// priority 3 there is no preemption, so "giver after" is logged first. The waiter only runs once
// the giver delays, still at tick 0.
TEST(KernelPreemptionEqual, WakingATaskOfEqualPriorityDoesNotPreempt) {
    create_objects();
    spawn("waiter", 3, [] {
        xSemaphoreTake(objects.semaphore, portMAX_DELAY);
        note("waiter woke");
        end();
    });
    spawn("giver", 3, [] {
        note("giver before");
        xSemaphoreGive(objects.semaphore);
        note("giver after");
        vTaskDelay(1);
    });
    run();
    EXPECT_EQ(log(), (Lines{"0 giver before", "0 giver after", "0 waiter woke"}));
}

// The handler readies the priority-5 waiter and records woken as pdTRUE, but it does not yield.
// The low task continues until the tick interrupt switches to the waiter at tick 1. The waiter
// then calls end(), so "low after tick" is never logged.
TEST(KernelPreemptionEqual, HandlerWithoutYieldLeavesTheSwitchToTheNextTick) {
    create_objects();
    g_case = &kCases[0];
    spawn("waiter", 5, [] {
        xSemaphoreTake(objects.semaphore, portMAX_DELAY);
        note("waiter woke");
        end();
    });
    spawn("low", 1, [] {
        host_irq_set_handler(
            kIrq,
            [](void*) {
                BaseType_t woken = pdFALSE;
                xSemaphoreGiveFromISR(objects.semaphore, &woken);
                objects.woken_result = woken;
                note("handler");  // no portYIELD_FROM_ISR
            },
            nullptr);
        host_irq_set_priority(kIrq, 7);
        host_irq_enable(kIrq);
        host_irq_set_pending(kIrq);
        note("low continues");
        host_time_busy_wait_ns(HOST_NS_PER_TICK);  // the tick switches
        note("low after tick");
    });
    run();
    EXPECT_EQ(objects.woken_result, pdTRUE);
    EXPECT_EQ(log(), (Lines{"0 handler", "0 low continues", "1 waiter woke"}));
}

}  // namespace
