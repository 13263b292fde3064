// The SD card model at command level: bring-up of each card kind, states,
// errors, data blocks with their CRC, and the block model's faults.
#include <gtest/gtest.h>

#include <models/sd_card.h>
#include <models/sd_protocol.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using host_test::ScratchDir;
using Type = HostSdResponseType;
using State = HostSdCardState;

// Image sizes are given in mebibytes.
constexpr uint64_t MiB = 1024 * 1024;
// Block size in bytes for addressing, for the image and for full data transfers.
constexpr uint32_t BLOCK = 512;

// Builds an R3 answer holding ocr, so a response token can be formed for it without sending a
// command.
HostSdResponse r3_of(uint32_t ocr) {
    HostSdResponse r;
    r.type = HostSdResponseType::R3;
    r.value = ocr;
    return r;
}

// Extracts the card state field from an R1 status word.
uint32_t state_of(uint32_t status) {
    return (status & HOST_SD_STATUS_STATE_MASK) >> HOST_SD_STATUS_STATE_SHIFT;
}

// Bits [msb:lsb] of a 128-bit register, bit 127 in byte 0.
uint64_t field(const uint8_t* reg, unsigned msb, unsigned lsb) {
    uint64_t value = 0;
    // Walks bit from msb down to lsb; the post-decrement lets the body see msb first and stops
    // after lsb, even when lsb is 0. Bit b is in byte 15 - b / 8, so field(reg, 127, 126) is the
    // top two bits of reg[0] and field(reg, 7, 0) is reg[15]. Fields wider than 64 bits lose their
    // high bits.
    for (unsigned bit = msb + 1; bit-- > lsb;) value = value << 1 | ((reg[15 - bit / 8] >> (bit % 8)) & 1u);
    return value;
}

// Capacity in 512-byte blocks told by a CSD (0: in the extended CSD).
uint64_t csd_blocks(const uint8_t* csd) {
    // CSD structure 1 gives C_SIZE in bits 69:48 in units of 512 KiB, that is 1024 blocks; C_SIZE
    // 15 thus tells 16384 blocks, an 8 MiB card.
    if (field(csd, 127, 126) == 1) return (field(csd, 69, 48) + 1) * 1024;
    // Structures 0 and 2 give bytes = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN; for
    // C_SIZE 1023, C_SIZE_MULT 7 and READ_BL_LEN 9 that is 1024 * 512 * 512 bytes, or 524288
    // blocks.
    uint64_t c_size = field(csd, 73, 62);
    if (field(csd, 127, 126) == 2 && c_size == 0xFFF) return 0;  // MMC
    uint64_t bytes = (c_size + 1) << (field(csd, 49, 47) + 2) << field(csd, 83, 80);
    return bytes / BLOCK;
}

class SdProtocol : public ::testing::Test {
protected:
    // Detaching after each test means the next test starts without this card.
    void TearDown() override { host_sd_card_detach(); }

    // Creates a zero-filled image of size bytes at the same path each time, attaches it and powers
    // the protocol model up as kind. A second call in one test starts a new card of the new kind.
    void attach(HostSdCardKind kind, uint64_t size) {
        image_ = scratch_.path("card.img");
        std::ofstream(image_, std::ios::binary).close();
        std::filesystem::resize_file(image_, size);
        ASSERT_TRUE(host_sd_card_attach_image(image_.c_str()));
        host_sd_protocol_power_up(kind);
    }

    // Reads a block straight from the image file to see what writes reached it.
    std::vector<uint8_t> image_block(uint32_t block) {
        std::vector<uint8_t> data(BLOCK);
        std::ifstream in(image_, std::ios::binary);
        in.seekg((std::streamoff)block * BLOCK);
        in.read(reinterpret_cast<char*>(data.data()), BLOCK);
        return data;
    }

    // Passes index and argument to the model directly, with no token or CRC.
    HostSdResponse cmd(uint8_t index, uint32_t argument) { return host_sd_protocol_command(index, argument); }

    // CMD55 addressed by rca_ (0 until CMD3 gives one) must answer R1 with APP_CMD set before the
    // application command follows.
    HostSdResponse acmd(uint8_t index, uint32_t argument) {
        HostSdResponse app = cmd(55, (uint32_t)rca_ << 16);
        EXPECT_EQ(app.type, Type::R1);
        EXPECT_TRUE(app.value & HOST_SD_STATUS_APP_CMD);
        return cmd(index, argument);
    }

    // What a host learns bringing the card up to the transfer state.
    struct BringUp {
        HostSdResponse cmd8;
        uint32_t ocr = 0;
        // Counts the power-up answers that came before the one with the powered-up bit.
        unsigned busy_answers = 0;
        HostSdResponse cid, csd;
    };

    // Follows the identification sequence: CMD0 with no answer, CMD8, power-up polling, CMD2 for
    // the CID, CMD3 for the address, CMD9 for the CSD and CMD7 to select. It checks the model's
    // state after each step and leaves the card in Tran with rca_ set.
    BringUp bring_up(HostSdCardKind kind) {
        BringUp seen;
        EXPECT_EQ(cmd(0, 0).type, Type::None);
        // 0x1AA is the standard CMD8 argument, a voltage range plus a check pattern the card
        // echoes.
        seen.cmd8 = cmd(8, 0x1AA);
        // Polling stops after 20 answers, so a card that never powers up still ends the loop. Bit
        // 30 of the argument asks for high capacity, which an SDHC card needs before it reports
        // powered up.
        for (int i = 0; i < 20; i++) {
            HostSdResponse r = kind == HostSdCardKind::Mmc ? cmd(1, 0x40FF8000) : acmd(41, 0x40FF8000);
            EXPECT_EQ(r.type, Type::R3);
            seen.ocr = r.value;
            if (r.value & HOST_SD_OCR_POWERED_UP) break;
            seen.busy_answers++;
        }
        EXPECT_EQ(host_sd_protocol_state(), State::Ready);
        seen.cid = cmd(2, 0);
        EXPECT_EQ(seen.cid.type, Type::R2);
        // For MMC the host picks the address, 2, in the upper half of the argument; an SD card
        // picks its own and returns it in the upper half of R6.
        HostSdResponse r3 = cmd(3, kind == HostSdCardKind::Mmc ? 0x00020000 : 0);
        if (kind == HostSdCardKind::Mmc) {
            EXPECT_EQ(r3.type, Type::R1);
            // The R1 status gives the state the card was in when CMD3 arrived, Ident, though the
            // model has moved on to Stby.
            EXPECT_EQ(state_of(r3.value), (uint32_t)State::Ident);
            rca_ = 2;
        } else {
            EXPECT_EQ(r3.type, Type::R6);
            EXPECT_EQ(r3.value & 0x1E00, (uint32_t)State::Ident << 9);  // state bits of the status
            rca_ = (uint16_t)(r3.value >> 16);
        }
        EXPECT_EQ(host_sd_protocol_state(), State::Stby);
        seen.csd = cmd(9, (uint32_t)rca_ << 16);
        HostSdResponse select = cmd(7, (uint32_t)rca_ << 16);
        EXPECT_EQ(select.type, Type::R1b);
        // The same holds for CMD7: the response shows Stby while the model is now in Tran.
        EXPECT_EQ(state_of(select.value), (uint32_t)State::Stby);
        EXPECT_EQ(host_sd_protocol_state(), State::Tran);
        return seen;
    }

    // Byte-addressed cards take block * 512; with 8 MiB images the product stays well inside 32
    // bits.
    uint32_t addr(uint32_t block) const { return address_in_bytes_ ? block * BLOCK : block; }

    ScratchDir scratch_;
    std::string image_;
    uint16_t rca_ = 0;
    // Set only by the data test, for kinds other than SDHC.
    bool address_in_bytes_ = false;
};

TEST(SdProtocolCrc, KnownValues) {
    const uint8_t cmd0[5] = {0x40, 0, 0, 0, 0};
    const uint8_t cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
    // Shifted left with the end bit, these CRC7 values give the familiar last token bytes 0x95 for
    // CMD0 and 0x87 for CMD8.
    EXPECT_EQ(host_sd_crc7(cmd0, 5), 0x4A);
    EXPECT_EQ(host_sd_crc7(cmd8, 5), 0x43);
    std::vector<uint8_t> ones(512, 0xFF);
    // The same value returns as the one-line CRC of this block in EachDataLineCarriesItsOwnCrc.
    EXPECT_EQ(host_sd_crc16(ones.data(), ones.size()), 0x7FA1);
    const uint8_t check[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(host_sd_crc16(check, 9), 0x31C3);  // CRC16 with start value 0
}

TEST(SdProtocolCrc, EachDataLineCarriesItsOwnCrc) {
    std::vector<uint8_t> block(512, 0xF0);
    std::vector<uint8_t> ones(128, 0xFF), alternating(128, 0xAA), high(64, 0xFF), low(64, 0x00);
    // crcs has room for the widest bus of 8 lines; the block's bits are dealt to the lines in
    // turn, and each line gets its own CRC16.
    uint16_t crcs[8] = {};
    // 4 lines: each gets a 1 (high nibble) then a 0 (low nibble) per byte.
    host_sd_crc16_lines(block.data(), block.size(), 4, crcs);
    // Two bits per byte on each line: 512 bytes give 1024 bits, the same as 128 bytes of 0xAA.
    for (unsigned line = 0; line < 4; line++) EXPECT_EQ(crcs[line], host_sd_crc16(alternating.data(), 128));
    // 8 lines: lines 4..7 carry only ones, lines 0..3 only zeros.
    host_sd_crc16_lines(block.data(), block.size(), 8, crcs);
    for (unsigned line = 0; line < 8; line++) {
        // On 8 lines each byte is one cycle, so line n carries bit n: 512 bits per line, that is
        // 64 bytes of all zeros or all ones.
        EXPECT_EQ(crcs[line], host_sd_crc16(line < 4 ? low.data() : high.data(), 64));
    }
    std::vector<uint8_t> all_ones(512, 0xFF);
    host_sd_crc16_lines(all_ones.data(), all_ones.size(), 4, crcs);
    EXPECT_EQ(crcs[3], host_sd_crc16(ones.data(), ones.size()));
    host_sd_crc16_lines(all_ones.data(), all_ones.size(), 1, crcs);
    // On one line the whole block goes out serially, so the CRC equals host_sd_crc16 of the block.
    EXPECT_EQ(crcs[0], 0x7FA1);
}

TEST(SdProtocolTime, BlockTransferOnTheBus) {
    // 4096 / width data bits, 16 CRC bits, start and end bit per line.
    EXPECT_EQ(host_sd_block_transfer_ns(25000000, 1), 4114ull * 40);
    // At 25 MHz on one line the block takes 4096 + 16 + 2 = 4114 cycles of 40 ns. At 50 MHz on
    // four lines it takes 1024 + 16 + 2 = 1042 cycles of 20 ns.
    EXPECT_EQ(host_sd_block_transfer_ns(50000000, 4), 1042ull * 20);
    // Eight lines at 52 MHz take 512 + 16 + 2 = 530 cycles; the period is not a whole number of
    // nanoseconds, so the expected time is the ceiling of 530e9 / 52e6, which is 10193 ns.
    EXPECT_EQ(host_sd_block_transfer_ns(52000000, 8), (530ull * 1000000000 + 51999999) / 52000000);
}

// One card kind: answers_cmd8 says whether CMD8 gets R7, and csd_structure is the value expected
// in CSD bits 127:126.
struct KindCase {
    const char* name;
    HostSdCardKind kind;
    uint64_t image_size;
    bool answers_cmd8;
    uint32_t capacity_bits;  // OCR bits 30:29 when ready
    unsigned csd_structure;
};

class SdProtocolBringUp : public SdProtocol, public ::testing::WithParamInterface<KindCase> {};

TEST_P(SdProtocolBringUp, IdentifiesTheCardOfTheImage) {
    const KindCase& c = GetParam();
    attach(c.kind, c.image_size);
    BringUp seen = bring_up(c.kind);

    // Version 2 SD cards echo the argument in R7; version 1 cards and MMC stay silent.
    if (c.answers_cmd8) {
        EXPECT_EQ(seen.cmd8.type, Type::R7);
        EXPECT_EQ(seen.cmd8.value, 0x1AAu);
    } else {
        EXPECT_EQ(seen.cmd8.type, Type::None);
    }
    // Each kind reports busy at least once and is ready within 10 answers.
    EXPECT_GE(seen.busy_answers, 1u);
    EXPECT_LE(seen.busy_answers, 10u);
    EXPECT_EQ(seen.ocr & 0x60000000u, c.capacity_bits);
    EXPECT_EQ(seen.ocr & HOST_SD_OCR_VOLTAGE_WINDOW, HOST_SD_OCR_VOLTAGE_WINDOW);
    EXPECT_NE(rca_, 0);

    // The registers' own CRC7 closes them.
    for (const HostSdResponse* r : {&seen.cid, &seen.csd}) {
        // Byte 15 of each register is the CRC7 of bytes 0..14, shifted left, with end bit 1.
        EXPECT_EQ(r->reg[15], (uint8_t)(host_sd_crc7(r->reg, 15) << 1 | 1));
    }

    uint64_t blocks = host_sd_card_get_block_count();
    EXPECT_EQ(field(seen.csd.reg, 127, 126), c.csd_structure);
    // csd_blocks gives 0 for a structure 2 CSD with C_SIZE 0xFFF, and the count then comes from
    // the extended CSD.
    uint64_t told = csd_blocks(seen.csd.reg);
    if (told == 0) {
        // The capacity of a large MMC is in the extended CSD.
        ASSERT_EQ(cmd(8, 0).type, Type::R1);
        // For an MMC in Tran, CMD8 reads the extended CSD: an R1, then a 512-byte data block.
        uint8_t ext[512];
        uint16_t crc = 0;
        ASSERT_EQ(host_sd_protocol_read_data(ext, sizeof(ext), &crc), HostSdDataResult::Ok);
        // SEC_COUNT in bytes 212..215, little-endian, counts 512-byte sectors; the 4096 MiB MMC
        // gives 8388608.
        told = (uint32_t)ext[212] | (uint32_t)ext[213] << 8 | (uint32_t)ext[214] << 16 | (uint32_t)ext[215] << 24;
    }
    EXPECT_EQ(told, blocks);

    HostSdCardIdentity id;
    host_sd_card_get_identity(&id);
    const uint8_t* cid = seen.cid.reg;
    // Each CID field is compared with the identity the model reports; the SD and MMC layouts
    // differ below the manufacturer byte.
    EXPECT_EQ(field(cid, 127, 120), id.manufacturer_id);
    std::string name;
    if (c.kind == HostSdCardKind::Mmc) {
        // The MMC CID has a one-byte OEM field and a six-character name, which is the model's
        // product name padded with one space. Its year counts from 2013 in bits 11:8, with the
        // month above it.
        EXPECT_EQ(field(cid, 111, 104), (uint8_t)id.oem_id[0]);
        for (unsigned i = 0; i < 6; i++) name += (char)field(cid, 103 - 8 * i, 96 - 8 * i);
        EXPECT_EQ(name, std::string(id.product_name) + " ");
        EXPECT_EQ(field(cid, 55, 48), (uint64_t)id.product_revision_major << 4 | id.product_revision_minor);
        EXPECT_EQ(field(cid, 47, 16), id.product_serial_number);
        EXPECT_EQ(field(cid, 15, 12), id.manufacturing_month);
        EXPECT_EQ(field(cid, 11, 8) + 2013, id.manufacturing_year);
    } else {
        // The SD CID has a two-character OEM field and a five-character name, with the year as an
        // 8-bit offset from 2000 in bits 19:12 and the month below it.
        EXPECT_EQ(field(cid, 119, 112), (uint8_t)id.oem_id[0]);
        EXPECT_EQ(field(cid, 111, 104), (uint8_t)id.oem_id[1]);
        for (unsigned i = 0; i < 5; i++) name += (char)field(cid, 103 - 8 * i, 96 - 8 * i);
        EXPECT_EQ(name, id.product_name);
        EXPECT_EQ(field(cid, 63, 56), (uint64_t)id.product_revision_major << 4 | id.product_revision_minor);
        EXPECT_EQ(field(cid, 55, 24), id.product_serial_number);
        EXPECT_EQ(field(cid, 19, 12) + 2000, id.manufacturing_year);
        EXPECT_EQ(field(cid, 11, 8), id.manufacturing_month);
    }

    // After bring_up the status shows Tran and ready for data.
    HostSdResponse status = cmd(13, (uint32_t)rca_ << 16);
    ASSERT_EQ(status.type, Type::R1);
    EXPECT_EQ(state_of(status.value), (uint32_t)State::Tran);
    EXPECT_TRUE(status.value & HOST_SD_STATUS_READY_FOR_DATA);
}

// Each case names its test. SdscV1Large runs the structure 0 CSD arithmetic at 1536 MiB as well as
// at 8 MiB, and the 4096 MiB MMC must report sector mode in its OCR.
INSTANTIATE_TEST_SUITE_P(Kinds, SdProtocolBringUp,
                         ::testing::Values(KindCase{"Sdhc", HostSdCardKind::Sdhc, 64 * MiB, true, HOST_SD_OCR_CCS, 1},
                                           KindCase{"SdscV2", HostSdCardKind::SdscV2, 64 * MiB, true, 0, 0},
                                           KindCase{"SdscV1", HostSdCardKind::SdscV1, 8 * MiB, false, 0, 0},
                                           KindCase{"SdscV1Large", HostSdCardKind::SdscV1, 1536 * MiB, false, 0, 0},
                                           KindCase{"MmcByteMode", HostSdCardKind::Mmc, 16 * MiB, false, 0, 2},
                                           KindCase{"MmcSectorMode", HostSdCardKind::Mmc, 4096 * MiB, false,
                                                    HOST_SD_OCR_MMC_SECTOR_MODE, 2}),
                         [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// host_sd_response_token renders a response as bus bytes and returns their count: 6 for the short
// responses here, 17 for R2, and 0 when there is no response.
TEST_F(SdProtocol, ResponseTokensCarryTheirCrc) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    uint8_t token[17];
    ASSERT_EQ(host_sd_response_token(8, cmd(8, 0x1AA), token), 6u);
    // R7: start and transmission bits with index 8, the echoed 0x000001AA argument, then CRC7 and
    // end bit.
    const uint8_t r7[6] = {0x08, 0x00, 0x00, 0x01, 0xAA, 0x13};
    EXPECT_EQ(0, std::memcmp(token, r7, sizeof(r7)));

    BringUp seen = bring_up(HostSdCardKind::Sdhc);
    ASSERT_EQ(host_sd_response_token(2, seen.cid, token), 17u);
    // R2 and R3 carry 0x3F in place of the command index; R2 then holds the 16 register bytes, CRC
    // included.
    EXPECT_EQ(token[0], 0x3F);
    EXPECT_EQ(0, std::memcmp(token + 1, seen.cid.reg, 16));
    HostSdResponse ready = r3_of(seen.ocr);
    ASSERT_EQ(host_sd_response_token(41, ready, token), 6u);
    EXPECT_EQ(token[0], 0x3F);
    // The OCR is sent most significant byte first.
    EXPECT_EQ(token[1], seen.ocr >> 24);
    // R3 has no CRC of its own, so its last byte is all ones.
    EXPECT_EQ(token[5], 0xFF);
    EXPECT_EQ(host_sd_response_token(0, HostSdResponse{}, token), 0u);
}

// Without bit 30 in the ACMD41 argument the SDHC card never reports powered up, so it stays in
// Idle.
TEST_F(SdProtocol, SdhcStaysBusyForAHostThatDoesNotAskForHighCapacity) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    ASSERT_EQ(cmd(8, 0x1AA).type, Type::R7);
    for (int i = 0; i < 10; i++) {
        HostSdResponse r = acmd(41, 0x00FF8000);
        ASSERT_EQ(r.type, Type::R3);
        EXPECT_FALSE(r.value & HOST_SD_OCR_POWERED_UP);
    }
    EXPECT_EQ(host_sd_protocol_state(), State::Idle);
}

// The error from an unanswered CMD8 is kept and reported once, in the next R1; the R1 after that
// no longer has it.
TEST_F(SdProtocol, SilenceToCmd8IsReportedAsIllegalInTheNextResponse) {
    for (HostSdCardKind kind : {HostSdCardKind::SdscV1, HostSdCardKind::Mmc}) {
        attach(kind, 8 * MiB);
        EXPECT_EQ(cmd(8, 0x1AA).type, Type::None);
        if (kind == HostSdCardKind::Mmc) {
            // MMC does not answer CMD55, so the SD-only checks are skipped for it.
            EXPECT_EQ(cmd(55, 0).type, Type::None);  // no application commands either
            continue;
        }
        HostSdResponse app = cmd(55, 0);
        ASSERT_EQ(app.type, Type::R1);
        EXPECT_EQ(app.value, HOST_SD_STATUS_ILLEGAL_COMMAND | HOST_SD_STATUS_READY_FOR_DATA | HOST_SD_STATUS_APP_CMD);
        HostSdResponse again = cmd(55, 0);
        EXPECT_EQ(again.value, HOST_SD_STATUS_READY_FOR_DATA | HOST_SD_STATUS_APP_CMD);
    }
}

// CMD7 with RCA 0 deselects without answering and moves Tran to Stby; CMD17 and CMD2 are not
// allowed in Stby and get no answer.
TEST_F(SdProtocol, CommandInTheWrongStateIsIllegal) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    bring_up(HostSdCardKind::Sdhc);
    ASSERT_EQ(cmd(7, 0).type, Type::None);  // deselected
    EXPECT_EQ(host_sd_protocol_state(), State::Stby);
    EXPECT_EQ(cmd(17, 0).type, Type::None);  // reading needs the transfer state
    EXPECT_EQ(cmd(2, 0).type, Type::None);
    // The next status carries ILLEGAL_COMMAND once, and the one after it is clear.
    HostSdResponse status = cmd(13, (uint32_t)rca_ << 16);
    ASSERT_EQ(status.type, Type::R1);
    EXPECT_TRUE(status.value & HOST_SD_STATUS_ILLEGAL_COMMAND);
    EXPECT_EQ(state_of(status.value), (uint32_t)State::Stby);
    status = cmd(13, (uint32_t)rca_ << 16);
    EXPECT_FALSE(status.value & HOST_SD_STATUS_ILLEGAL_COMMAND);
    // Another card's address gets no answer from this one.
    EXPECT_EQ(cmd(13, (uint32_t)(rca_ + 1) << 16).type, Type::None);
}

// host_sd_protocol_command_token takes the 6-byte token with its CRC7; 0x87 is the right last byte
// for this CMD8.
TEST_F(SdProtocol, CommandTokenWithAWrongCrcIsNotAnswered) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    uint8_t good[6] = {0x48, 0, 0, 0x01, 0xAA, 0x87};
    EXPECT_EQ(host_sd_protocol_command_token(good).type, Type::R7);
    uint8_t bad[6] = {0x77, 0, 0, 0, 0, 0x01};
    // A token with a wrong CRC is dropped, and the next response sets COM_CRC_ERROR.
    EXPECT_EQ(host_sd_protocol_command_token(bad).type, Type::None);
    HostSdResponse next = cmd(55, 0);
    EXPECT_TRUE(next.value & HOST_SD_STATUS_COM_CRC_ERROR);
}

// One refused address: block_offset is added to the card's block count, extra_bytes to the
// resulting address, and error is the status bit expected.
struct RangeCase {
    const char* name;
    HostSdCardKind kind;
    uint8_t index;
    bool bytes;
    int64_t block_offset;  // from the end of the card
    uint32_t extra_bytes;
    uint32_t error;
};

class SdProtocolRange : public SdProtocol, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(SdProtocolRange, BadAddressIsRefusedInTheResponse) {
    const RangeCase& c = GetParam();
    attach(c.kind, 8 * MiB);
    bring_up(c.kind);
    // Offset 0 is the first block past the end; -4 with 3 extra bytes is inside the card but off a
    // block boundary for a byte-addressed card.
    uint32_t block = (uint32_t)(host_sd_card_get_block_count() + c.block_offset);
    uint32_t address = (c.bytes ? block * BLOCK : block) + c.extra_bytes;
    HostSdResponse r = cmd(c.index, address);
    ASSERT_EQ(r.type, Type::R1);
    EXPECT_EQ(r.value & (HOST_SD_STATUS_OUT_OF_RANGE | HOST_SD_STATUS_ADDRESS_ERROR), c.error);
    // A refused address leaves the card in Tran with no data to read.
    EXPECT_EQ(host_sd_protocol_state(), State::Tran);
    uint8_t data[512];
    uint16_t crc;
    EXPECT_EQ(host_sd_protocol_read_data(data, sizeof(data), &crc), HostSdDataResult::NoData);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SdProtocolRange,
    ::testing::Values(RangeCase{"SdhcReadPastEnd", HostSdCardKind::Sdhc, 17, false, 0, 0, HOST_SD_STATUS_OUT_OF_RANGE},
                      RangeCase{"SdhcWritePastEnd", HostSdCardKind::Sdhc, 25, false, 5, 0, HOST_SD_STATUS_OUT_OF_RANGE},
                      RangeCase{"SdscReadPastEnd", HostSdCardKind::SdscV2, 18, true, 0, 0, HOST_SD_STATUS_OUT_OF_RANGE},
                      RangeCase{"SdscMisaligned", HostSdCardKind::SdscV2, 17, true, -4, 3,
                                HOST_SD_STATUS_ADDRESS_ERROR}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

class SdProtocolData : public SdProtocol, public ::testing::WithParamInterface<HostSdCardKind> {};

TEST_P(SdProtocolData, WrittenBlocksReadBackAndLandInTheImage) {
    HostSdCardKind kind = GetParam();
    attach(kind, 8 * MiB);
    bring_up(kind);
    // Only SDHC takes block numbers; the SDSC and MMC cards of 8 MiB take byte addresses.
    address_in_bytes_ = kind != HostSdCardKind::Sdhc;
    ASSERT_EQ(cmd(16, 512).type, Type::R1);

    std::vector<uint8_t> blocks(4 * BLOCK);
    // Each byte mixes its index with its block number, so no two blocks of the pattern are equal.
    for (size_t i = 0; i < blocks.size(); i++) blocks[i] = (uint8_t)(i * 7 + i / BLOCK);

    // One block, then three with a stop.
    ASSERT_EQ(cmd(24, addr(10)).type, Type::R1);
    // A single-block write puts the card in Rcv until its data block arrives.
    EXPECT_EQ(host_sd_protocol_state(), State::Rcv);
    EXPECT_EQ(host_sd_protocol_write_data(blocks.data(), BLOCK, host_sd_crc16(blocks.data(), BLOCK)),
              HostSdDataResult::Ok);
    // The first status after the write shows Prg and not ready; by the next poll the model is back
    // in Tran.
    HostSdResponse busy = cmd(13, (uint32_t)rca_ << 16);
    EXPECT_EQ(state_of(busy.value), (uint32_t)State::Prg);
    EXPECT_FALSE(busy.value & HOST_SD_STATUS_READY_FOR_DATA);
    EXPECT_EQ(state_of(cmd(13, (uint32_t)rca_ << 16).value), (uint32_t)State::Tran);

    ASSERT_EQ(cmd(25, addr(100)).type, Type::R1);
    for (uint32_t i = 1; i < 4; i++) {
        const uint8_t* b = blocks.data() + i * BLOCK;
        EXPECT_EQ(host_sd_protocol_write_data(b, BLOCK, host_sd_crc16(b, BLOCK)), HostSdDataResult::Ok);
    }
    HostSdResponse stop = cmd(12, 0);
    EXPECT_EQ(stop.type, Type::R1b);
    // The stop's R1b shows Rcv, the state it arrived in; programming follows and shows in the next
    // status.
    EXPECT_EQ(state_of(stop.value), (uint32_t)State::Rcv);
    EXPECT_EQ(state_of(cmd(13, (uint32_t)rca_ << 16).value), (uint32_t)State::Prg);

    EXPECT_EQ(image_block(10), std::vector<uint8_t>(blocks.begin(), blocks.begin() + BLOCK));
    for (uint32_t i = 1; i < 4; i++) {
        // Pattern blocks 1..3 went to card blocks 100..102.
        EXPECT_EQ(image_block(99 + i),
                  std::vector<uint8_t>(blocks.begin() + i * BLOCK, blocks.begin() + (i + 1) * BLOCK));
    }

    uint8_t data[512];
    uint16_t crc = 0;
    ASSERT_EQ(cmd(17, addr(10)).type, Type::R1);
    ASSERT_EQ(host_sd_protocol_read_data(data, BLOCK, &crc), HostSdDataResult::Ok);
    EXPECT_EQ(0, std::memcmp(data, blocks.data(), BLOCK));
    // On the default one-line bus the returned CRC is host_sd_crc16 of the block.
    EXPECT_EQ(crc, host_sd_crc16(blocks.data(), BLOCK));
    // A single-block read returns to Tran by itself.
    EXPECT_EQ(host_sd_protocol_state(), State::Tran);

    ASSERT_EQ(cmd(18, addr(100)).type, Type::R1);
    for (uint32_t i = 1; i < 4; i++) {
        ASSERT_EQ(host_sd_protocol_read_data(data, BLOCK, &crc), HostSdDataResult::Ok);
        EXPECT_EQ(0, std::memcmp(data, blocks.data() + i * BLOCK, BLOCK));
    }
    // A multi-block read stays in Data until CMD12, whose response still shows Data.
    EXPECT_EQ(host_sd_protocol_state(), State::Data);
    stop = cmd(12, 0);
    EXPECT_EQ(state_of(stop.value), (uint32_t)State::Data);
    EXPECT_EQ(host_sd_protocol_state(), State::Tran);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SdProtocolData,
                         ::testing::Values(HostSdCardKind::Sdhc, HostSdCardKind::SdscV2, HostSdCardKind::Mmc),
                         [](const ::testing::TestParamInfo<HostSdCardKind>& info) {
                             return std::string(info.param == HostSdCardKind::Sdhc     ? "Sdhc"
                                                : info.param == HostSdCardKind::SdscV2 ? "SdscV2"
                                                                                       : "Mmc");
                         });

// A standard capacity card allows shorter read blocks, as long as each lies inside one 512-byte
// block.
TEST_F(SdProtocol, StandardCapacityCardReadsShortBlocksInsideOneBlock) {
    attach(HostSdCardKind::SdscV2, 8 * MiB);
    bring_up(HostSdCardKind::SdscV2);
    std::vector<uint8_t> block(BLOCK);
    for (uint32_t i = 0; i < BLOCK; i++) block[i] = (uint8_t)(i ^ 0x3C);
    ASSERT_EQ(cmd(24, 10 * BLOCK).type, Type::R1);
    ASSERT_EQ(host_sd_protocol_write_data(block.data(), BLOCK, host_sd_crc16(block.data(), BLOCK)),
              HostSdDataResult::Ok);
    // A status poll lets the write's programming finish before the next commands.
    cmd(13, (uint32_t)rca_ << 16);

    EXPECT_EQ(cmd(16, 16).value & HOST_SD_STATUS_BLOCK_LEN_ERROR, 0u);
    // With block length 16, byte offset 32 in block 10 yields the 16 bytes there, with a CRC over
    // just those 16.
    ASSERT_EQ(cmd(17, 10 * BLOCK + 32).value & HOST_SD_STATUS_ADDRESS_ERROR, 0u);
    uint8_t part[16];
    uint16_t crc = 0;
    ASSERT_EQ(host_sd_protocol_read_data(part, sizeof(part), &crc), HostSdDataResult::Ok);
    EXPECT_EQ(0, std::memcmp(part, block.data() + 32, sizeof(part)));
    EXPECT_EQ(crc, host_sd_crc16(part, sizeof(part)));

    // Straddling two blocks, or writing short blocks, is refused.
    EXPECT_TRUE(cmd(17, 10 * BLOCK + 500).value & HOST_SD_STATUS_ADDRESS_ERROR);
    // Writes need full 512-byte blocks, so CMD24 with length 16 set is refused and the card stays
    // in Tran.
    EXPECT_TRUE(cmd(24, 10 * BLOCK).value & HOST_SD_STATUS_BLOCK_LEN_ERROR);
    EXPECT_EQ(host_sd_protocol_state(), State::Tran);

    // A length a card cannot read is refused and the old one kept.
    EXPECT_TRUE(cmd(16, 1024).value & HOST_SD_STATUS_BLOCK_LEN_ERROR);
    ASSERT_EQ(cmd(17, 10 * BLOCK).type, Type::R1);
    // The kept length of 16 still reads 16 bytes.
    EXPECT_EQ(host_sd_protocol_read_data(part, sizeof(part), &crc), HostSdDataResult::Ok);
}

// SDHC accepts CMD16 but keeps 512-byte blocks: CMD17 argument 1 is block 1, and a 16-byte read
// finds no data while a full block succeeds.
TEST_F(SdProtocol, HighCapacityCardKeepsFullBlocksWhateverLengthIsSet) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    bring_up(HostSdCardKind::Sdhc);
    EXPECT_EQ(cmd(16, 16).value & HOST_SD_STATUS_BLOCK_LEN_ERROR, 0u);
    ASSERT_EQ(cmd(17, 1).type, Type::R1);
    uint8_t data[512];
    uint16_t crc = 0;
    EXPECT_EQ(host_sd_protocol_read_data(data, 16, &crc), HostSdDataResult::NoData);
    EXPECT_EQ(host_sd_protocol_read_data(data, BLOCK, &crc), HostSdDataResult::Ok);
}

TEST_F(SdProtocol, SdStatusAndSwitchFunctionBlocks) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    bring_up(HostSdCardKind::Sdhc);
    // ACMD6 argument 2 selects four data lines.
    ASSERT_EQ(acmd(6, 2).type, Type::R1);
    EXPECT_EQ(host_sd_protocol_bus_width(), 4u);

    uint8_t status[64];
    uint16_t crc = 0;
    // ACMD13 sends the 64-byte SD status as a data block; its R1 shows the APP_CMD bit.
    HostSdResponse r = acmd(13, 0);
    ASSERT_EQ(r.type, Type::R1);
    EXPECT_TRUE(r.value & HOST_SD_STATUS_APP_CMD);
    ASSERT_EQ(host_sd_protocol_read_data(status, sizeof(status), &crc), HostSdDataResult::Ok);
    EXPECT_EQ(status[0] >> 6, 2);  // DAT_BUS_WIDTH: 4 lines
    // The returned CRC is compared with host_sd_crc16 over all 64 bytes, even though the bus now
    // has four lines.
    EXPECT_EQ(crc, host_sd_crc16(status, sizeof(status)));
    EXPECT_EQ(host_sd_protocol_state(), State::Tran);

    uint8_t scr[8];
    ASSERT_EQ(acmd(51, 0).type, Type::R1);
    ASSERT_EQ(host_sd_protocol_read_data(scr, sizeof(scr), &crc), HostSdDataResult::Ok);
    EXPECT_EQ(scr[0] & 0xF, 2);     // SD_SPEC: version 2 and later
    EXPECT_EQ(scr[1] >> 4 & 7, 3);  // SD_SECURITY of a high capacity card
    EXPECT_EQ(scr[1] & 0xF, 0x5);   // SD_BUS_WIDTHS: 1 and 4 lines

    // Check, then switch to high speed in function group 1.
    for (uint32_t mode : {0x00FFFFF1u, 0x80FFFFF1u}) {
        // Bit 31 of the CMD6 argument separates checking (0) from switching (1). The low nibble
        // picks function 1 in group 1, and each F nibble leaves its group unchanged; both modes
        // return the same 64-byte status.
        ASSERT_EQ(cmd(6, mode).type, Type::R1);
        ASSERT_EQ(host_sd_protocol_read_data(status, sizeof(status), &crc), HostSdDataResult::Ok);
        EXPECT_EQ(status[12] << 8 | status[13], 0x8003);  // group 1 supports default and high speed
        EXPECT_EQ(status[16] & 0xF, 1);
        EXPECT_EQ(status[17], 1);
    }
    // With every group F the query changes nothing, so it shows the function selected earlier.
    ASSERT_EQ(cmd(6, 0x00FFFFFF).type, Type::R1);
    ASSERT_EQ(host_sd_protocol_read_data(status, sizeof(status), &crc), HostSdDataResult::Ok);
    EXPECT_EQ(status[16] & 0xF, 1);  // the switch stays
}

TEST_F(SdProtocol, MmcExtendedCsdAndSwitch) {
    attach(HostSdCardKind::Mmc, 16 * MiB);
    bring_up(HostSdCardKind::Mmc);
    // Access mode 3 writes value 1 into extended CSD byte 183.
    HostSdResponse sw = cmd(6, 3u << 24 | 183u << 16 | 1u << 8);  // BUS_WIDTH: 4 lines
    EXPECT_EQ(sw.type, Type::R1b);
    EXPECT_EQ(host_sd_protocol_bus_width(), 4u);
    // The switch leaves the card in Prg until the next status poll.
    EXPECT_EQ(state_of(cmd(13, 2u << 16).value), (uint32_t)State::Prg);
    HostSdResponse bad = cmd(6, 3u << 24 | 200u << 16);
    // A switch to byte 200 is answered R1b as well; its error shows only in the status that
    // follows.
    EXPECT_EQ(cmd(13, 2u << 16).value & HOST_SD_STATUS_SWITCH_ERROR, HOST_SD_STATUS_SWITCH_ERROR);
    EXPECT_EQ(bad.type, Type::R1b);
    // This poll lets the failed switch finish before CMD8.
    cmd(13, 2u << 16);

    ASSERT_EQ(cmd(8, 0).type, Type::R1);
    uint8_t ext[512];
    uint16_t crc = 0;
    ASSERT_EQ(host_sd_protocol_read_data(ext, sizeof(ext), &crc), HostSdDataResult::Ok);
    uint32_t sec_count = ext[212] | ext[213] << 8 | ext[214] << 16 | (uint32_t)ext[215] << 24;
    EXPECT_EQ(sec_count, host_sd_card_get_block_count());
    // Byte 183 holds the value written by the first switch.
    EXPECT_EQ(ext[183], 1);
    EXPECT_EQ(crc, host_sd_crc16(ext, sizeof(ext)));
}

// Deselecting while a written block is programming moves the card to Dis. After one status poll
// showing Dis and not ready, the card is in Stby, and the block has reached the image.
TEST_F(SdProtocol, DeselectedWhileProgrammingFinishesDisconnected) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    bring_up(HostSdCardKind::Sdhc);
    std::vector<uint8_t> block(BLOCK, 0xA5);
    ASSERT_EQ(cmd(24, 7).type, Type::R1);
    ASSERT_EQ(host_sd_protocol_write_data(block.data(), BLOCK, host_sd_crc16(block.data(), BLOCK)),
              HostSdDataResult::Ok);
    EXPECT_EQ(cmd(7, 0).type, Type::None);
    EXPECT_EQ(host_sd_protocol_state(), State::Dis);
    HostSdResponse status = cmd(13, (uint32_t)rca_ << 16);
    EXPECT_EQ(state_of(status.value), (uint32_t)State::Dis);
    EXPECT_FALSE(status.value & HOST_SD_STATUS_READY_FOR_DATA);
    EXPECT_EQ(state_of(cmd(13, (uint32_t)rca_ << 16).value), (uint32_t)State::Stby);
    EXPECT_EQ(image_block(7), block);
}

TEST_F(SdProtocol, FailedReadSendsThatBlockWithAWrongCrc) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    bring_up(HostSdCardKind::Sdhc);
    // The second block of the multi-block read below fails.
    host_sd_card_fail_read(2);
    ASSERT_EQ(cmd(18, 0).type, Type::R1);
    HostSdDataResult results[3];
    uint8_t data[512];
    for (auto& result : results) {
        uint16_t crc = 0;
        result = host_sd_protocol_read_data(data, BLOCK, &crc);
        // A block's CRC matches its data exactly when its result is Ok, so the failed block
        // arrives with a wrong CRC instead of being skipped.
        EXPECT_EQ(crc == host_sd_crc16(data, BLOCK), result == HostSdDataResult::Ok);
    }
    EXPECT_EQ(results[0], HostSdDataResult::Ok);
    EXPECT_EQ(results[1], HostSdDataResult::CrcError);
    EXPECT_EQ(results[2], HostSdDataResult::Ok);
    // The stop is still answered after the failed block.
    EXPECT_EQ(cmd(12, 0).type, Type::R1b);
}

TEST_F(SdProtocol, FailedWriteAnswersTheBlockWithACrcErrorAndKeepsTheImage) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    bring_up(HostSdCardKind::Sdhc);
    // The next write fails.
    host_sd_card_fail_write(1);
    std::vector<uint8_t> block(BLOCK, 0x5A);
    ASSERT_EQ(cmd(24, 3).type, Type::R1);
    EXPECT_EQ(host_sd_protocol_write_data(block.data(), BLOCK, host_sd_crc16(block.data(), BLOCK)),
              HostSdDataResult::CrcError);
    // The failed block never reaches the image, which stays zero from attach.
    EXPECT_EQ(image_block(3), std::vector<uint8_t>(BLOCK, 0));
    // A block whose CRC the host got wrong is refused the same way.
    cmd(13, (uint32_t)rca_ << 16);
    // A status poll comes first; then a block with a host CRC that does not match its data is
    // refused the same way.
    ASSERT_EQ(cmd(24, 3).type, Type::R1);
    EXPECT_EQ(host_sd_protocol_write_data(block.data(), BLOCK, 0x1234), HostSdDataResult::CrcError);
    EXPECT_EQ(image_block(3), std::vector<uint8_t>(BLOCK, 0));
}

TEST_F(SdProtocol, RemovedCardAnswersNothing) {
    attach(HostSdCardKind::Sdhc, 8 * MiB);
    bring_up(HostSdCardKind::Sdhc);
    // The card disappears once one more block has been moved.
    host_sd_card_remove_after_blocks(1);
    ASSERT_EQ(cmd(18, 0).type, Type::R1);
    uint8_t data[512];
    uint16_t crc;
    EXPECT_EQ(host_sd_protocol_read_data(data, BLOCK, &crc), HostSdDataResult::Ok);
    EXPECT_EQ(host_sd_protocol_read_data(data, BLOCK, &crc), HostSdDataResult::NoData);
    // Once the card is gone, no command is answered, CMD0 included.
    for (uint8_t index : {12, 13, 0, 8}) EXPECT_EQ(cmd(index, (uint32_t)rca_ << 16).type, Type::None);

    // A new SDSC v1 card at the same path; with a count of 0 it is removed at once and answers
    // nothing, not even CMD41 sent without CMD55.
    attach(HostSdCardKind::SdscV1, 8 * MiB);
    host_sd_card_remove_after_blocks(0);
    EXPECT_EQ(cmd(0, 0).type, Type::None);
    EXPECT_EQ(cmd(55, 0).type, Type::None);
    EXPECT_EQ(cmd(41, 0x00FF8000).type, Type::None);
}

}  // namespace
