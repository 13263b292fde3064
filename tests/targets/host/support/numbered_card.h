// A small card image for tests of the SD card and what sits on it: every
// 512-byte block filled with its own number, so that any block read shows
// where it came from.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace host_test {

constexpr uint32_t kNumberedCardBlocks = 64;

// Writes the image to `path`.
inline void write_numbered_card(const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    for (uint32_t block = 0; block < kNumberedCardBlocks; block++) {
        std::vector<char> data(512, static_cast<char>(block));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

// Block `block` of the image file as it is now.
inline std::vector<uint8_t> card_block(const std::string& path, uint32_t block) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(block) * 512);
    std::vector<uint8_t> data(512);
    in.read(reinterpret_cast<char*>(data.data()), 512);
    return data;
}

}  // namespace host_test
