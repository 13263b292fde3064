// The toolkit's drive 'C' over the storage service: files and directories
// read and written through the toolkit's file calls land on the card.
#include <gtest/gtest.h>

#include <lv_fs_storage.h>
#include <lvgl.h>

#include <set>
#include <string>

#include "models/sd_card.h"
#include "storage_test_support.h"

using namespace storage_test;

namespace {

class LvStorageDriver : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_image_with_backend(dir.path("card.img"), 300 * MiB));
        ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
    }
    void TearDown() override { host_sd_card_detach(); }

    // Runs `body` with the storage service started and the driver
    // registered.
    void run(const std::function<void(Storage*)>& body) {
        run_scenario([&] {
            Storage* storage = start_storage_service();
            lv_init();
            lv_storage_driver_init();
            body(storage);
        });
    }

    ScratchDir dir;
};

TEST_F(LvStorageDriver, ReadsAndSeeksAFile) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/pic.bin", "0123456789"));
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/pic.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        char text[8] = {};
        uint32_t count = 0;
        EXPECT_EQ(lv_fs_read(&file, text, 4, &count), LV_FS_RES_OK);
        EXPECT_EQ(count, 4u);
        EXPECT_STREQ(text, "0123");

        // Positions after each seek: from the start, from the current
        // position, back from the end, and an end offset beyond the size.
        struct Seek {
            uint32_t offset;
            lv_fs_whence_t whence;
            uint32_t position;
        };
        const Seek seeks[] = {
            {2, LV_FS_SEEK_SET, 2},  {3, LV_FS_SEEK_CUR, 5},  {0, LV_FS_SEEK_CUR, 5},  {3, LV_FS_SEEK_END, 7},
            {0, LV_FS_SEEK_END, 10}, {10, LV_FS_SEEK_END, 0}, {11, LV_FS_SEEK_END, 0},
        };
        for (const auto& seek : seeks) {
            EXPECT_EQ(lv_fs_seek(&file, seek.offset, seek.whence), LV_FS_RES_OK);
            uint32_t position = 99;
            EXPECT_EQ(lv_fs_tell(&file, &position), LV_FS_RES_OK);
            EXPECT_EQ(position, seek.position) << seek.offset << " from " << seek.whence;
        }
        EXPECT_EQ(lv_fs_seek(&file, 7, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_read(&file, text, 8, &count), LV_FS_RES_OK);
        EXPECT_EQ(count, 3u);  // a short count at the end, not an error
        EXPECT_EQ(std::string(text, 3), "789");
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);

        // The handle was closed and freed: another opener is not kept waiting.
        EXPECT_EQ(read_file(storage, "/ext/pic.bin"), "0123456789");
    });
}

TEST_F(LvStorageDriver, WritesOnlyIntoFilesThatExist) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/cfg.bin", "aaaaaa"));
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/cfg.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        uint32_t count = 0;
        EXPECT_EQ(lv_fs_seek(&file, 2, LV_FS_SEEK_SET), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_write(&file, "bb", 2, &count), LV_FS_RES_OK);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        EXPECT_EQ(read_file(storage, "/ext/cfg.bin"), "aabbaa");

        // Read and write together is opened for reading and writing.
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/cfg.bin", static_cast<lv_fs_mode_t>(LV_FS_MODE_RD | LV_FS_MODE_WR)),
                  LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_write(&file, "c", 1, &count), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
        EXPECT_EQ(read_file(storage, "/ext/cfg.bin"), "cabbaa");

        // Opening never creates a file.
        EXPECT_NE(lv_fs_open(&file, "C:/ext/new.bin", LV_FS_MODE_WR), LV_FS_RES_OK);
        EXPECT_FALSE(storage_file_exists(storage, "/ext/new.bin"));
    });
}

TEST_F(LvStorageDriver, FailedOpensReleaseTheirHandle) {
    run([](Storage* storage) {
        lv_fs_file_t file;
        // Missing file, a path naming no volume, writing on the backup volume.
        EXPECT_NE(lv_fs_open(&file, "C:/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_NE(lv_fs_open(&file, "C:/nowhere/x", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_NE(lv_fs_open(&file, "C:/bkp/x", LV_FS_MODE_WR), LV_FS_RES_OK);
        // The path the failed open held is free again: a writer does not wait.
        ASSERT_TRUE(write_file(storage, "/ext/missing.bin", "now here"));
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/missing.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        EXPECT_EQ(lv_fs_close(&file), LV_FS_RES_OK);
    });
}

TEST_F(LvStorageDriver, CardFaultDuringAReadIsAnError) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/pic.bin", std::string(4096, 'p')));
        lv_fs_file_t file;
        ASSERT_EQ(lv_fs_open(&file, "C:/ext/pic.bin", LV_FS_MODE_RD), LV_FS_RES_OK);
        host_sd_card_fail_read(1);
        char buffer[4096];
        uint32_t count = 99;
        EXPECT_EQ(lv_fs_read(&file, buffer, sizeof(buffer), &count), LV_FS_RES_HW_ERR);
        EXPECT_EQ(count, 0u);
        lv_fs_close(&file);
    });
}

TEST_F(LvStorageDriver, ListsADirectory) {
    run([](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/icons"), FSE_OK);
        ASSERT_TRUE(write_file(storage, "/ext/icons/a.bin", "a"));
        ASSERT_TRUE(write_file(storage, "/ext/icons/b.bin", "b"));
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/icons/sub"), FSE_OK);
        lv_fs_dir_t dir;
        ASSERT_EQ(lv_fs_dir_open(&dir, "C:/ext/icons"), LV_FS_RES_OK);
        std::set<std::string> names;
        char name[64];
        while (lv_fs_dir_read(&dir, name, sizeof(name)) == LV_FS_RES_OK && name[0] != '\0') names.insert(name);
        EXPECT_EQ(names, (std::set<std::string>{"a.bin", "b.bin", "sub"}));
        // Past the last entry: a failure and an empty name.
        name[0] = 'x';
        EXPECT_EQ(lv_fs_dir_read(&dir, name, sizeof(name)), LV_FS_RES_HW_ERR);
        EXPECT_EQ(name[0], '\0');
        EXPECT_EQ(lv_fs_dir_close(&dir), LV_FS_RES_OK);

        EXPECT_NE(lv_fs_dir_open(&dir, "C:/ext/none"), LV_FS_RES_OK);
        // The failed open's handle is gone: the folder can be made and removed.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/none"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/none"), FSE_OK);
    });
}

}  // namespace
