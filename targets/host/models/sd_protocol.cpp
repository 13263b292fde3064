// Host board: the SD card's bus protocol over the block-level card model.
#include "sd_protocol.h"

#include <cstring>
#include <vector>

namespace {

// Memory blocks, CSD block lengths and data transfers are all measured in this size.
constexpr uint32_t BLOCK = HOST_SD_CARD_BLOCK_SIZE;
// Initialisation calls (ACMD41 or CMD1) the card answers busy before ready.
constexpr unsigned BUSY_CALLS = 3;
// The relative card address an SD card publishes in its R6 answer to CMD3; an MMC instead takes
// the address the host gives it.
constexpr uint16_t SD_RCA = 0x59b4;
// Capacities strictly above this make an MMC use sector mode and leave its CSD capacity fields at
// their defaults.
constexpr uint64_t TWO_GIB = 2ull * 1024 * 1024 * 1024;

// What the data lines carry after a data command.
enum class DataPhase { None, ReadMemory, ReadBuffer, WriteMemory };

// The single card's protocol state; it is wholly reset by host_sd_protocol_power_up, which CMD0
// also calls with the current kind.
struct Protocol {
    HostSdCardKind kind = HostSdCardKind::Sdhc;
    HostSdCardState state = HostSdCardState::Idle;
    uint32_t pending = 0;  // error bits for the next response
    bool app = false;      // the next command is an application command
    // Set by an accepted CMD8; a high capacity card only finishes ACMD41 initialisation after it.
    bool v2_checked = false;
    bool high_capacity = false;  // SD: CCS granted; MMC: sector mode
    // Counts initialisation calls that carried a voltage window; the card reports powered up only
    // once this exceeds BUSY_CALLS, on the fourth such call.
    unsigned init_calls = 0;
    // Zero until CMD3; addressed() compares it with the top 16 bits of a command's argument.
    uint16_t rca = 0;
    // Changed by ACMD6 and by the MMC BUS_WIDTH switch; reported through
    // host_sd_protocol_bus_width.
    unsigned bus_width = 1;
    uint8_t hs_function = 0;  // SD function group 1 selection
    uint8_t ext_csd[512] = {};
    DataPhase phase = DataPhase::None;
    // Set by CMD18 and CMD25; single-block transfers fall back to Tran after one block, multiple
    // ones stay until CMD12.
    bool multiple = false;
    uint64_t next_offset = 0;     // byte offset of the next memory block
    uint32_t block_len = 512;     // CMD16; below 512 only for SDSC reads
    std::vector<uint8_t> buffer;  // ReadBuffer data
    unsigned prg_polls = 0;       // status polls still seeing Prg
};

Protocol proto;

bool is_mmc() {
    return proto.kind == HostSdCardKind::Mmc;
}

bool byte_addressed() {
    return !proto.high_capacity;
}

// READY_FOR_DATA is cleared only in Prg, or in Dis while status polls still have to see
// programming.
uint32_t state_bits(HostSdCardState state) {
    // Only programming keeps the buffer full.
    uint32_t bits = (uint32_t)state << HOST_SD_STATUS_STATE_SHIFT;
    bool programming = state == HostSdCardState::Prg || (state == HostSdCardState::Dis && proto.prg_polls > 0);
    if (!programming) bits |= HOST_SD_STATUS_READY_FOR_DATA;
    return bits;
}

// The status as a response reports it: the state the command found, and
// the errors so far (cleared once reported).
uint32_t take_status(HostSdCardState found) {
    // APP_CMD follows proto.app at the moment of the response, so it is set in CMD55's own answer
    // and in the following application command's.
    uint32_t status = proto.pending | state_bits(found);
    if (proto.app) status |= HOST_SD_STATUS_APP_CMD;
    proto.pending = 0;
    return status;
}

HostSdResponse r1(HostSdCardState found, HostSdResponseType type = HostSdResponseType::R1) {
    HostSdResponse response;
    response.type = type;
    response.value = take_status(found);
    return response;
}

// The command gets no answer; the error bit reaches the host in the status of the next response
// that reports one.
HostSdResponse illegal() {
    proto.pending |= HOST_SD_STATUS_ILLEGAL_COMMAND;
    return HostSdResponse{};
}

// An OCR answer carries no card status, so pending errors stay pending.
HostSdResponse r3(uint32_t ocr) {
    HostSdResponse response;
    response.type = HostSdResponseType::R3;
    response.value = ocr;
    return response;
}

// Puts `value` into bits [msb:msb-width+1] of a 128-bit register.
void put_bits(uint8_t* reg, unsigned msb, unsigned width, uint32_t value) {
    // Bits are numbered as in the SD register layout: reg[0] holds bits 127..120 and reg[15] bits
    // 7..0; `value` is written most significant bit first, so msb 127 with width 8 fills reg[0].
    for (unsigned i = 0; i < width; i++) {
        unsigned bit = msb - i;
        unsigned byte = 15 - bit / 8;
        uint8_t mask = (uint8_t)(1u << (bit % 8));
        if ((value >> (width - 1 - i)) & 1u) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= (uint8_t)~mask;
        }
    }
}

void seal(uint8_t* reg) {
    // The CRC7 covers the first 15 bytes and goes into bits 7..1 of the last byte with the end bit
    // 1, overwriting anything put_bits wrote there.
    reg[15] = (uint8_t)(host_sd_crc7(reg, 15) << 1 | 1u);
}

// The MMC and SD CID layouts differ: the MMC has one OEM byte, a six-character name padded with
// spaces and a 4-bit year counted from 2013 (2024 gives 11); the SD has two OEM bytes, a
// five-character name and an 8-bit year counted from 2000 (2024 gives 24).
HostSdResponse r2_cid() {
    HostSdCardIdentity id;
    host_sd_card_get_identity(&id);
    HostSdResponse response;
    response.type = HostSdResponseType::R2;
    uint8_t* reg = response.reg;
    put_bits(reg, 127, 8, id.manufacturer_id);
    uint32_t revision = (uint32_t)id.product_revision_major << 4 | id.product_revision_minor;
    if (is_mmc()) {
        put_bits(reg, 113, 2, 0);  // removable card
        put_bits(reg, 111, 8, (uint8_t)id.oem_id[0]);
        for (unsigned i = 0; i < 6; i++) {
            char c = i < 5 && id.product_name[i] ? id.product_name[i] : ' ';
            put_bits(reg, 103 - 8 * i, 8, (uint8_t)c);
        }
        put_bits(reg, 55, 8, revision);
        put_bits(reg, 47, 32, id.product_serial_number);
        put_bits(reg, 15, 4, id.manufacturing_month);
        put_bits(reg, 11, 4, (uint32_t)(id.manufacturing_year - 2013) & 0xF);
    } else {
        put_bits(reg, 119, 8, (uint8_t)id.oem_id[0]);
        put_bits(reg, 111, 8, (uint8_t)id.oem_id[1]);
        for (unsigned i = 0; i < 5; i++) put_bits(reg, 103 - 8 * i, 8, (uint8_t)id.product_name[i]);
        put_bits(reg, 63, 8, revision);
        put_bits(reg, 55, 32, id.product_serial_number);
        put_bits(reg, 19, 8, (uint32_t)(id.manufacturing_year - 2000));
        put_bits(reg, 11, 4, id.manufacturing_month);
    }
    seal(reg);
    return response;
}

// Version 1.0 capacity fields: capacity = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2)
// * 2^READ_BL_LEN, the largest not above the image.
void small_capacity(uint64_t bytes, uint32_t* c_size, uint32_t* mult, uint32_t* bl_len) {
    for (uint32_t len = 9; len <= 11; len++) {
        for (uint32_t m = 0; m <= 7; m++) {
            uint64_t units = bytes >> (len + m + 2);
            if (units <= 4096) {
                *c_size = units == 0 ? 0 : (uint32_t)units - 1;
                *mult = m;
                *bl_len = len;
                return;
            }
        }
    }
    *c_size = 4095;
    *mult = 7;
    *bl_len = 11;
}

// Only the Sdhc kind uses the version 2.0 layout; an SdscV2 card and an MMC use the 1.0 capacity
// fields.
HostSdResponse r2_csd() {
    uint64_t blocks = host_sd_card_get_block_count();
    HostSdResponse response;
    response.type = HostSdResponseType::R2;
    uint8_t* reg = response.reg;
    bool v2 = proto.kind == HostSdCardKind::Sdhc;
    put_bits(reg, 127, 2, v2 ? 1 : is_mmc() ? 2 : 0);  // CSD_STRUCTURE
    if (is_mmc()) put_bits(reg, 125, 4, 4);            // SPEC_VERS
    put_bits(reg, 119, 8, v2 ? 0x0E : 0x26);           // TAAC
    put_bits(reg, 103, 8, 0x32);                       // TRAN_SPEED: 25 MHz
    put_bits(reg, 95, 12, 0x5B5);                      // CCC
    put_bits(reg, 83, 4, 9);                           // READ_BL_LEN: 512
    put_bits(reg, 28, 3, 2);                           // R2W_FACTOR
    put_bits(reg, 25, 4, 9);                           // WRITE_BL_LEN: 512
    if (v2) {
        // Version 2.0 capacity is (C_SIZE + 1) * 512 KiB, i.e. block count / 1024 - 1; a 16 GiB
        // image of 33554432 blocks gives 32767.
        put_bits(reg, 69, 22, (uint32_t)(blocks / 1024 - 1));  // C_SIZE: 512 KiB units
    } else {
        // These defaults remain for an MMC above 2 GiB, whose real size is read from SEC_COUNT in
        // the extended CSD.
        uint32_t c_size = 0xFFF, mult = 7, bl_len = 9;
        // A large MMC tells its capacity in the extended CSD only.
        if (!is_mmc() || blocks * BLOCK <= TWO_GIB) small_capacity(blocks * BLOCK, &c_size, &mult, &bl_len);
        // Overwrites the READ_BL_LEN written above, since put_bits clears as well as sets bits.
        put_bits(reg, 83, 4, bl_len);
        put_bits(reg, 79, 1, is_mmc() ? 0 : 1);  // READ_BL_PARTIAL
        put_bits(reg, 73, 12, c_size);
        put_bits(reg, 49, 3, mult);
    }
    if (!is_mmc()) {
        put_bits(reg, 46, 1, 1);     // ERASE_BLK_EN
        put_bits(reg, 45, 7, 0x7F);  // SECTOR_SIZE
    }
    seal(reg);
    return response;
}

void start_buffer(const uint8_t* data, size_t size) {
    // The data is copied, so the caller's local array may go out of scope;
    // host_sd_protocol_read_data must later ask for exactly this many bytes.
    proto.buffer.assign(data, data + size);
    proto.phase = DataPhase::ReadBuffer;
}

// Only an MMC has an extended CSD; bytes 183 (BUS_WIDTH) and 185 (HS_TIMING) can later be written
// by mmc_switch.
void fill_ext_csd() {
    std::memset(proto.ext_csd, 0, sizeof(proto.ext_csd));
    proto.ext_csd[192] = 8;     // EXT_CSD_REV
    proto.ext_csd[194] = 2;     // CSD_STRUCTURE
    proto.ext_csd[196] = 0x03;  // CARD_TYPE: high speed 26 and 52 MHz
}

// SEC_COUNT, little endian: the image's size in sectors.
void put_sector_count() {
    // Refreshed at every CMD8, so the count follows the image currently attached.
    uint32_t sectors = host_sd_card_get_block_count();
    for (unsigned i = 0; i < 4; i++) proto.ext_csd[212 + i] = (uint8_t)(sectors >> (8 * i));
}

bool partial_reads() {
    // Only standard capacity SD cards accept CMD16 lengths below 512; an MMC refuses them with
    // BLOCK_LEN_ERROR.
    return proto.kind == HostSdCardKind::SdscV1 || proto.kind == HostSdCardKind::SdscV2;
}

// Checks a memory block of `length` bytes at byte `offset`: it may not
// straddle two 512-byte blocks nor lie beyond the card. False with the error
// bit set.
bool check_range(uint64_t offset, uint32_t length) {
    // A block may not cross a 512-byte boundary: offset 1000 with length 100 spans blocks 1 and 2
    // and is refused with ADDRESS_ERROR.
    if (offset / BLOCK != (offset + length - 1) / BLOCK) {
        proto.pending |= HOST_SD_STATUS_ADDRESS_ERROR;
        return false;
    }
    if (offset / BLOCK >= host_sd_card_get_block_count()) {
        proto.pending |= HOST_SD_STATUS_OUT_OF_RANGE;
        return false;
    }
    return true;
}

// The byte offset of a memory command's address; false with the error bit
// set when the transfer cannot start there.
bool offset_of(uint32_t address, bool write, uint64_t* offset) {
    *offset = byte_addressed() ? address : (uint64_t)address * BLOCK;
    uint32_t length = write ? BLOCK : proto.block_len;
    // Writes always move whole 512-byte aligned blocks, while reads may start anywhere inside a
    // block at the CMD16 length.
    if (write && proto.block_len != BLOCK) {
        proto.pending |= HOST_SD_STATUS_BLOCK_LEN_ERROR;
        return false;
    }
    if (write && *offset % BLOCK != 0) {
        proto.pending |= HOST_SD_STATUS_ADDRESS_ERROR;
        return false;
    }
    return check_range(*offset, length);
}

// Group 1 is the low nibble of the argument: 0xF keeps the current function, 0 and 1 are accepted,
// and any other value is answered with 0xF as unsupported. Only with bit 31 set (switch rather
// than check mode) is the choice kept, e.g. 0x80FFFFF1 selects function 1.
HostSdResponse sd_switch_function(uint32_t argument, HostSdCardState found) {
    uint8_t status[64] = {};
    status[1] = 200;    // maximum current, mA
    status[12] = 0x80;  // function group 1: default and high speed
    status[13] = 0x03;
    uint8_t requested = argument & 0xF;
    uint8_t selected = proto.hs_function;
    if (requested != 0xF) selected = requested <= 1 ? requested : 0xF;
    status[16] = selected;  // groups 2 and 1
    status[17] = 1;         // data structure version
    if ((argument & 0x80000000u) && selected != 0xF) proto.hs_function = selected;
    // The R1 is built before the data phase starts, so it reports the Tran state the command
    // found.
    HostSdResponse response = r1(found);
    start_buffer(status, sizeof(status));
    proto.state = HostSdCardState::Data;
    return response;
}

HostSdResponse sd_status(HostSdCardState found) {
    uint8_t status[64] = {};
    // Only the bus width, speed class, performance and AU size fields are filled; the rest of the
    // 64-byte status stays zero.
    status[0] = proto.bus_width == 4 ? 0x80 : 0x00;  // DAT_BUS_WIDTH
    status[8] = 4;                                   // SPEED_CLASS: class 10
    status[9] = 10;                                  // PERFORMANCE_MOVE, MB/s
    status[10] = 9 << 4;                             // AU_SIZE: 4 MiB
    HostSdResponse response = r1(found);
    start_buffer(status, sizeof(status));
    proto.state = HostSdCardState::Data;
    return response;
}

HostSdResponse mmc_switch(uint32_t argument, HostSdCardState found) {
    // Argument fields: access mode in bits 25..24 (3 writes a byte), byte index in 23..16, value
    // in 15..8; 0x03B70100 writes 1 into BUS_WIDTH, giving a 4-bit bus.
    unsigned access = (argument >> 24) & 3;
    unsigned index = (argument >> 16) & 0xFF;
    uint8_t value = (uint8_t)(argument >> 8);
    // The response is built before the check, so a refused switch is only reported by a later
    // CMD13.
    HostSdResponse response = r1(found, HostSdResponseType::R1b);
    // Writable bytes: BUS_WIDTH and HS_TIMING. A refused switch shows in
    // the status the host asks for after the busy time.
    if (access != 3 || (index != 183 && index != 185) || (index == 183 && value > 2)) {
        proto.pending |= HOST_SD_STATUS_SWITCH_ERROR;
    } else {
        proto.ext_csd[index] = value;
        if (index == 183) proto.bus_width = value == 0 ? 1 : value == 1 ? 4 : 8;
    }
    proto.state = HostSdCardState::Prg;
    // One status poll sees Prg before the next command finds the card back in Tran.
    proto.prg_polls = 1;
    return response;
}

// Called while proto.app is still set, so every R1 built here carries APP_CMD; command() clears
// the flag afterwards.
HostSdResponse app_command(uint8_t index, uint32_t argument, HostSdCardState found) {
    switch (index) {
        case 6:
            if (found != HostSdCardState::Tran) return illegal();
            // ACMD6 argument 0 selects one data line and 2 selects four; any other width sets the
            // general error bit and leaves the width unchanged.
            if ((argument & 3) != 0 && (argument & 3) != 2) {
                proto.pending |= HOST_SD_STATUS_ERROR;
            } else {
                proto.bus_width = (argument & 3) == 2 ? 4 : 1;
            }
            return r1(found);
        case 13:
            if (found != HostSdCardState::Tran) return illegal();
            return sd_status(found);
        case 51: {
            if (found != HostSdCardState::Tran) return illegal();
            // SCR: structure 1.0; SD version; security version; 1 and 4 lines.
            uint8_t scr[8] = {};
            // SCR byte 0 holds the structure and SD spec version, byte 1 the security version and
            // the supported bus widths.
            scr[0] = proto.kind == HostSdCardKind::SdscV1 ? 0x00 : 0x02;
            scr[1] = (uint8_t)((proto.kind == HostSdCardKind::Sdhc ? 3 : 2) << 4 | 0x05);
            HostSdResponse response = r1(found);
            start_buffer(scr, sizeof(scr));
            proto.state = HostSdCardState::Data;
            return response;
        }
        case 41: {
            if (found != HostSdCardState::Idle) return illegal();
            HostSdResponse response = r3(HOST_SD_OCR_VOLTAGE_WINDOW);
            // An inquiry without voltage bits returns the OCR without counting as an
            // initialisation call.
            if ((argument & HOST_SD_OCR_VOLTAGE_WINDOW) == 0) return response;  // inquiry
            bool hcs = (argument & HOST_SD_OCR_CCS) != 0;
            // A high capacity card stays busy for a host that does not know it.
            bool can_finish = proto.kind != HostSdCardKind::Sdhc || (hcs && proto.v2_checked);
            // The count rises even while the card cannot finish, so a later call with HCS after
            // CMD8 can complete at once.
            proto.init_calls++;
            if (can_finish && proto.init_calls > BUSY_CALLS) {
                proto.high_capacity = proto.kind == HostSdCardKind::Sdhc;
                response.value |= HOST_SD_OCR_POWERED_UP | (proto.high_capacity ? HOST_SD_OCR_CCS : 0);
                proto.state = HostSdCardState::Ready;
            }
            return response;
        }
        default: return HostSdResponse{};  // not an application command: handled as a plain one
    }
}

bool addressed(uint32_t argument) {
    // Before CMD3 the RCA is 0, so only a zero address matches.
    return (argument >> 16) == proto.rca;
}

// An empty slot answers nothing and changes no state; otherwise the current state is read after
// any finished programming has been resolved.
HostSdResponse command(uint8_t index, uint32_t argument) {
    if (!host_sd_card_is_present()) return HostSdResponse{};
    HostSdCardState found = proto.state;
    // Programming ends only once its status polls are used up: Prg then becomes Tran, and Dis
    // becomes Stby.
    if (proto.prg_polls == 0 && found == HostSdCardState::Prg) proto.state = found = HostSdCardState::Tran;
    if (proto.prg_polls == 0 && found == HostSdCardState::Dis) proto.state = found = HostSdCardState::Stby;
    bool app = proto.app;
    // CMD0 resets the card to Idle whatever its state, keeping only its kind.
    if (index == 0) {
        HostSdCardKind kind = proto.kind;
        host_sd_protocol_power_up(kind);
        return HostSdResponse{};
    }
    // After CMD55 only indexes 6, 13, 41 and 51 are application commands; any other command clears
    // the flag and is handled as a plain one.
    if (app) {
        if (index == 6 || index == 13 || index == 41 || index == 51) {
            HostSdResponse response = app_command(index, argument, found);
            proto.app = false;
            return response;
        }
        proto.app = false;
    }
    switch (index) {
        case 1:
            if (!is_mmc() || found != HostSdCardState::Idle) return illegal();
            // An MMC needs no CMD8 and ignores the argument; it turns to sector mode when the
            // image exceeds 2 GiB.
            proto.init_calls++;
            if (proto.init_calls > BUSY_CALLS) {
                proto.high_capacity = (uint64_t)host_sd_card_get_block_count() * BLOCK > TWO_GIB;
                proto.state = HostSdCardState::Ready;
                return r3(HOST_SD_OCR_VOLTAGE_WINDOW | HOST_SD_OCR_POWERED_UP |
                          (proto.high_capacity ? HOST_SD_OCR_MMC_SECTOR_MODE : 0));
            }
            return r3(HOST_SD_OCR_VOLTAGE_WINDOW);
        case 2:
            if (found != HostSdCardState::Ready) return illegal();
            proto.state = HostSdCardState::Ident;
            return r2_cid();
        case 3:
            if (found != HostSdCardState::Ident && found != HostSdCardState::Stby) return illegal();
            proto.state = HostSdCardState::Stby;
            // An MMC takes its RCA from the argument; the R1 is built first, so its status still
            // shows the state CMD3 found.
            if (is_mmc()) {
                HostSdResponse response = r1(found);
                proto.rca = (uint16_t)(argument >> 16);
                return response;
            } else {
                proto.rca = SD_RCA;
                uint32_t status = take_status(found);
                HostSdResponse response;
                response.type = HostSdResponseType::R6;
                response.value =
                    (uint32_t)proto.rca << 16 | (status >> 8 & 0xC000) | (status >> 6 & 0x2000) | (status & 0x1FFF);
                return response;
            }
        case 6:
            if (found != HostSdCardState::Tran) return illegal();
            if (is_mmc()) return mmc_switch(argument, found);
            if (proto.kind == HostSdCardKind::SdscV1) return illegal();
            return sd_switch_function(argument, found);
        case 7:
            // Select with the card's own RCA: Stby goes to Tran, and Dis resumes Prg. Any other
            // RCA deselects: Prg goes to Dis, Tran and Data go to Stby; these deselections give no
            // response.
            if (found == HostSdCardState::Stby && addressed(argument)) {
                proto.state = HostSdCardState::Tran;
                return r1(found, HostSdResponseType::R1b);
            }
            // Deselected while programming, the card finishes disconnected.
            if (found == HostSdCardState::Dis && addressed(argument)) {
                proto.state = HostSdCardState::Prg;
                return r1(found, HostSdResponseType::R1b);
            }
            if (found == HostSdCardState::Prg && !addressed(argument)) {
                proto.state = HostSdCardState::Dis;
                return HostSdResponse{};
            }
            if (found == HostSdCardState::Tran || found == HostSdCardState::Data) {
                if (addressed(argument)) return illegal();
                proto.state = HostSdCardState::Stby;
                proto.phase = DataPhase::None;
                return HostSdResponse{};  // deselected by another card's address
            }
            return illegal();
        case 8:
            // For an MMC CMD8 is SEND_EXT_CSD, sending the 512 bytes with an up-to-date sector
            // count; for an SD card it is SEND_IF_COND.
            if (is_mmc()) {
                if (found != HostSdCardState::Tran) return illegal();
                HostSdResponse response = r1(found);
                put_sector_count();
                start_buffer(proto.ext_csd, sizeof(proto.ext_csd));
                proto.state = HostSdCardState::Data;
                return response;
            }
            if (proto.kind == HostSdCardKind::SdscV1 || found != HostSdCardState::Idle) return illegal();
            // Only voltage range 1 in bits 11..8 is accepted; the answer echoes the voltage and
            // the check pattern in bits 11..0.
            if ((argument >> 8 & 0xF) != 1) return HostSdResponse{};  // voltage not supported
            {
                proto.v2_checked = true;
                HostSdResponse response;
                response.type = HostSdResponseType::R7;
                response.value = argument & 0xFFF;
                return response;
            }
        case 9:
        case 10:
            if (found != HostSdCardState::Stby) return illegal();
            // Only the addressed card answers; the others stay silent without an error.
            if (!addressed(argument)) return HostSdResponse{};
            return index == 9 ? r2_csd() : r2_cid();
        case 12:
            // CMD12 stops only multiple-block transfers: a read returns to Tran, a write goes
            // through Prg with one status poll.
            if (found == HostSdCardState::Data && proto.multiple) {
                proto.state = HostSdCardState::Tran;
                proto.phase = DataPhase::None;
                return r1(found, HostSdResponseType::R1b);
            }
            if (found == HostSdCardState::Rcv && proto.multiple) {
                proto.state = HostSdCardState::Prg;
                proto.prg_polls = 1;
                proto.phase = DataPhase::None;
                return r1(found, HostSdResponseType::R1b);
            }
            return illegal();
        case 13: {
            if (found == HostSdCardState::Idle || found == HostSdCardState::Ready || found == HostSdCardState::Ident) {
                return illegal();
            }
            // A status request for another RCA gets no answer.
            if (!addressed(argument)) return HostSdResponse{};
            HostSdResponse response = r1(found);
            // Programming ends after the host has seen it once.
            if ((found == HostSdCardState::Prg || found == HostSdCardState::Dis) && proto.prg_polls > 0) {
                proto.prg_polls--;
            }
            return response;
        }
        case 16:
            if (found != HostSdCardState::Tran) return illegal();
            // A high capacity card keeps 512-byte memory blocks whatever is set.
            if (partial_reads() && argument >= 1 && argument <= BLOCK) {
                proto.block_len = argument;
            } else if (argument != BLOCK && proto.kind != HostSdCardKind::Sdhc) {
                proto.pending |= HOST_SD_STATUS_BLOCK_LEN_ERROR;
            }
            return r1(found);
        case 17:
        case 18:
        case 24:
        case 25: {
            if (found != HostSdCardState::Tran) return illegal();
            bool write = index >= 24;
            uint64_t offset = 0;
            // offset_of runs before r1, so an address, range or block-length error is reported in
            // this same response and the card stays in Tran.
            bool ok = offset_of(argument, write, &offset);
            HostSdResponse response = r1(found);
            if (!ok) return response;
            proto.multiple = index == 18 || index == 25;
            proto.next_offset = offset;
            proto.phase = write ? DataPhase::WriteMemory : DataPhase::ReadMemory;
            proto.state = write ? HostSdCardState::Rcv : HostSdCardState::Data;
            return response;
        }
        case 55:
            if (is_mmc()) return illegal();
            // In Idle any RCA is accepted, since the card has none yet; otherwise only the
            // addressed card answers.
            if (found != HostSdCardState::Idle && !addressed(argument)) return HostSdResponse{};
            // Set before r1, so the CMD55 answer itself carries APP_CMD.
            proto.app = true;
            return r1(found);
        default: return illegal();
    }
}

// The end of a data block for a single-block command.
void block_done() {
    // A multiple-block transfer keeps its phase and state until CMD12.
    if (proto.multiple) return;
    proto.phase = DataPhase::None;
    proto.state = HostSdCardState::Tran;
}

}  // namespace

void host_sd_protocol_power_up(HostSdCardKind kind) {
    // Everything returns to the defaults, including the bus width, RCA, block length and pending
    // errors.
    proto = Protocol{};
    proto.kind = kind;
    if (kind == HostSdCardKind::Mmc) fill_ext_csd();
}

HostSdCardKind host_sd_protocol_kind() {
    return proto.kind;
}

HostSdResponse host_sd_protocol_command(uint8_t index, uint32_t argument) {
    // Only the six index bits are used.
    return command((uint8_t)(index & 0x3F), argument);
}

HostSdResponse host_sd_protocol_command_token(const uint8_t token[6]) {
    if (!host_sd_card_is_present()) return HostSdResponse{};
    // A token must start with bits 01 and end with bit 1, with the CRC7 of its first five bytes in
    // bits 7..1 of the last byte; a bad token sets COM_CRC_ERROR and gets no answer.
    bool framed = (token[0] & 0xC0) == 0x40 && (token[5] & 1) == 1;
    if (!framed || (token[5] >> 1) != host_sd_crc7(token, 5)) {
        proto.pending |= HOST_SD_STATUS_COM_CRC_ERROR;
        return HostSdResponse{};
    }
    uint32_t argument = (uint32_t)token[1] << 24 | (uint32_t)token[2] << 16 | (uint32_t)token[3] << 8 | token[4];
    return command(token[0] & 0x3F, argument);
}

HostSdCardState host_sd_protocol_state() {
    return proto.state;
}

HostSdDataResult host_sd_protocol_read_data(uint8_t* buffer, size_t size, uint16_t* crc) {
    if (!host_sd_card_is_present() || proto.state != HostSdCardState::Data) return HostSdDataResult::NoData;
    // A register or status buffer is sent whole in one call of exactly its size, after which the
    // card returns to Tran.
    if (proto.phase == DataPhase::ReadBuffer) {
        if (size != proto.buffer.size()) return HostSdDataResult::NoData;
        std::memcpy(buffer, proto.buffer.data(), size);
        *crc = host_sd_crc16(buffer, size);
        proto.phase = DataPhase::None;
        proto.state = HostSdCardState::Tran;
        return HostSdDataResult::Ok;
    }
    if (proto.phase != DataPhase::ReadMemory || size != proto.block_len) return HostSdDataResult::NoData;
    // The range is checked again for each block, so a multiple-block read that reaches the end of
    // the card stops with OUT_OF_RANGE pending.
    if (!check_range(proto.next_offset, proto.block_len)) return HostSdDataResult::NoData;
    uint8_t block[BLOCK];
    // The whole containing block is read and the slice copied out: with a 16-byte length at offset
    // 520, block 1 is read and its bytes 8..23 returned.
    HostSdCardResult result = host_sd_card_read(block, (uint32_t)(proto.next_offset / BLOCK), 1);
    // When the card has gone nothing advances and no data is delivered.
    if (result == HostSdCardResult::HostSdCardResultNoCard) return HostSdDataResult::NoData;
    std::memcpy(buffer, block + proto.next_offset % BLOCK, size);
    proto.next_offset += proto.block_len;
    block_done();
    // A fault or file error still advances the transfer, but delivers zeros with an inverted CRC
    // so the host sees a CRC mismatch.
    if (result != HostSdCardResult::HostSdCardResultOk) {
        std::memset(buffer, 0, size);
        *crc = (uint16_t)~host_sd_crc16(buffer, size);
        return HostSdDataResult::CrcError;
    }
    *crc = host_sd_crc16(buffer, size);
    return HostSdDataResult::Ok;
}

HostSdDataResult host_sd_protocol_write_data(const uint8_t* buffer, size_t size, uint16_t crc) {
    if (!host_sd_card_is_present() || proto.state != HostSdCardState::Rcv || proto.phase != DataPhase::WriteMemory ||
        size != BLOCK) {
        return HostSdDataResult::NoData;
    }
    if (!check_range(proto.next_offset, BLOCK)) return HostSdDataResult::NoData;
    // A CRC mismatch ends a single-block write in Tran without writing; a multiple-block write
    // stays in Rcv at the same offset.
    if (crc != host_sd_crc16(buffer, size)) {
        block_done();
        return HostSdDataResult::CrcError;
    }
    HostSdCardResult result = host_sd_card_write(buffer, (uint32_t)(proto.next_offset / BLOCK), 1);
    if (result == HostSdCardResult::HostSdCardResultNoCard) return HostSdDataResult::NoData;
    // A single-block write goes through Prg with one status poll, even when the model reported a
    // fault.
    if (!proto.multiple) {
        proto.phase = DataPhase::None;
        proto.state = HostSdCardState::Prg;
        proto.prg_polls = 1;
    }
    if (result != HostSdCardResult::HostSdCardResultOk) {
        // Only a file error sets the general error bit; an injected CRC fault is reported just by
        // the return value, and the offset does not advance.
        if (result == HostSdCardResult::HostSdCardResultIoError) proto.pending |= HOST_SD_STATUS_ERROR;
        return HostSdDataResult::CrcError;
    }
    proto.next_offset += BLOCK;
    return HostSdDataResult::Ok;
}

unsigned host_sd_protocol_bus_width() {
    return proto.bus_width;
}

size_t host_sd_response_token(uint8_t index, const HostSdResponse& response, uint8_t* out) {
    // R2 is 17 bytes: a 0x3F start byte and the already sealed register; no response type gives
    // zero bytes.
    switch (response.type) {
        case HostSdResponseType::None: return 0;
        case HostSdResponseType::R2:
            out[0] = 0x3F;
            std::memcpy(out + 1, response.reg, sizeof(response.reg));
            return 17;
        default: break;
    }
    // R3 carries no CRC, so it starts with 0x3F and ends with all ones; the other types start with
    // the command index and end with CRC7 and the end bit.
    bool r3 = response.type == HostSdResponseType::R3;
    out[0] = r3 ? 0x3F : (uint8_t)(index & 0x3F);
    for (unsigned i = 0; i < 4; i++) out[1 + i] = (uint8_t)(response.value >> (24 - 8 * i));
    out[5] = r3 ? 0xFF : (uint8_t)(host_sd_crc7(out, 5) << 1 | 1u);
    return 6;
}

// CRC7 with polynomial x^7 + x^3 + 1, zero initial value, most significant bit first.
uint8_t host_sd_crc7(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            unsigned in = (data[i] >> bit) & 1u;
            unsigned top = (crc >> 6) & 1u;
            crc = (uint8_t)((crc << 1) & 0x7F);
            if (in ^ top) crc ^= 0x09;
        }
    }
    return crc;
}

// CRC16 with polynomial 0x1021, zero initial value, most significant bit first, as on a single
// data line.
uint16_t host_sd_crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= (uint16_t)(data[i] << 8);
        for (int bit = 0; bit < 8; bit++) crc = (crc & 0x8000) ? (uint16_t)(crc << 1 ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

// Each data line has its own CRC16: on four lines a byte gives each line two bits, the high nibble
// first; on eight lines one bit each. Any other width computes a single CRC into crcs[0], and
// `crcs` must hold `width` entries.
void host_sd_crc16_lines(const uint8_t* data, size_t size, unsigned width, uint16_t* crcs) {
    if (width != 4 && width != 8) {
        crcs[0] = host_sd_crc16(data, size);
        return;
    }
    for (unsigned line = 0; line < width; line++) crcs[line] = 0;
    auto shift_in = [](uint16_t& crc, unsigned bit) {
        unsigned feedback = ((crc >> 15) & 1u) ^ bit;
        crc = (uint16_t)(crc << 1);
        if (feedback) crc ^= 0x1021;
    };
    for (size_t i = 0; i < size; i++) {
        for (unsigned line = 0; line < width; line++) {
            if (width == 8) {
                shift_in(crcs[line], (data[i] >> line) & 1u);
            } else {
                shift_in(crcs[line], (data[i] >> (4 + line)) & 1u);
                shift_in(crcs[line], (data[i] >> line) & 1u);
            }
        }
    }
}

uint64_t host_sd_block_transfer_ns(uint32_t clock_hz, unsigned width) {
    if (clock_hz == 0 || width == 0) return 0;
    // Per line: the block's bits divided over the lines, 16 CRC bits and the start and end bits;
    // the result is rounded up. At 50 MHz on four lines that is 1042 bits, 20840 ns.
    uint64_t bits_per_line = (uint64_t)BLOCK * 8 / width + 16 + 2;
    return (bits_per_line * 1000000000ull + clock_hz - 1) / clock_hz;
}
