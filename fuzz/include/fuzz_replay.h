// What the fuzz harnesses' replay programs share: they run a harness
// without libFuzzer, on the files named on the command line or on inputs of
// their own, so that every harness runs in each host build's test suite.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// With --write-inputs DIR: the folder the inputs go to instead of the
// harness, and how many went there.
inline const char* g_write_dir = nullptr;
inline size_t g_written = 0;

// What the program did with its inputs, for its closing line.
inline const char* verb() {
    return g_write_dir != nullptr ? "wrote" : "replayed";
}

// Writes one input as DIR/input-NNNNN; false when it cannot.
inline bool write_input(const std::vector<uint8_t>& input) {
    char path[4096];
    std::snprintf(path, sizeof path, "%s/input-%05zu", g_write_dir, g_written);
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(input.data(), 1, input.size(), file) == input.size();
    return std::fclose(file) == 0 && ok;
}

// Runs the harness on a copy of exactly the input's size, so that the
// sanitizers see any read beyond it. With --write-inputs, writes the input
// to the folder instead (the seeds of a libFuzzer corpus).
inline void run(const std::vector<uint8_t>& input) {
    if (g_write_dir != nullptr) {
        if (!write_input(input)) {
            std::fprintf(stderr, "cannot write into %s\n", g_write_dir);
            std::exit(1);
        }
        g_written++;
        return;
    }
    static const uint8_t kNothing = 0;
    std::vector<uint8_t> copy(input);
    LLVMFuzzerTestOneInput(copy.empty() ? &kNothing : copy.data(), copy.size());
}

// With file names on the command line: runs the harness on each file and
// gives the program's exit status in `status` (1 when a file cannot be
// read). False without file names, and with `--write-inputs DIR`, which
// makes the program write its own inputs into DIR instead of running them.
inline bool replay_files(int argc, char** argv, int* status) {
    if (argc <= 1) return false;
    if (std::strcmp(argv[1], "--write-inputs") == 0) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: %s --write-inputs DIR\n", argv[0]);
            *status = 2;
            return true;
        }
        g_write_dir = argv[2];
        return false;
    }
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
