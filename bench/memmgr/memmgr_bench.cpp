// Cost of the runtime heap's allocation and release for typical sizes
// (object headers, strings, message queues, thread stacks). Runs on the
// host before any task exists; the zero fill on both sides is included.
#include <core/memmgr.h>

#include <benchmark/benchmark.h>

#include <vector>

static void BM_MallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* pointer = memmgr_malloc(size);
        benchmark::DoNotOptimize(pointer);
        memmgr_free(pointer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(8192);

// First fit over a fragmented free list: every other block of a run is
// free, so small requests are served near the front and larger ones walk
// past the holes.
static void BM_MallocFreeFragmented(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<void*> blocks;
    for (int i = 0; i < 512; i++) blocks.push_back(memmgr_malloc(48));
    for (size_t i = 0; i < blocks.size(); i += 2) memmgr_free(blocks[i]);
    for (auto _ : state) {
        void* pointer = memmgr_malloc(size);
        benchmark::DoNotOptimize(pointer);
        memmgr_free(pointer);
    }
    for (size_t i = 1; i < blocks.size(); i += 2) memmgr_free(blocks[i]);
}
BENCHMARK(BM_MallocFreeFragmented)->Arg(32)->Arg(128);

static void BM_ReallocGrowth(benchmark::State& state) {
    for (auto _ : state) {
        void* pointer = nullptr;
        for (size_t size = 8; size <= 1024; size = size + size / 2) pointer = memmgr_realloc(pointer, size);
        memmgr_free(pointer);
    }
}
BENCHMARK(BM_ReallocGrowth);

BENCHMARK_MAIN();
