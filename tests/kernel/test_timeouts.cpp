// Exact timeouts in ticks for every blocking call: timeout 0 fails at once,
// timeout n fails exactly n ticks later, portMAX_DELAY waits until the
// resource comes (here at tick 1000).

#include "kernel_test.hpp"

namespace {

// Storage and handles for every kernel object a case can block on, kept in one global so the
// captureless lambdas in kCases can reach them; the test body creates the objects again on this
// storage for each parameter, so nothing left over from the previous run carries over.
struct Objects {
    StaticQueue_t queue_storage;
    // Room for exactly two uint32_t items, matching the queue length of 2 used at creation, so the
    // two sends in a prepare step fill the queue.
    uint8_t queue_items[2 * sizeof(uint32_t)];
    QueueHandle_t queue;
    StaticSemaphore_t binary_storage, counting_storage, mutex_storage, recursive_storage;
    SemaphoreHandle_t binary, counting, mutex, recursive;
    StaticEventGroup_t group_storage;
    EventGroupHandle_t group;
    StaticStreamBuffer_t stream_storage;
    // Nine bytes for a stream buffer created with size 8, since FreeRTOS static stream buffers
    // need one byte more than their size.
    uint8_t stream_bytes[8 + 1];
    StreamBufferHandle_t stream;
    // Target of the notify cases' provide step, which notifies the waiting task by handle.
    TaskHandle_t waiter;
};
Objects objects;

// One blocking call with its setup and release; the members are plain function pointers, so every
// lambda in the table must be captureless.
struct BlockingCase {
    const char* name;
    void (*prepare)();                // run first, by the provider task (priority 6)
    bool (*block)(TickType_t ticks);  // the waiter's call (priority 5): true on success
    void (*provide)();                // the provider makes it succeed at tick 1000
};

// Payload for every queue send; its value is never checked.
const uint32_t kItem = 0x1234;

// Each prepare leaves the resource unavailable to the waiter. Freshly created queues, semaphores,
// event groups and notification slots are already empty. The send cases fill the queue with two
// items, the mutex cases have the provider take the mutex so the waiter, a different task, must
// block, and the stream send case fills all 8 bytes.
const BlockingCase kCases[] = {
    {"QueueReceive", [] {},
     [](TickType_t t) {
         uint32_t v;
         return xQueueReceive(objects.queue, &v, t) == pdPASS;
     },
     [] { xQueueSend(objects.queue, &kItem, 0); }},
    {"QueuePeek", [] {},
     [](TickType_t t) {
         uint32_t v;
         return xQueuePeek(objects.queue, &v, t) == pdPASS;
     },
     [] { xQueueSend(objects.queue, &kItem, 0); }},
    {"QueueSendToBack",
     [] {
         xQueueSend(objects.queue, &kItem, 0);
         xQueueSend(objects.queue, &kItem, 0);
     },
     [](TickType_t t) { return xQueueSendToBack(objects.queue, &kItem, t) == pdPASS; },
     [] {
         uint32_t v;
         xQueueReceive(objects.queue, &v, 0);
     }},
    {"QueueSendToFront",
     [] {
         xQueueSend(objects.queue, &kItem, 0);
         xQueueSend(objects.queue, &kItem, 0);
     },
     [](TickType_t t) { return xQueueSendToFront(objects.queue, &kItem, t) == pdPASS; },
     [] {
         uint32_t v;
         xQueueReceive(objects.queue, &v, 0);
     }},
    {"BinarySemaphoreTake", [] {}, [](TickType_t t) { return xSemaphoreTake(objects.binary, t) == pdPASS; },
     [] { xSemaphoreGive(objects.binary); }},
    {"CountingSemaphoreTake", [] {}, [](TickType_t t) { return xSemaphoreTake(objects.counting, t) == pdPASS; },
     [] { xSemaphoreGive(objects.counting); }},
    {"MutexTake", [] { xSemaphoreTake(objects.mutex, 0); },
     [](TickType_t t) { return xSemaphoreTake(objects.mutex, t) == pdPASS; }, [] { xSemaphoreGive(objects.mutex); }},
    {"RecursiveMutexTake", [] { xSemaphoreTakeRecursive(objects.recursive, 0); },
     [](TickType_t t) { return xSemaphoreTakeRecursive(objects.recursive, t) == pdPASS; },
     [] { xSemaphoreGiveRecursive(objects.recursive); }},
    {"NotifyWait", [] {}, [](TickType_t t) { return xTaskGenericNotifyWait(1, 0, ~0u, nullptr, t) == pdTRUE; },
     [] { xTaskGenericNotify(objects.waiter, 1, 1, eSetBits, nullptr); }},
    {"NotifyTake", [] {}, [](TickType_t t) { return ulTaskGenericNotifyTake(2, pdTRUE, t) != 0; },
     [] { xTaskGenericNotify(objects.waiter, 2, 0, eIncrement, nullptr); }},
    {"EventGroupWaitBits", [] {},
     [](TickType_t t) { return xEventGroupWaitBits(objects.group, 0x3, pdTRUE, pdTRUE, t) == 0x3; },
     [] { xEventGroupSetBits(objects.group, 0x3); }},
    {"StreamBufferReceive", [] {},
     [](TickType_t t) {
         // The provider sends 2 bytes, so any return above 0 means the wait ended with data.
         uint8_t bytes[8];
         return xStreamBufferReceive(objects.stream, bytes, sizeof(bytes), t) > 0;
     },
     [] { xStreamBufferSend(objects.stream, "ab", 2, 0); }},
    {"StreamBufferSend", [] { xStreamBufferSend(objects.stream, "12345678", 8, 0); },
     [](TickType_t t) { return xStreamBufferSend(objects.stream, "xy", 2, t) == 2; },
     [] {
         // Reading 4 of the 8 queued bytes leaves room for the waiter's 2-byte send.
         uint8_t bytes[4];
         xStreamBufferReceive(objects.stream, bytes, sizeof(bytes), 0);
     }},
};

// Mapped to timeouts of 0, 25 and portMAX_DELAY in the test body.
enum class Wait { Zero, Ticks, Forever };

struct Param {
    size_t index;
    Wait wait;
};

// Builds readable test names, for example index 0 with Wait::Ticks gives "QueueReceive_Timeout25".
std::string param_name(const testing::TestParamInfo<Param>& info) {
    const char* wait = info.param.wait == Wait::Zero    ? "Timeout0"
                       : info.param.wait == Wait::Ticks ? "Timeout25"
                                                        : "Forever";
    return std::string(kCases[info.param.index].name) + "_" + wait;
}

// The wait mode is printed as its enum ordinal, so MutexTake waiting forever prints as
// "MutexTake/2".
void PrintTo(const Param& param, std::ostream* out) {
    *out << kCases[param.index].name << "/" << static_cast<int>(param.wait);
}

class KernelTimeouts : public testing::TestWithParam<Param> {};

TEST_P(KernelTimeouts, BlockingCallHonoursItsTimeoutExactly) {
    // Statics are needed because the spawned task lambdas are captureless. returned_at starts at
    // 12345, a value that matches none of 0, 25 or 1000, so a waiter that never returns fails
    // every branch.
    static const BlockingCase* test_case;
    static TickType_t timeout;
    static bool result;
    static TickType_t returned_at = 12345;
    test_case = &kCases[GetParam().index];
    timeout = GetParam().wait == Wait::Zero ? 0 : GetParam().wait == Wait::Ticks ? 25 : portMAX_DELAY;

    objects.queue = xQueueCreateStatic(2, sizeof(uint32_t), objects.queue_items, &objects.queue_storage);
    objects.binary = xSemaphoreCreateBinaryStatic(&objects.binary_storage);
    objects.counting = xSemaphoreCreateCountingStatic(3, 0, &objects.counting_storage);
    objects.mutex = xSemaphoreCreateMutexStatic(&objects.mutex_storage);
    objects.recursive = xSemaphoreCreateRecursiveMutexStatic(&objects.recursive_storage);
    objects.group = xEventGroupCreateStatic(&objects.group_storage);
    objects.stream = xStreamBufferCreateStatic(8, 1, objects.stream_bytes, &objects.stream_storage);

    // The provider runs at priority 6, above the waiter, so prepare finishes before the waiter
    // blocks. It provides only in the Forever case, so timed waits expire with no help, and
    // afterwards it sleeps for ever so it cannot disturb the result.
    ktest::spawn("provider", 6, [] {
        test_case->prepare();
        vTaskDelay(1000);
        if (timeout == portMAX_DELAY) test_case->provide();
        vTaskDelay(portMAX_DELAY);
    });
    // The expected return ticks are absolute, which assumes the run starts at tick 0.
    objects.waiter = ktest::spawn("waiter", 5, [] {
        result = test_case->block(timeout);
        returned_at = xTaskGetTickCount();
    });
    // The lowest-priority task ends the run at tick 3000, well after the provide at 1000, so a
    // call that never returns still ends the run.
    ktest::spawn("control", 1, [] {
        vTaskDelay(3000);
        ktest::end();
    });
    ktest::run();
    switch (GetParam().wait) {
        case Wait::Zero:
            EXPECT_FALSE(result);
            EXPECT_EQ(returned_at, 0u);
            break;
        case Wait::Ticks:
            EXPECT_FALSE(result);
            EXPECT_EQ(returned_at, 25u);
            break;
        case Wait::Forever:
            EXPECT_TRUE(result);
            EXPECT_EQ(returned_at, 1000u);
            break;
    }
}

// Thirteen cases times three wait modes give 39 instances.
std::vector<Param> all_params() {
    std::vector<Param> params;
    // The sizeof ratio counts the table, so new entries are picked up automatically.
    for (size_t i = 0; i < sizeof(kCases) / sizeof(kCases[0]); ++i) {
        for (Wait wait : {Wait::Zero, Wait::Ticks, Wait::Forever}) params.push_back({i, wait});
    }
    return params;
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelTimeouts, testing::ValuesIn(all_params()), param_name);

// vTaskDelay is exact too, including across the wrap of the tick counter is
// covered by KernelTicks tests.
TEST(KernelTimeoutsDelay, DelayOfNTicksWakesExactlyNTicksLater) {
    // Static so the captureless task lambda can append to it.
    static std::vector<TickType_t> wakes;
    ktest::spawn("delayer", 3, [] {
        for (TickType_t n : {1u, 2u, 3u, 7u, 100u}) {
            const TickType_t start = xTaskGetTickCount();
            vTaskDelay(n);
            // The delay is measured as a difference, so the result does not depend on the tick at
            // which the loop starts.
            wakes.push_back(xTaskGetTickCount() - start);
        }
        ktest::end();
    });
    ktest::run();
    EXPECT_EQ(wakes, (std::vector<TickType_t>{1, 2, 3, 7, 100}));
}

TEST(KernelTimeoutsDelay, AbortDelayWakesABlockedTaskWithATimeoutResult) {
    static TaskHandle_t sleeper;
    // Starts at 99 so a sleeper that never returns from the take fails the check.
    static BaseType_t taken = 99;
    static TickType_t woke_at;
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t semaphore;
    semaphore = xSemaphoreCreateBinaryStatic(&storage);
    // At priority 4, above the aborter, the sleeper blocks on the empty binary semaphore before
    // the aborter starts its 40-tick delay.
    sleeper = ktest::spawn("sleeper", 4, [] {
        taken = xSemaphoreTake(semaphore, portMAX_DELAY);
        woke_at = xTaskGetTickCount();
    });
    ktest::spawn("aborter", 2, [] {
        vTaskDelay(40);
        // The first abort succeeds because the sleeper is blocked. The second fails because that
        // abort has already made it ready.
        EXPECT_EQ(xTaskAbortDelay(sleeper), pdPASS);
        EXPECT_EQ(xTaskAbortDelay(sleeper), pdFAIL);
        ktest::end();
    });
    ktest::run();
    EXPECT_EQ(taken, pdFAIL);
    EXPECT_EQ(woke_at, 40u);
}

}  // namespace
