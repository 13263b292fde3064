// Storage service commands that have no client function: volume
// information, formatting, partitioning, mounting, timestamps.
#include <gtest/gtest.h>

#include <cstring>

#include <ff.h>

#include "models/sd_card.h"
#include "rtc_start.h"
#include "storage_test_support.h"
#include "storages/storage_ext.h"

using namespace storage_test;

namespace {

// Fixture that gives every test a fresh 300 MiB card image, built by the backend helper in its own
// scratch folder. The image is attached before the test and detached after it. The ASSERTs in
// SetUp end the test before its body runs if the image cannot be built or attached.
class StorageService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_image_with_backend(dir.path("card.img"), 300 * MiB));
        ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
    }
    void TearDown() override { host_sd_card_detach(); }
    // The board brings its calendar up before the services start.
    void run(const std::function<void(Storage*)>& body) {
        run_scenario([&] {
            host_test::start_rtc();
            // The body runs inside run_scenario with the Storage that start_storage_service
            // returns, so each helper below sends its request from that scenario's thread.
            body(start_storage_service());
        });
    }

    // Points the request at the caller's SDInfo and records the calling thread's id. The service
    // fills *info through that pointer. The result is only ret.error_value, so *info is meaningful
    // only when FSE_OK comes back.
    static FS_Error sd_info(Storage* storage, const char* path, SDInfo* info) {
        SAData data = {};
        data.sdinfo.path = path;
        data.sdinfo.info = info;
        data.sdinfo.thread_id = vorn_thread_get_current_id();
        SAReturn ret = {};
        send_request(storage, StorageCommandSDInfo, &data, &ret);
        return ret.error_value;
    }

    // Unlike sd_info, the answer comes back inside data.cfsinfo itself. The whole struct is copied
    // to *out after the request, even when the error is not FSE_OK.
    static FS_Error fs_info(Storage* storage, const char* path, SADataCFSInfo* out) {
        SAData data = {};
        data.cfsinfo.fs_path = path;
        data.cfsinfo.thread_id = vorn_thread_get_current_id();
        SAReturn ret = {};
        send_request(storage, StorageCommandCommonFSInfo, &data, &ret);
        *out = data.cfsinfo;
        return ret.error_value;
    }

    // Switches the backup volume's read-only flag. The answer is ret.bool_value, not an FS_Error.
    static bool backup_read_only(Storage* storage, bool readonly) {
        SAData data = {};
        data.readonly.readonly = readonly;
        SAReturn ret = {};
        send_request(storage, StorageCommandBackupReadOnly, &data, &ret);
        return ret.bool_value;
    }

    // Holds card.img for the fixture's lifetime.
    ScratchDir dir;
};

TEST_F(StorageService, VolumeInformation) {
    run([](Storage* storage) {
        for (const char* path : {"/bkp", "/ext"}) {
            SCOPED_TRACE(path);
            SDInfo info;
            ASSERT_EQ(sd_info(storage, path, &info), FSE_OK);
            EXPECT_EQ(info.fs_type, FST_EXFAT);
            EXPECT_EQ(info.sector_size, 512u);
            EXPECT_GT(info.cluster_size, 0u);
            EXPECT_GT(info.kb_total, 0u);
            // Both totals must be whole multiples of 512 KiB, e.g. 262144 KiB passes, 262145 does
            // not.
            EXPECT_EQ(info.kb_total % 512, 0u);
            EXPECT_EQ(info.kb_free % 512, 0u);
            EXPECT_LE(info.kb_free, info.kb_total);
            EXPECT_STREQ(info.oem_id, "CV");
            EXPECT_EQ(info.manufacturing_year, 2024);
        }

        // the whole volume, whatever path is asked about
        SADataCFSInfo root, folder, backup;
        // The folder exists but "none" inside it does not. An equal total_space for both paths
        // shows the answer describes the volume, not the path.
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/folder"), FSE_OK);
        ASSERT_EQ(fs_info(storage, "/ext", &root), FSE_OK);
        ASSERT_EQ(fs_info(storage, "/ext/folder/none", &folder), FSE_OK);
        EXPECT_EQ(root.total_space, folder.total_space);
        EXPECT_GT(root.total_space, 40 * MiB);
        EXPECT_LE(root.free_space, root.total_space);
        EXPECT_FALSE(root.is_read_only);
        ASSERT_EQ(fs_info(storage, "/bkp", &backup), FSE_OK);
        EXPECT_TRUE(backup.is_read_only);
        EXPECT_GT(backup.total_space, 250 * MiB);
        EXPECT_LE(backup.total_space, 256 * MiB);
        // A path under no known mount point is refused with FSE_INVALID_NAME; the answer is not an
        // empty volume.
        EXPECT_EQ(fs_info(storage, "/nowhere", &backup), FSE_INVALID_NAME);

        // volume timestamps come from the clock
        SAData data = {};
        data.ctimestamp.path = "/ext/folder";
        data.ctimestamp.thread_id = vorn_thread_get_current_id();
        SAReturn ret = {};
        send_request(storage, StorageCommandCommonTimestamp, &data, &ret);
        EXPECT_EQ(ret.error_value, FSE_OK);
        // a first start: the default date, 2025-01-01, a few seconds on
        EXPECT_GE(data.ctimestamp.timestamp, 1735689600u);
        EXPECT_LT(data.ctimestamp.timestamp, 1735689600u + 60);
    });
}

TEST_F(StorageService, FormatLabelsAndMountsTheMainVolume) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/old.txt", "old"));
        // The file written first must be gone afterwards. SDStatus returning FSE_OK right after
        // shows the volume is mounted again without a separate mount.
        ASSERT_EQ(send_path_command(storage, StorageCommandSDFormat, "/ext"), FSE_OK);
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/ext"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.txt", nullptr), FSE_NOT_EXIST);
        SDInfo info;
        ASSERT_EQ(sd_info(storage, "/ext", &info), FSE_OK);
        // a FAT volume keeps its label in upper case, exFAT as written
        EXPECT_STRCASEEQ(info.label, "Corvane SD");
        EXPECT_TRUE(write_file(storage, "/ext/new.txt", "new"));
        EXPECT_EQ(read_file(storage, "/ext/new.txt"), "new");
    });
}

TEST_F(StorageService, UnmountAndMount) {
    run([](Storage* storage) {
        ASSERT_EQ(send_path_command(storage, StorageCommandSDUnmount, "/ext"), FSE_OK);
        // After an unmount, both the status query and ordinary file calls report FSE_NOT_READY.
        EXPECT_EQ(send_path_command(storage, StorageCommandSDStatus, "/ext"), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        // a volume must be OK to be mounted: the lookup runs first
        EXPECT_EQ(send_path_command(storage, StorageCommandSDMount, "/ext"), FSE_NOT_READY);
        // The backup volume refuses a mount request with FSE_DENIED.
        EXPECT_EQ(send_path_command(storage, StorageCommandSDMount, "/bkp"), FSE_DENIED);
    });
}

TEST_F(StorageService, PartitioningNeedsTheWholeCardAndAWritableBackup) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/old.txt", "old"));
        // While the backup is read-only, partitioning is refused even with the valid path "/".
        // Once it is writable, only "/" is accepted, and both "/ext" and "" get FSE_INVALID_NAME.
        EXPECT_EQ(send_path_command(storage, StorageCommandSDMakePartitions, "/"), FSE_DENIED);
        EXPECT_TRUE(backup_read_only(storage, false));
        EXPECT_EQ(send_path_command(storage, StorageCommandSDMakePartitions, "/ext"), FSE_INVALID_NAME);
        EXPECT_EQ(send_path_command(storage, StorageCommandSDMakePartitions, ""), FSE_INVALID_NAME);
        ASSERT_EQ(send_path_command(storage, StorageCommandSDMakePartitions, "/"), FSE_OK);
        // the new volumes are empty exFAT volumes
        SDInfo info;
        ASSERT_EQ(sd_info(storage, "/ext", &info), FSE_OK);
        EXPECT_EQ(info.fs_type, FST_EXFAT);
        EXPECT_EQ(storage_common_stat(storage, "/ext/old.txt", nullptr), FSE_NOT_EXIST);
        // Setting the flag back returns true, and writes to /bkp are refused again.
        EXPECT_TRUE(backup_read_only(storage, true));
        EXPECT_EQ(storage_common_mkdir(storage, "/bkp/x"), FSE_DENIED);
    });
}

// Every FatFs result must map to one FS_Error. Values past FR_INVALID_PARAMETER and negative
// values fall through to FSE_INTERNAL.
TEST(StorageExt, ResultMapping) {
    const std::pair<int, FS_Error> cases[] = {
        {FR_OK, FSE_OK},
        {FR_DISK_ERR, FSE_INTERNAL},
        {FR_INT_ERR, FSE_INTERNAL},
        {FR_NOT_READY, FSE_NOT_READY},
        {FR_NO_FILE, FSE_NOT_EXIST},
        {FR_NO_PATH, FSE_NOT_EXIST},
        {FR_INVALID_NAME, FSE_INVALID_NAME},
        {FR_DENIED, FSE_DENIED},
        {FR_EXIST, FSE_EXIST},
        {FR_INVALID_OBJECT, FSE_INVALID_PARAMETER},
        {FR_WRITE_PROTECTED, FSE_INTERNAL},
        {FR_INVALID_DRIVE, FSE_INTERNAL},
        {FR_NOT_ENABLED, FSE_INTERNAL},
        {FR_NO_FILESYSTEM, FSE_NOT_EXIST},
        {FR_MKFS_ABORTED, FSE_INTERNAL},
        {FR_TIMEOUT, FSE_INTERNAL},
        {FR_LOCKED, FSE_INTERNAL},
        {FR_NOT_ENOUGH_CORE, FSE_INTERNAL},
        {FR_TOO_MANY_OPEN_FILES, FSE_INTERNAL},
        {FR_INVALID_PARAMETER, FSE_INVALID_PARAMETER},
        {FR_INVALID_PARAMETER + 1, FSE_INTERNAL},
        {-1, FSE_INTERNAL},
    };
    for (const auto& [result, error] : cases) {
        // Streaming the raw result names the failing case in the output.
        EXPECT_EQ(storage_ext_parse_error(result), error) << result;
    }
}

}  // namespace
