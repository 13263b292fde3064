// The host board's SD card: the model behind the SD/MMC host operations,
// driven from a thread as the storage service drives it.
#include <gtest/gtest.h>

#include <hal/sdmmc.h>
#include <models/sd_card.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "numbered_card.h"
#include "scenario.h"
#include "scratch_dir.h"

using core_test::LogCapture;
using core_test::run_scenario;

namespace {

// Byte count of one mebibyte; LargeCardIsHighCapacity multiplies it by 8 * 1024 for an 8 GiB
// image.
constexpr uint64_t MiB = 1024 * 1024;

using host_test::ScratchDir;

// A sparse empty file of `size` bytes.
void make_blank_image(const std::string& image, uint64_t size) {
    // The stream creates the file, or truncates it to zero, because std::filesystem::resize_file
    // needs an existing file; the resize then sets the length without writing any data.
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, size);
}

// The board's log, from the start of the test.
LogCapture* board_log;

// Dereferences board_log, so call it only while a HostSdCardLog fixture, or one derived from it,
// is alive.
std::string log_text() {
    return board_log->text();
}

// The exact line "[<level>][<tag>] \e[0m<message>\r\n" occurs in the log.
bool log_has_line(char level, const std::string& tag, const std::string& message) {
    // The level, the tag, the colour reset and the trailing "\r\n" are all part of the match, so a
    // message counts only when it is the whole text of one line; "sdmmc_init_mmc failed" does not
    // match a line that merely starts with those words.
    const std::string line = std::string("[") + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
    return log_text().find(line) != std::string::npos;
}

class HostSdCardLog : public ::testing::Test {
protected:
    // capture_ is constructed before this body runs, so the global points at a live capture for
    // the whole test and is cleared again before capture_ is destroyed.
    HostSdCardLog() { board_log = &capture_; }
    ~HostSdCardLog() override { board_log = nullptr; }

private:
    LogCapture capture_;
};

// Size of the numbered image in blocks; the tests read block n of that image back as bytes equal
// to n.
constexpr uint32_t kBlocks = host_test::kNumberedCardBlocks;

using HostSdCardSlot = HostSdCardLog;

// Each test gets a fresh numbered image in its own scratch directory, attached in SetUp and
// detached in TearDown, so writes and faults do not carry over between tests.
class HostSdCard : public HostSdCardLog {
protected:
    void SetUp() override {
        host_test::write_numbered_card(dir.path("card.img"));
        // A failed ASSERT in SetUp stops the test before its body runs.
        ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
    }

    // Runs `body` on a thread once the card is brought up.
    void run(const std::function<void()>& body) {
        // The ASSERT inside the lambda returns only from the lambda, so a failed bring-up skips
        // body.
        run_scenario([&] {
            ASSERT_TRUE(vorn_hal_sdmmc_init_card());
            body();
        });
    }
    void TearDown() override { host_sd_card_detach(); }

    // Reads the image file directly rather than through the HAL, so a write is checked by what
    // actually reached the file.
    std::vector<uint8_t> image_block(uint32_t block) { return host_test::card_block(dir.path("card.img"), block); }

    ScratchDir dir;
};

// This fixture attaches nothing itself; attaching a file that does not exist fails, leaving the
// slot empty, so bring-up and the alive check both report false.
TEST_F(HostSdCardSlot, EmptySlotHasNoCard) {
    ScratchDir dir;
    EXPECT_FALSE(host_sd_card_attach_image(dir.path("missing.img").c_str()));
    run_scenario([] {
        EXPECT_FALSE(vorn_hal_sdmmc_init_card());
        EXPECT_FALSE(vorn_hal_sd_alive());
        EXPECT_TRUE(log_has_line('E', "VornHalSDMMC", "SD card init failed"));
    });
}

// The numbered image is small, so the card is reported as standard capacity at normal speed with
// 512-byte blocks.
TEST_F(HostSdCard, DescribesTheCard) {
    run([&] {
        VornHalSdInfo info;
        ASSERT_TRUE(vorn_hal_sdmmc_get_card_info(&info));
        EXPECT_TRUE(vorn_hal_sd_alive());
        EXPECT_EQ(info.logical_block_count, kBlocks);
        EXPECT_EQ(info.logical_block_size, 512u);
        EXPECT_EQ(info.version, VornHalSdVersion2);
        EXPECT_EQ(info.type, VornHalSdTypeSC);
        EXPECT_EQ(info.speed, VornHalSdSpeedNormal);
        EXPECT_EQ(std::strlen(info.oem_id), 2u);
        EXPECT_EQ(std::strlen(info.product_name), 5u);
        EXPECT_GE(info.manufacturing_year, 2000);
        EXPECT_GE(info.manufacturing_month, 1);
        EXPECT_LE(info.manufacturing_month, 12);

        // an SD card does not answer the MMC power-up: the MMC attempt fails
        // first, then the SD attempt finds a version 2 card
        for (const char* line : {"sdmmc_mmc_power_on failed with error 0x10000000", "sdmmc_init_mmc failed",
                                 "MMC init failed, trying SD card"}) {
            // On failure the whole log is printed after the expected line.
            EXPECT_TRUE(log_has_line('E', "VornHalSDMMC", line)) << line << "\n" << log_text();
        }
        // The SD attempt succeeded, so the final init error never appears.
        EXPECT_FALSE(log_has_line('E', "VornHalSDMMC", "SD card init failed"));
    });
}

// 8 GiB / 512 bytes = 16 * 1024 * 1024 blocks, which the model reports as a high-capacity card at
// high speed.
TEST_F(HostSdCardSlot, LargeCardIsHighCapacity) {
    ScratchDir dir;
    make_blank_image(dir.path("big.img"), 8ull * 1024 * MiB);
    ASSERT_TRUE(host_sd_card_attach_image(dir.path("big.img").c_str()));
    run_scenario([] {
        ASSERT_TRUE(vorn_hal_sdmmc_init_card());
        VornHalSdInfo info;
        // Its return value is left unchecked because init has already been asserted.
        vorn_hal_sdmmc_get_card_info(&info);
        EXPECT_EQ(info.logical_block_count, 16u * 1024 * 1024);
        EXPECT_EQ(info.type, VornHalSdTypeHCXC);
        EXPECT_EQ(info.speed, VornHalSdSpeedHigh);
    });
    // HostSdCardSlot has no TearDown, so the image is detached here.
    host_sd_card_detach();
}

TEST_F(HostSdCard, ReadsAndWritesBlocks) {
    run([&] {
        alignas(4) uint8_t data[2 * 512];
        // Reads blocks 10 and 11: data[0] is the first byte of block 10 and data[1023] the last
        // byte of block 11.
        ASSERT_TRUE(vorn_hal_sdmmc_read_blocks(data, 10, 2, 10000));
        EXPECT_EQ(data[0], 10);
        EXPECT_EQ(data[1023], 11);

        std::memset(data, 0xA5, sizeof(data));
        ASSERT_TRUE(vorn_hal_sdmmc_write_blocks(data, 20, 2, 10000));
        EXPECT_EQ(image_block(20), std::vector<uint8_t>(512, 0xA5));
        EXPECT_EQ(image_block(21), std::vector<uint8_t>(512, 0xA5));
        // Block 22, just past the two written, still holds its own number, so the write stopped at
        // the count given.
        EXPECT_EQ(image_block(22), std::vector<uint8_t>(512, 22));

        // A zero-block read succeeds and leaves the card alive.
        EXPECT_TRUE(vorn_hal_sdmmc_read_blocks(data, 0, 0, 10000));
        EXPECT_TRUE(vorn_hal_sd_alive());
    });
}

TEST_F(HostSdCard, RefusesBlocksBeyondTheCard) {
    run([&] {
        alignas(4) uint8_t data[2 * 512];
        // The last block is readable; two blocks starting there run one past the end and are
        // refused.
        EXPECT_TRUE(vorn_hal_sdmmc_read_blocks(data, kBlocks - 1, 1, 10000));
        EXPECT_EQ(data[0], kBlocks - 1);
        EXPECT_FALSE(vorn_hal_sdmmc_read_blocks(data, kBlocks - 1, 2, 10000));
        // With start 0xFFFFFFFF a 32-bit start + count wraps to 1, yet the write is still expected
        // to be refused as out of range.
        EXPECT_FALSE(vorn_hal_sdmmc_write_blocks(data, 0xFFFFFFFFu, 2, 10000));
        EXPECT_TRUE(log_has_line('E', "VornHalSDMMC", "Address out of range"));
        // a refused range is no transfer: the card stays usable
        EXPECT_TRUE(vorn_hal_sd_alive());
    });
}

// An aligned buffer moves in one call to the model; a buffer at an odd address takes one model
// call per block and ends with the same bytes.
TEST_F(HostSdCard, MisalignedBufferGoesBlockByBlock) {
    run([&] {
        alignas(4) uint8_t aligned[3 * 512];
        // The spare byte lets odd = storage + 1 still hold three full blocks.
        alignas(4) uint8_t storage[3 * 512 + 1];
        uint8_t* odd = storage + 1;

        // The counters are cumulative across the test, so each check takes a difference.
        uint32_t reads = host_sd_card_get_read_count();
        ASSERT_TRUE(vorn_hal_sdmmc_read_blocks(aligned, 5, 3, 10000));
        EXPECT_EQ(host_sd_card_get_read_count() - reads, 1u);

        reads = host_sd_card_get_read_count();
        ASSERT_TRUE(vorn_hal_sdmmc_read_blocks(odd, 5, 3, 10000));
        EXPECT_EQ(host_sd_card_get_read_count() - reads, 3u);
        EXPECT_EQ(std::memcmp(aligned, odd, sizeof(aligned)), 0);

        uint32_t writes = host_sd_card_get_write_count();
        std::memset(odd, 0x3C, 3 * 512);
        ASSERT_TRUE(vorn_hal_sdmmc_write_blocks(odd, 30, 3, 10000));
        EXPECT_EQ(host_sd_card_get_write_count() - writes, 3u);
        // Block 32 is the last of the three written from block 30.
        EXPECT_EQ(image_block(32), std::vector<uint8_t>(512, 0x3C));
    });
}

// The blocks moved, for reckoning the card's transfer time: successful
// transfers count, refused and failed ones do not.
TEST_F(HostSdCard, CountsTheBlocksItMoved) {
    run([&] {
        alignas(4) uint8_t data[3 * 512] = {};
        const uint64_t before = host_sd_card_get_blocks_moved();
        ASSERT_TRUE(vorn_hal_sdmmc_read_blocks(data, 4, 2, 10000));
        ASSERT_TRUE(vorn_hal_sdmmc_write_blocks(data, 40, 3, 10000));
        // 2 blocks read plus 3 written = 5.
        EXPECT_EQ(host_sd_card_get_blocks_moved() - before, 5u);

        // The out-of-range read is refused and adds nothing.
        EXPECT_FALSE(vorn_hal_sdmmc_read_blocks(data, kBlocks - 1, 2, 10000));
        // Makes the very next read fail, so the read below moves no blocks and the count stays at
        // 5.
        host_sd_card_fail_read(1);
        EXPECT_FALSE(vorn_hal_sdmmc_read_blocks(data, 4, 2, 10000));
        EXPECT_EQ(host_sd_card_get_blocks_moved() - before, 5u);
    });
}

// One injected fault: name labels the trace, inject arms it, write picks a write instead of reads,
// and message is the log line the failure must leave.
struct Fault {
    const char* name;
    std::function<void()> inject;
    bool write;
    const char* message;
};

TEST_F(HostSdCard, FailedTransferMarksTheCardNotAlive) {
    run([&] {
        // The argument of fail_read and fail_write is the ordinal of the coming transfer that
        // fails: fail_read(2) lets the read at block 2 through and fails the one at block 3, the
        // address in its message.
        const Fault faults[] = {
            {"second read", [] { host_sd_card_fail_read(2); }, false,
             "DMA operation error 0x00000002 for 1 blocks at 0x00000003"},
            {"first write", [] { host_sd_card_fail_write(1); }, true,
             "DMA operation error 0x00000002 for 1 blocks at 0x00000002"},
            {"card gone after one block", [] { host_sd_card_remove_after_blocks(1); }, false,
             "SDMMC_CmdReadSingle/MultiBlock failed with error 0x80000000"},
        };
        // Each case starts from a fresh init with no armed faults, because the previous case left
        // the card not alive.
        for (const Fault& fault : faults) {
            SCOPED_TRACE(fault.name);
            ASSERT_TRUE(vorn_hal_sdmmc_init_card());
            host_sd_card_clear_faults();
            fault.inject();
            alignas(4) uint8_t data[512] = {};
            bool first = fault.write ? vorn_hal_sdmmc_write_blocks(data, 2, 1, 10000)
                                     : vorn_hal_sdmmc_read_blocks(data, 2, 1, 10000);
            // A write case fails at once; a read case fails on the second read, at block 3, and
            // the card stays alive until then.
            if (fault.write) {
                EXPECT_FALSE(first);
            } else {
                EXPECT_TRUE(first);
                EXPECT_TRUE(vorn_hal_sd_alive());
                EXPECT_FALSE(vorn_hal_sdmmc_read_blocks(data, 3, 1, 10000));
            }
            EXPECT_FALSE(vorn_hal_sd_alive());
            EXPECT_TRUE(log_has_line('E', "VornHalSDMMC", fault.message)) << log_text();
        }
        // the failed write left the image untouched
        EXPECT_EQ(image_block(2), std::vector<uint8_t>(512, 2));
    });
}

}  // namespace
