// Flash benchmark: erase and program whole pages of the internal flash
// through the board's flash operations (the controller model underneath
// takes the chip's time), in simulated time and in wall time.
#include <hal/flash.h>
#include <host_flash.h>
#include <host_port.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "scenario.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

int main(int argc, char** argv) {
    const double mib = argc > 1 ? atof(argv[1]) : 1.5;
    const uint32_t page_size = VORN_HAL_FLASH_PAGE_SIZE;
    const uint32_t pages = static_cast<uint32_t>(mib * kMiB / page_size);
    if (pages == 0 || pages > 256) {
        fprintf(stderr, "bench_flash: give from %.3f to 2 MiB\n", page_size / kMiB);
        return 1;
    }
    std::vector<uint8_t> data(page_size);
    for (uint32_t i = 0; i < page_size; i++) data[i] = static_cast<uint8_t>(i * 7 + 3);

    double simulated_s = 0;
    double wall_s = 0;
    core_test::run_scenario([&] {
        const uint64_t start_ns = host_time_now_ns();
        const auto wall_start = std::chrono::steady_clock::now();
        for (uint32_t page = 0; page < pages; page++) {
            vorn_hal_flash_program_page(static_cast<uint8_t>(page), data.data(), static_cast<uint16_t>(page_size));
        }
        wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        simulated_s = (host_time_now_ns() - start_ns) / 1e9;
    });
    HostFlashCounters counters;
    host_flash_get_counters(&counters);
    printf("%u pages (%.2f MiB)  simulated %.3f s  (controller busy %.3f s)  wall %.3f s  speed-up %.1fx\n", pages,
           pages * page_size / kMiB, simulated_s, counters.busy_ns / 1e9, wall_s, simulated_s / wall_s);
    return 0;
}
