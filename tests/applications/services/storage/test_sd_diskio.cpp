// The storage back-end's disk driver: the card as the FAT library's block
// device, over the host board's SD card.
#include <gtest/gtest.h>

#include <hal/sdmmc.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "models/sd_card.h"
#include "numbered_card.h"
#include "storage_test_support.h"
#include "storages/sd_diskio.h"

using namespace storage_test;

namespace {

constexpr uint32_t kBlocks = host_test::kNumberedCardBlocks;

class StorageSdDiskio : public ::testing::Test {
protected:
    void SetUp() override {
        host_test::write_numbered_card(dir.path("card.img"));
        ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
    }

    // Runs `body` on a thread once the card is brought up.
    void run(const std::function<void()>& body) {
        run_scenario([&] {
            ASSERT_TRUE(vorn_hal_sdmmc_init_card());
            body();
        });
    }
    void TearDown() override { host_sd_card_detach(); }

    std::vector<uint8_t> image_block(uint32_t block) { return host_test::card_block(dir.path("card.img"), block); }

    ScratchDir dir;
};

// The card as the FAT library's block device.
TEST_F(StorageSdDiskio, DiskDriver) {
    run([&] {
        const Diskio_drvTypeDef* driver = storage_ext_sd_driver();
        EXPECT_EQ(driver->disk_initialize(0), 0);
        EXPECT_EQ(driver->disk_status(0), 0);

        DWORD sectors = 0;
        WORD sector_size = 0;
        DWORD block_size = 0;
        EXPECT_EQ(driver->disk_ioctl(0, CTRL_SYNC, nullptr), RES_OK);
        EXPECT_EQ(driver->disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_OK);
        EXPECT_EQ(driver->disk_ioctl(0, GET_SECTOR_SIZE, &sector_size), RES_OK);
        EXPECT_EQ(driver->disk_ioctl(0, GET_BLOCK_SIZE, &block_size), RES_OK);
        EXPECT_EQ(sectors, kBlocks);
        EXPECT_EQ(sector_size, 512u);
        EXPECT_EQ(block_size, 512u);
        EXPECT_EQ(driver->disk_ioctl(0, 4, &block_size), RES_PARERR);

        alignas(4) uint8_t data[2 * 512];
        ASSERT_EQ(driver->disk_read(0, data, 7, 2), RES_OK);
        EXPECT_EQ(data[0], 7);
        EXPECT_EQ(data[512], 8);
        std::memset(data, 0x5A, sizeof(data));
        ASSERT_EQ(driver->disk_write(1, data, 40, 1), RES_OK);
        EXPECT_EQ(image_block(40), std::vector<uint8_t>(512, 0x5A));

        // a failed transfer: the card is not initialised from then on
        host_sd_card_fail_read(1);
        EXPECT_EQ(driver->disk_read(0, data, 7, 1), RES_ERROR);
        EXPECT_EQ(driver->disk_status(0), STA_NOINIT);
        EXPECT_EQ(driver->disk_ioctl(0, GET_SECTOR_COUNT, &sectors), RES_NOTRDY);
    });
}

}  // namespace
