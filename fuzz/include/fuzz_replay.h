// What the fuzz harnesses' replay programs share: they run a harness
// without libFuzzer, on the files named on the command line or on inputs of
// their own, so that every harness runs in each host build's test suite.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz_replay {

// A small deterministic generator for the replay inputs.
struct XorShift {
    uint32_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

// Runs the harness on a copy of exactly the input's size, so that the
// sanitizers see any read beyond it.
inline void run(const std::vector<uint8_t>& input) {
    static const uint8_t kNothing = 0;
    std::vector<uint8_t> copy(input);
    LLVMFuzzerTestOneInput(copy.empty() ? &kNothing : copy.data(), copy.size());
}

// With file names on the command line: runs the harness on each file and
// gives the program's exit status in `status` (1 when a file cannot be
// read). False without file names.
inline bool replay_files(int argc, char** argv, int* status) {
    if (argc <= 1) return false;
    for (int i = 1; i < argc; i++) {
        FILE* file = std::fopen(argv[i], "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", argv[i]);
            *status = 1;
            return true;
        }
        std::vector<uint8_t> input;
        int c;
        while ((c = std::fgetc(file)) != EOF) input.push_back(static_cast<uint8_t>(c));
        std::fclose(file);
        run(input);
    }
    std::printf("replayed %d inputs\n", argc - 1);
    *status = 0;
    return true;
}

}  // namespace fuzz_replay
