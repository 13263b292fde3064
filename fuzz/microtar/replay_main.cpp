// Replays fuzz inputs without libFuzzer: the files named on the command line,
// or (without arguments) a deterministic set of generated archives, so that
// the harness runs in every host build's test suite.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_replay.h"

namespace {

constexpr uint32_t kSeed = 0x9E3779B9;

void put_text(std::vector<uint8_t>& a, size_t at, const std::string& text, size_t field) {
    for (size_t i = 0; i < field && i < text.size(); i++) a[at + i] = static_cast<uint8_t>(text[i]);
}

std::string octal(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(v));
    return buf;
}

// A header record with a correct checksum, then the entry's data, padded.
void add_entry(std::vector<uint8_t>& a, fuzz_replay::XorShift& r) {
    size_t at = a.size();
    a.resize(at + 512, 0);
    const char kTypes[] = {'0', '\0', '5', '2', '1', 'L', 'x', 'g', '7', 'Z'};
    std::string name = "e" + std::to_string(r.next() % 1000);
    if (r.next() % 8 == 0) name.assign(100, 'n');  // fills the field, no NUL
    put_text(a, at, name, 100);
    put_text(a, at + 100, octal(0644, 7), 8);
    put_text(a, at + 108, octal(0, 7), 8);
    put_text(a, at + 116, octal(0, 7), 8);
    uint32_t size = r.next() % 1500;
    std::string size_field = octal(size, 11);
    switch (r.next() % 12) {
        case 0: size_field = "0000000009x"; break;              // not octal
        case 1: size_field = octal(0x7FFFFFFFFull, 11); break;  // too large
        case 2: size_field = "           "; break;              // empty
        default: break;
    }
    put_text(a, at + 124, size_field, 12);
    put_text(a, at + 136, octal(r.next(), 11), 12);
    a[at + 156] = static_cast<uint8_t>(kTypes[r.next() % sizeof kTypes]);
    put_text(a, at + 257, "ustar", 6);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : a[at + i];
    put_text(a, at + 148, octal(sum, 6), 7);
    a[at + 155] = ' ';
    if (r.next() % 10 == 0) a[at + r.next() % 512] ^= 0x20;  // damage: checksum no longer matches
    size_t padded = (size + 511) / 512 * 512;
    for (size_t i = 0; i < padded; i++) a.push_back(i < size ? static_cast<uint8_t>(r.next()) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    if (fuzz_replay::replay_files(argc, argv, &status)) return status;
    fuzz_replay::XorShift r{kSeed};
    const int kInputs = 1500;
    for (int n = 0; n < kInputs; n++) {
        std::vector<uint8_t> in = {static_cast<uint8_t>(r.next() % 4), static_cast<uint8_t>(r.next())};
        std::vector<uint8_t> archive;
        for (int e = static_cast<int>(r.next() % 6); e > 0; e--) add_entry(archive, r);
        if (r.next() % 4 != 0) archive.resize(archive.size() + 1024, 0);                       // end records
        if (r.next() % 4 == 0 && !archive.empty()) archive.resize(r.next() % archive.size());  // truncated
        for (int flips = static_cast<int>(r.next() % 3); flips > 0 && !archive.empty(); flips--) {
            archive[r.next() % archive.size()] ^= static_cast<uint8_t>(1u << (r.next() % 8));
        }
        in.insert(in.end(), archive.begin(), archive.end());
        fuzz_replay::run(in);
    }
    std::printf("%s %d generated inputs\n", fuzz_replay::verb(), kInputs);
    return 0;
}
