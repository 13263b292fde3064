// Seeds of a toolbox fuzz harness for the replay program.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kFuzzMutationsPerSeed = 400;

// Defined by each harness: well-formed inputs that mutations start from.
std::vector<std::vector<uint8_t>> fuzz_seeds();
