// Host board: SD card model over a raw disk image file.
#include "sd_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

struct SdCardModel {
    int fd = -1;
    uint32_t block_count = 0;
    bool answering = false;
    uint32_t fail_read_in = 0;  // operations until the failing read, 0: none
    uint32_t fail_write_in = 0;
    bool remove_armed = false;
    uint64_t blocks_until_removed = 0;
    uint32_t read_count = 0;
    uint32_t write_count = 0;
    uint64_t blocks_moved = 0;
};

SdCardModel card;

// Counts down an injected operation fault; true when this operation fails.
bool take_fault(uint32_t& countdown) {
    if (countdown == 0) return false;
    countdown--;
    return countdown == 0;
}

// Accounts `count` blocks against a pending removal; true when the card is
// gone before the operation completes.
bool crosses_removal(uint32_t count) {
    if (!card.remove_armed) return false;
    if (card.blocks_until_removed < count) {
        card.answering = false;
        card.remove_armed = false;
        return true;
    }
    card.blocks_until_removed -= count;
    return false;
}

// Loops because pread and pwrite may move fewer bytes than asked; an interrupted call is retried,
// while an error or a zero-byte result (end of file) fails the whole transfer with whatever was
// already moved left in place.
bool transfer_all(bool write, uint8_t* data, uint32_t address, uint32_t count) {
    size_t remaining = (size_t)count * HOST_SD_CARD_BLOCK_SIZE;
    off_t offset = (off_t)address * HOST_SD_CARD_BLOCK_SIZE;
    while (remaining > 0) {
        ssize_t done = write ? pwrite(card.fd, data, remaining, offset) : pread(card.fd, data, remaining, offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        offset += done;
        remaining -= (size_t)done;
    }
    return true;
}

// Both counters go up before any check, so operations that fail (empty slot, injected fault,
// removal, range, file error) are all counted.
HostSdCardResult operation(bool write, uint8_t* data, uint32_t address, uint32_t count) {
    if (write) {
        card.write_count++;
    } else {
        card.read_count++;
    }
    if (card.fd < 0 || !card.answering) return HostSdCardResultNoCard;
    // The fault countdown is consumed before the removal and range checks, so an injected CRC
    // error also hits an out-of-range operation and moves no data.
    if (take_fault(write ? card.fail_write_in : card.fail_read_in)) return HostSdCardResultCrcError;
    // Removal is accounted before the range check, so blocks of an operation that then fails on
    // range still count toward the removal point.
    if (crosses_removal(count)) return HostSdCardResultNoCard;
    if ((uint64_t)address + count > card.block_count) return HostSdCardResultIoError;
    if (!transfer_all(write, data, address, count)) return HostSdCardResultIoError;
    card.blocks_moved += count;
    return HostSdCardResultOk;
}

}  // namespace

extern "C" bool host_sd_card_attach_image(const char* path) {
    // Detaching first resets the whole model, so faults, counters and any removed state are
    // cleared even when the new image is refused.
    host_sd_card_detach();
    if (path == nullptr) return false;
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // An image smaller than one block is refused; a trailing partial block is dropped by the
    // division below.
    if (fstat(fd, &st) != 0 || st.st_size < (off_t)HOST_SD_CARD_BLOCK_SIZE) {
        close(fd);
        return false;
    }
    uint64_t blocks = (uint64_t)st.st_size / HOST_SD_CARD_BLOCK_SIZE;
    // The block count is clamped so that very large images still fit the 32-bit count.
    if (blocks > UINT32_MAX) blocks = UINT32_MAX;
    card.fd = fd;
    card.block_count = (uint32_t)blocks;
    card.answering = true;
    return true;
}

extern "C" void host_sd_card_detach(void) {
    if (card.fd >= 0) close(card.fd);
    // Resetting to a fresh model clears fault injection and counters as well as the file.
    card = SdCardModel{};
}

extern "C" bool host_sd_card_is_present(void) {
    return card.fd >= 0 && card.answering;
}

extern "C" uint32_t host_sd_card_get_block_count(void) {
    return card.fd >= 0 ? card.block_count : 0;
}

extern "C" void host_sd_card_get_identity(HostSdCardIdentity* identity) {
    std::memset(identity, 0, sizeof(*identity));
    if (card.fd < 0) return;
    identity->block_count = card.block_count;
    // Strictly above 2 GiB: an image of exactly 4194304 blocks is reported as standard capacity.
    identity->high_capacity = (uint64_t)card.block_count * HOST_SD_CARD_BLOCK_SIZE > 2ull * 1024 * 1024 * 1024;
    // Only the identification fields are filled in; the serial number below varies with the
    // image's block count.
    identity->manufacturer_id = 0x9c;
    // The copies include the terminating zero, filling the three-byte and six-byte fields exactly.
    std::memcpy(identity->oem_id, "CV", 3);
    std::memcpy(identity->product_name, "HSTSD", 6);
    identity->product_revision_major = 1;
    identity->product_revision_minor = 0;
    identity->product_serial_number = 0x1f2e3d4cu ^ card.block_count;
    identity->manufacturing_month = 2;
    identity->manufacturing_year = 2024;
}

extern "C" HostSdCardResult host_sd_card_read(uint8_t* buffer, uint32_t address, uint32_t count) {
    return operation(false, buffer, address, count);
}

extern "C" HostSdCardResult host_sd_card_write(const uint8_t* buffer, uint32_t address, uint32_t count) {
    // pwrite only reads from the buffer
    return operation(true, const_cast<uint8_t*>(buffer), address, count);
}

extern "C" void host_sd_card_fail_read(uint32_t n) {
    card.fail_read_in = n;
}

extern "C" void host_sd_card_fail_write(uint32_t n) {
    card.fail_write_in = n;
}

extern "C" void host_sd_card_remove_after_blocks(uint32_t blocks) {
    // Zero removes the card at once instead of arming a countdown; the slot reads empty until an
    // image is attached again.
    if (blocks == 0) {
        card.answering = false;
        card.remove_armed = false;
        return;
    }
    card.remove_armed = true;
    card.blocks_until_removed = blocks;
}

extern "C" void host_sd_card_clear_faults(void) {
    card.fail_read_in = 0;
    card.fail_write_in = 0;
    card.remove_armed = false;
}

extern "C" uint32_t host_sd_card_get_read_count(void) {
    return card.read_count;
}

extern "C" uint32_t host_sd_card_get_write_count(void) {
    return card.write_count;
}

extern "C" uint64_t host_sd_card_get_blocks_moved(void) {
    return card.blocks_moved;
}
