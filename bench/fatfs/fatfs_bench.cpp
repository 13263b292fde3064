// bench_fatfs: our FAT library versus mcopy/mtype of mtools, side by side on
// the same kind of image: a sparse card image with an MBR and a FAT32
// partition made by mkfs.fat (default cluster size). Our library works on the
// RAM disk of the FAT tests (tests/lib/fatfs/ram_disk.h) loaded from the
// image; its write figures include writing the changed parts back to the
// image file, so that both sides end with the bytes in the file, while its
// read figures are reads from memory (mtools reads the file, mostly from the
// page cache).
//
//   1. write one 64 MiB file        2. read it back
//   3. write 2000 files of 4 KiB in 20 folders   4. read them back
//
// mtools gets its most favourable invocation: one mcopy for the big file, one
// recursive mcopy for the whole tree, one mtype for the big file and one mtype
// (wildcard) for all 2000 files. Each figure is the best of several rounds
// (5 by default, or the count given as the first argument), each on a fresh
// image, ours and mtools alternating, so that a busy moment on a shared
// machine does not decide the verdict. Printed: milliseconds and the ratio
// mtools time / our time (above 1: our library is faster).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ff.h"
#include "ram_disk.h"

namespace {

using fatfs_test::RamDisk;

RamDisk& disk() {
    return RamDisk::instance();
}

const uint64_t kPartStart = 2048;
const uint64_t kPartSectors = 1800 * 2048;  // 1800 MiB (sparse)
const size_t kBigSize = 64u << 20;
const int kFolders = 20, kFilesPerFolder = 100;
const size_t kSmallSize = 4096;

std::string g_dir, g_image;

int sh(const std::string& cmd) {
    std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; export MTOOLS_SKIP_CHECK=1; " + cmd;
    int rc = std::system(full.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

void die(const char* what) {
    std::fprintf(stderr, "bench_fatfs: %s\n", what);
    std::exit(1);
}

void fresh_image() {
    std::string img = g_image;
    std::string p = g_dir + "/p.img";
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "set -e; rm -f %s %s; truncate -s %llu %s; "
                  "printf 'label: dos\\nstart=%llu, size=%llu, type=c\\n' | sfdisk -q %s; "
                  "truncate -s %llu %s; mkfs.fat -F 32 %s >/dev/null; "
                  "dd if=%s of=%s bs=1M oflag=seek_bytes seek=%llu conv=notrunc,sparse status=none; rm -f %s",
                  img.c_str(), p.c_str(), (unsigned long long)((kPartStart + kPartSectors + 2048) * 512), img.c_str(),
                  (unsigned long long)kPartStart, (unsigned long long)kPartSectors, img.c_str(),
                  (unsigned long long)(kPartSectors * 512), p.c_str(), p.c_str(), p.c_str(), img.c_str(),
                  (unsigned long long)(kPartStart * 512), p.c_str());
    if (sh(cmd) != 0) die("could not build the image (sfdisk, mkfs.fat needed)");
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x);
    }
    return v;
}

std::string small_name(int d, int f) {
    char b[64];
    std::snprintf(b, sizeof b, "folder%02d/file%04d.bin", d, f);
    return b;
}

struct Times {
    double big_w, big_r, small_w, small_r;
};

FATFS g_fs;

void open_disk() {
    if (!disk().load(g_image)) die("load image");
    disk().block_size = 512;
    if (f_mount(&g_fs, "0:", 1) != FR_OK) die("mount");
}

void close_disk() {
    f_mount(nullptr, "0:", 0);
    disk().eject();
}

// What the library changed goes to the image file, as mtools' writes do.
void write_back() {
    if (!disk().save()) die("write back");
}

Times run_ours(const std::vector<uint8_t>& big, const std::vector<std::vector<uint8_t>>& small) {
    Times t{};
    fresh_image();
    open_disk();
    FIL f;
    UINT n;
    const UINT chunk = 64 * 1024;
    double t0 = now_ms();
    if (f_open(&f, "0:/big.bin", FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) die("open big");
    for (size_t o = 0; o < big.size(); o += chunk) {
        if (f_write(&f, big.data() + o, chunk, &n) != FR_OK || n != chunk) die("write big");
    }
    if (f_close(&f) != FR_OK) die("close big");
    write_back();
    t.big_w = now_ms() - t0;

    static std::vector<uint8_t> rb(chunk);
    t0 = now_ms();
    if (f_open(&f, "0:/big.bin", FA_READ) != FR_OK) die("open big r");
    for (size_t o = 0; o < big.size(); o += chunk) {
        if (f_read(&f, rb.data(), chunk, &n) != FR_OK || n != chunk) die("read big");
    }
    f_close(&f);
    t.big_r = now_ms() - t0;
    if (std::memcmp(rb.data(), big.data() + big.size() - chunk, chunk) != 0) die("big content");

    t0 = now_ms();
    for (int d = 0; d < kFolders; d++) {
        char dn[32];
        std::snprintf(dn, sizeof dn, "0:/folder%02d", d);
        if (f_mkdir(dn) != FR_OK) die("mkdir");
        for (int i = 0; i < kFilesPerFolder; i++) {
            std::string p = "0:/" + small_name(d, i);
            if (f_open(&f, p.c_str(), FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) die("open small");
            const auto& data = small[d * kFilesPerFolder + i];
            if (f_write(&f, data.data(), kSmallSize, &n) != FR_OK || n != kSmallSize) die("write small");
            if (f_close(&f) != FR_OK) die("close small");
        }
    }
    write_back();
    t.small_w = now_ms() - t0;

    t0 = now_ms();
    uint8_t sb[kSmallSize];
    for (int d = 0; d < kFolders; d++) {
        for (int i = 0; i < kFilesPerFolder; i++) {
            std::string p = "0:/" + small_name(d, i);
            if (f_open(&f, p.c_str(), FA_READ) != FR_OK) die("open small r");
            if (f_read(&f, sb, kSmallSize, &n) != FR_OK || n != kSmallSize) die("read small");
            f_close(&f);
            if (std::memcmp(sb, small[d * kFilesPerFolder + i].data(), kSmallSize) != 0) die("small content");
        }
    }
    t.small_r = now_ms() - t0;
    close_disk();
    return t;
}

Times run_mtools() {
    Times t{};
    fresh_image();
    std::string img = g_image + "@@" + std::to_string(kPartStart * 512);
    double t0 = now_ms();
    if (sh("mcopy -i " + img + " " + g_dir + "/big.bin ::/big.bin") != 0) die("mcopy big");
    t.big_w = now_ms() - t0;
    t0 = now_ms();
    if (sh("mtype -i " + img + " ::/big.bin > /dev/null") != 0) die("mtype big");
    t.big_r = now_ms() - t0;
    t0 = now_ms();
    if (sh("cd " + g_dir + "/tree && mcopy -s -i " + img + " folder* ::/") != 0) die("mcopy tree");
    t.small_w = now_ms() - t0;
    t0 = now_ms();
    if (sh("mtype -i " + img + " '::/folder*/*' > /dev/null") != 0) die("mtype tree");
    t.small_r = now_ms() - t0;
    return t;
}

bool write_host(const std::string& path, const std::vector<uint8_t>& d) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(d.data(), 1, d.size(), f) == d.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    char tmpl[] = "/tmp/bench_fatfs.XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp");
    g_dir = tmpl;
    g_image = g_dir + "/card.img";

    auto big = pattern(kBigSize, 1);
    std::vector<std::vector<uint8_t>> small;
    for (int i = 0; i < kFolders * kFilesPerFolder; i++) small.push_back(pattern(kSmallSize, i + 2));
    // Host copies of the same data for mtools.
    if (!write_host(g_dir + "/big.bin", big)) die("host big");
    for (int d = 0; d < kFolders; d++) {
        char dn[64];
        std::snprintf(dn, sizeof dn, "%s/tree/folder%02d", g_dir.c_str(), d);
        if (sh(std::string("mkdir -p ") + dn) != 0) die("mkdir host");
        for (int i = 0; i < kFilesPerFolder; i++) {
            if (!write_host(g_dir + "/tree/" + small_name(d, i), small[d * kFilesPerFolder + i])) die("host small");
        }
    }

    Times best_ours{1e18, 1e18, 1e18, 1e18}, best_mt{1e18, 1e18, 1e18, 1e18};
    for (int r = 0; r < rounds; r++) {
        Times o = run_ours(big, small);
        Times m = run_mtools();
        best_ours = {std::min(best_ours.big_w, o.big_w), std::min(best_ours.big_r, o.big_r),
                     std::min(best_ours.small_w, o.small_w), std::min(best_ours.small_r, o.small_r)};
        best_mt = {std::min(best_mt.big_w, m.big_w), std::min(best_mt.big_r, m.big_r),
                   std::min(best_mt.small_w, m.small_w), std::min(best_mt.small_r, m.small_r)};
    }
    sh("rm -rf " + g_dir);

    std::printf("FAT32 image (mkfs.fat defaults, %llu MiB partition), best of %d rounds\n",
                (unsigned long long)(kPartSectors / 2048), rounds);
    std::printf("%-34s %12s %12s %14s\n", "operation", "ours [ms]", "mtools [ms]", "mtools/ours");
    struct Row {
        const char* name;
        double o, m;
    } rows[] = {
        {"write 1 x 64 MiB", best_ours.big_w, best_mt.big_w},
        {"read 1 x 64 MiB", best_ours.big_r, best_mt.big_r},
        {"write 2000 x 4 KiB in 20 folders", best_ours.small_w, best_mt.small_w},
        {"read 2000 x 4 KiB in 20 folders", best_ours.small_r, best_mt.small_r},
    };
    bool all = true;
    for (const Row& r : rows) {
        double ratio = r.m / r.o;
        all = all && ratio >= 1.0;
        std::printf("%-34s %12.1f %12.1f %14.2f\n", r.name, r.o, r.m, ratio);
    }
    std::printf("goal (ours at or above mtools in all four): %s\n", all ? "met" : "NOT met");
    return 0;
}
