// Replays fuzz inputs without libFuzzer: the files named on the command
// line, or (without arguments) the harness's seeds and a deterministic set
// of mutations of them, so that the harness runs in the test suite.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_seeds.h"

#include "fuzz_replay.h"

using fuzz_replay::run;

int main(int argc, char** argv) {
    int status = 0;
    if (fuzz_replay::replay_files(argc, argv, &status)) return status;

    fuzz_replay::XorShift generator{0x2468ACE1u};
    auto rnd = [&generator]() { return generator.next(); };
    const std::vector<std::vector<uint8_t>> seeds = fuzz_seeds();
    size_t count = 0;
    for (const auto& seed : seeds) {
        run(seed);
        count++;
        for (int n = 0; n < kFuzzMutationsPerSeed; n++) {
            std::vector<uint8_t> input = seed;
            const int edits = 1 + static_cast<int>(rnd() % 8);
            for (int e = 0; e < edits; e++) {
                const uint32_t kind = rnd() % 6;
                const size_t at = input.empty() ? 0 : rnd() % input.size();
                if (kind <= 1 && !input.empty()) {
                    input[at] = static_cast<uint8_t>(rnd());  // a random byte
                } else if (kind == 2 && !input.empty()) {
                    input[at] ^= static_cast<uint8_t>(1u << (rnd() % 8));  // a flipped bit
                } else if (kind == 3) {
                    input.insert(input.begin() + at,
                                 static_cast<uint8_t>(seed.empty() ? rnd() : seed[rnd() % seed.size()]));
                } else if (kind == 4 && !input.empty()) {
                    input.erase(input.begin() + at);
                } else if (!input.empty()) {
                    input.resize(at);  // cut short
                }
            }
            run(input);
            count++;
        }
    }
    std::printf("%s %zu seeds and mutations\n", fuzz_replay::verb(), count);
    return 0;
}
