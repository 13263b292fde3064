// Faults found by independent testing, each shown on images made by
// mkfs.fat / mkfs.exfat: power cuts in the middle of an operation (a driver
// that drops every sector written after the N-th, replayed for every N),
// stale card bytes in a file's gap, the name f_stat reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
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

// A card made by the tools and mounted as volume 0, and the replay of an
// operation with a power cut after every sector it writes. P is the test's
// parameter; kind() picks the file system from it.
template <class P>
class CardFaults : public ::testing::TestWithParam<P> {
protected:
    virtual const Kind& kind() const = 0;
    void SetUp() override {
        for (const char* t : {"mkfs.fat", "mkfs.exfat", "fsck.fat", "fsck.exfat", "sfdisk"}) {
            if (!have_tool(t)) GTEST_SKIP() << "tool " << t << " is not installed (scripts/setup.sh installs it)";
        }
        image = tmp / "card.img";
        std::string err;
        ASSERT_TRUE(build_card(image, {kind().sectors, kind().mkfs}, &err)) << err;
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
            if (complete || this->HasFatalFailure() || n > 200) break;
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

class FatfsFaults : public CardFaults<Kind> {
protected:
    const Kind& kind() const override { return GetParam(); }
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

bool fsck_after_cut(const std::string& image, bool exfat, std::string* output);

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

// exFAT: a cut between the FAT write and the bitmap write of a file that was
// growing leaves its last cluster linked to a cluster the bitmap calls free.
// The file reads as far as its size; writing on does not take that link over
// (the cluster would stay free in the bitmap and go to the next new file).
TEST_P(FatfsExfatFaults, LinkPastSizeToFreeClusterIsNotTakenOver) {
    const auto data = pattern(bcs + 10, 1);
    ASSERT_EQ(write_file("0:/a.bin", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/a.bin", FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, data.size()), FR_OK);
    const DWORD last = f.clust;
    ASSERT_EQ(f_close(&f), FR_OK);
    const DWORD stray = last + 1;  // free: nothing was written after a.bin
    const uint64_t fat = static_cast<uint64_t>(fs.fatbase) * 512;
    detach();
    attach(image);
    const uint32_t link = stray, eoc = 0xFFFFFFFF;
    disk().poke(fat + last * 4ull, &link, 4);
    disk().poke(fat + stray * 4ull, &eoc, 4);
    detach();
    std::string out;
    EXPECT_TRUE(fsck_after_cut(image, true, &out)) << out;
    mount();
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/a.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
    const auto more = pattern(2 * bcs, 2);
    ASSERT_EQ(write_file("0:/a.bin", more, FA_WRITE | FA_OPEN_APPEND), FR_OK);
    auto whole = data;
    whole.insert(whole.end(), more.begin(), more.end());
    // Mounted again, allocation starts from the front of the bitmap.
    detach();
    mount();
    const auto other = pattern(3 * bcs, 3);
    ASSERT_EQ(write_file("0:/b.bin", other), FR_OK);
    ASSERT_EQ(read_file("0:/a.bin", &back), FR_OK);
    EXPECT_EQ(back, whole);
    ASSERT_EQ(read_file("0:/b.bin", &back), FR_OK);
    EXPECT_EQ(back, other);
    detach();
    EXPECT_TRUE(fsck_clean(image, 1, true, &out)) << out;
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

namespace {

// What a change of length does, and where: on a volume where the clusters
// after /d's are taken and the free ones behind them still hold a removed
// file's bytes.
enum class LengthChange {
    GrowDirectory,            // one more entry than /d's first cluster holds
    GrowContiguousDirectory,  // the same, /d recorded without a FAT chain (exFAT)
    GrowRoot,                 // one more entry than the root's first cluster holds (FAT32, exFAT)
    TruncateFile,             // f_truncate of /d/data.bin from 5 clusters to 1 and a bit
};

struct LengthCase {
    const char* name;
    LengthChange change;
};

const LengthCase kLengthCases[] = {
    {"GrowDirectory", LengthChange::GrowDirectory},
    {"GrowContiguousDirectory", LengthChange::GrowContiguousDirectory},
    {"GrowRoot", LengthChange::GrowRoot},
    {"TruncateFile", LengthChange::TruncateFile},
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.name;
}

using CutParam = std::tuple<Kind, LengthCase>;

class FatfsLengthCut : public CardFaults<CutParam> {
protected:
    const Kind& kind() const override { return std::get<0>(GetParam()); }
    // How many more files with short names fit into the first cluster of
    // directory path, as the card holds it: one entry each on FAT, runs of
    // three free entries on exFAT.
    UINT room_for_files(const char* path) {
        DIR dj;
        EXPECT_EQ(f_opendir(&dj, path), FR_OK);
        const DWORD cl = dj.obj.sclust;
        f_closedir(&dj);
        const uint64_t at = (static_cast<uint64_t>(fs.database) + static_cast<uint64_t>(cl - 2) * fs.csize) * 512;
        const bool exfat = kind().exfat;
        UINT files = 0, run = 0;
        for (UINT n = 0; n <= bcs / 32; n++) {
            uint8_t type = 0xFF;
            if (n < bcs / 32) disk().peek(at + n * 32ull, &type, 1);
            const bool free_entry = exfat ? !(type & 0x80) : (type == 0 || type == 0xE5);
            if (free_entry) {
                run++;
            } else {
                files += exfat ? run / 3 : run;
                run = 0;
            }
        }
        return files;
    }
};

// `fsck -n` of a card cut while an object changed length. Accepted, as the
// normal state after such a cut: clusters that no entry's size covers (a
// chain longer than its size, which the checkers offer to truncate, or lost
// clusters they reclaim), a wrong free-cluster figure and FAT copies that
// differ (the first one is in use). Everything else (a chain shorter than
// its size, a cluster used twice, a loop, a broken entry, garbage in a
// directory) is corruption.
bool fsck_after_cut(const std::string& image, bool exfat, std::string* output) {
    const std::string p = image + ".fsck";
    if (!extract_partition(image, 1, p)) {
        *output = "could not extract partition";
        return false;
    }
    std::string out;
    const int rc = sh_out(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + quote(p), &out);
    sh("rm -f " + quote(p));
    *output = out;
    if (rc < 0) return false;
    std::vector<std::string> lines;
    {
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty()) lines.push_back(line);
        }
    }
    auto has = [](const std::string& line, const char* part) { return line.find(part) != std::string::npos; };
    bool summary = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        if (exfat) {
            if (has(l, "exfatprogs version")) continue;
            if (l.rfind("ERROR: ", 0) == 0 && has(l, ": more clusters are allocated. truncate to ")) continue;
            if (has(l, ": clean. directories ") || has(l, ": corrupted. directories ") ||
                has(l, ": files corrupted ")) {
                summary = true;
                continue;
            }
            return false;
        }
        if (l.rfind("fsck.fat ", 0) == 0 || l == "Leaving filesystem unchanged." || l == "  Auto-correcting.") continue;
        if (l == "FATs differ but appear to be intact." || l == "  Using first FAT.") continue;
        if (l.rfind("Free cluster summary ", 0) == 0) continue;
        if (l.rfind("Reclaimed ", 0) == 0 && has(l, " unused cluster")) continue;
        if (has(l, " files, ") && has(l, " clusters")) {
            summary = true;
            continue;
        }
        // "/PATH", "  File size is S bytes, cluster chain length is [> ]L
        // bytes.", "  Truncating file to S bytes.": a chain longer than the
        // size.
        unsigned long long size = 0, chain = 0;
        if (l[0] == '/' && i + 2 < lines.size() &&
            (std::sscanf(lines[i + 1].c_str(), "  File size is %llu bytes, cluster chain length is > %llu bytes.",
                         &size, &chain) == 2 ||
             std::sscanf(lines[i + 1].c_str(), "  File size is %llu bytes, cluster chain length is %llu bytes.", &size,
                         &chain) == 2) &&
            chain >= size && lines[i + 2] == "  Truncating file to " + std::to_string(size) + " bytes.") {
            i += 2;
            continue;
        }
        return false;
    }
    return summary;
}

}  // namespace

// A power cut after every sector written while a directory grows by a cluster
// or a file is truncated. Each state the cut leaves: the checker finds at most
// what fsck_after_cut accepts; the directory lists (with or without the new
// entry), every file reads with its old or its new contents, a new file can
// be created in the directory and the file that was cut made longer, and the
// checker still finds at most what it accepts.
TEST_P(FatfsLengthCut, EveryCutStateIsUsable) {
    const Kind& k = kind();
    const LengthChange change = std::get<1>(GetParam()).change;
    if (change == LengthChange::GrowContiguousDirectory && !k.exfat) GTEST_SKIP() << "exFAT only";
    if (change == LengthChange::GrowRoot && fs.fs_type != FS_FAT32 && !k.exfat) GTEST_SKIP() << "fixed root";
    const std::string dir = change == LengthChange::GrowRoot ? "0:" : "0:/d";
    const std::vector<uint8_t> data = pattern(5 * bcs, 7);
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    ASSERT_EQ(write_file("0:/d/data.bin", data), FR_OK);
    // The clusters after /d and data.bin: a removed file's bytes.
    ASSERT_EQ(write_file("0:/junk", pattern(16 * bcs, 99)), FR_OK);
    ASSERT_EQ(f_unlink("0:/junk"), FR_OK);
    std::set<std::string> before = list_names(dir.c_str());
    if (change != LengthChange::TruncateFile) {
        // Fill the directory's first cluster.
        const UINT files = room_for_files(dir.c_str());
        for (UINT i = 0; i < files; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "e%02u", i);
            ASSERT_EQ(write_file((dir + "/" + name).c_str(), {}), FR_OK);
            before.insert(name);
        }
    }
    if (change == LengthChange::GrowContiguousDirectory) {
        // Record /d as one contiguous cluster without a FAT chain, as other
        // implementations write directories.
        DIR dj;
        ASSERT_EQ(f_opendir(&dj, "0:/d"), FR_OK);
        const DWORD dcl = dj.obj.sclust;
        ASSERT_EQ(dj.obj.objsize, bcs);
        f_closedir(&dj);
        DWORD pcl = 0, pofs = 0;
        ASSERT_EQ(f_locate("0:/d", &pcl, &pofs), FR_OK);
        ASSERT_LT(pofs + 96, bcs) << "/d's entries lie in the root's first cluster";
        const uint64_t set_at =
            (static_cast<uint64_t>(fs.database) + static_cast<uint64_t>(pcl - 2) * fs.csize) * 512 + pofs;
        const uint64_t fat_at = static_cast<uint64_t>(fs.fatbase) * 512 + dcl * 4ull;
        detach();
        attach(image);
        uint8_t set[96];
        disk().peek(set_at, set, sizeof set);
        ASSERT_EQ(set[0], 0x85);
        ASSERT_EQ(set[1], 2);
        set[32 + 1] |= 0x02;  // NoFatChain
        uint16_t sum = 0;
        for (unsigned i = 0; i < sizeof set; i++) {
            if (i == 2 || i == 3) continue;
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
        }
        set[2] = static_cast<uint8_t>(sum);
        set[3] = static_cast<uint8_t>(sum >> 8);
        disk().poke(set_at, set, sizeof set);
        const uint32_t free_entry = 0;
        disk().poke(fat_at, &free_entry, 4);
        detach();
        mount();
        ASSERT_EQ(list_names("0:/d"), before);
    }
    const FSIZE_t cut_to = bcs + 100;
    const std::vector<uint8_t> truncated(data.begin(), data.begin() + static_cast<long>(cut_to));
    auto op = [&] {
        if (change == LengthChange::TruncateFile) {
            FIL f;
            if (f_open(&f, "0:/d/data.bin", FA_READ | FA_WRITE) != FR_OK) return;
            if (f_lseek(&f, cut_to) == FR_OK && f_truncate(&f) == FR_OK) f_close(&f);
        } else {
            DWORD free_before = 0, free_after = 0;
            FATFS* pfs;
            f_getfree("0:", &free_before, &pfs);
            if (write_file((dir + "/grow").c_str(), {}) != FR_OK) return;
            if (disk().sectors_dropped == 0) {
                f_getfree("0:", &free_after, &pfs);
                EXPECT_EQ(free_after + 1, free_before) << dir << " did not grow by a cluster";
            }
        }
    };
    auto check = [&](uint64_t n) {
        SCOPED_TRACE("cut after " + std::to_string(n) + " sectors");
        detach();
        std::string out;
        EXPECT_TRUE(fsck_after_cut(image, k.exfat, &out)) << out;
        mount();
        FRESULT r;
        auto names = listing(dir.c_str(), &r);
        ASSERT_EQ(r, FR_OK);
        std::set<std::string> seen(names.begin(), names.end());
        EXPECT_EQ(seen.size(), names.size()) << "an entry listed twice";
        std::set<std::string> expect = before;
        if (seen.count("grow") && change != LengthChange::TruncateFile) expect.insert("grow");
        EXPECT_EQ(seen, expect);
        for (const auto& name : seen) {
            if (name == "d") continue;
            std::vector<uint8_t> back;
            ASSERT_EQ(read_file((dir + "/" + name).c_str(), &back), FR_OK) << name;
            EXPECT_TRUE(back.empty() || name == "data.bin") << name;
        }
        std::vector<uint8_t> now;
        ASSERT_EQ(read_file("0:/d/data.bin", &now), FR_OK);
        EXPECT_TRUE(now == data || (change == LengthChange::TruncateFile && now == truncated))
            << "data.bin reads " << now.size() << " bytes";
        // Work on the cut state: a new file in the directory, the file that
        // was cut made longer.
        const auto fresh = pattern(3 * bcs, 11);
        ASSERT_EQ(write_file((dir + "/after the cut").c_str(), fresh), FR_OK);
        const auto more = pattern(bcs + 300, 12);
        ASSERT_EQ(write_file("0:/d/data.bin", more, FA_WRITE | FA_OPEN_APPEND), FR_OK);
        now.insert(now.end(), more.begin(), more.end());
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file((dir + "/after the cut").c_str(), &back), FR_OK);
        EXPECT_EQ(back, fresh);
        ASSERT_EQ(read_file("0:/d/data.bin", &back), FR_OK);
        EXPECT_EQ(back, now);
        EXPECT_TRUE(list_names(dir.c_str()).count("after the cut"));
        detach();
        EXPECT_TRUE(fsck_after_cut(image, k.exfat, &out)) << "after work on the cut state\n" << out;
        mount();
    };
    replay(op, check);
    // The complete run leaves a clean card.
    detach();
    std::string out;
    EXPECT_TRUE(fsck_clean(image, 1, k.exfat, &out)) << out;
    mount();
    if (change == LengthChange::TruncateFile) {
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file("0:/d/data.bin", &back), FR_OK);
        EXPECT_EQ(back, truncated);
    } else {
        EXPECT_TRUE(list_names(dir.c_str()).count("grow"));
    }
}

INSTANTIATE_TEST_SUITE_P(FatfsKinds, FatfsLengthCut,
                         ::testing::Combine(::testing::Values(kFatKinds[0], kFatKinds[2], kExfatKinds[0]),
                                            ::testing::ValuesIn(kLengthCases)),
                         [](const ::testing::TestParamInfo<CutParam>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });
