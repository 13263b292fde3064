// Fuzz harness for the FAT library: a small valid volume in the RAM disk the
// FAT tests use (tests/lib/fatfs/ram_disk.h) is damaged by the input (patches
// at chosen offsets) and then mounted, walked, read, written and cleaned up. The library must return error codes: a
// crash, a sanitizer report, a write outside the partition or an unbounded amount of disk traffic (a hang) aborts.
//
// Input: byte 0 selects the base volume (FAT12, FAT16, FAT32, exFAT); then
// records of [offset: 4 bytes][length: 1 byte][bytes]. An offset with the top
// bit set lands in the first 128 KiB of the partition (boot sector, FATs,
// root directory), otherwise anywhere up to the end of the partition.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ff.h"
#include "ram_disk.h"

namespace {

using fatfs_test::RamDisk;

RamDisk& disk() {
    return RamDisk::instance();
}

constexpr uint64_t kTrafficLimit = 4000000;  // sectors moved by one input before it counts as a hang

// Every base volume is a partition of its own size on a card of this size
// (the FAT32 volume's), so that changing to another base only rewrites the
// sectors that differ instead of the whole card.
constexpr uint64_t kCardSectors = 34 * 2048;

struct Base {
    std::vector<uint8_t> image;
    std::vector<uint32_t> used;  // the sectors that are not all zeros
    uint32_t pstart = 0, psize = 0;
};
Base g_bases[4];
int g_loaded = -1;  // kind of the base on the disk
FATFS g_fs;

void write_file(const char* path, size_t size, uint8_t seed) {
    FIL f;
    if (f_open(&f, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) std::abort();
    std::vector<uint8_t> d(size);
    for (size_t i = 0; i < size; i++) d[i] = static_cast<uint8_t>(seed + i * 7);
    UINT bw;
    if (size && (f_write(&f, d.data(), static_cast<UINT>(size), &bw) != FR_OK || bw != size)) std::abort();
    if (f_close(&f) != FR_OK) std::abort();
}

void build_base(int kind) {
    static const uint32_t kMiB[4] = {1, 8, 34, 2};
    static const BYTE kOpt[4] = {FM_FAT, FM_FAT, FM_FAT32, FM_EXFAT};
    disk().create(kCardSectors);
    disk().block_size = 8;
    BYTE work[4096];
    LBA_t parts[4] = {static_cast<LBA_t>(kMiB[kind]) * 2048, 0, 0, 0};
    if (parts[0] >= kCardSectors) parts[0] = 100;  // the whole card
    if (f_fdisk(0, parts, work) != FR_OK) std::abort();
    if (f_mkfs("0:", kOpt[kind], kind == 2 ? 512 : 0, work, sizeof work) != FR_OK) std::abort();
    if (f_mount(&g_fs, "0:", 1) != FR_OK) std::abort();
    f_setlabel("0:FUZZ");
    f_mkdir("0:/d");
    f_mkdir("0:/d/sub dir");
    write_file("0:/a.bin", 3000, 1);
    write_file("0:/d/b.txt", 700, 2);
    write_file("0:/d/A long name with spaces.data", 5000, 3);
    write_file("0:/d/sub dir/c", 1, 4);
    write_file("0:/empty", 0, 5);
    f_mount(nullptr, "0:", 0);
    Base& b = g_bases[kind];
    b.image = disk().contents();
    b.pstart = static_cast<uint32_t>(b.image[446 + 8] | (b.image[446 + 9] << 8) | (b.image[446 + 10] << 16) |
                                     (static_cast<uint32_t>(b.image[446 + 11]) << 24));
    b.psize = static_cast<uint32_t>(b.image[446 + 12] | (b.image[446 + 13] << 8) | (b.image[446 + 14] << 16) |
                                    (static_cast<uint32_t>(b.image[446 + 15]) << 24));
    static const uint8_t kZeros[512] = {};
    for (size_t s = 0; s < b.image.size() / 512; s++) {
        if (std::memcmp(b.image.data() + s * 512, kZeros, 512) != 0) b.used.push_back(static_cast<uint32_t>(s));
    }
}

void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    for (int k = 0; k < 4; k++) build_base(k);
    g_loaded = 3;  // the card holds the last base built
    disk().clear_written();
}

// Puts the base volume on the card by rewriting only the sectors that may
// differ from it: those written since the last base was put there, and for
// another kind the sectors that hold data in either base. (Copying the whole
// card for each input cost more than the input's own work.)
void load_base(int kind) {
    const Base& b = g_bases[kind];
    std::vector<uint32_t> sectors(disk().written());
    if (g_loaded != kind) {
        const std::vector<uint32_t>& before = g_bases[g_loaded].used;
        sectors.insert(sectors.end(), before.begin(), before.end());
        sectors.insert(sectors.end(), b.used.begin(), b.used.end());
        g_loaded = kind;
    }
    disk().allow_lo = 0;
    disk().allow_hi = UINT32_MAX;
    for (uint32_t s : sectors) disk().write(b.image.data() + static_cast<size_t>(s) * 512, s, 1);
    disk().clear_written();
    disk().block_size = 8;
    disk().allow_lo = b.pstart;
    disk().allow_hi = b.pstart + b.psize;
    disk().sectors_read = disk().sectors_written = 0;
}

void walk(const char* path, int depth) {
    DIR d;
    if (f_opendir(&d, path) != FR_OK) return;
    FILINFO fi;
    for (int n = 0; n < 64; n++) {
        if (f_readdir(&d, &fi) != FR_OK || !fi.fname[0]) break;
        char child[600];
        std::snprintf(child, sizeof child, "%s/%s", path, fi.fname);
        if (fi.fattrib & AM_DIR) {
            if (depth < 3) walk(child, depth + 1);
            continue;
        }
        FILINFO st;
        f_stat(child, &st);
        FIL f;
        if (f_open(&f, child, FA_READ | FA_WRITE) == FR_OK) {
            static uint8_t buf[8192];
            UINT br;
            for (int k = 0; k < 8; k++) {
                if (f_read(&f, buf, sizeof buf, &br) != FR_OK || br == 0) break;
            }
            f_lseek(&f, 1000);
            f_write(&f, "xyz", 3, &br);
            f_lseek(&f, f_size(&f) + 700);
            f_write(&f, buf, 1500, &br);
            f_truncate(&f);
            f_close(&f);
        }
    }
    f_readdir(&d, nullptr);
    f_readdir(&d, &fi);
    f_closedir(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    init_once();
    if (size < 1) return 0;
    int kind = data[0] % 4;
    load_base(kind);
    // Patches land in the partition (or the table before it).
    size_t img = static_cast<size_t>(g_bases[kind].pstart + g_bases[kind].psize) * 512;
    size_t pos = 1;
    while (pos + 5 <= size) {
        uint32_t off = static_cast<uint32_t>(data[pos] | (data[pos + 1] << 8) | (data[pos + 2] << 16)) |
                       (static_cast<uint32_t>(data[pos + 3]) << 24);
        size_t len = data[pos + 4] % 33;
        pos += 5;
        if (len > size - pos) len = size - pos;
        size_t at;
        if (off & 0x80000000u) {
            at = static_cast<size_t>(g_bases[kind].pstart) * 512 + (off & 0x1FFFF);
        } else {
            at = off % img;
        }
        if (at < img) disk().poke(at, data + pos, std::min(len, img - at));
        pos += len;
    }
    disk().abort_outside = true;
    disk().traffic_limit = kTrafficLimit;
    FATFS fs;
    if (f_mount(&fs, "0:", 1) == FR_OK) {
        char label[34];
        DWORD vsn, nfree;
        FATFS* pfs;
        f_getlabel("0:", label, &vsn);
        walk("0:", 0);
        f_getfree("0:", &nfree, &pfs);
        FIL f;
        UINT bw;
        if (f_open(&f, "0:/d/new file.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            static uint8_t zeros[9000];
            f_write(&f, zeros, sizeof zeros, &bw);
            f_close(&f);
        }
        f_mkdir("0:/d/newdir");
        f_setlabel("0:Corvane SD");
        f_unlink("0:/a.bin");
        f_unlink("0:/d/sub dir/c");
        f_unlink("0:/d/sub dir");
        f_unlink("0:/d/newdir");
        f_getfree("0:", &nfree, &pfs);
    }
    f_mount(nullptr, "0:", 0);
    disk().abort_outside = false;
    disk().traffic_limit = UINT64_MAX;
    return 0;
}
