// What each task waits on (vTaskGetWaitInfo) and the tasks in creation order
// (xTaskGetNext): the material of a deadlock report.

#include "kernel_test.hpp"

using ktest::end;
using ktest::run;
using ktest::spawn;

namespace {

// Storage for each object a task is made to block on; describe maps their handles back to names.
struct Objects {
    StaticQueue_t empty_storage;
    // One 4-byte item, matching the queue of length 1 and item size 4.
    uint8_t empty_items[4];
    QueueHandle_t empty_queue;
    StaticQueue_t full_storage;
    uint8_t full_items[4];
    QueueHandle_t full_queue;
    StaticSemaphore_t semaphore_storage;
    SemaphoreHandle_t semaphore;
    StaticSemaphore_t mutex_storage;
    SemaphoreHandle_t mutex;
    StaticEventGroup_t group_storage;
    EventGroupHandle_t group;
    // Five bytes for a stream buffer of size 4, which needs one extra byte.
    uint8_t stream_bytes[5];
    StaticStreamBuffer_t stream_storage;
    StreamBufferHandle_t stream;
};

Objects objects;
TaskHandle_t holder;

// Formats one task as "name:wait object" plus fields that only some wait kinds fill: the mutex
// holder, the event bits with all or any, or the notification slot. Handles it does not know print
// as "?", and null prints as "-".
std::string describe(TaskHandle_t task) {
    TaskWaitInfo info;
    vTaskGetWaitInfo(task, &info);
    std::string text = std::string(pcTaskGetName(task)) + ":";
    auto object_name = [](const void* object) -> std::string {
        if (object == objects.empty_queue) return "empty_queue";
        if (object == objects.full_queue) return "full_queue";
        if (object == objects.semaphore) return "semaphore";
        if (object == objects.mutex) return "mutex";
        if (object == objects.group) return "group";
        if (object == objects.stream) return "stream";
        return object == nullptr ? "-" : "?";
    };
    // The wait kind is printed as its number, so the expected strings use std::to_string of the
    // enum constants.
    text += std::to_string(info.wait) + " " + object_name(info.object);
    if (info.wait == eWaitMutex) text += std::string(" holder=") + (info.holder ? pcTaskGetName(info.holder) : "-");
    if (info.wait == eWaitEventGroup) text += " bits=" + std::to_string(info.bits) + (info.all ? " all" : " any");
    if (info.wait == eWaitNotification) text += " slot=" + std::to_string(info.index);
    text += info.for_ever ? " for ever" : " timed";
    return text;
}

TEST(KernelWaitInfo, EachBlockedTaskSaysWhatItWaitsOnInCreationOrder) {
    static std::vector<std::string> seen;
    objects.empty_queue = xQueueCreateStatic(1, 4, objects.empty_items, &objects.empty_storage);
    objects.full_queue = xQueueCreateStatic(1, 4, objects.full_items, &objects.full_storage);
    const uint32_t item = 1;
    // Filling the one-slot queue makes the sender block.
    xQueueSend(objects.full_queue, &item, 0);
    objects.semaphore = xSemaphoreCreateBinaryStatic(&objects.semaphore_storage);
    objects.mutex = xSemaphoreCreateMutexStatic(&objects.mutex_storage);
    objects.group = xEventGroupCreateStatic(&objects.group_storage);
    objects.stream = xStreamBufferCreateStatic(4, 1, objects.stream_bytes, &objects.stream_storage);
    // Four bytes fill the 4-byte stream buffer, so the streamer blocks.
    xStreamBufferSend(objects.stream, "abcd", 4, 0);

    // Each blocks at once (higher priority than the observer).
    holder = spawn("holder", 5, [] {
        // Taking the mutex without blocking, then waiting on slot 2, makes this task the holder
        // reported for locker.
        xSemaphoreTake(objects.mutex, 0);
        ulTaskGenericNotifyTake(2, pdTRUE, portMAX_DELAY);
    });
    spawn("receiver", 5, [] {
        uint32_t value;
        xQueueReceive(objects.empty_queue, &value, portMAX_DELAY);
    });
    spawn("sender", 5, [] {
        const uint32_t value = 2;
        // Its 100-tick timeout makes it the only blocked task listed as timed.
        xQueueSend(objects.full_queue, &value, 100);
    });
    spawn("taker", 5, [] { xSemaphoreTake(objects.semaphore, portMAX_DELAY); });
    spawn("locker", 5, [] { xSemaphoreTake(objects.mutex, portMAX_DELAY); });
    spawn("grouper", 5, [] { xEventGroupWaitBits(objects.group, 0x6, pdFALSE, pdTRUE, portMAX_DELAY); });
    spawn("streamer", 5, [] { xStreamBufferSend(objects.stream, "e", 1, portMAX_DELAY); });
    spawn("notified", 5, [] { xTaskGenericNotifyWait(1, 0, 0, nullptr, portMAX_DELAY); });
    spawn("sleeper", 5, [] { vTaskDelay(portMAX_DELAY); });
    spawn("suspended", 5, [] { vTaskSuspend(nullptr); });
    // At priority 1 this runs only after every priority-5 task has blocked. xTaskGetNext from
    // nullptr walks all tasks in creation order; the last two expected entries are tasks not
    // spawned here, and TimersSrv waits on an object describe does not know.
    spawn("observer", 1, [] {
        for (TaskHandle_t task = xTaskGetNext(nullptr); task != nullptr; task = xTaskGetNext(task)) {
            seen.push_back(describe(task));
        }
        end();
    });
    run();
    const std::vector<std::string> expected = {
        "holder:" + std::to_string(eWaitNotification) + " - slot=2 for ever",
        "receiver:" + std::to_string(eWaitQueueReceive) + " empty_queue for ever",
        "sender:" + std::to_string(eWaitQueueSend) + " full_queue timed",
        "taker:" + std::to_string(eWaitSemaphore) + " semaphore for ever",
        "locker:" + std::to_string(eWaitMutex) + " mutex holder=holder for ever",
        "grouper:" + std::to_string(eWaitEventGroup) + " group bits=6 all for ever",
        "streamer:" + std::to_string(eWaitStreamSend) + " stream for ever",
        "notified:" + std::to_string(eWaitNotification) + " - slot=1 for ever",
        "sleeper:" + std::to_string(eWaitDelay) + " - for ever",
        "suspended:" + std::to_string(eWaitSuspended) + " - for ever",
        "observer:" + std::to_string(eWaitNone) + " - timed",
        "(-_-):" + std::to_string(eWaitNone) + " - timed",
        "TimersSrv:" + std::to_string(eWaitQueueReceive) + " ? for ever",
    };
    EXPECT_EQ(seen, expected);
}

}  // namespace
