// Boundary behaviour on images made by mkfs.fat / mkfs.exfat: sizes at
// cluster edges, seeks past the end, truncation, directories that grow or are
// full, long names spanning sectors, full volumes, free-cluster accounting.
// Every case ends with the independent checker.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diskio.h"
#include "ff.h"
#include "test_disk.h"

using namespace fatfs_test;

namespace {

struct Kind {
    const char* name;
    const char* mkfs;
    uint32_t sectors;
    bool exfat;
};

// Small clusters so that a few KiB cross several of them.
const Kind kKinds[] = {
    {"Fat12", "mkfs.fat -F 12 -s 2", 4 * 2048, false},
    {"Fat16", "mkfs.fat -F 16 -s 2 -r 64", 20 * 2048, false},
    {"Fat32", "mkfs.fat -F 32 -s 1", 40 * 2048, false},
    {"Exfat", "mkfs.exfat -c 1024", 8 * 2048, true},
};

class FatfsEdge : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        for (const char* t : {"mkfs.fat", "mkfs.exfat", "fsck.fat", "fsck.exfat", "sfdisk"}) {
            if (!have_tool(t)) GTEST_SKIP() << "tool " << t << " is not installed (scripts/setup.sh installs it)";
        }
        image = tmp / "edge.img";
        std::string err;
        ASSERT_TRUE(build_card(image, {GetParam().sectors, GetParam().mkfs}, &err)) << err;
        attach(image);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        bcs = fs.csize * 512u;
    }
    void TearDown() override { detach(); }
    // Unmounts, runs the checker, mounts again.
    void expect_clean() {
        ASSERT_EQ(f_mount(nullptr, "0:", 0), FR_OK);
        detach();
        std::string out;
        EXPECT_TRUE(fsck_clean(image, 1, GetParam().exfat, &out)) << out;
        attach(image);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    }
    DWORD free_now() {
        DWORD n = 0;
        FATFS* p;
        EXPECT_EQ(f_getfree("0:", &n, &p), FR_OK);
        return n;
    }
    TempDir tmp;
    std::string image;
    FATFS fs;
    UINT bcs = 0;
};

}  // namespace

// Sizes around cluster edges, written in one call and in odd pieces, read
// back; the free count follows the clusters each file holds.
TEST_P(FatfsEdge, SizesAtClusterEdges) {
    const DWORD free0 = free_now();
    const size_t sizes[] = {1, bcs - 1, bcs, bcs + 1, 2 * bcs, 3 * bcs + 512, 5 * bcs - 7};
    DWORD used = 0;
    for (size_t i = 0; i < std::size(sizes); i++) {
        auto data = pattern(sizes[i], static_cast<uint32_t>(i));
        std::string name = "0:/s" + std::to_string(i);
        FIL f;
        ASSERT_EQ(f_open(&f, name.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        size_t done = 0, step = 1;
        while (done < data.size()) {
            UINT n = static_cast<UINT>(std::min(step, data.size() - done)), bw;
            ASSERT_EQ(f_write(&f, data.data() + done, n, &bw), FR_OK);
            ASSERT_EQ(bw, n);
            done += n;
            step = step * 3 + 1;  // 1, 4, 13, 40 ... crosses sector and cluster edges at odd offsets
        }
        ASSERT_EQ(f_close(&f), FR_OK);
        used += static_cast<DWORD>((sizes[i] + bcs - 1) / bcs);
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(name.c_str(), &back), FR_OK);
        EXPECT_EQ(back, data) << sizes[i];
    }
    EXPECT_EQ(free_now(), free0 - used);
    expect_clean();
    EXPECT_EQ(free_now(), free0 - used);
    for (size_t i = 0; i < std::size(sizes); i++) ASSERT_EQ(f_unlink(("0:/s" + std::to_string(i)).c_str()), FR_OK);
    EXPECT_EQ(free_now(), free0);
    expect_clean();
    EXPECT_EQ(free_now(), free0);
}

// Seek past the end then write; truncate to a cluster edge, mid-cluster and 0.
TEST_P(FatfsEdge, SeekPastEndAndTruncate) {
    const DWORD free0 = free_now();
    auto head = pattern(bcs / 2, 1);
    auto tail = pattern(700, 2);
    FIL f;
    UINT bw;
    ASSERT_EQ(f_open(&f, "0:/sparse.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_write(&f, head.data(), static_cast<UINT>(head.size()), &bw), FR_OK);
    const FSIZE_t far = 3 * bcs + 100;
    ASSERT_EQ(f_lseek(&f, far), FR_OK);
    EXPECT_EQ(f_size(&f), far);
    ASSERT_EQ(f_write(&f, tail.data(), static_cast<UINT>(tail.size()), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/sparse.bin", &back), FR_OK);
    ASSERT_EQ(back.size(), far + tail.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), back.begin()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), back.begin() + static_cast<long>(far)));
    const DWORD clusters = static_cast<DWORD>((far + tail.size() + bcs - 1) / bcs);
    EXPECT_EQ(free_now(), free0 - clusters);
    expect_clean();

    struct Cut {
        FSIZE_t at;
        DWORD clusters;
    };
    for (Cut c : {Cut{2 * bcs, 2}, Cut{bcs + 3, 2}, Cut{bcs, 1}, Cut{0, 0}}) {
        ASSERT_EQ(f_open(&f, "0:/sparse.bin", FA_READ | FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, c.at), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        ASSERT_EQ(read_file("0:/sparse.bin", &back), FR_OK);
        ASSERT_EQ(back.size(), c.at);
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + static_cast<long>(std::min<FSIZE_t>(c.at, head.size())),
                               head.begin()));
        EXPECT_EQ(free_now(), free0 - c.clusters) << c.at;
        expect_clean();
        EXPECT_EQ(free_now(), free0 - c.clusters) << c.at;
    }
    // Grows again from empty.
    ASSERT_EQ(write_file("0:/sparse.bin", tail, FA_WRITE | FA_OPEN_APPEND), FR_OK);
    ASSERT_EQ(read_file("0:/sparse.bin", &back), FR_OK);
    EXPECT_EQ(back, tail);
    expect_clean();
}

// Names of 255 characters (20 long-name entries each) fill a directory past
// several sectors and clusters; every other one is removed, the rest listed.
TEST_P(FatfsEdge, LongNamesAcrossSectors) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    const DWORD free0 = free_now();
    std::set<std::string> names;
    for (int i = 0; i < 12; i++) {
        std::string n = std::to_string(i) + "-";
        n += std::string(255 - n.size(), static_cast<char>('a' + i));
        names.insert(n);
        ASSERT_EQ(write_file(("0:/d/" + n).c_str(), pattern(10, i)), FR_OK) << i;
    }
    std::string too_long = std::string(256, 'z');
    EXPECT_EQ(write_file(("0:/d/" + too_long).c_str(), pattern(1, 1)), FR_INVALID_NAME);
    EXPECT_EQ(list_names("0:/d"), names);
    expect_clean();
    int i = 0;
    for (auto it = names.begin(); it != names.end(); i++) {
        if (i % 2) {
            ASSERT_EQ(f_unlink(("0:/d/" + *it).c_str()), FR_OK);
            it = names.erase(it);
        } else {
            ++it;
        }
    }
    EXPECT_EQ(list_names("0:/d"), names);
    for (const auto& n : names) {
        std::vector<uint8_t> back;
        EXPECT_EQ(read_file(("0:/d/" + n).c_str(), &back), FR_OK);
    }
    expect_clean();
    // The freed slots are used again: adding the same number does not grow the directory.
    const DWORD free1 = free_now();
    for (int k = 0; k < 6; k++) {
        std::string n = "again " + std::to_string(k) + std::string(240, 'q');
        ASSERT_EQ(write_file(("0:/d/" + n).c_str(), {}), FR_OK);
    }
    EXPECT_EQ(free_now(), free1);
    EXPECT_LT(free1, free0);
    expect_clean();
}

// A full fixed-size root (FAT12/16) refuses new entries with FR_DENIED and
// stays consistent; on FAT32/exFAT the root grows instead.
TEST_P(FatfsEdge, RootDirectoryFull) {
    const DWORD free0 = free_now();
    int made = 0;
    FRESULT r = FR_OK;
    for (; made < 700; made++) {
        r = write_file(("0:/F" + std::to_string(made)).c_str(), {});
        if (r != FR_OK) break;
    }
    const bool fixed = fs.fs_type == FS_FAT12 || fs.fs_type == FS_FAT16;
    if (fixed) {
        EXPECT_EQ(r, FR_DENIED);
        EXPECT_EQ(made, fs.n_rootdir);
        EXPECT_EQ(f_mkdir("0:/dir"), FR_DENIED);
        EXPECT_EQ(write_file("0:/a long name that needs entries", {}), FR_DENIED);
        EXPECT_EQ(free_now(), free0);
    } else {
        EXPECT_EQ(r, FR_OK) << made;
        EXPECT_EQ(f_mkdir("0:/dir"), FR_OK);
    }
    expect_clean();
    EXPECT_EQ(list_names("0:").size(), static_cast<size_t>(made) + (fixed ? 0 : 1));
}

// Filling the volume: short writes, then FR_DENIED for new directories,
// nothing corrupted; removing the file gives every cluster back.
TEST_P(FatfsEdge, VolumeFull) {
    const DWORD free0 = free_now();
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> chunk(3 * 512 + 17, 0xA5);
    uint64_t total = 0;
    for (;;) {
        UINT bw;
        ASSERT_EQ(f_write(&f, chunk.data(), static_cast<UINT>(chunk.size()), &bw), FR_OK);
        total += bw;
        if (bw < chunk.size()) break;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(total, static_cast<uint64_t>(free0) * bcs);
    EXPECT_EQ(free_now(), 0u);
    EXPECT_EQ(f_mkdir("0:/more"), FR_DENIED);
    expect_clean();
    EXPECT_EQ(free_now(), 0u);
    ASSERT_EQ(f_unlink("0:/big"), FR_OK);
    EXPECT_EQ(free_now(), free0);
    expect_clean();
    EXPECT_EQ(free_now(), free0);
}

// The card as it is after each call that promises durability (f_sync,
// f_close, f_mkdir, f_unlink), checked without unmounting: FAT and directory
// sectors are cached separately, so these steps interleave allocation,
// freeing and directory growth in the ways that matter for their order.
TEST_P(FatfsEdge, CardConsistentAfterEveryCall) {
    const DWORD free0 = free_now();
    std::map<std::string, std::vector<uint8_t>> files;
    FIL open_file;
    auto name = [](int i) { return "0:/d/file number " + std::to_string(i) + " with a long name"; };
    struct Step {
        const char* what;
        std::function<FRESULT()> run;
    };
    const Step steps[] = {
        {"mkdir", [&] { return f_mkdir("0:/d"); }},
        {"files that grow the directory",
         [&] {
             for (int i = 0; i < 24; i++) {
                 files[name(i)] = pattern(bcs + 1 + i, i);
                 FRESULT r = write_file(name(i).c_str(), files[name(i)]);
                 if (r != FR_OK) return r;
             }
             return FR_OK;
         }},
        {"replace a file by a smaller one",
         [&] { return write_file(name(3).c_str(), files[name(3)] = pattern(10, 99)); }},
        {"replace a file by a larger one",
         [&] { return write_file(name(4).c_str(), files[name(4)] = pattern(3 * bcs + 5, 98)); }},
        {"sync while open",
         [&] {
             FRESULT r = f_open(&open_file, "0:/d/open.bin", FA_WRITE | FA_CREATE_ALWAYS);
             UINT bw = 0;
             files["0:/d/open.bin"] = pattern(2 * bcs + 3, 97);
             if (r == FR_OK) r = f_write(&open_file, files["0:/d/open.bin"].data(), 2 * bcs + 3, &bw);
             return r == FR_OK ? f_sync(&open_file) : r;
         }},
        {"write on and close",
         [&] {
             auto more = pattern(bcs, 96);
             UINT bw = 0;
             FRESULT r = f_write(&open_file, more.data(), bcs, &bw);
             files["0:/d/open.bin"].insert(files["0:/d/open.bin"].end(), more.begin(), more.end());
             return r == FR_OK ? f_close(&open_file) : r;
         }},
        {"truncate",
         [&] {
             FRESULT r = f_open(&open_file, name(5).c_str(), FA_READ | FA_WRITE);
             if (r == FR_OK) r = f_lseek(&open_file, 7);
             if (r == FR_OK) r = f_truncate(&open_file);
             files[name(5)].resize(7);
             return r == FR_OK ? f_close(&open_file) : r;
         }},
        {"unlink files",
         [&] {
             for (int i = 6; i < 24; i += 2) {
                 FRESULT r = f_unlink(name(i).c_str());
                 if (r != FR_OK) return r;
                 files.erase(name(i));
             }
             return FR_OK;
         }},
        {"new files in the freed entries and clusters",
         [&] {
             for (int i = 100; i < 106; i++) {
                 files[name(i)] = pattern(2 * bcs, i);
                 FRESULT r = write_file(name(i).c_str(), files[name(i)]);
                 if (r != FR_OK) return r;
             }
             return FR_OK;
         }},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(s.run(), FR_OK) << s.what;
        std::string out;
        EXPECT_TRUE(fsck_clean(image, 1, GetParam().exfat, &out)) << s.what << "\n" << out;
    }
    DWORD used = 1;  // the directory's first cluster (more when it grew)
    for (const auto& [p, data] : files) {
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(p.c_str(), &back), FR_OK) << p;
        EXPECT_EQ(back, data) << p;
        used += static_cast<DWORD>((data.size() + bcs - 1) / bcs);
    }
    EXPECT_GE(free0 - free_now(), used);
    expect_clean();
}

INSTANTIATE_TEST_SUITE_P(FatfsKinds, FatfsEdge, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });
