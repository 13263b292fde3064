// bench_heatshrink: our LZSS codec (heatshrink format) against gzip.
//
//   1. encoder: an 8 MiB ustar archive of mixed files (text, JSON, bitmaps
//      with runs, random bytes) made by GNU tar, at window 13 / look-ahead 4,
//      against `gzip -6` of the same file;
//   2. decoder: our stream decoded through a 16 KiB input buffer and a
//      16 KiB output buffer (as the firmware reads it), against `gzip -d` of
//      gzip's file;
//   3. sizes: our encoder's output against every reference stream of the
//      original encoder in tests/lib/heatshrink/fixtures (exit status 1 if
//      any of ours is larger).
// Each time is the best of several rounds (5 by default, or the count given
// as the first argument), ours and gzip's alternating; the encoder's output
// buffer is the caller's and is set up before the timing. gzip's times include
// starting the process, which is small next to 8 MiB of work. Printed:
// milliseconds, MB/s, and the ratio gzip time / our time (above 1: ours is
// faster).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "heatshrink_decoder.h"
#include "heatshrink_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kWindow = 13;
constexpr uint8_t kLookahead = 4;
constexpr size_t kTarget = 8u << 20;

void die(const std::string& what) {
    std::fprintf(stderr, "bench_heatshrink: %s\n", what.c_str());
    std::exit(1);
}

int sh(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) die("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) die("cannot write " + path);
}

struct XorShift {
    uint32_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

Bytes text_file(XorShift& r, size_t size) {
    static const char* const kWords[] = {"the",   "update",  "resources", "card",    "flash",  "window", "device",
                                         "bytes", "display", "battery",   "charger", "screen", "folder", "file",
                                         "and",   "of",      "to",        "a",       "is",     "with",   "power"};
    Bytes b;
    while (b.size() < size) {
        const char* w = kWords[r.next() % (sizeof kWords / sizeof kWords[0])];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(r.next() % 11 == 0 ? '\n' : ' ');
    }
    b.resize(size);
    return b;
}

Bytes json_file(XorShift& r, size_t size) {
    Bytes b;
    while (b.size() < size) {
        std::string line = "  {\"id\": " + std::to_string(r.next() % 5000) + ", \"name\": \"item" +
                           std::to_string(r.next() % 300) + "\", \"x\": " + std::to_string(r.next() % 72) +
                           ", \"y\": " + std::to_string(r.next() % 16) + "},\n";
        b.insert(b.end(), line.begin(), line.end());
    }
    b.resize(size);
    return b;
}

// A grey image: runs of background with shapes, like a glyph or icon sheet.
Bytes bitmap_file(XorShift& r, size_t size) {
    Bytes b(size, 0);
    size_t width = 160;
    for (int shapes = static_cast<int>(size / 600); shapes > 0; shapes--) {
        size_t x = r.next() % width, y = r.next() % (size / width), w = 3 + r.next() % 20, h = 3 + r.next() % 12;
        uint8_t level = static_cast<uint8_t>(r.next() % 16 * 17);
        for (size_t yy = y; yy < y + h; yy++) {
            for (size_t xx = x; xx < x + w && xx < width; xx++) {
                if (yy * width + xx < size) b[yy * width + xx] = level;
            }
        }
    }
    return b;
}

Bytes random_file(XorShift& r, size_t size) {
    Bytes b(size);
    for (auto& c : b) c = static_cast<uint8_t>(r.next() >> 13);
    return b;
}

// About 500 files of mixed kinds, packed by GNU tar, cut to kTarget bytes of
// archive.
std::string make_tar(const std::string& dir) {
    XorShift r{0xC0FFEE};
    std::string tree = dir + "/tree";
    sh("rm -rf '" + tree + "' && mkdir -p '" + tree + "'");
    size_t total = 0;
    for (int i = 0; total < kTarget - kTarget / 20; i++) {
        std::string folder = tree + "/d" + std::to_string(i % 12);
        mkdir(folder.c_str(), 0755);
        size_t size = 512 + r.next() % 32000;
        Bytes data;
        switch (i % 8) {
            case 0:
            case 1:
            case 2: data = text_file(r, size); break;
            case 3:
            case 4: data = json_file(r, size); break;
            case 5:
            case 6: data = bitmap_file(r, size); break;
            default: data = random_file(r, size / 2); break;
        }
        write_file(folder + "/f" + std::to_string(i) + (i % 8 == 7 ? ".bin" : ".dat"), data);
        total += data.size() + 512;
    }
    std::string tar = dir + "/resources.tar";
    if (sh("cd '" + tree +
           "' && tar --format=ustar --sort=name --owner=0 --group=0 --numeric-owner "
           "--mtime=2026-01-01 -cf '" +
           tar + "' .") != 0) {
        die("tar failed (GNU tar is installed by scripts/setup.sh)");
    }
    return tar;
}

template <typename F>
double best_ms(int rounds, F&& f) {
    double best = 1e30;
    for (int i = 0; i < rounds; i++) {
        auto t0 = Clock::now();
        f();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        best = std::min(best, ms);
    }
    return best;
}

// Encodes into `out`, which the caller sized with heatshrink_encode_bound;
// returns the stream's size.
size_t encode_into(const Bytes& in, uint8_t w, uint8_t l, Bytes& out) {
    size_t size = 0;
    if (!heatshrink_encode(in.data(), in.size(), w, l, out.data(), out.size(), &size)) die("encode failed");
    return size;
}

Bytes encode(const Bytes& in, uint8_t w, uint8_t l) {
    Bytes out(heatshrink_encode_bound(in.size()));
    out.resize(encode_into(in, w, l, out));
    return out;
}

// Decodes like the firmware's stream reader: 16 KiB of input buffered, 16 KiB
// of output per read. Returns the decoded byte count.
size_t decode(const Bytes& stream, uint8_t w, uint8_t l, Bytes& out) {
    heatshrink_decoder* d = heatshrink_decoder_alloc(16384, w, l);
    if (d == nullptr) die("decoder alloc failed");
    Bytes buf(16384);
    size_t pos = 0, total = 0;
    for (;;) {
        size_t got = 0;
        HSD_poll_res res = heatshrink_decoder_poll(d, buf.data(), buf.size(), &got);
        if (res < 0) die("poll failed");
        if (got > out.size() - total) die("decoded more than the input");
        std::memcpy(out.data() + total, buf.data(), got);
        total += got;
        if (res == HSDR_POLL_MORE) continue;
        if (pos == stream.size()) break;
        size_t taken = 0;
        heatshrink_decoder_sink(d, stream.data() + pos, stream.size() - pos, &taken);
        pos += taken;
    }
    heatshrink_decoder_free(d);
    return total;
}

// Prints the table; false if any of our streams is larger than the
// original's.
bool fixture_sizes() {
    const std::string dir = HS_FIXTURE_DIR;
    const std::regex name_re(R"((\w+)\.w(\d+)l(\d+)\.hs)");
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::printf("\n%-18s %10s %10s %10s %8s %9s\n", "reference stream", "input", "original", "ours", "ours/orig",
                "enc ms");
    size_t sum_orig = 0, sum_ours = 0, compared = 0, larger = 0, equal = 0;
    double worst = 0;  // largest ours/original over the non-empty streams
    std::string worst_name;
    for (const auto& name : names) {
        std::smatch m;
        if (!std::regex_match(name, m, name_re)) continue;
        Bytes plain = read_file(dir + "/" + m[1].str() + ".bin");
        size_t original = read_file(dir + "/" + name).size();
        auto w = static_cast<uint8_t>(std::stoi(m[2].str()));
        auto l = static_cast<uint8_t>(std::stoi(m[3].str()));
        Bytes ours;
        double ms = best_ms(1, [&] { ours = encode(plain, w, l); });
        sum_orig += original;
        sum_ours += ours.size();
        compared++;
        if (ours.size() > original) larger++;
        if (ours.size() == original) equal++;
        if (original > 0 && static_cast<double>(ours.size()) / static_cast<double>(original) > worst) {
            worst = static_cast<double>(ours.size()) / static_cast<double>(original);
            worst_name = name;
        }
        std::printf("%-18s %10zu %10zu %10zu %8.3f %9.2f%s\n", name.c_str(), plain.size(), original, ours.size(),
                    original ? static_cast<double>(ours.size()) / static_cast<double>(original) : 1.0, ms,
                    ours.size() > original ? "  LARGER" : "");
    }
    std::printf("%-18s %10s %10zu %10zu %8.3f\n", "all", "", sum_orig, sum_ours,
                static_cast<double>(sum_ours) / static_cast<double>(sum_orig));
    std::printf(
        "\nreference streams: %zu compared, %zu larger than the original, %zu the same size; closest: %s at "
        "%.4f\n",
        compared, larger, equal, worst_name.c_str(), worst);
    return compared > 0 && larger == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char tmpl[] = "/tmp/bench_heatshrink.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
    const std::string dir = tmpl;
    const std::string tar = make_tar(dir);
    const Bytes input = read_file(tar);
    const double mb = static_cast<double>(input.size()) / 1e6;
    std::printf("input: %s, %zu bytes (GNU tar, ustar), window %d, look-ahead %d, best of %d rounds\n", tar.c_str(),
                input.size(), kWindow, kLookahead, rounds);

    // The output buffer is the caller's: set up once, outside the timing.
    Bytes stream(heatshrink_encode_bound(input.size()));
    size_t stream_size = 0;
    double enc_ms = 1e30, gz_ms = 1e30;
    for (int i = 0; i < rounds; i++) {
        enc_ms = std::min(enc_ms, best_ms(1, [&] { stream_size = encode_into(input, kWindow, kLookahead, stream); }));
        gz_ms = std::min(gz_ms, best_ms(1, [&] {
                             if (sh("gzip -6 -c '" + tar + "' > '" + tar + ".gz'") != 0) die("gzip failed");
                         }));
    }
    size_t gz_size = read_file(tar + ".gz").size();
    stream.resize(stream_size);

    Bytes out(input.size());
    size_t decoded = 0;
    double dec_ms = 1e30, gunzip_ms = 1e30;
    for (int i = 0; i < rounds; i++) {
        dec_ms = std::min(dec_ms, best_ms(1, [&] { decoded = decode(stream, kWindow, kLookahead, out); }));
        gunzip_ms = std::min(gunzip_ms, best_ms(1, [&] {
                                 if (sh("gzip -d -c '" + tar + ".gz' > /dev/null") != 0) die("gzip -d failed");
                             }));
    }
    if (decoded != input.size() || out != input) die("our stream did not decode to the input");

    std::printf("\n%-26s %10s %9s %12s %10s\n", "", "ms", "MB/s", "output", "ratio");
    std::printf("%-26s %10.1f %9.1f %12zu %10.3f\n", "encode (ours, w13 l4)", enc_ms, mb / enc_ms * 1e3, stream.size(),
                static_cast<double>(stream.size()) / static_cast<double>(input.size()));
    std::printf("%-26s %10.1f %9.1f %12zu %10.3f\n", "gzip -6", gz_ms, mb / gz_ms * 1e3, gz_size,
                static_cast<double>(gz_size) / static_cast<double>(input.size()));
    std::printf("%-26s %10.1f %9.1f\n", "decode (ours, 16 KiB bufs)", dec_ms, mb / dec_ms * 1e3);
    std::printf("%-26s %10.1f %9.1f\n", "gzip -d", gunzip_ms, mb / gunzip_ms * 1e3);
    std::printf("\nencoder: gzip -6 time / our time = %.2f (above 1: ours is faster)\n", gz_ms / enc_ms);
    std::printf("decoder: gzip -d time / our time = %.2f (above 1: ours is faster)\n", gunzip_ms / dec_ms);

    bool sizes_ok = fixture_sizes();
    sh("rm -rf '" + dir + "'");
    return sizes_ok ? 0 : 1;
}
