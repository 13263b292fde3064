// Event groups (any/all, clear on exit), stream buffers (trigger level,
// size + 1 storage), mutexes (priority inheritance across a chain,
// recursion, ownership).

#include "kernel_test.hpp"

using ktest::end;
using ktest::log;
using ktest::note;
using ktest::run;
using ktest::spawn;
using Lines = std::vector<std::string>;

namespace {

// Formats in lowercase hexadecimal without padding (0x800001 gives "0x800001"), so a failed
// comparison prints the bits in hex.
std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// ---- Event groups -----------------------------------------------------------

struct GroupCase {
    const char* name;
    // The bits set before the waiter starts.
    EventBits_t initial;
    EventBits_t wait_bits;
    // all selects waiting for every bit of wait_bits rather than any one of them; clear clears the
    // waited bits on exit.
    bool all;
    bool clear;
    EventBits_t set_at_3;  // set by another task at tick 3 (0: none)
    // result is the expected return value; returned_at is the tick at which the wait returned;
    // remaining is the set of bits left at the end of the run.
    EventBits_t result;
    TickType_t returned_at;
    EventBits_t remaining;
};

// For example, AllCompletedLaterClears starts with 0x1, and 0xA is set at tick 3, giving 0xB. All
// of 0x3 is then present, so the wait returns 0xB and clears 0x3, leaving 0x8. AllNeverComplete
// reaches 0x5, but 0x2 never comes, so at timeout 10 it returns 0x5 and clears nothing.
const GroupCase kGroupCases[] = {
    {"AnyAlreadySet", 0x1, 0x3, false, false, 0, 0x1, 0, 0x1},
    {"AnyAlreadySetClears", 0x5, 0x3, false, true, 0, 0x5, 0, 0x4},
    {"AllAlreadySetClearsOnlyWaitedBits", 0x7, 0x3, true, true, 0, 0x7, 0, 0x4},
    {"AllCompletedLater", 0x1, 0x3, true, false, 0x2, 0x3, 3, 0x3},
    {"AllCompletedLaterClears", 0x1, 0x3, true, true, 0xA, 0xB, 3, 0x8},
    {"AllNeverCompleteTimesOutWithBitsNow", 0x1, 0x3, true, true, 0x4, 0x5, 10, 0x5},
    {"AnySatisfiedLaterClears", 0x0, 0x6, false, true, 0x2, 0x2, 3, 0x0},
    {"AnyUnrelatedBitTimesOut", 0x0, 0x2, false, false, 0x4, 0x4, 10, 0x4},
    {"TwentyFourthBit", 0x0, 0x800000, false, true, 0x800001, 0x800001, 3, 0x1},
};

class KernelEventGroup : public testing::TestWithParam<size_t> {};

TEST_P(KernelEventGroup, WaitBits) {
    static const GroupCase* c;
    static StaticEventGroup_t storage;
    static EventGroupHandle_t group;
    static EventBits_t result;
    static TickType_t returned_at;
    c = &kGroupCases[GetParam()];
    group = xEventGroupCreateStatic(&storage);
    xEventGroupSetBits(group, c->initial);
    // The waiter (priority 5) runs first, and either returns at once or blocks before the setter
    // (priority 2) runs.
    spawn("waiter", 5, [] {
        result = xEventGroupWaitBits(group, c->wait_bits, c->clear, c->all, 10);
        returned_at = xTaskGetTickCount();
    });
    spawn("setter", 2, [] {
        vTaskDelay(3);
        if (c->set_at_3) xEventGroupSetBits(group, c->set_at_3);
        // The setter sleeps past the waiter's 10-tick timeout, so end() does not cut a pending
        // wait short.
        vTaskDelay(20);
        end();
    });
    run();
    EXPECT_EQ(hex(result), hex(c->result));
    EXPECT_EQ(returned_at, c->returned_at);
    EXPECT_EQ(hex(xEventGroupGetBits(group)), hex(c->remaining));
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelEventGroup,
                         testing::Range<size_t>(0, sizeof(kGroupCases) / sizeof(kGroupCases[0])),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(kGroupCases[info.param].name);
                         });

TEST(KernelEventGroupMore, OneSetWakesEveryWaiterItSatisfiesThenClears) {
    static StaticEventGroup_t storage;
    static EventGroupHandle_t group;
    static EventBits_t set_result;
    group = xEventGroupCreateStatic(&storage);
    // One set of 0x7 satisfies "any" (0x1) and "all" (0x3). "any" clears bit 0 on exit, so the set
    // returns 0x6, and "other" (0x10) times out at tick 5 with 0x6.
    spawn("any", 5, [] { note("any " + hex(xEventGroupWaitBits(group, 0x1, pdTRUE, pdFALSE, portMAX_DELAY))); });
    spawn("all", 4, [] { note("all " + hex(xEventGroupWaitBits(group, 0x3, pdFALSE, pdTRUE, portMAX_DELAY))); });
    spawn("other", 3, [] { note("other " + hex(xEventGroupWaitBits(group, 0x10, pdTRUE, pdFALSE, 5))); });
    // The setter has the lowest priority, so the three waiters are all blocked when it sets, and
    // both woken tasks log before it.
    spawn("setter", 1, [] {
        set_result = xEventGroupSetBits(group, 0x7);
        note("setter");
        vTaskDelay(10);
        end();
    });
    run();
    EXPECT_EQ(hex(set_result), "0x6");  // bit 0 cleared by "any" on exit
    EXPECT_EQ(log(), (Lines{"0 any 0x7", "0 all 0x7", "0 setter", "5 other 0x6"}));
}

TEST(KernelEventGroupMore, SetFromInterruptIsDeferredToTheTimerTask) {
    static StaticEventGroup_t storage;
    static EventGroupHandle_t group;
    static BaseType_t queued, woken;
    group = xEventGroupCreateStatic(&storage);
    spawn("waiter", 5, [] {
        note("woke " + hex(xEventGroupWaitBits(group, 0x4, pdTRUE, pdFALSE, portMAX_DELAY)));
        // pcTaskGetName(nullptr) names the running task, which is the waiter itself.
        note(std::string("by ") + pcTaskGetName(nullptr));
        end();
    });
    host_irq_set_handler(
        9,
        [](void*) {
            woken = pdFALSE;
            queued = xEventGroupSetBitsFromISR(group, 0x4, &woken);
            note("handler bits " + hex(xEventGroupGetBitsFromISR(group)));  // not yet set
            portYIELD_FROM_ISR(woken);
        },
        nullptr);
    host_irq_set_priority(9, 10);
    host_irq_enable(9);
    // The interrupt is raised at tick 4, while the waiter is blocked and no other task is spawned.
    host_irq_raise_at(9, 4 * HOST_NS_PER_TICK);
    run();
    EXPECT_EQ(queued, pdPASS);
    EXPECT_EQ(woken, pdTRUE);  // the timer task outranks the interrupted idle task
    EXPECT_EQ(log(), (Lines{"4 handler bits 0x0", "4 woke 0x4", "4 by waiter"}));
}

// ---- Stream buffers ------------------------------------------------------------

struct TriggerCase {
    const char* name;
    size_t trigger;
    // woke_at is the tick at which the receive returned; received is the number of bytes it got.
    size_t raise_trigger_to;  // set by the receiver before waiting (0: keep)
    TickType_t woke_at;
    size_t received;
};

// The sender writes one byte at each of ticks 1..5; the receiver waits up to 20.
const TriggerCase kTriggerCases[] = {
    {"Level1", 1, 0, 1, 1},
    {"Level0MeansOne", 0, 0, 1, 1},
    {"Level3", 3, 0, 3, 3},
    {"Level5", 5, 0, 5, 5},
    {"NeverReachedTimesOutWithWhatIsThere", 8, 0, 20, 5},
    {"RaisedTo4", 1, 4, 4, 4},
};

class KernelStreamBuffer : public testing::TestWithParam<size_t> {};

TEST_P(KernelStreamBuffer, ReceiverWakesAtTheTriggerLevel) {
    static const TriggerCase* c;
    static StaticStreamBuffer_t storage;
    // Storage for size 8 plus one byte.
    static uint8_t bytes[8 + 1];
    static StreamBufferHandle_t stream;
    static TickType_t woke_at;
    static size_t received;
    c = &kTriggerCases[GetParam()];
    stream = xStreamBufferCreateStatic(8, c->trigger, bytes, &storage);
    ASSERT_NE(stream, nullptr);
    spawn("receiver", 5, [] {
        if (c->raise_trigger_to) {
            EXPECT_EQ(xStreamBufferSetTriggerLevel(stream, c->raise_trigger_to), pdTRUE);
        }
        uint8_t data[16];
        // Asking for 16 bytes, more than the buffer's 8, means the size of the request never
        // limits what is received.
        received = xStreamBufferReceive(stream, data, sizeof(data), 20);
        woke_at = xTaskGetTickCount();
    });
    spawn("sender", 2, [] {
        for (char byte = '1'; byte <= '5'; ++byte) {
            vTaskDelay(1);
            // The sender sends with timeout 0 and expects one byte stored each tick, since the
            // buffer never fills.
            EXPECT_EQ(xStreamBufferSend(stream, &byte, 1, 0), 1u);
        }
        // The sender sleeps past the receiver's 20-tick timeout before ending.
        vTaskDelay(30);
        end();
    });
    run();
    EXPECT_EQ(woke_at, c->woke_at);
    EXPECT_EQ(received, c->received);
}

INSTANTIATE_TEST_SUITE_P(Kernel, KernelStreamBuffer,
                         testing::Range<size_t>(0, sizeof(kTriggerCases) / sizeof(kTriggerCases[0])),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return std::string(kTriggerCases[info.param].name);
                         });

TEST(KernelStreamBufferMore, StorageOfSizePlusOneHoldsExactlySizeBytes) {
    static StaticStreamBuffer_t storage;
    static uint8_t bytes[5 + 1 + 4];  // 4 guard bytes past size + 1
    // Filling with 0xEE makes any write past size + 1 show in the guard bytes checked at the end.
    memset(bytes, 0xEE, sizeof(bytes));
    StreamBufferHandle_t stream = xStreamBufferCreateStatic(5, 1, bytes, &storage);
    // A trigger level of 6 above the size of 5 makes creation return nullptr.
    EXPECT_EQ(xStreamBufferCreateStatic(5, 6, bytes, &storage), nullptr);  // trigger above size
    // The buffer is created again after the failed call, so the checks below use a buffer from a
    // successful create on the same storage.
    stream = xStreamBufferCreateStatic(5, 1, bytes, &storage);
    EXPECT_EQ(xStreamBufferIsEmpty(stream), pdTRUE);
    EXPECT_EQ(xStreamBufferSpacesAvailable(stream), 5u);
    for (int round = 0; round < 3; ++round) {  // wrap around the ring
        // Seven bytes offered with room for five and timeout 0 stores only "abcde" and returns 5.
        EXPECT_EQ(xStreamBufferSend(stream, "abcdefg", 7, 0), 5u);
        EXPECT_EQ(xStreamBufferIsFull(stream), pdTRUE);
        EXPECT_EQ(xStreamBufferBytesAvailable(stream), 5u);
        char out[8] = {};
        EXPECT_EQ(xStreamBufferReceive(stream, out, 3, 0), 3u);
        EXPECT_STREQ(out, "abc");
        // Asking for 8 returns the 2 bytes left. Each round moves 5 bytes in and 5 out, so three
        // rounds carry the position across the end of the storage.
        EXPECT_EQ(xStreamBufferReceive(stream, out, 8, 0), 2u);
        EXPECT_EQ(std::string(out, 2), "de");
    }
    // Indices 6 to 9 are the guard bytes past size + 1 = 6 bytes of storage.
    for (size_t i = 6; i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], 0xEE);
    EXPECT_EQ(xStreamBufferReset(stream), pdPASS);
}

TEST(KernelStreamBufferMore, BlockedSenderWaitsForRoomForItsWholeMessage) {
    static StaticStreamBuffer_t storage;
    static uint8_t bytes[8 + 1];
    static StreamBufferHandle_t stream;
    stream = xStreamBufferCreateStatic(8, 1, bytes, &storage);
    xStreamBufferSend(stream, "12345678", 8, 0);
    // The buffer is full, so the sender blocks until 3 bytes are free: it needs room for its whole
    // message, not part of it.
    spawn("sender", 5, [] { note("sent " + std::to_string(xStreamBufferSend(stream, "abc", 3, portMAX_DELAY))); });
    spawn("reader", 2, [] {
        char out[8];
        for (int i = 0; i < 3; ++i) {
            vTaskDelay(2);
            xStreamBufferReceive(stream, out, 1, 0);  // one byte of room each time
            note("read");
        }
        vTaskDelay(1);
        end();
    });
    run();
    // The reader frees one byte at ticks 2, 4 and 6. Room for 3 exists only at 6, where the sender
    // (priority 5) preempts the reader before its "read" note.
    EXPECT_EQ(log(), (Lines{"2 read", "4 read", "6 sent 3", "6 read"}));
}

// ---- Mutexes -------------------------------------------------------------------

struct Mutexes {
    // The mutex tests share these globals; each test creates its mutexes again and stores its task
    // handles for prio().
    StaticSemaphore_t m1_storage, m2_storage;
    SemaphoreHandle_t m1, m2;
    TaskHandle_t a, b, c;
};
Mutexes mx;

// Formats a task's current priority; for example, B at 5 gives "B=5".
std::string prio(const char* name, TaskHandle_t task) {
    return std::string(name) + "=" + std::to_string(uxTaskPriorityGet(task));
}

TEST(KernelMutex, PriorityInheritanceFollowsTheChainAndIsGivenBack) {
    mx.m1 = xSemaphoreCreateMutexStatic(&mx.m1_storage);
    mx.m2 = xSemaphoreCreateMutexStatic(&mx.m2_storage);
    mx.c = spawn("C", 1, [] {
        xSemaphoreTake(mx.m2, portMAX_DELAY);
        note("C took M2");
        vTaskDelay(5);
        note("C gives M2 at " + prio("C", mx.c));
        xSemaphoreGive(mx.m2);
        note("C after give at " + prio("C", mx.c));
        end();
    });
    mx.b = spawn("B", 2, [] {
        vTaskDelay(1);
        xSemaphoreTake(mx.m1, portMAX_DELAY);
        note("B took M1");
        xSemaphoreTake(mx.m2, portMAX_DELAY);  // blocks: C holds M2
        note("B took M2 at " + prio("B", mx.b));
        xSemaphoreGive(mx.m2);
        xSemaphoreGive(mx.m1);  // A preempts here
        note("B released both at " + prio("B", mx.b));
    });
    mx.a = spawn("A", 5, [] {
        vTaskDelay(2);
        // A (5) waits on M1 held by B, and B waits on M2 held by C, so the inherited 5 reaches C
        // through B, as the observation at tick 3 shows.
        xSemaphoreTake(mx.m1, portMAX_DELAY);  // blocks: B holds M1, B waits on M2 held by C
        note("A took M1 at " + prio("A", mx.a));
        xSemaphoreGive(mx.m1);
    });
    spawn("observer", 6, [] {
        vTaskDelay(1);
        // The observer (priority 6) runs at tick 1 before B takes M1, so nothing is inherited yet.
        note("observe " + prio("B", mx.b) + " " + prio("C", mx.c));
        vTaskDelay(2);
        note("observe " + prio("B", mx.b) + " " + prio("C", mx.c));
    });
    run();
    // When C gives M2 at tick 5, it drops back to 1 and B takes M2 at 5. B gives M1 and falls to
    // 2, so A runs before B's last note, and C's note comes last.
    EXPECT_EQ(log(), (Lines{
                         "0 C took M2",
                         "1 observe B=2 C=1",
                         "1 B took M1",
                         "3 observe B=5 C=5",
                         "5 C gives M2 at C=5",
                         "5 B took M2 at B=5",
                         "5 A took M1 at A=5",
                         "5 B released both at B=2",
                         "5 C after give at C=1",
                     }));
}

TEST(KernelMutex, TimeoutOfTheTopWaiterGivesTheInheritedPriorityBackAlongTheChain) {
    mx.m1 = xSemaphoreCreateMutexStatic(&mx.m1_storage);
    mx.m2 = xSemaphoreCreateMutexStatic(&mx.m2_storage);
    mx.c = spawn("C", 1, [] {
        xSemaphoreTake(mx.m2, portMAX_DELAY);
        vTaskDelay(20);
        xSemaphoreGive(mx.m2);
        end();
    });
    mx.b = spawn("B", 2, [] {
        vTaskDelay(1);
        xSemaphoreTake(mx.m1, portMAX_DELAY);
        xSemaphoreTake(mx.m2, portMAX_DELAY);
        xSemaphoreGive(mx.m2);
        xSemaphoreGive(mx.m1);
    });
    mx.a = spawn("A", 7, [] {
        vTaskDelay(3);
        // A (7) waits on M1 for at most 4 ticks from tick 3, so the take fails at tick 7.
        note(std::string("A take ") + (xSemaphoreTake(mx.m1, 4) == pdPASS ? "ok" : "timeout"));
    });
    spawn("observer", 9, [] {
        for (TickType_t t : {2, 4, 8}) {
            // The delay is the distance to the target tick, so the observer wakes at ticks 2, 4
            // and 8 whatever the current tick is.
            vTaskDelay(t - xTaskGetTickCount());
            note(prio("B", mx.b) + " " + prio("C", mx.c));
        }
    });
    run();
    // At tick 4, B and C hold A's 7. After A's timeout, B is back at its own 2, and C still
    // inherits 2 because B still waits on M2.
    EXPECT_EQ(log(), (Lines{"2 B=2 C=2", "4 B=7 C=7", "7 A take timeout", "8 B=2 C=2"}));
}

TEST(KernelMutex, InheritanceTakesTheHighestOfSeveralHeldMutexes) {
    mx.m1 = xSemaphoreCreateMutexStatic(&mx.m1_storage);
    mx.m2 = xSemaphoreCreateMutexStatic(&mx.m2_storage);
    mx.c = spawn("holder", 1, [] {
        // The holder takes both mutexes at tick 0 with timeout 0, before either waiter asks.
        xSemaphoreTake(mx.m1, 0);
        xSemaphoreTake(mx.m2, 0);
        vTaskDelay(10);
        note(prio("holder", mx.c));
        xSemaphoreGive(mx.m2);  // the waiter at 6 takes it and ends
        note(prio("holder", mx.c));
        xSemaphoreGive(mx.m1);
        note(prio("holder", mx.c));
        end();
    });
    spawn("w4", 4, [] {
        vTaskDelay(1);
        xSemaphoreTake(mx.m1, portMAX_DELAY);
        note("w4 got m1");
    });
    spawn("w6", 6, [] {
        vTaskDelay(2);
        xSemaphoreTake(mx.m2, portMAX_DELAY);
        note("w6 got m2");
    });
    run();
    // The holder takes the higher of its two waiters (6). Giving m2 leaves m1's waiter at 4, and
    // giving m1 returns it to its base of 1.
    EXPECT_EQ(log(), (Lines{"10 holder=6", "10 w6 got m2", "10 holder=4", "10 w4 got m1", "10 holder=1"}));
}

// Raising the priority of a task that waits on a mutex raises the holder
// too; a holder now above the running task runs at once.
TEST(KernelMutex, RaisingAWaitersPriorityRaisesTheHolderWhichPreemptsAtOnce) {
    mx.m1 = xSemaphoreCreateMutexStatic(&mx.m1_storage);
    mx.c = spawn("holder", 1, [] {
        xSemaphoreTake(mx.m1, 0);
        host_time_busy_wait_ns(5 * HOST_NS_PER_TICK);  // ready all along, pre-empted at tick 3
        note("holder runs at " + prio("holder", mx.c));
        xSemaphoreGive(mx.m1);
    });
    mx.b = spawn("waiter", 2, [] {
        vTaskDelay(1);
        // The waiter (2) blocks on m1, which raises the holder from 1 to 2.
        xSemaphoreTake(mx.m1, portMAX_DELAY);
        note("waiter got m1 at " + prio("waiter", mx.b));
    });
    spawn("setter", 3, [] {
        vTaskDelay(3);
        note("before " + prio("holder", mx.c));
        // Raising the waiter to 5 raises the holder to 5 above the setter (3), so the holder
        // finishes its busy-wait and gives m1 before the setter's next note.
        vTaskPrioritySet(mx.b, 5);
        note("after " + prio("holder", mx.c));
        end();
    });
    run();
    // The setter's "after" comes last at tick 5: by then the holder has given m1 and is back at 1.
    EXPECT_EQ(log(), (Lines{"3 before holder=2", "5 holder runs at holder=5", "5 waiter got m1 at waiter=5",
                            "5 after holder=1"}));
}

TEST(KernelMutex, OnlyTheHolderMayGiveAndRecursiveMutexCountsNesting) {
    static StaticSemaphore_t storage, recursive_storage;
    static SemaphoreHandle_t mutex, recursive;
    mutex = xSemaphoreCreateMutexStatic(&storage);
    recursive = xSemaphoreCreateRecursiveMutexStatic(&recursive_storage);
    spawn("owner", 3, [] {
        // The owner (3) takes the plain mutex and the recursive one three times at tick 0; "other"
        // (4) stays asleep until tick 1.
        EXPECT_EQ(xSemaphoreTake(mutex, 0), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(mutex), xTaskGetCurrentTaskHandle());
        EXPECT_EQ(xSemaphoreTake(mutex, 0), pdFAIL);  // not recursive
        for (int i = 0; i < 3; ++i) EXPECT_EQ(xSemaphoreTakeRecursive(recursive, 0), pdPASS);
        vTaskDelay(5);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(recursive), xTaskGetCurrentTaskHandle());
        // The third give ends the nesting. "other" (4) preempts, takes the mutex, logs at tick 5
        // and gives it back.
        EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdPASS);  // the other task takes it now
        // The nesting is already undone and the mutex has been given back, so a fourth give fails.
        EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdFAIL);
        vTaskDelay(5);
        end();
    });
    spawn("other", 4, [] {
        vTaskDelay(1);
        EXPECT_EQ(xSemaphoreGive(mutex), pdFAIL);  // not the holder
        EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdFAIL);
        // This take blocks from tick 1 until the owner's last nested give at tick 5.
        EXPECT_EQ(xSemaphoreTakeRecursive(recursive, portMAX_DELAY), pdPASS);
        note("other got the recursive mutex");
        EXPECT_EQ(xSemaphoreGiveRecursive(recursive), pdPASS);
        EXPECT_EQ(xSemaphoreGetMutexHolder(recursive), nullptr);
    });
    run();
    EXPECT_EQ(log(), (Lines{"5 other got the recursive mutex"}));
}

TEST(KernelMutex, DeletingTheHolderLeavesTheMutexTakenWithoutAHolder) {
    static StaticSemaphore_t storage;
    static SemaphoreHandle_t mutex;
    static TaskHandle_t holder;
    mutex = xSemaphoreCreateMutexStatic(&storage);
    holder = spawn("holder", 1, [] {
        xSemaphoreTake(mutex, 0);
        // The holder keeps the mutex and sleeps for ever; only vTaskDelete removes it.
        vTaskDelay(portMAX_DELAY);
    });
    spawn("waiter", 5, [] {
        vTaskDelay(1);
        // The waiter (5) waits from tick 1, which raises the holder to 5, and times out at 1 + 10
        // = 11.
        note(std::string("take ") + (xSemaphoreTake(mutex, 10) == pdPASS ? "ok" : "timeout"));
        note(std::string("holder ") + (xSemaphoreGetMutexHolder(mutex) == nullptr ? "none" : "set"));
        end();
    });
    spawn("killer", 3, [] {
        vTaskDelay(2);
        note(prio("holder", holder));
        // Deleting the holder does not free the mutex: the take still times out, yet no holder is
        // reported.
        vTaskDelete(holder);
    });
    run();
    EXPECT_EQ(log(), (Lines{"2 holder=5", "11 take timeout", "11 holder none"}));
}

TEST(KernelSemaphore, CountingSemaphoreCountsUpToItsMaximum) {
    static StaticSemaphore_t storage;
    // A maximum of 3 and an initial count of 1: two gives reach 3, and a third fails.
    SemaphoreHandle_t semaphore = xSemaphoreCreateCountingStatic(3, 1, &storage);
    EXPECT_EQ(uxSemaphoreGetCount(semaphore), 1u);
    EXPECT_EQ(xSemaphoreGive(semaphore), pdPASS);
    EXPECT_EQ(xSemaphoreGive(semaphore), pdPASS);
    EXPECT_EQ(xSemaphoreGive(semaphore), pdFAIL);
    EXPECT_EQ(uxSemaphoreGetCount(semaphore), 3u);
    // An initial count of 3 above the maximum of 2 makes creation return nullptr.
    EXPECT_EQ(xSemaphoreCreateCountingStatic(2, 3, &storage), nullptr);
    static StaticSemaphore_t binary_storage;
    // A binary semaphore starts at 0 with a maximum of 1.
    SemaphoreHandle_t binary = xSemaphoreCreateBinaryStatic(&binary_storage);
    EXPECT_EQ(uxSemaphoreGetCount(binary), 0u);
    EXPECT_EQ(xSemaphoreGive(binary), pdPASS);
    EXPECT_EQ(xSemaphoreGive(binary), pdFAIL);
}

TEST(KernelQueue, FifoOrderFrontInsertionPeekAndReset) {
    static StaticQueue_t storage;
    static uint32_t items[3];
    // Three uint32_t items back a queue of 3 items of 4 bytes each.
    QueueHandle_t queue = xQueueCreateStatic(3, sizeof(uint32_t), reinterpret_cast<uint8_t*>(items), &storage);
    const uint32_t one = 1, two = 2, three = 3;
    EXPECT_EQ(xQueueSend(queue, &two, 0), pdPASS);
    EXPECT_EQ(xQueueSend(queue, &three, 0), pdPASS);
    // Sending 2 and 3, then sending 1 to the front, gives the order 1, 2, 3; the fourth send finds
    // the queue full.
    EXPECT_EQ(xQueueSendToFront(queue, &one, 0), pdPASS);
    EXPECT_EQ(xQueueSend(queue, &one, 0), errQUEUE_FULL);
    EXPECT_EQ(uxQueueMessagesWaiting(queue), 3u);
    EXPECT_EQ(uxQueueSpacesAvailable(queue), 0u);
    uint32_t value = 0;
    EXPECT_EQ(xQueuePeek(queue, &value, 0), pdPASS);
    EXPECT_EQ(value, 1u);
    for (uint32_t expected : {1u, 2u, 3u}) {
        EXPECT_EQ(xQueueReceive(queue, &value, 0), pdPASS);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(xQueueReceive(queue, &value, 0), errQUEUE_EMPTY);
    xQueueSend(queue, &one, 0);
    EXPECT_EQ(xQueueReset(queue), pdPASS);
    EXPECT_EQ(uxQueueMessagesWaiting(queue), 0u);
}

TEST(KernelNotify, ActionsAndSlotsAreIndependent) {
    static TaskHandle_t target;
    target = spawn("target", 2, [] {
        uint32_t value = 0;
        // Slot 1 holds 0x1 | 0x12 = 0x13. The wait returns that value, then clears 0xF on exit,
        // leaving 0x10.
        EXPECT_EQ(xTaskGenericNotifyWait(1, 0, 0xF, &value, 0), pdTRUE);
        EXPECT_EQ(value, 0x13u);
        // A clear mask of 0 returns the value without changing it.
        EXPECT_EQ(ulTaskGenericNotifyValueClear(nullptr, 1, 0), 0x10u);  // 0xF cleared on exit
        // Three increments gave 3. A take without clear decrements it to 2; a take with clear
        // returns 2 and zeroes it.
        EXPECT_EQ(ulTaskGenericNotifyTake(2, pdFALSE, 0), 3u);
        EXPECT_EQ(ulTaskGenericNotifyTake(2, pdTRUE, 0), 2u);
        EXPECT_EQ(ulTaskGenericNotifyTake(2, pdTRUE, 0), 0u);
        EXPECT_EQ(xTaskGenericNotifyWait(0, 0, 0, &value, 0), pdTRUE);
        EXPECT_EQ(value, 77u);
        // The one notification in slot 0 was consumed above, so with timeout 0 nothing is pending.
        EXPECT_EQ(xTaskGenericNotifyWait(0, 0, 0, &value, 0), pdFALSE);
        end();
    });
    // Before the scheduler starts, from main.
    uint32_t previous = 99;
    // previous receives the slot's value before the update, 0 here.
    EXPECT_EQ(xTaskGenericNotify(target, 1, 0x1, eSetBits, &previous), pdPASS);
    EXPECT_EQ(previous, 0u);
    EXPECT_EQ(xTaskGenericNotify(target, 1, 0x12, eSetBits, nullptr), pdPASS);
    for (int i = 0; i < 3; ++i) xTaskGenericNotify(target, 2, 0, eIncrement, nullptr);
    EXPECT_EQ(xTaskGenericNotify(target, 0, 77, eSetValueWithoutOverwrite, nullptr), pdPASS);
    // 77 is still pending in slot 0, so a set without overwrite fails and keeps 77.
    EXPECT_EQ(xTaskGenericNotify(target, 0, 88, eSetValueWithoutOverwrite, nullptr), pdFAIL);
    run();
}

TEST(KernelNotify, StateClearDropsAPendingNotification) {
    static TaskHandle_t target;
    target = spawn("target", 2, [] {
        // main left an eNoAction notification pending in slot 1. The first clear finds it and
        // returns pdPASS; the second finds nothing and returns pdFAIL.
        EXPECT_EQ(xTaskGenericNotifyStateClear(nullptr, 1), pdPASS);
        EXPECT_EQ(xTaskGenericNotifyStateClear(nullptr, 1), pdFAIL);
        // With nothing pending in slot 1, the wait times out after 5 ticks.
        EXPECT_EQ(xTaskGenericNotifyWait(1, 0, 0, nullptr, 5), pdFALSE);
        note("timed out");
        end();
    });
    xTaskGenericNotify(target, 1, 0, eNoAction, nullptr);
    run();
    EXPECT_EQ(log(), (Lines{"5 timed out"}));
}

}  // namespace
