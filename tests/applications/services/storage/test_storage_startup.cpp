// Storage start-up on real card images: which layouts are mounted, which are
// refused and with what message.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include <ff.h>
#include <hal/sdmmc.h>

#include "models/sd_card.h"
#include "storages/sd_diskio.h"
#include "storage_test_support.h"

using namespace storage_test;

namespace {

// sfdisk script, at 512 bytes a sector: the first partition starts at sector 2048 (1 MiB) and
// spans 524288 sectors (256 MiB). The second starts at 526336 = 2048 + 524288, right after the
// first, and runs to the end of the image. These offsets match the ones passed to mkfs_partition
// below.
const char kDeviceLayout[] = "label: dos\\nstart=2048, size=524288, type=c\\nstart=526336, type=7\\n";

// ---- Cards that are mounted ----

struct GoodCard {
    const char* name;
    std::function<bool(const ScratchDir&, const std::string&)> make;
    // Only tools_card puts a file on the backup. The other cards must show an empty /bkp
    // directory.
    bool backup_has_file;  // "/bkp/hello.txt" holds "backup copy\n"
};

// Makes gtest print the card's name instead of the struct's bytes.
void PrintTo(const GoodCard& card, std::ostream* out) {
    *out << card.name;
}

class StorageStartupGood : public ::testing::TestWithParam<GoodCard> {};

// A checksum (FNV-1a) of the first partition of the image, as its MBR
// places it.
uint64_t backup_partition_checksum(const std::string& image) {
    std::ifstream in(image, std::ios::binary);
    unsigned char mbr[512] = {};
    in.read(reinterpret_cast<char*>(mbr), sizeof(mbr));
    // Reads a little-endian 32-bit field from the MBR. The top byte is widened first so the shift
    // by 24 is done in 64 bits, and the whole lambda returns uint64_t.
    auto le32 = [&](int at) { return mbr[at] | mbr[at + 1] << 8 | mbr[at + 2] << 16 | (uint64_t)mbr[at + 3] << 24; };
    // Entry one of the MBR partition table starts at byte 446. Its start sector is at +8 and its
    // sector count at +12. With kDeviceLayout this gives offset 2048 × 512 = 1 MiB and size 256
    // MiB.
    const uint64_t offset = le32(446 + 8) * 512;
    uint64_t size = le32(446 + 12) * 512;
    in.seekg((std::streamoff)offset);
    std::vector<char> chunk(MiB);
    uint64_t hash = 14695981039346656037ull;
    // The loop stops when the partition is consumed or the stream fails. Only gcount bytes are
    // hashed, so a short image hashes what exists rather than stale buffer bytes.
    while (size > 0 && in) {
        const size_t count = (size_t)std::min<uint64_t>(size, chunk.size());
        in.read(chunk.data(), (std::streamsize)count);
        for (size_t i = 0; i < (size_t)in.gcount(); i++) hash = (hash ^ (uint8_t)chunk[i]) * 1099511628211ull;
        size -= count;
    }
    return hash;
}

TEST_P(StorageStartupGood, MountsBackupReadOnlyAndMain) {
    ScratchDir dir;
    const std::string image = dir.path("card.img");
    ASSERT_TRUE(GetParam().make(dir, image));
    ASSERT_TRUE(host_sd_card_attach_image(image.c_str()));
    // The checksum is taken before the service starts, so the comparison at the end covers every
    // write the service could make to the backup.
    const uint64_t backup_before = backup_partition_checksum(image);

    run_scenario([&] {
        Storage* storage = start_storage_service();
        // Start-up on a good card must log nothing at all under the Storage tag.
        EXPECT_EQ(log_text().find("[Storage]"), std::string::npos) << log_text();

        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/bkp"), FSE_OK);
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/ext"), FSE_OK);

        // the backup volume reads
        File* dir_handle = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir_handle, "/bkp"));
        char name[32];
        FileInfo info;
        if (GetParam().backup_has_file) {
            EXPECT_TRUE(storage_dir_read(dir_handle, &info, name, sizeof(name)));
            EXPECT_STREQ(name, "hello.txt");
            EXPECT_EQ(info.size, 12u);
            EXPECT_EQ(read_file(storage, "/bkp/hello.txt"), "backup copy\n");
            EXPECT_EQ(storage_common_stat(storage, "/bkp/hello.txt", &info), FSE_OK);
        }
        // After the last entry, or at once on an empty backup, the directory read returns false
        // and the handle's error is FSE_NOT_EXIST.
        EXPECT_FALSE(storage_dir_read(dir_handle, &info, name, sizeof(name)));
        EXPECT_EQ(storage_file_get_error(dir_handle), FSE_NOT_EXIST);
        storage_file_free(dir_handle);

        // ... and refuses every change
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/bkp/new.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
        storage_file_free(file);
        // a read access whose open mode would create or empty the file is a
        // change too
        for (FS_OpenMode mode : {FSOM_OPEN_ALWAYS, FSOM_OPEN_APPEND, FSOM_CREATE_NEW, FSOM_CREATE_ALWAYS}) {
            for (const char* path : {"/bkp/hello.txt", "/bkp/new.txt"}) {
                File* reader = storage_file_alloc(storage);
                EXPECT_FALSE(storage_file_open(reader, path, FSAM_READ, mode)) << path << " " << (int)mode;
                EXPECT_EQ(storage_file_get_error(reader), FSE_DENIED) << path << " " << (int)mode;
                storage_file_free(reader);
            }
        }
        EXPECT_EQ(storage_common_stat(storage, "/bkp/new.txt", nullptr), FSE_NOT_EXIST);
        EXPECT_EQ(storage_common_remove(storage, "/bkp/hello.txt"), FSE_DENIED);
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/folder"), FSE_DENIED);
        for (StorageCommand command : {StorageCommandSDFormat, StorageCommandSDUnmount, StorageCommandSDMount}) {
            // Format, unmount and mount aimed at /bkp are all refused, and the loop prints which
            // one failed.
            EXPECT_EQ(send_path_command(storage, command, "/bkp"), FSE_DENIED) << command;
        }
        EXPECT_EQ(send_path_command(storage, StorageCommandSDMakePartitions, "/"), FSE_DENIED);
        if (GetParam().backup_has_file) {
            EXPECT_EQ(read_file(storage, "/bkp/hello.txt"), "backup copy\n");
        }

        // the main volume takes changes
        EXPECT_TRUE(write_file(storage, "/ext/note.txt", "main volume"));
        EXPECT_EQ(read_file(storage, "/ext/note.txt"), "main volume");
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/folder"), FSE_OK);
    });
    // not one byte of the backup partition changed
    EXPECT_EQ(backup_partition_checksum(image), backup_before);
}

bool backend_card(const ScratchDir&, const std::string& image) {
    return make_image_with_backend(image, 320 * MiB);
}

// The host copy of hello.txt holds 12 bytes, the size checked on the card. mcopy places it in the
// partition at 1 MiB, the backup volume.
bool tools_card(const ScratchDir& dir, const std::string& image) {
    std::ofstream(dir.path("hello.txt")) << "backup copy\n";
    return make_image_with_tools(image, 64 * MiB) && mcopy(image, 1 * MiB, dir.path("hello.txt"), "/hello.txt");
}

bool tools_exfat_card(const ScratchDir&, const std::string& image) {
    // The image is 257 MiB for the first partition's end plus 48 MiB for the second, which
    // kDeviceLayout stretches to the image's end. Both partitions get exFAT.
    make_blank_image(image, 257 * MiB + 48 * MiB);
    return sfdisk(image, kDeviceLayout) && mkfs_partition(image, 1 * MiB, 256 * MiB, "mkfs.exfat") &&
           mkfs_partition(image, 257 * MiB, 48 * MiB, "mkfs.exfat");
}

// The name generator gives each instance the card's name as its test-name suffix.
INSTANTIATE_TEST_SUITE_P(StorageCards, StorageStartupGood,
                         ::testing::Values(GoodCard{"Backend", backend_card, false},
                                           GoodCard{"ToolsFat32AndExfat", tools_card, true},
                                           GoodCard{"ToolsExfat", tools_exfat_card, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Cards that are refused ----

// Cluster space of the exFAT volume at byte `offset`, from its boot sector.
uint64_t exfat_cluster_space(const std::string& image, uint64_t offset) {
    std::ifstream in(image, std::ios::binary);
    in.seekg((std::streamoff)offset);
    unsigned char boot[512] = {};
    in.read(reinterpret_cast<char*>(boot), sizeof(boot));
    // Per the exFAT boot sector layout, offset 92 holds the cluster count, 108 the
    // bytes-per-sector shift and 109 the sectors-per-cluster shift. Shifting by their sum gives
    // bytes. For example, shifts 9 and 3 give clusters × 4096.
    const uint64_t clusters = boot[92] | boot[93] << 8 | boot[94] << 16 | (uint64_t)boot[95] << 24;
    return clusters << (boot[108] + boot[109]);
}

struct BadCard {
    const char* name;
    // makes the image (no image: empty slot) and returns the expected error
    // line of the "Storage" tag
    std::function<bool(const std::string& image, std::string& message)> make;
    // True only where the backup volume is expected to mount even though start-up fails.
    bool backup_usable;
};

void PrintTo(const BadCard& card, std::ostream* out) {
    *out << card.name;
}

class StorageStartupBad : public ::testing::TestWithParam<BadCard> {};

TEST_P(StorageStartupBad, LogsWhyAndRefusesRequests) {
    ScratchDir dir;
    const std::string image = dir.path("card.img");
    std::string message;
    // make can leave no image, as the NoCard case does. The attach is then skipped and the service
    // starts with no card.
    ASSERT_TRUE(GetParam().make(image, message));
    if (std::ifstream(image).good()) {
        ASSERT_TRUE(host_sd_card_attach_image(image.c_str()));
    }

    run_scenario([&] {
        Storage* storage = start_storage_service();
        // The expected message must appear as an error-level line under the Storage tag.
        EXPECT_TRUE(log_has_line('E', "Storage", message)) << log_text();

        // Only MainWithoutFileSystem leaves the backup mounted, so its status is FSE_OK. Every
        // other card leaves both volumes FSE_NOT_READY.
        const FS_Error backup = GetParam().backup_usable ? FSE_OK : FSE_NOT_READY;
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/bkp"), backup);
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/x"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_remove(storage, "/ext/x"), FSE_NOT_READY);
        // SDMount runs the volume lookup first
        EXPECT_EQ(send_path_command(storage, StorageCommandSDMount, "/ext"), FSE_NOT_READY);
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/x", FSAM_READ_WRITE, FSOM_OPEN_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_READY);
        // the refused open never reached the volume: closing it is a bad handle
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        storage_file_free(file);
        if (!GetParam().backup_usable) {
            EXPECT_EQ(storage_common_stat(storage, "/bkp/x", nullptr), FSE_NOT_READY);
        }
    });
}

const BadCard kBadCards[] = {
    {"NoCard",
     [](const std::string&, std::string& message) {
         message = "Storage bsp init failed: 1";
         return true;
     },
     false},
    {"NoPartitionTable",
     [](const std::string& image, std::string& message) {
         // The exFAT volume is made on the whole image file, so the card has no partition table.
         make_blank_image(image, 64 * MiB);
         message = "Backup mount failed: not ready";
         return shell("mkfs.exfat '" + image + "'");
     },
     false},
    {"BackupWithoutFileSystem",
     [](const std::string& image, std::string& message) {
         make_blank_image(image, 257 * MiB + 48 * MiB);
         message = "Backup mount failed: not ready";
         // Only the second partition is formatted, and the first stays blank.
         return sfdisk(image, kDeviceLayout) && mkfs_partition(image, 257 * MiB, 48 * MiB, "mkfs.exfat");
     },
     false},
    {"BackupTooBig",
     [](const std::string& image, std::string& message) {
         // an old layout: a 600 MiB first partition
         make_blank_image(image, 601 * MiB + 48 * MiB);
         // 2048 sectors is the 1 MiB start, 1228800 sectors is 600 MiB, and the second partition
         // starts at 1230848 = 2048 + 1228800.
         bool ok = sfdisk(image,
                          "label: dos\\nstart=2048, size=1228800, type=7\\n"
                          "start=1230848, type=7\\n") &&
                   mkfs_partition(image, 1 * MiB, 600 * MiB, "mkfs.exfat") &&
                   mkfs_partition(image, 601 * MiB, 48 * MiB, "mkfs.exfat");
         // The expected size in the message comes from the volume's own cluster space rounded down
         // to MiB, so it follows whatever mkfs.exfat produced.
         const uint64_t space = exfat_cluster_space(image, 1 * MiB);
         message =
             "Backup partition is too big, probably old partition table, size: " + std::to_string(space / MiB) + "MiB";
         // The case only builds when the formatted volume's cluster space is over the threshold
         // the service checks against.
         return ok && space > 537919487ull;
     },
     false},
    {"MainWithoutFileSystem",
     [](const std::string& image, std::string& message) {
         make_blank_image(image, 257 * MiB + 48 * MiB);
         message = "External mount failed: not ready";
         // The first partition gets FAT32 and the second stays unformatted, so the backup mounts
         // and the main volume does not.
         return sfdisk(image, kDeviceLayout) && mkfs_partition(image, 1 * MiB, 256 * MiB, "mkfs.fat -F 32");
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(StorageCards, StorageStartupBad, ::testing::ValuesIn(kBadCards),
                         [](const auto& info) { return std::string(info.param.name); });

// The backup volume mounts, but the card fails while its size is checked.
TEST(StorageStartup, BackupCheckFailureUnmountsTheBackup) {
    ScratchDir dir;
    const std::string image = dir.path("card.img");
    ASSERT_TRUE(make_image_with_backend(image, 300 * MiB));

    // how many reads mounting the backup volume takes
    ASSERT_TRUE(host_sd_card_attach_image(image.c_str()));
    // A trial mount straight through FatFs, outside the service, counts the card reads that
    // mounting the backup takes.
    ASSERT_TRUE(vorn_hal_sdmmc_init_card());
    char drive[4] = {};
    ASSERT_EQ(FATFS_LinkDriver(storage_ext_sd_driver(), drive), 0);
    static FATFS fs;
    const uint32_t reads = host_sd_card_get_read_count();
    ASSERT_EQ(f_mount(&fs, "0:/", 1), FR_OK);
    const uint32_t mount_reads = host_sd_card_get_read_count() - reads;
    // Unmounting and unlinking the driver return FatFs to its unlinked state before the service
    // links its own.
    f_mount(nullptr, "0:/", 0);
    FATFS_UnLinkDriver(drive);

    ASSERT_TRUE(host_sd_card_attach_image(image.c_str()));
    // Failing read number mount_reads + 1 makes the backup mount succeed and the first read after
    // it fail. This assumes the service's mount issues the same reads as the trial mount.
    host_sd_card_fail_read(mount_reads + 1);
    run_scenario([&] {
        Storage* storage = start_storage_service();
        EXPECT_TRUE(log_has_line('E', "Storage", "Backup check failed: ok")) << log_text();
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/bkp"), FSE_NOT_READY);
        // The failure unmounts the backup too, so neither volume is ready.
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/ext"), FSE_NOT_READY);
    });
}

// An ordinary user's PATH has no /usr/sbin, where Debian keeps sfdisk, mkfs.*
// and fsck.*: the card tools are found all the same, and a tool that fails
// shows what it said.
TEST(StorageTestSupport, FindsTheSystemToolsWithoutSbinOnThePath) {
    // The last argument of setenv overwrites any existing value, and PATH stays changed for the
    // rest of the test process.
    ASSERT_EQ(setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1), 0);
    ScratchDir dir;
    const std::string image = dir.path("card.img");
    ASSERT_TRUE(make_image_with_tools(image, 48 * MiB));
    std::string report;
    // The report is only streamed on failure, to show the tool's output.
    EXPECT_TRUE(fsck_partition(image, 1, "fsck.fat -n", &report)) << report;
    EXPECT_TRUE(fsck_partition(image, 2, "fsck.exfat -n", &report)) << report;

    // fsck on a missing image must fail, and its report must carry the tool's own "No such file"
    // text.
    EXPECT_FALSE(shell("fsck.fat -n '" + dir.path("missing.img") + "'", &report));
    EXPECT_NE(report.find("No such file"), std::string::npos) << report;
}

}  // namespace
