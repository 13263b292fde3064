// Replays fuzz inputs without libFuzzer: the files named on the command line,
// or (without arguments) a deterministic set of generated answer sequences,
// so that the harness runs in every host build's test suite.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_replay.h"

namespace {

constexpr uint32_t kSeed = 0x4B45524D;

uint8_t to_char(uint32_t value) {
    return static_cast<uint8_t>(value + 32);
}

// A normal packet as the boot loader sends it (its block check is not
// verified by the sender, so a sum is enough here).
void add_packet(std::vector<uint8_t>& out, uint8_t seq, uint8_t type, const std::vector<uint8_t>& data) {
    out.push_back(0x01);
    uint8_t sum = 0;
    for (uint8_t byte : {to_char(static_cast<uint32_t>(data.size()) + 3), to_char(seq), type}) {
        out.push_back(byte);
        sum += byte;
    }
    for (uint8_t byte : data) {
        out.push_back(byte);
        sum += byte;
    }
    out.push_back(to_char((sum + (sum >> 6)) & 0x3F));
    out.push_back(0x0D);
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    if (fuzz_replay::replay_files(argc, argv, &status)) return status;
    fuzz_replay::XorShift r{kSeed};
    const int kInputs = 1000;
    for (int n = 0; n < kInputs; n++) {
        std::vector<uint8_t> in = {static_cast<uint8_t>(r.next())};
        // A whole transfer's answers in order: the session parameters (with
        // limits of any kind, sometimes not 13 of them), then acknowledgements
        // of every packet, now and then a NAK or an unknown type.
        uint32_t max_length = r.next() % 100;
        uint32_t max_ext_length = n % 5 == 0 ? r.next() % 10 : r.next() % 9100;
        std::vector<uint8_t> params = {
            to_char(max_length),         '%', ' ', '@', '-', '#', 'N', '1', ' ', '"', ' ', to_char(max_ext_length / 95),
            to_char(max_ext_length % 95)};
        if (n % 7 == 0) params.resize(r.next() % 20, '!');
        add_packet(in, 0, 'Y', params);
        int answers = static_cast<int>(r.next() % 80);
        for (int seq = 1; seq <= answers; seq++) {
            uint32_t pick = r.next() % 50;
            uint8_t type = pick == 0 ? 'N' : pick == 1 ? 'E' : 'Y';
            add_packet(in, static_cast<uint8_t>(seq % 64), type, {});
        }
        // Then damaged: bytes flipped, inserted and the end cut off.
        for (int flips = r.next() % 4; flips > 0 && in.size() > 1; flips--) {
            in[1 + r.next() % (in.size() - 1)] ^= static_cast<uint8_t>(1u << (r.next() % 8));
        }
        if (n % 3 == 0) in.insert(in.begin() + 1 + r.next() % in.size(), static_cast<uint8_t>(r.next()));
        if (n % 4 == 0) in.resize(1 + r.next() % in.size());
        fuzz_replay::run(in);
    }
    std::printf("%s %d generated inputs\n", fuzz_replay::verb(), kInputs);
    return 0;
}
