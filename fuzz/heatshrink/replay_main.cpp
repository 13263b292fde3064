// Replays fuzz inputs without libFuzzer: the files named on the command line,
// or (without arguments) a deterministic set of generated inputs, so that the
// harness runs in every host build's test suite.
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "heatshrink_encode.h"

#include "fuzz_replay.h"

namespace {

constexpr uint32_t kSeed = 0x2545F491;

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    if (fuzz_replay::replay_files(argc, argv, &status)) return status;
    fuzz_replay::XorShift r{kSeed};
    const int kInputs = 1000;
    for (int n = 0; n < kInputs; n++) {
        // Payload: text-like, runs or random bytes.
        std::vector<uint8_t> payload(r.next() % 2000);
        int kind = n % 3;
        for (size_t i = 0; i < payload.size(); i++) {
            uint32_t v = r.next();
            payload[i] = kind == 0   ? static_cast<uint8_t>('a' + v % 6)
                         : kind == 1 ? static_cast<uint8_t>(i / 97)
                                     : v >> 9;
        }
        std::vector<uint8_t> in = {static_cast<uint8_t>(r.next()), static_cast<uint8_t>(r.next()),
                                   static_cast<uint8_t>(r.next()), static_cast<uint8_t>(n % 4 == 0)};
        if (n % 4 == 1 || n % 4 == 2) {
            // A valid stream of the chosen pair, then damaged: bits flipped
            // and cut short.
            // The same pair as the harness picks from byte 0.
            std::vector<std::pair<uint8_t, uint8_t>> pairs;
            for (uint8_t w = 4; w <= 15; w++) {
                for (uint8_t l = 3; l < w; l++) pairs.emplace_back(w, l);
            }
            auto [w, l] = pairs[in[0] % pairs.size()];
            std::vector<uint8_t> stream(heatshrink_encode_bound(payload.size()));
            size_t size = 0;
            heatshrink_encode(payload.data(), payload.size(), w, l, stream.data(), stream.size(), &size);
            stream.resize(size);
            for (int flips = r.next() % 4; flips > 0 && !stream.empty(); flips--) {
                stream[r.next() % stream.size()] ^= static_cast<uint8_t>(1u << (r.next() % 8));
            }
            if (n % 4 == 2 && !stream.empty()) stream.resize(r.next() % stream.size());
            payload = stream;
        }
        in.insert(in.end(), payload.begin(), payload.end());
        fuzz_replay::run(in);
    }
    std::printf("%s %d generated inputs\n", fuzz_replay::verb(), kInputs);
    return 0;
}
