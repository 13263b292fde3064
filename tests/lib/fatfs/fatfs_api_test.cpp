// API behaviour of the FAT library on volumes made by the library itself.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "diskio.h"
#include "ff.h"
#include "ff_gen_drv.h"
#include "test_disk.h"

using namespace fatfs_test;

namespace {

// A blank image partitioned and formatted by the library: volume 0 with the
// given format option, volume 1 FAT.
class FatfsApi : public ::testing::TestWithParam<BYTE> {
protected:
    // Makes a 48 MiB sparse image, attaches it and splits it into two partitions before formatting
    // each.
    void SetUp() override {
        image = tmp / "api.img";
        ASSERT_EQ(sh("truncate -s 48M " + quote(image)), 0);
        attach(image, 8);
        BYTE work[1024];
        // FatFs reads entries up to 100 as percentages and larger ones as sector counts, so volume
        // 0 gets 81920 sectors (40 MiB at 512 bytes) and volume 1 the rest.
        LBA_t parts[4] = {40 * 2048, 100, 0, 0};
        ASSERT_EQ(f_fdisk(0, parts, work), FR_OK);
        // Volume 0 takes the format under test; volume 1 is always small FAT, which FullVolume
        // fills.
        ASSERT_EQ(f_mkfs("0:", GetParam(), 0, work, sizeof work), FR_OK);
        ASSERT_EQ(f_mkfs("1:", FM_FAT, 0, work, sizeof work), FR_OK);
        // Option 1 mounts at once, so a bad volume fails here instead of in the first test step.
        ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
        ASSERT_EQ(f_mount(&fs1, "1:", 1), FR_OK);
    }
    void TearDown() override { detach(); }
    TempDir tmp;
    std::string image;
    // These must outlive the mounts that point at them.
    FATFS fs0, fs1;
};

}  // namespace

TEST(FatfsRegistry, TwoSlotsAndDrivePaths) {
    // The test disk already holds slot 0 once a test attached; use fresh drivers.
    static const Diskio_drvTypeDef drv = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // Attaching takes slot 0, so exactly one driver is counted.
    attach("/dev/null");
    uint8_t before = FATFS_GetAttachedDriversNbr();
    ASSERT_EQ(before, 1);
    // Filled with 'x' so that the path written by the link is visible.
    char p1[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(FATFS_LinkDriverEx(&drv, p1, 1), 0);
    EXPECT_STREQ(p1, "1:/");
    char p2[4] = {'y', 'y', 'y', 'y'};
    // A third link is refused with 1 and leaves the path buffer untouched, so only two slots
    // exist.
    EXPECT_EQ(FATFS_LinkDriverEx(&drv, p2, 2), 1);
    EXPECT_EQ(p2[0], 'y');
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 2);
    EXPECT_EQ(FATFS_UnLinkDriver(p1), 0);
    EXPECT_EQ(FATFS_GetAttachedDriversNbr(), 1);
    detach();
}

TEST_P(FatfsApi, FileLifecycle) {
    // 70000 bytes spans several clusters on each format.
    auto data = pattern(70000, 1);
    ASSERT_EQ(write_file("0:/a.bin", data), FR_OK);
    std::vector<uint8_t> back;
    // No separator after the drive still starts at the root.
    ASSERT_EQ(read_file("0:a.bin", &back), FR_OK);
    EXPECT_EQ(back, data);
    FILINFO fi;
    // Upper-case lookup finds the lower-case name, so names match case-insensitively.
    ASSERT_EQ(f_stat("0:/A.BIN", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 70000u);
    EXPECT_EQ(fi.fdate, 0x5857);
    EXPECT_EQ(fi.ftime, 0);
    EXPECT_EQ(fi.fattrib & AM_DIR, 0);
    EXPECT_EQ(f_unlink("0:/a.bin"), FR_OK);
    EXPECT_EQ(f_stat("0:/a.bin", &fi), FR_NO_FILE);
}

TEST_P(FatfsApi, OpenModes) {
    FIL f;
    UINT n;
    EXPECT_EQ(f_open(&f, "0:/none.txt", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/nodir/x.txt", FA_READ), FR_NO_PATH);
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_CREATE_NEW), FR_OK);
    ASSERT_EQ(f_write(&f, "hello", 5, &n), FR_OK);
    // Reading from a file opened only for writing is refused.
    EXPECT_EQ(f_read(&f, nullptr, 0, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_CREATE_NEW), FR_EXIST);
    // Append.
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_OPEN_APPEND), FR_OK);
    // Append mode opens with the pointer at the end, after the 5 bytes already written.
    EXPECT_EQ(f_tell(&f), 5u);
    ASSERT_EQ(f_write(&f, " world", 6, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file("0:/m.txt", &back), FR_OK);
    EXPECT_EQ(std::string(back.begin(), back.end()), "hello world");
    // Open always keeps, create always truncates.
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_READ | FA_OPEN_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 11u);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/m.txt", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    EXPECT_EQ(f_size(&f), 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The first close invalidates the FIL, so a second close reports an invalid object.
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    // OPEN_ALWAYS creates a missing file even when opened read-only.
    ASSERT_EQ(f_open(&f, "0:/new.txt", FA_READ | FA_OPEN_ALWAYS), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/new.txt", &fi), FR_OK);
}

TEST_P(FatfsApi, PathRules) {
    FIL f;
    FILINFO fi;
    DIR d;
    ASSERT_EQ(f_mkdir("0:/d"), FR_OK);
    EXPECT_EQ(f_mkdir("0:/d"), FR_EXIST);
    // Dot entries are rejected as names rather than resolved.
    EXPECT_EQ(f_open(&f, "0:/d/../x", FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    EXPECT_EQ(f_open(&f, "0:/./x", FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    EXPECT_EQ(f_opendir(&d, "0:/d/.."), FR_INVALID_NAME);
    EXPECT_EQ(f_stat("0:..", &fi), FR_INVALID_NAME);
    // Only drives 0 and 1 exist.
    EXPECT_EQ(f_open(&f, "2:/x", FA_READ), FR_INVALID_DRIVE);
    EXPECT_EQ(f_open(&f, "0:/a*b", FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME);
    // A control character is no part of a name, not the end of the path: a
    // path read from a file with its line feed does not open the file.
    ASSERT_EQ(write_file("0:/m.json", pattern(4, 3)), FR_OK);
    for (const char* path : {"0:/m.json\n", "0:/m.json\r", "0:/d\t/m.json", "0:/d/\n", "0:\n"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(f_open(&f, path, FA_READ), FR_INVALID_NAME);
        EXPECT_EQ(f_stat(path, &fi), FR_INVALID_NAME);
    }
    ASSERT_EQ(f_unlink("0:/m.json"), FR_OK);
    // The root itself has no entry to stat.
    EXPECT_EQ(f_stat("0:/", &fi), FR_INVALID_NAME);
    // A directory opened as a file reports no file.
    EXPECT_EQ(f_open(&f, "0:/d", FA_READ), FR_NO_FILE);
    EXPECT_EQ(f_open(&f, "0:/", FA_READ), FR_INVALID_NAME);
    // Repeated separators and backslashes are one separator.
    ASSERT_EQ(write_file("0://d\\\\f.txt", pattern(10, 2)), FR_OK);
    EXPECT_EQ(f_stat("0:/d/f.txt", &fi), FR_OK);
    // A trailing separator after a file is accepted by stat.
    EXPECT_EQ(f_stat("0:/d/f.txt/", &fi), FR_OK);
    // Opening a file as a directory, or walking a path through it, reports no path.
    EXPECT_EQ(f_opendir(&d, "0:/d/f.txt"), FR_NO_PATH);
    EXPECT_EQ(f_stat("0:/d/f.txt/g", &fi), FR_NO_PATH);
    // No drive prefix means volume 0.
    EXPECT_EQ(f_stat("/d/f.txt", &fi), FR_OK);
    // Volume 1 is separate.
    EXPECT_EQ(f_stat("1:/d/f.txt", &fi), FR_NO_PATH);
    // Non-empty directory can not be removed.
    EXPECT_EQ(f_unlink("0:/d"), FR_DENIED);
    EXPECT_EQ(f_unlink("0:/d/f.txt"), FR_OK);
    EXPECT_EQ(f_unlink("0:/d"), FR_OK);
    // Removing an entry that is already gone reports no file.
    EXPECT_EQ(f_unlink("0:/d"), FR_NO_FILE);
    EXPECT_EQ(f_unlink("0:/"), FR_INVALID_NAME);
}

TEST_P(FatfsApi, DirectoryListingAndRewind) {
    ASSERT_EQ(f_mkdir("0:/dir"), FR_OK);
    std::set<std::string> expect;
    for (int i = 0; i < 40; i++) {
        // Long names with several dots need extra directory entries each; with the subdirectory
        // the listing holds 41 names.
        std::string name = "A long file name number " + std::to_string(i) + ".with.dots.txt";
        ASSERT_EQ(write_file(("0:/dir/" + name).c_str(), pattern(i * 37, i)), FR_OK);
        expect.insert(name);
    }
    ASSERT_EQ(f_mkdir("0:/dir/sub"), FR_OK);
    expect.insert("sub");
    EXPECT_EQ(list_names("0:/dir"), expect);
    DIR d;
    FILINFO fi;
    ASSERT_EQ(f_opendir(&d, "0:/dir"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    std::string first = fi.fname;
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    // A null FILINFO rewinds the directory, so the next read returns the first entry again.
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);  // rewind
    ASSERT_EQ(f_readdir(&d, &fi), FR_OK);
    EXPECT_EQ(first, fi.fname);
    ASSERT_EQ(f_closedir(&d), FR_OK);
    for (int i = 0; i < 40; i++) {
        // Each file is read back using different letter case, which checks case-insensitive
        // matching of long names.
        std::string name = "0:/dir/a LONG file name number " + std::to_string(i) + ".WITH.dots.txt";
        std::vector<uint8_t> back;
        ASSERT_EQ(read_file(name.c_str(), &back), FR_OK) << name;
        EXPECT_EQ(back, pattern(i * 37, i));
    }
    ASSERT_EQ(f_stat("0:/dir/sub", &fi), FR_OK);
    EXPECT_NE(fi.fattrib & AM_DIR, 0);
}

TEST_P(FatfsApi, SeekTruncateAndExtend) {
    FIL f;
    UINT n;
    auto data = pattern(20000, 3);
    ASSERT_EQ(write_file("0:/s.bin", data), FR_OK);
    ASSERT_EQ(f_open(&f, "0:/s.bin", FA_READ | FA_WRITE), FR_OK);
    ASSERT_EQ(f_lseek(&f, 12345), FR_OK);
    uint8_t b[100];
    ASSERT_EQ(f_read(&f, b, 100, &n), FR_OK);
    ASSERT_EQ(n, 100u);
    EXPECT_EQ(0, memcmp(b, data.data() + 12345, 100));
    // Overwrites bytes 5000 to 5002, then truncates at the pointer, leaving 5003 bytes.
    ASSERT_EQ(f_lseek(&f, 5000), FR_OK);
    ASSERT_EQ(f_write(&f, "XYZ", 3, &n), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    EXPECT_EQ(f_size(&f), 5003u);
    // Extending by seeking past the end of a file opened for writing.
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    // Seeking past the end of a writable file grows it without writing data, and "END" then makes
    // 100003 bytes.
    EXPECT_EQ(f_size(&f), 100000u);
    ASSERT_EQ(f_write(&f, "END", 3, &n), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    FILINFO fi;
    ASSERT_EQ(f_stat("0:/s.bin", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 100003u);
    ASSERT_EQ(f_open(&f, "0:/s.bin", FA_READ), FR_OK);
    // A read-only file cannot grow, so the pointer stops at the size, 100003, which is also end of
    // file.
    ASSERT_EQ(f_lseek(&f, 200000), FR_OK);  // read-only: clipped to the size
    EXPECT_EQ(f_tell(&f), 100003u);
    EXPECT_TRUE(f_eof(&f));
    ASSERT_EQ(f_lseek(&f, 4998), FR_OK);
    // Bytes 4998 and 4999 are original data and 5000 to 5002 hold "XYZ".
    ASSERT_EQ(f_read(&f, b, 5, &n), FR_OK);
    EXPECT_EQ(0, memcmp(b, data.data() + 4998, 2));
    EXPECT_EQ(0, memcmp(b + 2, "XYZ", 3));
    ASSERT_EQ(f_lseek(&f, 100000), FR_OK);
    ASSERT_EQ(f_read(&f, b, 10, &n), FR_OK);
    // Only 3 bytes lie past 100000, so the read comes back short.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(0, memcmp(b, "END", 3));
    ASSERT_EQ(f_close(&f), FR_OK);
    // Truncate to zero frees everything.
    DWORD free_before, free_after;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("0:", &free_before, &pfs), FR_OK);
    // A fresh open puts the pointer at 0, so the truncate frees all clusters.
    ASSERT_EQ(f_open(&f, "0:/s.bin", FA_WRITE), FR_OK);
    ASSERT_EQ(f_truncate(&f), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree("0:", &free_after, &pfs), FR_OK);
    EXPECT_GT(free_after, free_before);
}

TEST_P(FatfsApi, FreeSpaceAndLabel) {
    DWORD nfree;
    FATFS* pfs = nullptr;
    ASSERT_EQ(f_getfree("0:/", &nfree, &pfs), FR_OK);
    ASSERT_EQ(pfs, &fs0);
    EXPECT_GT(nfree, 0u);
    // The first two FAT entries are reserved, so at most n_fatent - 2 clusters can be free.
    EXPECT_LE(nfree, pfs->n_fatent - 2);
    // Three full clusters plus one byte need 4 clusters, for example 12289 bytes with csize 8,
    // assuming 512-byte sectors.
    auto data = pattern(pfs->csize * 512 * 3 + 1, 4);
    ASSERT_EQ(write_file("0:/f", data), FR_OK);
    DWORD nfree2;
    ASSERT_EQ(f_getfree("0:", &nfree2, &pfs), FR_OK);
    EXPECT_EQ(nfree - nfree2, 4u);
    // The count survives a remount (computed again from the disk).
    ASSERT_EQ(f_mount(&fs0, "0:", 1), FR_OK);
    ASSERT_EQ(f_getfree("0:", &nfree2, &pfs), FR_OK);
    EXPECT_EQ(nfree - nfree2, 4u);

    char label[34];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel("0:", label, &vsn), FR_OK);
    EXPECT_STREQ(label, "");
    ASSERT_EQ(f_setlabel("0:Corvane SD"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    // exFAT keeps the label's case; FAT stores it in upper case.
    if (GetParam() == FM_EXFAT) {
        EXPECT_STREQ(label, "Corvane SD");
    } else {
        EXPECT_STREQ(label, "CORVANE SD");
    }
    ASSERT_EQ(f_setlabel("1:Backup"), FR_OK);
    ASSERT_EQ(f_getlabel("1:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "BACKUP");
    // At 22 characters this exceeds the 11-character limit of either format.
    EXPECT_EQ(f_setlabel("0:This label is too long"), FR_INVALID_NAME);
    // An empty label removes the existing one.
    ASSERT_EQ(f_setlabel("0:"), FR_OK);
    ASSERT_EQ(f_getlabel("0:", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
}

TEST_P(FatfsApi, Cp850NamesRoundTrip) {
    // "Grüße é.txt" and "ÆØÅ dir" in CP850.
    const char* name =
        "0:/Gr\x81\xE1"
        "e \x82.txt";
    ASSERT_EQ(f_mkdir("0:/\x92\x9D\x8F dir"), FR_OK);
    ASSERT_EQ(write_file(name, pattern(33, 5)), FR_OK);
    ASSERT_EQ(write_file("0:/\x92\x9D\x8F dir/\x84.bin", pattern(3, 6)), FR_OK);
    auto names = list_names("0:/");
    EXPECT_TRUE(
        names.count("Gr\x81\xE1"
                    "e \x82.txt"))
        << *names.begin();
    EXPECT_TRUE(names.count("\x92\x9D\x8F dir"));
    // Case-insensitive match through the code page: é (0x82) ~ É (0x90), ä (0x84) ~ Ä (0x8E).
    FILINFO fi;
    EXPECT_EQ(f_stat("0:/GR\x9A\xE1"
                     "E \x90.TXT",
                     &fi),
              FR_OK);
    // The directory and file are found through upper-case forms of their code-page bytes.
    EXPECT_EQ(f_stat("0:/\x91\x9B\x86 DIR/\x8E.BIN", &fi), FR_OK);
    EXPECT_EQ(fi.fsize, 3u);
    std::vector<uint8_t> back;
    ASSERT_EQ(read_file(name, &back), FR_OK);
    EXPECT_EQ(back, pattern(33, 5));
}

TEST_P(FatfsApi, FullVolume) {
    FIL f;
    UINT n;
    DWORD nfree;
    FATFS* pfs;
    ASSERT_EQ(f_getfree("1:", &nfree, &pfs), FR_OK);
    ASSERT_EQ(f_open(&f, "1:/big", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    std::vector<uint8_t> chunk(4096, 0x5A);
    UINT total = 0;
    // f_write returns FR_OK with fewer bytes than asked once the volume is full, and that short
    // write ends the loop.
    for (;;) {
        ASSERT_EQ(f_write(&f, chunk.data(), chunk.size(), &n), FR_OK);
        total += n;
        if (n < chunk.size()) break;
    }
    ASSERT_EQ(f_close(&f), FR_OK);
    // Every cluster free at the start was filled, so the total is the free clusters times the
    // cluster size.
    EXPECT_EQ(total, nfree * pfs->csize * 512u);
    ASSERT_EQ(f_getfree("1:", &nfree, &pfs), FR_OK);
    EXPECT_EQ(nfree, 0u);
    // A new directory needs a cluster, so it is refused while the volume is full.
    EXPECT_EQ(f_mkdir("1:/x"), FR_DENIED);
    ASSERT_EQ(f_unlink("1:/big"), FR_OK);
    EXPECT_EQ(f_mkdir("1:/x"), FR_OK);
}

// Runs every FatfsApi test on FAT16, FAT32 and exFAT, named accordingly.
INSTANTIATE_TEST_SUITE_P(FatfsFormats, FatfsApi, ::testing::Values(FM_FAT, FM_FAT32, FM_EXFAT),
                         [](const ::testing::TestParamInfo<BYTE>& i) {
                             return i.param == FM_FAT     ? std::string("Fat16")
                                    : i.param == FM_FAT32 ? std::string("Fat32")
                                                          : std::string("Exfat");
                         });
