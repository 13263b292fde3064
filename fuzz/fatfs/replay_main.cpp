// Replays fuzz inputs without libFuzzer: the files named on the command line,
// or (without arguments) a deterministic set of generated inputs, so that the
// harness runs in every host build's test suite.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_replay.h"

int main(int argc, char** argv) {
    int status = 0;
    if (fuzz_replay::replay_files(argc, argv, &status)) return status;
    fuzz_replay::XorShift generator{0x12345678};
    auto rnd = [&generator]() { return generator.next(); };
    const int kInputs = 1200;
    for (int n = 0; n < kInputs; n++) {
        std::vector<uint8_t> in;
        in.push_back(static_cast<uint8_t>(n % 4));
        int records = 1 + rnd() % 6;
        for (int r = 0; r < records; r++) {
            uint32_t off = rnd();
            // mostly metadata: boot sector, FATs, directories
            if (rnd() % 4 != 0) off = 0x80000000u | (rnd() % 0x8000);
            uint8_t len = static_cast<uint8_t>(1 + rnd() % 8);
            for (int k = 0; k < 4; k++) in.push_back(static_cast<uint8_t>(off >> (8 * k)));
            in.push_back(len);
            for (int k = 0; k < len; k++) {
                uint32_t v = rnd();
                // small numbers, 0xFF runs and random bytes
                in.push_back(static_cast<uint8_t>(v % 3 == 0 ? (v >> 8) % 8 : v % 3 == 1 ? 0xFF : v >> 16));
            }
        }
        fuzz_replay::run(in);
    }
    std::printf("%s %d generated inputs\n", fuzz_replay::verb(), kInputs);
    return 0;
}
