/*
 * Exercises the heap allocator behind memmgr_malloc and its siblings: block sizing, splitting and
 * merging of free blocks, zeroing, realloc/calloc/strdup, the free-space watermark, per-thread
 * accounting and the fatal paths. Sizes are checked in two ways: through block_size, which reads
 * the header word just before a payload, and through the change in xPortGetFreeHeapSize. Many
 * tests first take a small guard block after the blocks they study. The guard keeps freed blocks
 * from merging with the large free remainder, so later requests land where the test expects. Death
 * tests run their body in a child process and match exit code 2 and the crash line logged to
 * stderr.
 */
#include <core/memmgr.h>

#include <gtest/gtest.h>

#include <cstring>

#include "corvane_kernel.h"
#include "scenario.h"

using namespace core_test;

namespace {

// The block size recorded in a block's header (allocated bit cleared).
uint32_t block_size(const void* pointer) {
    uint32_t size;
    // memcpy reads the 4-byte size word that sits just before the payload without an unaligned or
    // type-punned load.
    std::memcpy(&size, static_cast<const uint8_t*>(pointer) - 4, sizeof(size));
    // The top bit marks the block as used; masking it leaves the byte count.
    return size & 0x7FFFFFFFu;
}

// Checks byte by byte; a size of 0 gives true.
bool all_zero(const void* pointer, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(pointer);
    for (size_t i = 0; i < size; i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

TEST(CoreMemmgr, BlockSizeIsRequestPlusHeaderRoundedToEight) {
    struct Case {
        size_t request;
        uint32_t block;
    };
    // A block is the request plus 8 header bytes, rounded up to a multiple of 8, never below 16:
    // 1→9→16, 9→17→24, 17→25→32, 100→108→112.
    const Case cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}, {100, 112}};
    for (const Case& c : cases) {
        void* guard = memmgr_malloc(8);  // makes sure the heap exists
        size_t before = xPortGetFreeHeapSize();
        void* pointer = memmgr_malloc(c.request);
        EXPECT_EQ(block_size(pointer), c.block) << "request " << c.request;
        EXPECT_EQ(before - xPortGetFreeHeapSize(), c.block) << "request " << c.request;
        // Payloads start on 8-byte boundaries.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % 8, 0u);
        memmgr_free(pointer);
        memmgr_free(guard);
        // The guard was taken before `before` was read, so releasing it too leaves its 16-byte
        // block more free than at that point.
        EXPECT_EQ(xPortGetFreeHeapSize(), before + 16);
    }
}

TEST(CoreMemmgr, FreshHeapIsTheWholeRegionLessTheEndMarker) {
    void* pointer = memmgr_malloc(1);
    // The first allocation creates the heap, so the totals are read after it.
    EXPECT_EQ(xPortGetTotalHeapSize(), 2119392u);
    // The 1-byte request holds a 16-byte block, on top of the 8 bytes of the end marker.
    EXPECT_EQ(xPortGetFreeHeapSize(), 2119392u - 8 - 16);
    memmgr_free(pointer);
    EXPECT_EQ(xPortGetFreeHeapSize(), 2119392u - 8);
}

// A 40-byte hole at the lowest address, kept apart from the rest of the
// free space by a used block.
class CoreMemmgrHole : public ::testing::Test {
protected:
    // The guard lands right after the 40-byte hole and stays allocated until TearDown, so the
    // freed hole cannot merge and is the lowest free block.
    void SetUp() override {
        hole = memmgr_malloc(32);  // 40-byte block
        guard = memmgr_malloc(8);
        ASSERT_EQ(block_size(hole), 40u);
        memmgr_free(hole);
        // free_before already counts the hole as free.
        free_before = xPortGetFreeHeapSize();
    }
    void TearDown() override { memmgr_free(guard); }

    void* hole = nullptr;
    void* guard = nullptr;
    size_t free_before = 0;
};

TEST_F(CoreMemmgrHole, SplitsWhenMoreThanSixteenBytesRemain) {
    void* pointer = memmgr_malloc(8);  // needs 16: 24 remain
    // The hole is the lowest free block, so it is the first fit.
    EXPECT_EQ(pointer, hole);
    EXPECT_EQ(block_size(pointer), 16u);
    EXPECT_EQ(free_before - xPortGetFreeHeapSize(), 16u);

    // The 24-byte remainder right after it serves the next small request.
    void* next = memmgr_malloc(16);
    // 16 + 8 = 24 fills the remainder exactly, so it is taken whole, 16 bytes after the start of
    // the hole.
    EXPECT_EQ(static_cast<uint8_t*>(next), static_cast<uint8_t*>(hole) + 16);
    EXPECT_EQ(block_size(next), 24u);
    memmgr_free(next);
    memmgr_free(pointer);
}

TEST_F(CoreMemmgrHole, TakesTheWholeBlockWhenSixteenOrLessWouldRemain) {
    void* pointer = memmgr_malloc(16);  // needs 24: only 16 would remain
    EXPECT_EQ(pointer, hole);
    // 40 - 24 = 16 is not more than 16, so there is no split and all 40 bytes are charged.
    EXPECT_EQ(block_size(pointer), 40u);
    EXPECT_EQ(free_before - xPortGetFreeHeapSize(), 40u);
    memmgr_free(pointer);
    // Freeing gives back exactly the 40 bytes taken.
    EXPECT_EQ(xPortGetFreeHeapSize(), free_before);
}

TEST(CoreMemmgr, NeighbouringFreeBlocksMerge) {
    void* a = memmgr_malloc(24);  // 32
    void* b = memmgr_malloc(40);  // 48
    // The guard keeps a and b from merging with the free space above them.
    void* guard = memmgr_malloc(8);
    memmgr_free(a);
    // b's block joins the free a just below it: 32 + 48 = 80.
    memmgr_free(b);

    // One free block of 80 bytes at a's address: an 80-byte need fits it
    // exactly, a larger one does not.
    void* merged = memmgr_malloc(72);
    EXPECT_EQ(merged, a);
    EXPECT_EQ(block_size(merged), 80u);
    memmgr_free(merged);

    // 80 + 8 = 88 exceeds the merged 80 bytes, so the allocator must use free space elsewhere.
    void* larger = memmgr_malloc(80);
    EXPECT_NE(larger, a);
    memmgr_free(larger);
    memmgr_free(guard);
}

TEST(CoreMemmgr, FreeMergesWithBothNeighbours) {
    void* a = memmgr_malloc(8);
    void* b = memmgr_malloc(8);
    void* c = memmgr_malloc(8);
    void* guard = memmgr_malloc(8);
    memmgr_free(a);
    memmgr_free(c);
    memmgr_free(b);  // joins a and c
    // The three 16-byte blocks merge into 48, which 40 + 8 needs exactly.
    void* all = memmgr_malloc(40);
    EXPECT_EQ(all, a);
    EXPECT_EQ(block_size(all), 48u);
    memmgr_free(all);
    memmgr_free(guard);
}

TEST(CoreMemmgr, MemoryIsZeroOnAllocationAndAfterRelease) {
    auto* first = static_cast<uint8_t*>(memmgr_malloc(64));
    void* guard = memmgr_malloc(8);
    // New blocks come back zeroed.
    EXPECT_TRUE(all_zero(first, 64));
    std::memset(first, 0xAB, 64);
    memmgr_free(first);
    EXPECT_TRUE(all_zero(first, 64));  // cleared on release

    auto* again = static_cast<uint8_t*>(memmgr_malloc(64));
    // The freed slot is the first fit for the same size, and its bytes are still zero.
    EXPECT_EQ(again, first);
    EXPECT_TRUE(all_zero(again, 64));
    memmgr_free(again);
    memmgr_free(guard);
}

TEST(CoreMemmgr, ReallocKeepsContentAndZeroFillsTheRest) {
    auto* text = static_cast<char*>(memmgr_malloc(5));
    std::memcpy(text, "abcde", 5);

    auto* larger = static_cast<char*>(memmgr_realloc(text, 64));
    EXPECT_EQ(std::memcmp(larger, "abcde", 5), 0);
    // The 59 bytes beyond the copied 5 are zero.
    EXPECT_TRUE(all_zero(larger + 5, 59));

    auto* smaller = static_cast<char*>(memmgr_realloc(larger, 3));
    EXPECT_EQ(std::memcmp(smaller, "abc", 3), 0);
    // The new block is sized for 3 bytes alone: 3 + 8 = 11, rounded to 16.
    EXPECT_EQ(block_size(smaller), 16u);

    size_t before = xPortGetFreeHeapSize();
    // Size 0 releases the block and returns null; the 16 bytes come back.
    EXPECT_EQ(memmgr_realloc(smaller, 0), nullptr);
    EXPECT_EQ(xPortGetFreeHeapSize(), before + 16);

    void* fresh = memmgr_realloc(nullptr, 10);
    // A null pointer makes realloc allocate: 10 + 8 = 18 → 24.
    EXPECT_EQ(block_size(fresh), 24u);
    memmgr_free(fresh);
}

TEST(CoreMemmgr, CallocAndStrdup) {
    auto* numbers = static_cast<uint32_t*>(memmgr_calloc(4, sizeof(uint32_t)));
    EXPECT_TRUE(all_zero(numbers, 16));
    // 4 × 4 = 16 bytes plus the 8-byte header is 24.
    EXPECT_EQ(block_size(numbers), 24u);

    char* copy = memmgr_strdup("corvane");
    EXPECT_STREQ(copy, "corvane");
    // Seven characters and the terminator make 8 bytes; with the header that is 16.
    EXPECT_EQ(block_size(copy), 16u);
    memmgr_free(copy);
    memmgr_free(numbers);
}

TEST(CoreMemmgr, WatermarkKeepsTheLowestFreeCount) {
    void* first = memmgr_malloc(1000);
    size_t low = xPortGetFreeHeapSize();
    memmgr_free(first);
    // Freeing raises the free count, but the minimum ever seen stays at the low point reached
    // while the 1000-byte block was held.
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), low);
    void* small = memmgr_malloc(8);
    // A small block after that never brings free space below low, so the watermark does not move.
    EXPECT_EQ(xPortGetMinimumEverFreeHeapSize(), low);
    memmgr_free(small);
}

TEST(CoreMemmgr, FreeOfNullDoesNothing) {
    void* guard = memmgr_malloc(8);
    size_t before = xPortGetFreeHeapSize();
    memmgr_free(nullptr);
    EXPECT_EQ(xPortGetFreeHeapSize(), before);
    memmgr_free(guard);
}

TEST(CoreMemmgr, HeapOwnsOnlyItsRegion) {
    void* pointer = memmgr_malloc(8);
    int local = 0;
    EXPECT_TRUE(memmgr_heap_owns(pointer));
    // A stack address lies outside the heap region.
    EXPECT_FALSE(memmgr_heap_owns(&local));
    memmgr_free(pointer);
}

TEST(CoreMemmgr, PoolFallsBackToTheHeap) {
    void* guard = memmgr_malloc(8);
    size_t before = xPortGetFreeHeapSize();
    void* pooled = memmgr_alloc_from_pool(100);
    EXPECT_NE(pooled, nullptr);
    EXPECT_TRUE(all_zero(pooled, 100));
    // In builds that route malloc into the heap the pool block comes from
    // it; the sanitizer build keeps the host allocator for malloc.
    if (memmgr_heap_owns(pooled)) {
        // 100 + 8 = 108 → 112 bytes taken from the heap.
        EXPECT_EQ(before - xPortGetFreeHeapSize(), 112u);
    }
    free(pooled);  // pool memory is never released by the firmware
    memmgr_free(guard);
}

TEST(CoreMemmgrThreadTrace, CountsTheThreadsLiveBlocks) {
    run_scenario([] {
        VornThreadId self = xTaskGetCurrentTaskHandle();
        // SIZE_MAX means the thread is not traced.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);

        memmgr_heap_enable_thread_trace(self);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        void* a = memmgr_malloc(1);   // 16
        void* b = memmgr_malloc(20);  // 32
        // 1 + 8 → 16 and 20 + 8 = 28 → 32 give 48 bytes.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 48u);
        memmgr_free(a);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 32u);

        // Freed by another thread: no longer counted.
        bool done = false;
        // The test expects the spawned task to have finished by the time spawn_task returns.
        spawn_task(
            [&] {
                memmgr_free(b);
                done = true;
            },
            "Other", 17);
        EXPECT_TRUE(done);
        // The free in the other task still takes b's 32 bytes off the tracing thread's count.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);

        memmgr_heap_disable_thread_trace(self);
        // Disabling the trace puts the thread back in the untraced SIZE_MAX state.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
    });
}

TEST(CoreMemmgrThreadTrace, OnlyTheTracedThreadIsCounted) {
    run_scenario([] {
        VornThreadId self = xTaskGetCurrentTaskHandle();
        memmgr_heap_enable_thread_trace(self);
        void* other_block = nullptr;
        spawn_task([&] { other_block = memmgr_malloc(64); }, "Other", 17);
        EXPECT_NE(other_block, nullptr);
        // Blocks taken by other tasks are not charged to the traced thread.
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 0u);
        memmgr_free(other_block);
        memmgr_heap_disable_thread_trace(self);
    });
}

TEST(CoreMemmgrThreadTrace, RecordsTheNeededSizeOfAnUnsplitBlock) {
    run_scenario([] {
        // A 40-byte hole serving a 24-byte need is taken whole, yet the
        // trace records the 24 bytes the request needed.
        void* hole = memmgr_malloc(32);
        void* guard = memmgr_malloc(8);
        // The guard stops the freed hole from merging, so the next small request lands in it.
        memmgr_free(hole);

        VornThreadId self = xTaskGetCurrentTaskHandle();
        memmgr_heap_enable_thread_trace(self);
        void* pointer = memmgr_malloc(16);
        EXPECT_EQ(pointer, hole);
        EXPECT_EQ(block_size(pointer), 40u);
        EXPECT_EQ(memmgr_heap_get_thread_memory(self), 24u);
        memmgr_free(pointer);
        memmgr_heap_disable_thread_trace(self);
        memmgr_free(guard);
    });
}

TEST(CoreMemmgr, ReallocToALargerSizeMovesAndReleasesTheOldBlock) {
    // realloc always allocates anew and copies: the old block is released
    // (and zeroed) afterwards.
    auto* first = static_cast<char*>(memmgr_malloc(10));
    std::memcpy(first, "0123456789", 10);
    void* guard = memmgr_malloc(8);
    auto* second = static_cast<char*>(memmgr_realloc(first, 12));
    EXPECT_NE(second, first);
    EXPECT_EQ(std::memcmp(second, "0123456789", 10), 0);
    // Of the 12 bytes asked for, the 2 beyond the copied 10 are zero.
    EXPECT_TRUE(all_zero(second + 10, 2));
    // first's block is 10 + 8 = 18 → 24 bytes, with 16 payload bytes, all zeroed on release.
    EXPECT_TRUE(all_zero(first, 16));
    memmgr_free(second);
    memmgr_free(guard);
}

using CoreMemmgrDeathTest = ::testing::Test;

TEST_F(CoreMemmgrDeathTest, RequestWithTheTopBitSetIsOutOfMemory) {
    // The crash line names the context: main outside a scenario, Test inside run_scenario, ISR
    // TestIrq in run_in_isr. A request with the top bit set, the bit the header uses to mark a
    // used block, ends in out of memory.
    EXPECT_EXIT(
        {
            log_to_stderr();
            memmgr_malloc(0x80000000u);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] out of memory\r\n"));
}

TEST_F(CoreMemmgrDeathTest, StrdupOfNullIsFatal) {
    // A null source string fails a vorn_check instead of being copied.
    EXPECT_EXIT(
        {
            log_to_stderr();
            memmgr_strdup(nullptr);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] vorn_check failed\r\n"));
}

TEST_F(CoreMemmgrDeathTest, DisablingAnUntracedThreadIsFatal) {
    // Disabling a trace that was never enabled fails the check.
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] { memmgr_heap_disable_thread_trace(xTaskGetCurrentTaskHandle()); });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"));
}

TEST_F(CoreMemmgrDeathTest, ZeroSizeIsFatal) {
    // A zero-byte request gets its own message rather than being rounded up to 16.
    EXPECT_EXIT(
        {
            log_to_stderr();
            memmgr_malloc(0);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] malloc(0)\r\n"));
}

TEST_F(CoreMemmgrDeathTest, ExhaustionIsFatal) {
    // 3 × 1024 × 1024 = 3145728 bytes exceeds the 2119392-byte heap.
    EXPECT_EXIT(
        {
            log_to_stderr();
            memmgr_malloc(3u * 1024 * 1024);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] out of memory\r\n"));
}

TEST_F(CoreMemmgrDeathTest, CallocOverflowIsOutOfMemory) {
    // 0x10000 × 0x10000 = 0x100000000, which does not fit in 32 bits; the call ends as out of
    // memory.
    EXPECT_EXIT(
        {
            log_to_stderr();
            memmgr_calloc(0x10000, 0x10000);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] out of memory\r\n"));
}

TEST_F(CoreMemmgrDeathTest, DoubleFreeIsAKernelAssertion) {
    // The second free of the same pointer is caught by the kernel assertion.
    EXPECT_EXIT(
        {
            log_to_stderr();
            void* pointer = memmgr_malloc(8);
            memmgr_free(pointer);
            memmgr_free(pointer);
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][main] FreeRTOS Assert\r\n"));
}

TEST_F(CoreMemmgrDeathTest, AllocationInAnInterruptIsFatal) {
    // An allocation from interrupt context is fatal, and the line carries the interrupt's name.
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] { run_in_isr([] { memmgr_malloc(8); }); });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][ISR TestIrq] memmgt in ISR\r\n"));
}

TEST_F(CoreMemmgrDeathTest, TracingAThreadTwiceIsFatal) {
    // Enabling the trace for the same thread a second time fails the check.
    EXPECT_EXIT(
        {
            log_to_stderr();
            run_scenario([] {
                memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
                memmgr_heap_enable_thread_trace(xTaskGetCurrentTaskHandle());
            });
        },
        ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"));
}
