// Faults found by independent testing, each shown on images made by
// mkfs.fat / mkfs.exfat: power cuts in the middle of an operation (a driver
// that drops every sector written after the N-th, replayed for every N),
// stale card bytes in a file's gap, the name f_stat reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// Small clusters, so that a directory of a few entries spans sectors.
const Kind kFatKinds[] = {
    {"Fat12", "mkfs.fat -F 12 -s 2", 4 * 2048, false},
    {"Fat16", "mkfs.fat -F 16 -s 2 -r 64", 20 * 2048, false},
    {"Fat32", "mkfs.fat -F 32 -s 2", 80 * 2048, false},
};
const Kind kExfatKinds[] = {
    {"Exfat", "mkfs.exfat -c 1024", 8 * 2048, true},
};

std::string kind_name(const ::testing::TestParamInfo<Kind>& i) {
    return i.param.name;
}

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

class FatfsFaults : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        for (const char* t : {"mkfs.fat", "mkfs.exfat", "fsck.fat", "fsck.exfat", "sfdisk"}) {
            if (!have_tool(t)) GTEST_SKIP() << "tool " << t << " is not installed (scripts/setup.sh installs it)";
        }
        image = tmp / "card.img";
        std::string err;
        ASSERT_TRUE(build_card(image, {GetParam().sectors, GetParam().mkfs}, &err)) << err;
        mount();
    }
    void TearDown() override { detach(); }
    void mount() {
        attach(image);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        bcs = fs.csize * 512u;
    }
    // Runs op from the card as it is now, cutting the power after 0, 1, 2 ...
    // written sectors until op completes; check sees the card after each cut
    // (mounted again, nothing of the cut run's state left); the card ends as
    // the complete run left it.
    void replay(const std::function<void()>& op, const std::function<void(uint64_t)>& check) {
        detach();
        const std::string base = tmp / "base.img";
        ASSERT_TRUE(copy_image(image, base));
        for (uint64_t n = 0;; n++) {
            ASSERT_TRUE(copy_image(base, image));
            mount();
            disk().cut_after = n;
            op();
            const bool complete = disk().sectors_dropped == 0;
            detach();
            if (complete) {
                ASSERT_TRUE(copy_image(image, tmp / "done.img"));
            }
            mount();
            check(n);
            detach();
            if (complete || HasFatalFailure() || n > 200) break;
        }
        // Going on from the card as the complete run left it.
        ASSERT_TRUE(copy_image(tmp / "done.img", image));
        mount();
    }
    TempDir tmp;
    std::string image;
    FATFS fs;
    UINT bcs = 0;
};

class FatfsFatFaults : public FatfsFaults {};
class FatfsExfatFaults : public FatfsFaults {};
class FatfsAnyFaults : public FatfsFaults {};

// Names listed in a directory; the listing must end without an error.
std::vector<std::string> listing(const char* path, FRESULT* result) {
    std::vector<std::string> names;
    DIR d;
    *result = f_opendir(&d, path);
    if (*result != FR_OK) return names;
    FILINFO fi;
    for (int n = 0; n < 10000; n++) {
        *result = f_readdir(&d, &fi);
        if (*result != FR_OK || !fi.fname[0]) break;
        names.push_back(fi.fname);
    }
    f_closedir(&d);
    return names;
}

}  // namespace

// exFAT: a new entry set that spans a sector boundary (and its removal) cut at
// every point: the directory stays usable (listing, create, mkdir, unlink),
// a half-written set is passed over and its entries are not handed out again.
TEST_P(FatfsExfatFaults, EntrySetAcrossSectorsSurvivesPowerCut) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    // Five sets of three entries fill entries 0-14: the next set spans the
    // first and second sector of the directory.
    std::set<std::string> before;
    for (int i = 0; i < 5; i++) {
        std::string n = "f" + std::to_string(i);
        ASSERT_EQ(write_file(("0:/d/" + n).c_str(), pattern(10, i)), FR_OK);
        before.insert(n);
    }
    const auto data = pattern(700, 9);
    auto check = [&](uint64_t n, bool created) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " sectors");
        FRESULT r;
        auto names = listing("0:/d", &r);
        ASSERT_EQ(r, FR_OK);
        std::set<std::string> seen(names.begin(), names.end());
        EXPECT_EQ(seen.size(), names.size());
        for (const auto& b : before) EXPECT_TRUE(seen.count(b)) << b;
        if (seen.count("spanning")) {
            std::vector<uint8_t> back;
            ASSERT_EQ(read_file("0:/d/spanning", &back), FR_OK);
            EXPECT_TRUE(back.empty() || back == data);
        } else if (created) {
            EXPECT_EQ(seen.size(), before.size());
        }
        ASSERT_EQ(write_file("0:/d/after the cut", pattern(20, 1)), FR_OK);
        ASSERT_EQ(f_mkdir("0:/d/sub"), FR_OK);
        ASSERT_EQ(f_unlink("0:/d/f0"), FR_OK);
        names = listing("0:/d", &r);
        ASSERT_EQ(r, FR_OK);
        seen = std::set<std::string>(names.begin(), names.end());
        EXPECT_TRUE(seen.count("after the cut"));
        EXPECT_TRUE(seen.count("sub"));
        EXPECT_FALSE(seen.count("f0"));
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file("0:/d/after the cut", &back), FR_OK);
        EXPECT_EQ(back, pattern(20, 1));
        for (const auto& b : before) {
            if (b == "f0") continue;
            ASSERT_EQ(read_file(("0:/d/" + b).c_str(), &back), FR_OK) << b;
        }
    };
    replay([&] { write_file("0:/d/spanning", data); }, [&](uint64_t n) { check(n, true); });
    ASSERT_EQ(write_file("0:/d/spanning", data), FR_OK);
    before.insert("spanning");
    replay(
        [&] {
            before.erase("spanning");
            f_unlink("0:/d/spanning");
        },
        [&](uint64_t n) { check(n, false); });
}

// exFAT: a set whose checksum does not match (written only in part) is passed
// over by every call, and its entries are never reused.
TEST_P(FatfsExfatFaults, SetWithBadChecksumIsPassedOver) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    for (const char* n : {"0:/d/one", "0:/d/broken", "0:/d/three"}) ASSERT_EQ(write_file(n, pattern(5, 1)), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/d/broken", FA_READ), FR_OK);
    const uint64_t set_ofs =
        (static_cast<uint64_t>(fs.database) + static_cast<uint64_t>(f.obj.c_scl - 2) * fs.csize) * 512 + f.obj.c_ofs;
    ASSERT_EQ(f_close(&f), FR_OK);
    detach();
    uint8_t set[96];
    {
        FILE* img = std::fopen(image.c_str(), "r+b");
        ASSERT_NE(img, nullptr);
        std::fseek(img, static_cast<long>(set_ofs), SEEK_SET);
        ASSERT_EQ(std::fread(set, 1, sizeof set, img), sizeof set);
        set[2] ^= 0x5A;  // the checksum no longer matches
        std::fseek(img, static_cast<long>(set_ofs), SEEK_SET);
        ASSERT_EQ(std::fwrite(set, 1, sizeof set, img), sizeof set);
        std::fclose(img);
    }
    mount();
    FRESULT r;
    auto names = listing("0:/d", &r);
    EXPECT_EQ(r, FR_OK);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"one", "three"}));
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/d/broken", &fi), FR_NO_FILE);
    EXPECT_EQ(write_file("0:/d/broken", pattern(7, 2)), FR_OK);
    for (int i = 0; i < 8; i++) ASSERT_EQ(write_file(("0:/d/n" + std::to_string(i)).c_str(), {}), FR_OK);
    ASSERT_EQ(f_mkdir("0:/d/sub"), FR_OK);
    ASSERT_EQ(f_unlink("0:/d/one"), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/d/broken", &back), FR_OK);
    EXPECT_EQ(back, pattern(7, 2));
    names = listing("0:/d", &r);
    EXPECT_EQ(r, FR_OK);
    EXPECT_EQ(names.size(), 11u);
    detach();
    uint8_t now[96];
    FILE* img = std::fopen(image.c_str(), "rb");
    ASSERT_NE(img, nullptr);
    std::fseek(img, static_cast<long>(set_ofs), SEEK_SET);
    ASSERT_EQ(std::fread(now, 1, sizeof now, img), sizeof now);
    std::fclose(img);
    EXPECT_EQ(0, memcmp(set, now, sizeof set)) << "the broken set's entries were reused";
    mount();
}

// FAT: a long-named entry created where its slots and short entry fit one
// sector is written in one step, so a cut never leaves orphaned long-name
// slots (the checker finds the card clean after every cut).
TEST_P(FatfsFatFaults, LongNameCreatedInOneStep) {
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    // "." and ".." and twelve short names fill entries 0-13; a name of 27
    // characters needs 3 long-name slots and its short entry, which would
    // span entries 14-17 across the sector boundary.
    for (int i = 0; i < 12; i++) ASSERT_EQ(write_file(("0:/d/F" + std::to_string(i)).c_str(), {}), FR_OK);
    const std::string longname = "0:/d/A name of thirty characters";
    replay(
        [&] {
            FIL f;
            if (f_open(&f, longname.c_str(), FA_WRITE | FA_CREATE_NEW) == FR_OK) f_close(&f);
        },
        [&](uint64_t n) {
            detach();
            std::string out;
            EXPECT_TRUE(fsck_clean(image, 1, false, &out)) << "cut after " << n << " sectors\n" << out;
            mount();
            FRESULT r;
            auto names = listing("0:/d", &r);
            EXPECT_EQ(r, FR_OK);
            EXPECT_GE(names.size(), 12u);
        });
    FILINFO fi;
    EXPECT_EQ(f_stat(longname.c_str(), &fi), FR_OK);
    ASSERT_EQ(f_unlink(longname.c_str()), FR_OK);
    std::string out;
    detach();
    EXPECT_TRUE(fsck_clean(image, 1, false, &out)) << out;
    mount();
}

// f_truncate followed by other work and a cut before f_close: the file reads
// with its new size and the card is consistent (the entry reached the card
// before the clusters were freed).
TEST_P(FatfsAnyFaults, TruncateThenPowerCutBeforeClose) {
    for (FSIZE_t cut : {static_cast<FSIZE_t>(bcs + 10), static_cast<FSIZE_t>(0)}) {
        SCOPED_TRACE("truncate at " + std::to_string(cut));
        const auto data = pattern(3 * bcs + 100, 1);
        ASSERT_EQ(write_file("0:/a.bin", data), FR_OK);
        FIL f;
        ASSERT_EQ(f_open(&f, "0:/a.bin", FA_READ | FA_WRITE), FR_OK);
        ASSERT_EQ(f_lseek(&f, cut), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        // Other work that writes the FAT and may take the freed clusters.
        const auto other = pattern(3 * bcs, 2);
        ASSERT_EQ(write_file("0:/b.bin", other), FR_OK);
        // Power cut: the open file is never closed.
        detach();
        std::string out;
        EXPECT_TRUE(fsck_clean(image, 1, GetParam().exfat, &out)) << out;
        mount();
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file("0:/a.bin", &back), FR_OK);
        EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(cut)));
        ASSERT_EQ(read_file("0:/b.bin", &back), FR_OK);
        EXPECT_EQ(back, other);
        ASSERT_EQ(f_unlink("0:/b.bin"), FR_OK);
    }
}

// Bytes between the old end of a file and a write after a seek past it read
// as zeros, never as what the card held before (here: a removed file that
// filled the volume with 0xAB).
TEST_P(FatfsAnyFaults, GapAfterSeekPastEndReadsAsZeros) {
    {
        FIL f;
        ASSERT_EQ(f_open(&f, "0:/junk", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        std::vector<uint8_t> junk(8192, 0xAB);
        UINT bw = 0;
        do {
            ASSERT_EQ(f_write(&f, junk.data(), static_cast<UINT>(junk.size()), &bw), FR_OK);
        } while (bw == junk.size());
        ASSERT_EQ(f_close(&f), FR_OK);
        ASSERT_EQ(f_unlink("0:/junk"), FR_OK);
    }
    struct Case {
        const char* what;
        FSIZE_t written;  // bytes written first
        FSIZE_t cut;      // then truncated here
        FSIZE_t seek;     // then a seek to here and a write
    };
    const Case cases[] = {
        {"sector edge to later cluster", 512, 512, 3ull * bcs + 300},
        {"mid sector to same sector", 100, 100, 400},
        {"mid sector to later cluster", 100, 100, 5ull * bcs + 7},
        {"truncated mid sector then extended", 2000, 700, 3000},
        {"empty file", 0, 0, 2ull * bcs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto head = pattern(static_cast<size_t>(c.written), 3);
        const auto tail = pattern(50, 4);
        FIL f;
        UINT bw;
        ASSERT_EQ(f_open(&f, "0:/gap.bin", FA_READ | FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        if (!head.empty()) {
            ASSERT_EQ(f_write(&f, head.data(), static_cast<UINT>(head.size()), &bw), FR_OK);
        }
        ASSERT_EQ(f_lseek(&f, c.cut), FR_OK);
        ASSERT_EQ(f_truncate(&f), FR_OK);
        ASSERT_EQ(f_lseek(&f, c.seek), FR_OK);
        ASSERT_EQ(f_write(&f, tail.data(), static_cast<UINT>(tail.size()), &bw), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        std::vector<uint8_t> expect(head.begin(), head.begin() + static_cast<long>(c.cut));
        expect.resize(static_cast<size_t>(c.seek), 0);
        expect.insert(expect.end(), tail.begin(), tail.end());
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file("0:/gap.bin", &back), FR_OK);
        ASSERT_EQ(back.size(), expect.size());
        auto diff = std::mismatch(back.begin(), back.end(), expect.begin());
        EXPECT_TRUE(diff.first == back.end())
            << "first wrong byte at " << (diff.first - back.begin()) << ": " << static_cast<int>(*diff.first);
        ASSERT_EQ(f_unlink("0:/gap.bin"), FR_OK);
    }
    detach();
    std::string out;
    EXPECT_TRUE(fsck_clean(image, 1, GetParam().exfat, &out)) << out;
    mount();
}

// f_stat reports the name as stored, as f_readdir lists it, whatever case
// or alias the caller used.
TEST_P(FatfsAnyFaults, StatReportsStoredName) {
    struct Case {
        const char* stored;
        const char* typed;
    };
    const Case cases[] = {
        {"Mixed.Txt", "mixed.txt"},
        {"README.TXT", "readme.txt"},
        {"lower.txt", "LOWER.TXT"},
        {"A long Name.data", "a LONG name.DATA"},
        {"Long file name.text", GetParam().exfat ? "LONG FILE NAME.TEXT" : "LONGFI~1.TEX"},
    };
    for (const Case& c : cases) ASSERT_EQ(write_file((std::string("0:/") + c.stored).c_str(), pattern(3, 1)), FR_OK);
    FRESULT r;
    auto names = listing("0:/", &r);
    ASSERT_EQ(r, FR_OK);
    for (const Case& c : cases) {
        FILINFO fi;
        ASSERT_EQ(f_stat((std::string("0:/") + c.typed).c_str(), &fi), FR_OK) << c.typed;
        EXPECT_STREQ(fi.fname, c.stored) << c.typed;
        EXPECT_TRUE(std::count(names.begin(), names.end(), std::string(c.stored))) << c.stored;
        EXPECT_EQ(fi.fsize, 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(FatfsKinds, FatfsFatFaults, ::testing::ValuesIn(kFatKinds), kind_name);
INSTANTIATE_TEST_SUITE_P(FatfsKinds, FatfsExfatFaults, ::testing::ValuesIn(kExfatKinds), kind_name);
INSTANTIATE_TEST_SUITE_P(FatfsKinds, FatfsAnyFaults,
                         ::testing::Values(kFatKinds[0], kFatKinds[1], kFatKinds[2], kExfatKinds[0]), kind_name);
