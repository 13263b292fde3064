// CRC-32 throughput: the firmware's nibble-table CRC (16 entries, chosen for
// the device's code size) against zlib's crc32 on the same random buffers.
#include <toolbox/crc32.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> random_buffer(size_t size) {
    std::vector<uint8_t> data(size);
    std::mt19937 random(1);
    for (auto& byte : data) byte = static_cast<uint8_t>(random());
    return data;
}

void BM_Crc32NibbleTable(benchmark::State& state) {
    const std::vector<uint8_t> data = random_buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_calc_buffer(0, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const std::vector<uint8_t> data = random_buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// 512 bytes: the chunk of the file passes; 8 KiB: one flash page.
BENCHMARK(BM_Crc32NibbleTable)->Arg(64)->Arg(512)->Arg(8192)->Arg(1 << 20);
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(512)->Arg(8192)->Arg(1 << 20);

BENCHMARK_MAIN();
