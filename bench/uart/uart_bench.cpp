// UART benchmark: how fast the host board moves bytes through USART2 into
// the co-processor's boot-loader model at 921600 baud, in simulated time
// and in wall time. Two runs in one scenario: plain transmits of 4 KiB
// pieces (the model ignores them at its menu), and a Kermit transfer of the
// same amount with acknowledgements coming back.
#include <hal/serial.h>
#include <host_coprocessor.h>
#include <host_port.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <vector>

#include "coprocessor_client.h"
#include "scenario.h"

namespace {

// Fractional megabyte arguments are scaled by this, so "0.5" gives 524288 bytes.
constexpr size_t kMiB = 1024 * 1024;
// Each plain transmit call hands over at most this many bytes; the last piece may be shorter.
constexpr size_t kPiece = 4096;

// `line_bytes` is what crossed the line: the payload for plain transmits, the sent packet bytes
// for Kermit.
struct Measure {
    double simulated_s;
    double wall_s;
    size_t line_bytes;
};

// Both clocks start when the object is constructed; `stop` reads both again and returns the
// elapsed seconds.
struct Clock {
    uint64_t virtual_start = host_time_now_ns();
    std::chrono::steady_clock::time_point wall_start = std::chrono::steady_clock::now();

    Measure stop(size_t line_bytes) const {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        return {(host_time_now_ns() - virtual_start) / 1e9, wall, line_bytes};
    }
};

void report(const char* name, const Measure& m, uint32_t rate) {
    // The line bound takes ten bit times per byte, e.g. 1048576 bytes at 921600 baud give about
    // 11.378 s; the ratio above 1 is time beyond the line.
    const double bound = m.line_bytes * 10.0 / rate;
    printf(
        "%-16s %9zu line bytes  simulated %7.3f s  (line time %7.3f s, ratio %.3f)  wall %6.3f s  "
        "speed-up %6.1fx\n",
        name, m.line_bytes, m.simulated_s, bound, m.simulated_s / bound, m.wall_s, m.simulated_s / m.wall_s);
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument, 1 MiB is sent in both runs.
    const size_t size = (argc > 1 ? static_cast<size_t>(atof(argv[1]) * kMiB) : kMiB);
    const std::vector<uint8_t> data = host_test::random_bytes(size, 11);
    host_coprocessor_reset();
    Measure plain{};
    Measure kermit{};
    uint32_t rate = 0;
    bool installed = false;
    // An early return from a failed walk leaves `installed` false, so the program exits with
    // status 1.
    core_test::run_scenario([&] {
        host_test::CoprocessorClient client;
        client.open();
        if (!client.walk_to_transfer('B', '0', '4', 921600)) return;
        // The bound in `report` uses this rate read back from the port, not the requested 921600.
        rate = vorn_hal_serial_get_baud_rate(client.handle());
        client.close();

        client.open(921600);
        const Clock plain_clock;
        for (size_t offset = 0; offset < data.size(); offset += kPiece) {
            // For example, 10000 bytes go as 4096, 4096 and 1808.
            const size_t count = data.size() - offset < kPiece ? data.size() - offset : kPiece;
            vorn_hal_serial_tx(client.handle(), data.data() + offset, count, VORN_HAL_SERIAL_WAIT_FOREVER);
        }
        vorn_hal_serial_clear(client.handle(), VornHalSerialDirectionTx);
        plain = plain_clock.stop(data.size());
        client.close();

        client.open();
        if (!client.walk_to_transfer('B', '0', '4', 921600)) return;
        const Clock kermit_clock;
        const host_test::KermitOutcome outcome = client.send_file(data);
        // Kermit is timed against the bytes the client sent in packets, which differ from the
        // payload size.
        kermit = kermit_clock.stop(client.packet_bytes_sent());
        // The run counts as complete only with a `Done` outcome and the success text within the
        // wait.
        installed = outcome == host_test::KermitOutcome::Done && client.wait_for("Upgradation Successful", 5000);
    });
    if (!installed) {
        fprintf(stderr, "bench_uart: the transfer did not complete\n");
        return 1;
    }
    printf("%zu bytes at %u baud\n", size, rate);
    report("plain transmit", plain, rate);
    report("kermit transfer", kermit, rate);
    return 0;
}
