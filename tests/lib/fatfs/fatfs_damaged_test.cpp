// Damaged volumes: every case must end in error codes, never a crash, a hang
// or a write outside the partition.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"
#include "test_disk.h"

using namespace fatfs_test;

namespace {

struct Layout {
    BYTE type;
    LBA_t pstart, psize;
    LBA_t fatbase, database;
    DWORD csize, n_fatent;
    DWORD a_clust, b_clust, d_clust;  // first clusters of /a.bin, /d/b.bin, /d
    LBA_t a_ent, b_ent, d_ent;        // byte offsets (in the image) of the entries holding them
    DWORD a_clusters;
    DWORD root_clust;  // FAT32/exFAT root directory (0: FAT16's fixed root)
};

class Image {
public:
    explicit Image(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
    ~Image() { close(fd_); }
    void put(uint64_t ofs, const void* p, size_t n) {
        ASSERT_EQ(pwrite(fd_, p, n, static_cast<off_t>(ofs)), static_cast<ssize_t>(n));
    }
    void get(uint64_t ofs, void* p, size_t n) {
        ASSERT_EQ(pread(fd_, p, n, static_cast<off_t>(ofs)), static_cast<ssize_t>(n));
    }
    void put32(uint64_t ofs, uint32_t v) { put(ofs, &v, 4); }
    void put16(uint64_t ofs, uint16_t v) { put(ofs, &v, 2); }
    void put8(uint64_t ofs, uint8_t v) { put(ofs, &v, 1); }
    uint32_t get32(uint64_t ofs) {
        uint32_t v = 0;
        get(ofs, &v, 4);
        return v;
    }

private:
    int fd_;
};

// Byte offset of FAT entry c (FAT16/FAT32/exFAT).
uint64_t fat_entry(const Layout& l, DWORD c) {
    return static_cast<uint64_t>(l.fatbase) * 512 + c * (l.type == FS_FAT16 ? 2u : 4u);
}

void set_fat(Image& img, const Layout& l, DWORD c, DWORD v) {
    if (l.type == FS_FAT16)
        img.put16(fat_entry(l, c), static_cast<uint16_t>(v));
    else
        img.put32(fat_entry(l, c), v);
    if (l.type != FS_EXFAT) {                              // second FAT
        uint64_t fsz = (l.database - l.fatbase) * 512ull;  // not exact; only the first FAT matters to us
        (void)fsz;
    }
}

// Sets the first cluster of the object whose entry is at ofs.
void set_first_cluster(Image& img, const Layout& l, uint64_t ofs, DWORD c) {
    if (l.type == FS_EXFAT) {
        img.put32(ofs + 32 + 20, c);  // stream entry follows the file entry
        return;
    }
    img.put16(ofs + 26, static_cast<uint16_t>(c));
    if (l.type == FS_FAT32) img.put16(ofs + 20, static_cast<uint16_t>(c >> 16));
}

void set_size(Image& img, const Layout& l, uint64_t ofs, uint32_t size) {
    if (l.type == FS_EXFAT) {
        uint64_t s = size;
        img.put(ofs + 32 + 8, &s, 8);
        img.put(ofs + 32 + 24, &s, 8);
        // fix the set checksum so that only the size is wrong
        uint8_t set[96];
        img.get(ofs, set, sizeof set);
        uint16_t sum = 0;
        for (unsigned i = 0; i < (set[1] + 1u) * 32 && i < sizeof set; i++) {
            if (i == 2 || i == 3) continue;
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
        }
        img.put16(ofs + 2, sum);
        return;
    }
    img.put32(ofs + 28, size);
}

void fix_exfat_sum(Image& img, const Layout& l, uint64_t ofs) {
    if (l.type == FS_EXFAT) {
        uint8_t set[96];
        img.get(ofs, set, sizeof set);
        uint16_t sum = 0;
        for (unsigned i = 0; i < (set[1] + 1u) * 32 && i < sizeof set; i++) {
            if (i == 2 || i == 3) continue;
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
        }
        img.put16(ofs + 2, sum);
    }
}

uint64_t entry_offset(FATFS* fs, const FIL& f) {
    if (fs->fs_type == FS_EXFAT) {
        LBA_t sect = fs->database + static_cast<LBA_t>(f.obj.c_scl - 2) * fs->csize;
        return static_cast<uint64_t>(sect) * 512 + f.obj.c_ofs;
    }
    return static_cast<uint64_t>(f.dir_sect) * 512 + f.dir_ofs;
}

// Walks everything, reads every file, writes, removes; returns the number of
// calls that failed.
int exercise(int depth = 0, const std::string& path = "0:") {
    int failures = 0;
    DIR d;
    FRESULT r = f_opendir(&d, path.c_str());
    if (r != FR_OK) return 1;
    FILINFO fi;
    for (int n = 0; n < 200; n++) {
        r = f_readdir(&d, &fi);
        if (r != FR_OK) {
            failures++;
            break;
        }
        if (!fi.fname[0]) break;
        std::string p = path + "/" + fi.fname;
        if (fi.fattrib & AM_DIR) {
            if (depth < 4) failures += exercise(depth + 1, p);
        } else {
            FIL f;
            if (f_open(&f, p.c_str(), FA_READ | FA_WRITE) != FR_OK) {
                failures++;
                continue;
            }
            static uint8_t buf[65536];
            UINT br = 0;
            for (int k = 0; k < 64; k++) {
                if (f_read(&f, buf, sizeof buf, &br) != FR_OK) {
                    failures++;
                    break;
                }
                if (br == 0) break;
            }
            if (f_lseek(&f, f_size(&f)) != FR_OK) failures++;
            if (f_write(&f, "tail", 4, &br) != FR_OK) failures++;
            if (f_close(&f) != FR_OK) failures++;
        }
    }
    f_closedir(&d);
    if (depth == 0) {
        FIL f;
        UINT bw;
        if (f_open(&f, "0:/new file created after damage.bin", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
            static uint8_t data[20000];
            if (f_write(&f, data, sizeof data, &bw) != FR_OK) failures++;
            if (f_close(&f) != FR_OK) failures++;
        } else {
            failures++;
        }
        if (f_mkdir("0:/newdir") != FR_OK) failures++;
        DWORD nfree;
        FATFS* pfs;
        if (f_getfree("0:", &nfree, &pfs) != FR_OK) failures++;
        if (f_unlink("0:/a.bin") != FR_OK) failures++;
        if (f_unlink("0:/d/b.bin") != FR_OK) failures++;
        if (f_unlink("0:/d/A long name in the directory.txt") != FR_OK) failures++;
        if (f_unlink("0:/d") != FR_OK) failures++;
    }
    return failures;
}

struct DamageCase {
    const char* name;
    // Corrupts the image; returns the result f_mount must give.
    std::function<FRESULT(Image&, const Layout&)> damage;
    bool expect_failures;  // at least one operation fails
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class FatfsDamaged : public ::testing::TestWithParam<std::tuple<BYTE, DamageCase>> {};

// Builds the card every damage case starts from: /a.bin (3 clusters), /d,
// /d/b.bin (2 clusters) and a long-named file in /d, made by the library on a
// volume it formatted with opt; fills l and leaves the image detached.
void build_fixture(BYTE opt, const std::string& image, uint32_t mib, Layout* lp) {
    ASSERT_EQ(sh("truncate -s " + std::to_string(mib) + "M " + quote(image)), 0);
    attach(image, 8);
    BYTE work[2048];
    LBA_t parts[4] = {(mib - 1) * 2048, 100, 0, 0};
    ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
    ASSERT_EQ(f_mkfs("0:", opt, opt == FM_FAT32 ? 512 : 1024, work, sizeof work), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(write_file("0:/a.bin", pattern(fs.csize * 512 * 3, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(write_file("0:/d/b.bin", pattern(fs.csize * 512 * 2, 2)), FR_OK);
    ASSERT_EQ(write_file("0:/d/A long name in the directory.txt", pattern(10, 3)), FR_OK);
    Layout& l = *lp;
    l = Layout{};
    l.type = fs.fs_type;
    l.pstart = fs.volbase;
    l.psize = fs.volsize;
    l.fatbase = fs.fatbase;
    l.database = fs.database;
    l.csize = fs.csize;
    l.n_fatent = fs.n_fatent;
    l.root_clust = fs.fs_type == FS_FAT16 ? 0 : fs.dirbase;
    l.a_clusters = 3;
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/a.bin", FA_READ), FR_OK);
    l.a_clust = f.obj.sclust;
    l.a_ent = entry_offset(&fs, f);
    f_close(&f);
    ASSERT_EQ(f_open(&f, "0:/d/b.bin", FA_READ), FR_OK);
    l.b_clust = f.obj.sclust;
    l.b_ent = entry_offset(&fs, f);
    f_close(&f);
    DIR dj;
    ASSERT_EQ(f_opendir(&dj, "0:/d"), FR_OK);
    l.d_clust = dj.obj.sclust;
    f_closedir(&dj);
    detach();
}

TEST_P(FatfsDamaged, ErrorsNeverCrashes) {
    auto [opt, dc] = GetParam();
    TempDir tmp;
    std::string image = tmp / "dmg.img";
    uint32_t mib = opt == FM_FAT32 ? 40 : 8;
    Layout l{};
    build_fixture(opt, image, mib, &l);
    ASSERT_FALSE(HasFatalFailure());
    FATFS fs;

    FRESULT expect_mount;
    {
        Image img(image);
        expect_mount = dc.damage(img, l);
    }
    if (std::string(dc.name) == "Truncated") {
        ASSERT_EQ(sh("truncate -s " + std::to_string((l.database + 1) * 512ull) + " " + quote(image)), 0);
    }
    attach(image, 8);
    disk().allow_lo = l.pstart;
    disk().allow_hi = l.pstart + l.psize;
    if (std::string(dc.name) == "Truncated") disk().sector_count = (mib * 2048);
    FRESULT mr = f_mount(&fs, "0:", 1);
    EXPECT_EQ(mr, expect_mount);
    if (mr == FR_OK) {
        int failures = exercise();
        if (dc.expect_failures) {
            EXPECT_GT(failures, 0);
        }
    }
    EXPECT_EQ(disk().writes_outside, 0u);
    detach();
}

const DamageCase kCases[] = {
    {"Truncated",
     [](Image&, const Layout& l) {
         // The image ends where the data area begins (cut by the test); the
         // driver reports the full size.
         // exFAT finds its bitmap in the root directory, which is gone.
         return l.type == FS_EXFAT ? FR_DISK_ERR : FR_OK;
     },
     true},
    {"CrossLinkedChains",
     [](Image& img, const Layout& l) {
         set_fat(img, l, l.a_clust + l.a_clusters - 1, l.b_clust);
         set_size(img, l, l.a_ent, (l.a_clusters + 2) * l.csize * 512);
         return FR_OK;
     },
     true},
    {"LoopInFat",
     [](Image& img, const Layout& l) {
         set_fat(img, l, l.a_clust + l.a_clusters - 1, l.a_clust);
         set_size(img, l, l.a_ent, 0x7FFFFFFF);
         return FR_OK;
     },
     true},
    {"LoopInDirectory",
     [](Image& img, const Layout& l) {
         set_fat(img, l, l.d_clust, l.d_clust);
         if (l.type == FS_EXFAT) {
             // an exFAT directory also needs a size that spans the loop
         }
         return FR_OK;
     },
     false},
    {"EntryPastTheEnd",
     [](Image& img, const Layout& l) {
         set_first_cluster(img, l, l.a_ent, l.n_fatent + 10);
         fix_exfat_sum(img, l, l.a_ent);
         return FR_OK;
     },
     true},
    {"SecondEntryPastTheEnd",
     [](Image& img, const Layout& l) {
         set_first_cluster(img, l, l.b_ent, 0xFFFFFFF0u);
         fix_exfat_sum(img, l, l.b_ent);
         return FR_OK;
     },
     true},
    {"SizeBeyondChain",
     [](Image& img, const Layout& l) {
         set_size(img, l, l.a_ent, 50u * 1024 * 1024);
         return FR_OK;
     },
     true},
    {"FreeClusterInChain",
     [](Image& img, const Layout& l) {
         set_fat(img, l, l.a_clust + 1, 0);
         return FR_OK;
     },
     true},
    {"BrokenEntrySet",
     [](Image& img, const Layout& l) {
         img.put8(l.b_ent + 2, static_cast<uint8_t>(img.get32(l.b_ent) >> 16) ^ 0x5A);
         if (l.type != FS_EXFAT) img.put8(l.b_ent, 0x00);  // FAT: cut the directory short
         return FR_OK;
     },
     false},
    {"BadSectorSize",
     [](Image& img, const Layout& l) {
         if (l.type == FS_EXFAT)
             img.put8(l.pstart * 512ull + 108, 12);
         else
             img.put16(l.pstart * 512ull + 11, 4096);
         return FR_NO_FILESYSTEM;
     },
     false},
    {"BadClusterSize",
     [](Image& img, const Layout& l) {
         if (l.type == FS_EXFAT)
             img.put8(l.pstart * 512ull + 109, 30);
         else
             img.put8(l.pstart * 512ull + 13, 3);
         return FR_NO_FILESYSTEM;
     },
     false},
    {"VolumeLargerThanPartition",
     [](Image& img, const Layout& l) {
         if (l.type == FS_EXFAT) {
             uint64_t v = l.psize + 100000ull;
             img.put(l.pstart * 512ull + 72, &v, 8);
         } else {
             img.put16(l.pstart * 512ull + 19, 0);
             img.put32(l.pstart * 512ull + 32, l.psize + 100000);
         }
         return FR_NO_FILESYSTEM;
     },
     false},
    {"HugeClusterCount",
     [](Image& img, const Layout& l) {
         if (l.type == FS_EXFAT) {
             img.put32(l.pstart * 512ull + 92, 0x0FFFFFFF);
         } else if (l.type == FS_FAT32) {
             img.put32(l.pstart * 512ull + 36, 1);  // FAT far too small for the clusters
         } else {
             img.put16(l.pstart * 512ull + 22, 1);
         }
         return FR_NO_FILESYSTEM;
     },
     false},
    {"NoSignature",
     [](Image& img, const Layout& l) {
         img.put16(l.pstart * 512ull + 510, 0);
         return FR_NO_FILESYSTEM;
     },
     false},
    {"PartitionBeyondDisk",
     [](Image& img, const Layout&) {
         img.put32(446 + 12, 0x00F00000);
         return FR_NO_FILESYSTEM;
     },
     false},
    {"NoPartitionTable",
     [](Image& img, const Layout&) {
         img.put16(510, 0x1234);
         return FR_NO_FILESYSTEM;
     },
     false},
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    FatfsTable, FatfsDamaged,
    ::testing::Combine(::testing::Values(FM_FAT, FM_FAT32, FM_EXFAT), ::testing::ValuesIn(kCases)),
    [](const ::testing::TestParamInfo<std::tuple<BYTE, DamageCase>>& i) {
        BYTE o = std::get<0>(i.param);
        return std::string(o == FM_FAT ? "Fat16_" : o == FM_FAT32 ? "Fat32_" : "Exfat_") + std::get<1>(i.param).name;
    });

// Looped and cross-linked chains: a file whose chain loops or ends before its
// size is covered, or a directory whose chain never ends, is FR_INT_ERR; no
// call hands out another object's bytes as the file's or lists an entry
// twice. (A chain longer than its size is a power cut's leftover and is read
// as far as the size needs; a run into another chain that covers the size
// looks the same to a walk of the one chain, only a checker that walks every
// chain tells them apart.)
struct ChainCase {
    const char* name;
    bool directory;  // the damage is in /d (else in /a.bin)
    std::function<void(Image&, const Layout&)> damage;
};

void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.name;
}

const ChainCase kChainCases[] = {
    {"FileLoopsBack", false,
     [](Image& img, const Layout& l) {
         set_fat(img, l, l.a_clust + 2, l.a_clust);
         set_size(img, l, l.a_ent, 5 * l.csize * 512);
     }},
    {"FileRunsIntoAnotherFile", false, [](Image& img, const Layout& l) { set_fat(img, l, l.a_clust, l.b_clust + 1); }},
    {"FileRunsIntoADirectory", false,
     [](Image& img, const Layout& l) { set_fat(img, l, l.a_clust, l.root_clust ? l.root_clust : l.d_clust); }},
    {"DirectoryLoopsBack", true, [](Image& img, const Layout& l) { set_fat(img, l, l.d_clust, l.d_clust); }},
};

class FatfsChains : public ::testing::TestWithParam<std::tuple<BYTE, ChainCase>> {};

TEST_P(FatfsChains, AreInternalErrors) {
    auto [opt, cc] = GetParam();
    TempDir tmp;
    std::string image = tmp / "chain.img";
    Layout l{};
    build_fixture(opt, image, opt == FM_FAT32 ? 40 : 8, &l);
    ASSERT_FALSE(HasFatalFailure());
    {
        Image img(image);
        cc.damage(img, l);
    }
    attach(image, 8);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    if (cc.directory) {
        FRESULT r;
        std::set<std::string> seen;
        DIR d;
        r = f_opendir(&d, "0:/d");
        for (int n = 0; r == FR_OK && n < 100000; n++) {
            FILINFO fi;
            r = f_readdir(&d, &fi);
            if (r != FR_OK || !fi.fname[0]) break;
            EXPECT_TRUE(seen.insert(fi.fname).second) << fi.fname << " listed twice";
        }
        EXPECT_EQ(r, FR_INT_ERR);
        FIL f;
        EXPECT_EQ(f_open(&f, "0:/d/b.bin", FA_READ), FR_INT_ERR);
        EXPECT_EQ(f_open(&f, "0:/d/new", FA_WRITE | FA_CREATE_ALWAYS), FR_INT_ERR);
    } else {
        const UINT bcs = l.csize * 512;
        const auto expect = pattern(3 * bcs, 1);
        FIL f;
        FRESULT r = f_open(&f, "0:/a.bin", FA_READ);
        std::vector<uint8_t> chunk(bcs);
        for (FSIZE_t pos = 0; r == FR_OK && pos < 8ull * bcs; pos += bcs) {
            UINT br = 0;
            r = f_read(&f, chunk.data(), bcs, &br);
            if (r != FR_OK || br == 0) break;
            ASSERT_LT(pos, expect.size());
            EXPECT_EQ(0, memcmp(chunk.data(), expect.data() + pos, br)) << "wrong bytes at " << pos;
        }
        EXPECT_EQ(r, FR_INT_ERR);
        // The damage stays with the damaged file.
        std::vector<uint8_t> back;
        EXPECT_EQ(read_file("0:/d/b.bin", &back), FR_OK);
        EXPECT_EQ(back, pattern(2 * bcs, 2));
    }
    detach();
}

INSTANTIATE_TEST_SUITE_P(
    FatfsTable, FatfsChains,
    ::testing::Combine(::testing::Values(FM_FAT, FM_FAT32, FM_EXFAT), ::testing::ValuesIn(kChainCases)),
    [](const ::testing::TestParamInfo<std::tuple<BYTE, ChainCase>>& i) {
        BYTE o = std::get<0>(i.param);
        return std::string(o == FM_FAT ? "Fat16_" : o == FM_FAT32 ? "Fat32_" : "Exfat_") + std::get<1>(i.param).name;
    });

// exFAT allows 32 MiB clusters (65536 sectors), more than the sector count
// per cluster the volume object holds: f_mkfs does not make such a volume
// (it could not be mounted), and one found on a card is refused.
TEST(FatfsExfatClusters, LargerThanSupportedAreRefused) {
    TempDir tmp;
    std::string image = tmp / "big.img";
    ASSERT_EQ(sh("truncate -s 3G " + quote(image)), 0);
    attach(image);
    BYTE work[4096];
    LBA_t parts[4] = {4u << 20, 100, 0, 0};  // 2 GiB, then the rest
    ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
    EXPECT_EQ(f_mkfs("0:", FM_EXFAT, 32u << 20, work, sizeof work), FR_INVALID_PARAMETER);
    ASSERT_EQ(f_mkfs("0:", FM_EXFAT, 0, work, sizeof work), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    const uint64_t boot = static_cast<uint64_t>(fs.volbase) * 512;
    const DWORD ncl = fs.n_fatent - 2, spc = fs.csize;
    ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
    detach();
    {
        // Same heap size described with 65536-sector clusters.
        Image img(image);
        img.put8(boot + 109, 16);
        img.put32(boot + 92, ncl / (65536 / spc));
    }
    attach(image);
    EXPECT_EQ(f_mount(&fs, "0:", 1), FR_NO_FILESYSTEM);
    FIL f;
    EXPECT_NE(f_open(&f, "0:/x", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    detach();
}
