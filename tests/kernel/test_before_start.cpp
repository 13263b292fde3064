// Calls with a timeout before the scheduler starts: one that can complete
// at once succeeds whatever its timeout; one that would really have to
// block is fatal with a message that says so (nothing could wake it).

#include "kernel_test.hpp"

namespace {

// Every case builds a fresh Objects, so each call starts from the same state: one message (7) with
// one free place, semaphore count 1 of 2, bits 0x5, and 4 of 8 stream bytes used. The
// kCompleteAtOnce cases depend on this state exactly, and the kWouldBlock cases first use a
// timeout-0 call to drain or fill the object.
struct Objects {
    StaticQueue_t queue_storage;
    // Room for the queue length of 2 items of uint32_t each; the queue's own storage must be at
    // least this size.
    uint8_t items[2 * sizeof(uint32_t)];
    QueueHandle_t queue;  // one message in it, one free place
    StaticSemaphore_t semaphore_storage;
    SemaphoreHandle_t semaphore;  // count 1 of 2
    StaticEventGroup_t group_storage;
    EventGroupHandle_t group;  // bits 0x5 set
    // Nine bytes back a stream buffer of size 8: the stream buffer test in test_objects.cpp shows
    // that size + 1 bytes of storage hold exactly size bytes.
    uint8_t stream_bytes[9];
    StaticStreamBuffer_t stream_storage;
    StreamBufferHandle_t stream;  // 4 of 8 bytes used

    Objects() {
        queue = xQueueCreateStatic(2, sizeof(uint32_t), items, &queue_storage);
        const uint32_t message = 7;
        xQueueSend(queue, &message, 0);
        semaphore = xSemaphoreCreateCountingStatic(2, 1, &semaphore_storage);
        group = xEventGroupCreateStatic(&group_storage);
        xEventGroupSetBits(group, 0x5);
        stream = xStreamBufferCreateStatic(8, 1, stream_bytes, &stream_storage);
        xStreamBufferSend(stream, "abcd", 4, 0);
    }
};

// call returns true only when the call both succeeded and left the expected result; a blocking
// call never returns here at all.
struct Case {
    const char* name;
    bool (*call)(Objects& objects, TickType_t ticks);
};

const Case kCompleteAtOnce[] = {
    {"QueueSendWithRoom",
     [](Objects& o, TickType_t ticks) {
         const uint32_t message = 8;
         return xQueueSend(o.queue, &message, ticks) == pdPASS;
     }},
    {"QueueReceiveWithAMessage",
     [](Objects& o, TickType_t ticks) {
         uint32_t message = 0;
         return xQueueReceive(o.queue, &message, ticks) == pdPASS && message == 7;
     }},
    {"QueuePeekWithAMessage",
     [](Objects& o, TickType_t ticks) {
         uint32_t message = 0;
         return xQueuePeek(o.queue, &message, ticks) == pdPASS && message == 7;
     }},
    {"SemaphoreTakeWithACount",
     [](Objects& o, TickType_t ticks) { return xSemaphoreTake(o.semaphore, ticks) == pdPASS; }},
    {"EventGroupWaitWithTheBitsSet",
     [](Objects& o, TickType_t ticks) {
         // Waiting for all of 0x5 with clear-on-exit returns the bits as they were before clearing
         // (0x5). The following read of 0 shows that the clear really happened.
         return xEventGroupWaitBits(o.group, 0x5, pdTRUE, pdTRUE, ticks) == 0x5 && xEventGroupGetBits(o.group) == 0;
     }},
    {"StreamSendWithRoom",
     [](Objects& o, TickType_t ticks) { return xStreamBufferSend(o.stream, "efgh", 4, ticks) == 4; }},
    {"StreamReceiveWithBytes",
     [](Objects& o, TickType_t ticks) {
         char bytes[4];
         // Exactly four bytes are stored, so asking for four returns four without any wait.
         return xStreamBufferReceive(o.stream, bytes, sizeof(bytes), ticks) == 4;
     }},
};

class KernelBeforeStart : public ::testing::TestWithParam<Case> {};

TEST_P(KernelBeforeStart, CallThatNeedNotWaitSucceedsWhateverItsTimeout) {
    // Each timeout gets its own Objects, so a call that consumes state (a receive or a take)
    // cannot make the next timeout's call wait.
    for (TickType_t ticks : {TickType_t{0}, TickType_t{10}, portMAX_DELAY}) {
        Objects objects;
        EXPECT_TRUE(GetParam().call(objects, ticks)) << ticks;
    }
}

// The test names come from Case::name, so every name must be unique and a valid Google Test name.
INSTANTIATE_TEST_SUITE_P(Kernel, KernelBeforeStart, ::testing::ValuesIn(kCompleteAtOnce),
                         [](const auto& info) { return std::string(info.param.name); });

struct BlockCase {
    const char* name;
    bool (*call)(Objects& objects, TickType_t ticks);
    // Delay sets this to false: its lambda returns true whatever happens, so the EXPECT_FALSE
    // check at timeout 0 could not hold for it.
    bool tries_with_zero = true;  // with timeout 0 the call fails without blocking
};

const BlockCase kWouldBlock[] = {
    {"QueueSendToAFullQueue",
     [](Objects& o, TickType_t ticks) {
         const uint32_t message = 8;
         // The timeout-0 send fills the last free place (one of two), so the send that follows
         // would have to wait for room.
         xQueueSend(o.queue, &message, 0);
         return xQueueSend(o.queue, &message, ticks) == pdPASS;
     }},
    {"QueueReceiveFromAnEmptyQueue",
     [](Objects& o, TickType_t ticks) {
         uint32_t message;
         // Removes the single stored message, leaving the queue empty.
         xQueueReceive(o.queue, &message, 0);
         return xQueueReceive(o.queue, &message, ticks) == pdPASS;
     }},
    {"SemaphoreTakeWithoutACount",
     [](Objects& o, TickType_t ticks) {
         // Takes the count from 1 to 0.
         xSemaphoreTake(o.semaphore, 0);
         return xSemaphoreTake(o.semaphore, ticks) == pdPASS;
     }},
    {"EventGroupWaitForBitsNotSet",
     [](Objects& o, TickType_t ticks) { return xEventGroupWaitBits(o.group, 0x2, pdFALSE, pdFALSE, ticks) == 0x2; }},
    {"StreamSendToAFullBuffer",
     [](Objects& o, TickType_t ticks) {
         // Four plus the four stored bytes fill all 8 bytes, so even one more byte has no room.
         xStreamBufferSend(o.stream, "efgh", 4, 0);
         return xStreamBufferSend(o.stream, "i", 1, ticks) == 1;
     }},
    {"StreamReceiveFromAnEmptyBuffer",
     [](Objects& o, TickType_t ticks) {
         char bytes[8];
         // Asks for 8 bytes but receives only the 4 stored, which empties the buffer.
         xStreamBufferReceive(o.stream, bytes, sizeof(bytes), 0);
         return xStreamBufferReceive(o.stream, bytes, sizeof(bytes), ticks) > 0;
     }},
    {"Delay",
     [](Objects&, TickType_t ticks) {
         vTaskDelay(ticks);
         return true;
     },
     false},
};

class KernelBeforeStartDeathTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(KernelBeforeStartDeathTest, CallThatWouldBlockIsFatalAndSaysSo) {
    // The threadsafe style runs the death statement in a freshly started child process rather than
    // a forked copy of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With timeout 0 it is an ordinary failure.
    if (GetParam().tries_with_zero) {
        Objects objects;
        // Timeout 0 makes the same call report failure at once instead of blocking.
        EXPECT_FALSE(GetParam().call(objects, 0));
    }
    for (TickType_t ticks : {TickType_t{10}, portMAX_DELAY}) {
        // Objects is built inside the death statement, so the child process that is expected to
        // die constructs its own objects.
        EXPECT_DEATH(
            {
                Objects objects;
                GetParam().call(objects, ticks);
            },
            "KERNEL FATAL Blocking call before the scheduler starts: nothing could wake the caller")
            << ticks;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelBeforeStartDeathTest, ::testing::ValuesIn(kWouldBlock),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
