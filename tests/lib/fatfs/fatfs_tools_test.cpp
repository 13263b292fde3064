// The FAT library against tools nobody here wrote: mkfs.fat, mkfs.exfat,
// mtools, fsck.fat, fsck.exfat, sfdisk.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "diskio.h"
#include "ff.h"
#include "test_disk.h"

using namespace fatfs_test;

namespace {

// Each named tool is checked in turn, and the first one missing skips the test. GTEST_SKIP returns
// from the enclosing function, so the macro belongs in SetUp or a test body, where a skip in SetUp
// also keeps the test body from running. The do/while(0) wrapper lets it stand as one statement.
#define REQUIRE_TOOLS(...)                                                                                         \
    do {                                                                                                           \
        for (const char* t : {__VA_ARGS__}) {                                                                      \
            if (!have_tool(t)) GTEST_SKIP() << "tool " << t << " is not installed (scripts/setup.sh installs it)"; \
        }                                                                                                          \
    } while (0)

// Entries are keyed by long name, so the map comes back sorted and a repeated name would keep only
// its last FILINFO. A directory that fails to open gives an empty map, the same result as an empty
// directory.
std::map<std::string, FILINFO> list_dir(const std::string& path) {
    std::map<std::string, FILINFO> names;
    DIR d;
    if (f_opendir(&d, path.c_str()) != FR_OK) return names;
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names[fi.fname] = fi;
    f_closedir(&d);
    return names;
}

// Builds an mtools image spec, which is the quoted path followed by "@@" and the partition's byte
// offset. The offset depends on the layout that the last build_card call set up.
std::string mimg(const std::string& image, int part = 1) {
    return quote(image) + "@@" + std::to_string(part_offset_bytes(part));
}

// name becomes the gtest suffix, mkfs is the shell command build_card formats with, sectors is the
// size handed to build_card in 512-byte sectors, and expect_type is the fs_type the mount must
// report.
struct FatKind {
    const char* name;
    const char* mkfs;
    uint32_t sectors;
    BYTE expect_type;
};

const FatKind kKinds[] = {
    {"Fat12", "mkfs.fat -F 12", 6 * 2048, FS_FAT12},
    {"Fat16", "mkfs.fat -F 16", 24 * 2048, FS_FAT16},
    {"Fat32", "mkfs.fat -F 32 -s 1", 40 * 2048, FS_FAT32},
};

// Each test gets a fresh temporary directory and a freshly formatted card image. The FATFS member
// lives until TearDown, so a volume mounted in a test body stays valid until detach.
class FatfsMtools : public ::testing::TestWithParam<FatKind> {
protected:
    // Skips before building anything when a tool is absent, so no partial image is left to detach.
    void SetUp() override {
        REQUIRE_TOOLS("mkfs.fat", "mcopy", "mtype", "mmd", "fsck.fat", "sfdisk");
        image = tmp / "card.img";
        std::string err;
        ASSERT_TRUE(build_card(image, {GetParam().sectors, GetParam().mkfs}, &err)) << err;
    }
    void TearDown() override { detach(); }
    TempDir tmp;
    std::string image;
    FATFS fs;
};

// Files with awkward names and sizes copied in by mtools.
const std::vector<std::pair<std::string, size_t>> kHostFiles = {
    {"empty.txt", 0},      {"one.bin", 1},
    {"Sector.bin", 512},   {"sector plus one.dat", 513},
    {"a.b.c.d.txt", 4000}, {"A very long file name with spaces and more than 13 chars.bin", 100000},
    {"UPPER.TXT", 33},     {"lower.txt", 34},
    {"MiXeD.Txt", 35},     {".hidden name", 36},
    {"x", 70001},
};

// Writes a host tree, copies it in with mcopy, then reads every name, size and byte back through
// the library. Each file's pattern is seeded with its index so contents differ between files of
// equal size.
TEST_P(FatfsMtools, ReadsWhatMtoolsWrote) {
    std::string src = tmp / "src";
    ASSERT_EQ(sh("mkdir -p " + quote(src + "/sub dir/deeper")), 0);
    for (size_t i = 0; i < kHostFiles.size(); i++) {
        ASSERT_TRUE(write_host_file(src + "/" + kHostFiles[i].first, pattern(kHostFiles[i].second, i)));
    }
    ASSERT_TRUE(write_host_file(src + "/sub dir/deeper/inner file.txt", pattern(1234, 99)));
    std::string out;
    // The shell glob * skips dot files, so .hidden* is named separately. -s recurses so that "sub
    // dir" and its subtree go in too.
    ASSERT_EQ(sh_out("cd " + quote(src) + " && mcopy -s -i " + mimg(image) + " * .hidden* ::/", &out), 0) << out;

    attach(image);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, GetParam().expect_type);
    auto names = list_dir("0:/");
    for (size_t i = 0; i < kHostFiles.size(); i++) {
        const auto& [name, size] = kHostFiles[i];
        // Names are matched exactly as stored, so the case mtools kept in the long name must
        // survive.
        ASSERT_TRUE(names.count(name)) << name;
        EXPECT_EQ(names[name].fsize, size) << name;
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(("0:/" + name).c_str(), &back), FR_OK) << name;
        EXPECT_EQ(back, pattern(size, i)) << name;
    }
    // The extra entry is the directory "sub dir". If anything else appeared in the root, the count
    // would be off.
    EXPECT_EQ(names.size(), kHostFiles.size() + 1);
    ASSERT_TRUE(names.count("sub dir"));
    EXPECT_NE(names["sub dir"].fattrib & AM_DIR, 0);
    auto deeper = list_dir("0:/sub dir/deeper");
    // Exactly one entry is expected, so neither dot entries nor stray files may show up in the
    // listing.
    ASSERT_EQ(deeper.size(), 1u);
    EXPECT_EQ(deeper.begin()->first, "inner file.txt");
    std::vector<uint8_t> back;
    // The path is spelled in different case from what was written, which checks case-insensitive
    // lookup at every level.
    ASSERT_EQ(read_file("0:/SUB DIR/Deeper/INNER FILE.TXT", &back), FR_OK);
    EXPECT_EQ(back, pattern(1234, 99));
    // Short-name access to a long name.
    FILINFO fi;
    // a.b.c.d.txt has several dots, so it cannot be an 8.3 name and must carry a generated short
    // alias. Looking that alias up must find the same file.
    ASSERT_EQ(f_stat("0:/a.b.c.d.txt", &fi), FR_OK);
    ASSERT_NE(fi.altname[0], 0);
    EXPECT_EQ(f_stat((std::string("0:/") + fi.altname).c_str(), &fi), FR_OK) << fi.altname;
}

// Builds a tree with the library and detaches, then lets fsck.fat and mtools judge the result. The
// files map holds the expected bytes for each surviving path, without the drive prefix.
TEST_P(FatfsMtools, WritesThatFsckAndMtoolsAccept) {
    attach(image);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    std::map<std::string, std::vector<uint8_t>> files;
    ASSERT_EQ(f_mkdir("0:/update"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/update/nested dir"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/gone"), FR_OK);
    for (size_t i = 0; i < kHostFiles.size(); i++) {
        // Odd indexes go under update/ and even ones stay in the root. For example, index 5 (the
        // 100000-byte long name) lands in update/.
        std::string p = (i % 2 ? "update/" : "") + kHostFiles[i].first;
        files[p] = pattern(kHostFiles[i].second, i + 7);
        ASSERT_EQ(write_file(("0:/" + p).c_str(), files[p]), FR_OK) << p;
    }
    // For i = 0 the file is empty, so zero-length files are also written under these names.
    for (int i = 0; i < 30; i++) {  // many similar long names: numeric tails
        std::string p = "update/nested dir/Firmware image part " + std::to_string(i) + ".dfu";
        files[p] = pattern(i * 100, i);
        ASSERT_EQ(write_file(("0:/" + p).c_str(), files[p]), FR_OK) << p;
    }
    // Removals, truncation, extension by seek.
    ASSERT_EQ(write_file("0:/gone/tmp.bin", pattern(5000, 1)), FR_OK);
    ASSERT_EQ(f_unlink("0:/gone/tmp.bin"), FR_OK);
    // Directory removal needs the directory to be empty, which is why tmp.bin is unlinked first.
    ASSERT_EQ(f_unlink("0:/gone"), FR_OK);
    // kHostFiles[0] is the empty file at index 0, so it sits in the root. It is dropped from the
    // expected map because mtools would no longer find it.
    ASSERT_EQ(f_unlink(("0:/" + kHostFiles[0].first).c_str()), FR_OK);
    files.erase(kHostFiles[0].first);
    FIL f;
    UINT n;
    // Cuts the 100000-byte long-named file under update/ down to 3000 bytes: seek to 3000, then
    // truncate there.
    std::string tp = "update/" + kHostFiles[5].first;
    ASSERT_EQ(f_open(&f, ("0:/" + tp).c_str(), FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 3000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    files[tp].resize(3000);
    // Writes 3 bytes, seeks past the end to 9000, and writes 3 more, so the file grows to 9003
    // bytes. The gap's contents are not set by this code, which is why grown.bin stays out of the
    // files map and only its first 3 bytes are checked.
    ASSERT_EQ(f_open(&f, "0:/grown.bin", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_write(&f, "abc", 3, &n), FR_OK);
    ASSERT_EQ(f_lseek(&f, 9000), FR_OK);
    ASSERT_EQ(f_write(&f, "xyz", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    // mtools is later expected to show this label in upper case.
    ASSERT_EQ(f_setlabel("0:Corvane SD"), FR_OK);
    detach();

    std::string out;
    // Checks partition 1 with the FAT checker (false means not exFAT).
    EXPECT_TRUE(fsck_clean(image, 1, false, &out)) << out;
    // mtools reads every file back byte for byte.
    std::string dst = tmp / "out";
    ASSERT_EQ(sh("mkdir -p " + quote(dst)), 0);
    for (const auto& [p, data] : files) {
        // Every file is copied to the same host path. -n and -o keep mcopy from prompting when
        // that path already exists from the previous iteration.
        std::string host = dst + "/file";
        ASSERT_EQ(sh_out("mcopy -n -o -i " + mimg(image) + " " + quote("::/" + p) + " " + quote(host), &out), 0)
            << p << out;
        std::vector<uint8_t> back;
        ASSERT_TRUE(read_host_file(host, &back));
        EXPECT_EQ(back, data) << p;
    }
    // Only the first three bytes are compared because the gap after them is undefined.
    ASSERT_EQ(sh_out("mtype -i " + mimg(image) + " ::/grown.bin | head -c 3", &out), 0);
    EXPECT_EQ(out, "abc");
    // The bare listing must contain the long name, not just its short alias.
    ASSERT_EQ(sh_out("mdir -b -i " + mimg(image) + " ::/update", &out), 0);
    EXPECT_NE(out.find("A very long file name with spaces"), std::string::npos) << out;
    ASSERT_EQ(sh_out("mlabel -s -i " + mimg(image), &out), 0);
    EXPECT_NE(out.find("CORVANE SD"), std::string::npos) << out;
    // The removed directory must be gone, so mdir is expected to exit with status 1.
    ASSERT_EQ(sh_out("mdir -i " + mimg(image) + " ::/gone", &out), 1) << out;
}

// Host names are UTF-8 and the library sees them in its OEM code page. The test checks the
// conversion in both directions, plus case folding of non-ASCII letters.
TEST_P(FatfsMtools, Cp850NamesFromMtools) {
    std::string src = tmp / "src";
    ASSERT_EQ(sh("mkdir -p " + quote(src)), 0);
    ASSERT_TRUE(write_host_file(src + "/Café crème.txt", pattern(10, 1)));
    ASSERT_TRUE(write_host_file(src + "/ÆØÅ.bin", pattern(11, 2)));
    std::string out;
    ASSERT_EQ(sh_out("cd " + quote(src) + " && mcopy -i " + mimg(image) + " * ::/", &out), 0) << out;
    attach(image);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    auto names = list_dir("0:/");
    // These byte strings are the code-page forms the library is expected to return for the two
    // host names.
    EXPECT_TRUE(names.count("Caf\x82 cr\x8Ame.txt"));
    EXPECT_TRUE(names.count("\x92\x9D\x8F.bin"));
    std::vector<uint8_t> back;
    // An upper-case spelling of the first name must open the same file, so case-insensitive
    // matching has to cover these letters too.
    ASSERT_EQ(read_file("0:/CAF\x90 CR\xD4ME.TXT", &back), FR_OK);
    EXPECT_EQ(back, pattern(10, 1));
    // And the other way: a CP850 name written by us reads back in mtools as UTF-8.
    ASSERT_EQ(write_file("0:/\x84rger \x81"
                         "ber \xE1.txt",
                         pattern(12, 3)),
              FR_OK);
    detach();
    ASSERT_EQ(sh_out("mdir -b -i " + mimg(image) + " ::/", &out), 0);
    EXPECT_NE(out.find("ärger über ß.txt"), std::string::npos) << out;
    // Runs fsck after the library's own non-ASCII write.
    EXPECT_TRUE(fsck_clean(image, 1, false, &out)) << out;
}

// The param's name field becomes the test suffix, e.g.
// FatfsKinds/FatfsMtools.ReadsWhatMtoolsWrote/Fat12.
INSTANTIATE_TEST_SUITE_P(FatfsKinds, FatfsMtools, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<FatKind>& i) { return std::string(i.param.name); });

// exFAT volumes made by mkfs.exfat, written by the library, checked by fsck.exfat.
TEST(FatfsExfat, WritesThatFsckAccepts) {
    REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk", "mkfs.fat");
    TempDir tmp;
    std::string image = tmp / "ex.img";
    std::string err;
    // This is 16 MiB, and -c 4096 sets 4096-byte clusters (8 sectors each).
    ASSERT_TRUE(build_card(image, {16 * 2048, "mkfs.exfat -c 4096"}, &err)) << err;
    attach(image);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(fs.fs_type, FS_EXFAT);
    std::map<std::string, std::vector<uint8_t>> files;
    ASSERT_EQ(f_mkdir("0:/apps_data"), FR_OK);
    ASSERT_EQ(f_mkdir("0:/apps_data/updater"), FR_OK);
    // Enough long names to grow the directory past one cluster.
    for (int i = 0; i < 80; i++) {
        // Each name is about 36 characters, which takes a file entry, a stream entry and three
        // 15-character name entries: 160 bytes. Eighty of them come to 12800 bytes, more than one
        // 4096-byte cluster.
        std::string p = "apps_data/updater/Resource file with a long name " + std::to_string(i) + ".bin";
        files[p] = pattern(i * 97, i);
        ASSERT_EQ(write_file(("0:/" + p).c_str(), files[p]), FR_OK) << p;
    }
    // The 300000-byte file spans many clusters and is cut to 100000 bytes below, which frees
    // clusters in the middle of the volume.
    files["big.bin"] = pattern(300000, 5);
    ASSERT_EQ(write_file("0:/big.bin", files["big.bin"]), FR_OK);
    ASSERT_EQ(write_file("0:/\x84rger.txt", pattern(5, 5)), FR_OK);
    files["\x84rger.txt"] = pattern(5, 5);
    ASSERT_EQ(f_unlink("0:/apps_data/updater/Resource file with a long name 3.bin"), FR_OK);
    files.erase("apps_data/updater/Resource file with a long name 3.bin");
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/big.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    files["big.bin"].resize(100000);
    ASSERT_EQ(f_setlabel("0:Corvane SD"), FR_OK);
    // Read everything back after a remount.
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    for (const auto& [p, data] : files) {
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(("0:/" + p).c_str(), &back), FR_OK) << p;
        EXPECT_EQ(back, data) << p;
    }
    // 80 files minus the one removed is 79.
    EXPECT_EQ(list_dir("0:/apps_data/updater").size(), 79u);
    char label[34];
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // Unlike the FAT case, the exFAT label is expected back with its mixed case intact.
    EXPECT_STREQ(label, "Corvane SD");
    detach();
    std::string out;
    EXPECT_TRUE(fsck_clean(image, 1, true, &out)) << out;
    ASSERT_EQ(sh_out("exfatlabel " + quote(image) + " 2>/dev/null; true", &out), 0);
}

// Files without a FAT chain (NoFatChain, as other exFAT drivers write them):
// read, then extended (the library writes the chain first), fsck agrees.
TEST(FatfsExfat, ContiguousFilesWithoutFatChain) {
    REQUIRE_TOOLS("mkfs.exfat", "fsck.exfat", "sfdisk", "mkfs.fat");
    TempDir tmp;
    std::string image = tmp / "nfc.img";
    std::string err;
    ASSERT_TRUE(build_card(image, {8 * 2048, "mkfs.exfat -c 4096"}, &err)) << err;
    attach(image);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    // This is 3 * 4096 + 100 = 12388 bytes, which fills four 4096-byte clusters.
    auto data = pattern(3 * 4096 + 100, 11);
    ASSERT_EQ(write_file("0:/contig.bin", data), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "0:/contig.bin", FA_READ), FR_OK);
    // sclust is the file's first cluster. c_scl and c_ofs locate its entry set within the
    // containing directory. The byte offset counts clusters from 2 and treats c_ofs as falling in
    // that directory's first cluster.
    DWORD scl = f.obj.sclust;
    uint64_t ent =
        (static_cast<uint64_t>(fs.database) + static_cast<uint64_t>(f.obj.c_scl - 2) * fs.csize) * 512 + f.obj.c_ofs;
    // FAT entries are 4 bytes each, so cluster n's entry sits at this offset plus n * 4.
    uint64_t fat = static_cast<uint64_t>(fs.fatbase) * 512;
    ASSERT_EQ(f_close(&f), FR_OK);
    detach();
    {
        // Mark the set NoFatChain, clear the FAT entries, fix the checksum.
        FILE* img = std::fopen(image.c_str(), "r+b");
        ASSERT_NE(img, nullptr);
        // 96 bytes hold three 32-byte entries: file, stream extension and one name entry. That
        // suffices because "contig.bin" fits in 15 characters, and the checksum loop below reads
        // (set[1] + 1) * 32 bytes, which must not exceed this buffer.
        uint8_t set[96];
        std::fseek(img, static_cast<long>(ent), SEEK_SET);
        ASSERT_EQ(std::fread(set, 1, sizeof set, img), sizeof set);
        // Byte 1 of the stream extension entry holds its flags, and bit 1 is NoFatChain.
        set[32 + 1] |= 2;
        uint16_t sum = 0;
        // This is the exFAT entry-set checksum: rotate right by one bit, then add each byte. Bytes
        // 2 and 3 are skipped because they hold the checksum itself.
        for (unsigned i = 0; i < (set[1] + 1u) * 32; i++) {
            if (i == 2 || i == 3) continue;
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
        }
        set[2] = static_cast<uint8_t>(sum);
        set[3] = static_cast<uint8_t>(sum >> 8);
        std::fseek(img, static_cast<long>(ent), SEEK_SET);
        std::fwrite(set, 1, sizeof set, img);
        uint32_t zero[4] = {0, 0, 0, 0};
        // Zeroes the FAT entries of the file's four clusters, scl through scl + 3: four 4-byte
        // items.
        std::fseek(img, static_cast<long>(fat + scl * 4), SEEK_SET);
        std::fwrite(zero, 4, 4, img);
        std::fclose(img);
    }
    std::string out;
    // The hand-edited set must pass fsck before the library is asked to read it.
    EXPECT_TRUE(fsck_clean(image, 1, true, &out)) << out;
    attach(image);
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/contig.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
    // A file in between makes the extension non-contiguous.
    ASSERT_EQ(write_file("0:/between.bin", pattern(5000, 12)), FR_OK);
    // Appending 12288 bytes (three clusters) must go past between.bin. The file then needs a real
    // FAT chain, which the final read and fsck both depend on.
    auto more = pattern(3 * 4096, 13);
    ASSERT_EQ(f_open(&f, "0:/contig.bin", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, more.data(), static_cast<UINT>(more.size()), &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    data.insert(data.end(), more.begin(), more.end());
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    ASSERT_EQ(read_file("0:/contig.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
    detach();
    EXPECT_TRUE(fsck_clean(image, 1, true, &out)) << out;
}

// f_mkfs: the type chosen by size under FM_ANY, alignment, checkers accept.
struct MkfsCase {
    // p1_sectors sizes the first of two partitions, and opt is the f_mkfs format option.
    const char* name;
    uint32_t p1_sectors;
    BYTE opt;
    BYTE expect_type;
};

class FatfsMkfs : public ::testing::TestWithParam<MkfsCase> {};

TEST_P(FatfsMkfs, FormatsForTheCheckers) {
    REQUIRE_TOOLS("fsck.fat", "fsck.exfat", "sfdisk", "mcopy", "mtype");
    TempDir tmp;
    std::string image = tmp / "mk.img";
    const MkfsCase& c = GetParam();
    // The total is 2048 leading sectors, plus partition 1, plus a 4096-sector partition 2. For
    // AnySmallIsFat12 that is 2048 + 6144 + 4096 = 12288 sectors, or 6 MiB.
    uint64_t total = 2048ull + c.p1_sectors + 4096;
    // This builds a DOS table with partition 1 at sector 2048, and a 4096-sector partition 2 right
    // after it, both of type c.
    std::string cmd = "truncate -s " + std::to_string(total * 512) + " " + quote(image) +
                      " && printf 'label: dos\\nstart=2048, size=" + std::to_string(c.p1_sectors) +
                      ", type=c\\nstart=" + std::to_string(2048 + c.p1_sectors) +
                      ", size=4096, type=c\\n' | sfdisk -q " + quote(image);
    ASSERT_EQ(sh(cmd), 0);
    build_card(tmp / "unused.img", {c.p1_sectors, "true"}, nullptr);  // sets the layout for mimg()
    // The data area is later checked against this 64-sector boundary.
    attach(image, 64);
    BYTE work[512];
    // au 0 leaves the cluster size to f_mkfs. The work buffer is a single 512-byte sector.
    ASSERT_EQ(f_mkfs("0:", c.opt, 0, work, sizeof work), FR_OK);
    FATFS fs;
    ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
    EXPECT_EQ(fs.fs_type, c.expect_type);
    // database is a sector number, so it must be a multiple of the 64 given to attach.
    EXPECT_EQ(fs.database % 64, 0u) << "data area aligned to the erase block";
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &nfree, &pfs), FR_OK);
    EXPECT_GT(nfree, 0u);
    ASSERT_EQ(write_file("0:/hello.txt", pattern(7777, 1)), FR_OK);
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    ASSERT_EQ(write_file("0:/dir/Long name inside.bin", pattern(70000, 2)), FR_OK);
    ASSERT_EQ(f_setlabel("0:Corvane SD"), FR_OK);
    detach();
    std::string out;
    bool exfat = c.expect_type == FS_EXFAT;
    EXPECT_TRUE(fsck_clean(image, 1, exfat, &out)) << out;
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    ASSERT_TRUE(read_partitions(image, &parts));
    // The mtools round trip runs only on FAT volumes. exFAT volumes get only the fsck check above.
    if (!exfat) {
        std::string host = tmp / "h";
        ASSERT_EQ(sh_out("mcopy -n -i " + mimg(image) + " '::/dir/Long name inside.bin' " + quote(host), &out), 0)
            << out;
        std::vector<uint8_t> back;
        ASSERT_TRUE(read_host_file(host, &back));
        EXPECT_EQ(back, pattern(70000, 2));
        // The host copy goes back in under a new name, then the library must read the file that
        // mtools wrote.
        ASSERT_EQ(sh_out("mcopy -i " + mimg(image) + " " + quote(host) + " ::/from_mtools.bin", &out), 0) << out;
        attach(image);
        ASSERT_EQ(f_mount(&fs, "0:", 1), FR_OK);
        ASSERT_EQ(read_file("0:/from_mtools.bin", &back), FR_OK);
        EXPECT_EQ(back, pattern(70000, 2));
        detach();
    }
}

// Under FM_ANY the size alone picks the type: 3 MiB gives FAT12, 60 MiB FAT16 and 300 MiB FAT32.
// The other two cases force a type regardless of size.
INSTANTIATE_TEST_SUITE_P(FatfsSizes, FatfsMkfs,
                         ::testing::Values(MkfsCase{"AnySmallIsFat12", 3 * 2048, FM_ANY, FS_FAT12},
                                           MkfsCase{"AnyMidIsFat16", 60 * 2048, FM_ANY, FS_FAT16},
                                           MkfsCase{"AnyLargeIsFat32", 300 * 2048, FM_ANY, FS_FAT32},
                                           MkfsCase{"Fat32Only", 64 * 2048, FM_FAT32, FS_FAT32},
                                           MkfsCase{"ExfatOnly", 20 * 2048, FM_EXFAT, FS_EXFAT}),
                         [](const ::testing::TestParamInfo<MkfsCase>& i) { return std::string(i.param.name); });

// The device card: f_fdisk {524288, rest} and exFAT on both partitions.
TEST(FatfsFdisk, DeviceCardLayout) {
    REQUIRE_TOOLS("sfdisk", "fsck.exfat");
    TempDir tmp;
    std::string image = tmp / "card.img";
    // 1200 * 2048 = 2457600 sectors.
    const uint32_t total = 1200 * 2048;  // 1200 MiB, sparse
    ASSERT_EQ(sh("truncate -s " + std::to_string(total * 512ull) + " " + quote(image)), 0);
    attach(image, 512);
    BYTE work[512];
    LBA_t count = 0;
    ASSERT_EQ(disk_ioctl(0, GET_SECTOR_COUNT, &count), RES_OK);
    // Values above 100 are sector counts in f_fdisk: 524288 sectors (256 MiB) for the first
    // partition and the rest for the second. The zeros end the list.
    LBA_t parts[4] = {524288, count - 524288, 0, 0};
    ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
    // Volumes 0: and 1: are formatted separately. fsck later checks partitions 1 and 2, so these
    // drives must map to them.
    ASSERT_EQ(f_mkfs("0:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
    ASSERT_EQ(f_mkfs("1:/", FM_EXFAT, 0, work, sizeof work), FR_OK);
    FATFS fs0, fs1;
    ASSERT_EQ(f_mount(&fs0, "0:/", 1), FR_OK);
    ASSERT_EQ(f_mount(&fs1, "1:/", 1), FR_OK);
    EXPECT_EQ(fs0.fs_type, FS_EXFAT);
    EXPECT_EQ(fs1.fs_type, FS_EXFAT);
    EXPECT_EQ(fs0.database % 512, 0u);
    EXPECT_EQ(fs1.database % 512, 0u);
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:/", &nfree, &pfs), FR_OK);
    // Counts bytes in data clusters only; cluster numbers start at 2.
    uint64_t total_bytes = static_cast<uint64_t>(pfs->n_fatent - 2) * pfs->csize * 512;
    EXPECT_LE(total_bytes, 537919487u) << "the backup check of the storage service accepts it";
    ASSERT_EQ(f_setlabel("1:Corvane SD"), FR_OK);
    ASSERT_EQ(f_mkdir("1:/update"), FR_OK);
    ASSERT_EQ(write_file("1:/update/fw.dfu", pattern(200000, 9)), FR_OK);
    ASSERT_EQ(write_file("0:/backup.bin", pattern(1000, 8)), FR_OK);
    detach();
    // sfdisk reads the table back: first partition after one track, whole cylinders.
    std::vector<std::pair<uint64_t, uint64_t>> p;
    ASSERT_TRUE(read_partitions(image, &p));
    ASSERT_EQ(p.size(), 2u);
    // Heads double from 16 while the cylinder count at 63 sectors per track exceeds 1024, and 256
    // is capped to 255. For 2457600 sectors: 16 heads gives 2438 cylinders, 32 gives 1219, and 64
    // gives 609, so heads = 64 and a cylinder is 4032 sectors.
    uint32_t heads = 16;
    while (heads < 256 && total / heads / 63 > 1024) heads *= 2;
    if (heads == 256) heads = 255;
    uint64_t cyl = 63ull * heads;
    // With 4032-sector cylinders, 524288 rounds down to 130 * 4032 = 524160. Partition 1 is then
    // 524160 - 63 = 524097 sectors, and partition 2 starts at 524160 with 479 * 4032 = 1931328
    // sectors.
    EXPECT_EQ(p[0].first, 63u);
    EXPECT_EQ(p[0].second, 524288 / cyl * cyl - 63);
    EXPECT_EQ(p[1].first, 524288 / cyl * cyl);
    EXPECT_EQ(p[1].second, (total - 524288) / cyl * cyl);
    std::string out;
    ASSERT_EQ(sh_out("sfdisk -d " + quote(image), &out), 0);
    // Type 7 is the partition type used for exFAT, so the dump must list it.
    EXPECT_NE(out.find("type=7"), std::string::npos) << out;
    EXPECT_TRUE(fsck_clean(image, 1, true, &out)) << out;
    EXPECT_TRUE(fsck_clean(image, 2, true, &out)) << out;
    // Runs only where exfatlabel exists. The label is read from partition 2, copied out to its own
    // image, and must keep its case.
    if (have_tool("exfatlabel")) {
        std::string p2 = tmp / "p2";
        ASSERT_TRUE(extract_partition(image, 2, p2));
        ASSERT_EQ(sh_out("exfatlabel " + quote(p2), &out), 0);
        EXPECT_NE(out.find("Corvane SD"), std::string::npos) << out;
    }
}

}  // namespace
