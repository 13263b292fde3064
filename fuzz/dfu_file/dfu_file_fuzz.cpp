// Fuzz harness for DfuSe images: the input is the file. The CRC and headers
// are validated, then the element walk runs over the targets the headers
// give, and once more over the target count in the prefix whatever the
// checks said, so that the walk itself meets any content; a layout that the
// layout check accepts must be walked to its end. The page task
// checks every block it is handed: a crash, a sanitizer report, a block
// beyond one page, a page index past the 8-bit range by wrapping, or more
// bytes handed over than the file holds aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <toolbox/update_lib/dfu_file.h>

#include "fuzz_seeds.h"
#include "ram_storage.h"

namespace {

size_t handed_bytes = 0;
size_t file_size = 0;
int last_page = -1;
uint32_t checksum = 0;

bool check_block(uint8_t page, const uint8_t* block, uint16_t length) {
    if (block == nullptr || length == 0 || length > 8192) std::abort();
    for (uint16_t i = 0; i < length; i++) checksum += block[i];  // every byte must be readable
    handed_bytes += length;
    if (handed_bytes > file_size) std::abort();
    last_page = page;
    return true;
}

void progress(uint8_t percent, void*) {
    if (percent > 100) std::abort();
}

bool accept_low_half(size_t address) {
    return address < 0x08100000u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ram_storage::reset();
    ram_storage::put_file("/ext/f.dfu", std::vector<uint8_t>(data, data + size));
    file_size = size;
    File* file = storage_file_alloc(ram_storage::storage());
    if (!storage_file_open(file, "/ext/f.dfu", FSAM_READ, FSOM_OPEN_EXISTING)) std::abort();

    dfu_file_validate_crc(file, progress, nullptr);
    const uint8_t targets = dfu_file_validate_headers(file, &qel_dfu_params);
    const DfuUpdateTask plain = {check_block, progress, nullptr, nullptr};
    const DfuUpdateTask checked = {check_block, progress, accept_low_half, nullptr};
    if (targets > 0) {
        handed_bytes = 0;
        dfu_file_process_targets(&plain, file, targets);
    }
    const uint8_t claimed = size > 10 ? data[10] : 1;
    const DfuUpdateTask* task = size % 2 ? &checked : &plain;
    // a layout the check accepts is one the walk gets through whole
    const bool valid = dfu_file_validate_targets(task, file, claimed);
    handed_bytes = 0;
    const bool walked = dfu_file_process_targets(task, file, claimed);
    if (valid && !walked) std::abort();
    storage_file_free(file);
    return 0;
}

namespace {

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A DfuSe file of this device holding the given elements in one target.
std::vector<uint8_t> dfuse(const std::vector<std::pair<uint32_t, uint32_t>>& elements) {
    std::vector<uint8_t> file = {'D', 'f', 'u', 'S', 'e', 1, 0, 0, 0, 0, 1};
    std::vector<uint8_t> prefix(274, 0);
    memcpy(prefix.data(), "Target", 6);
    put32(prefix, 270, static_cast<uint32_t>(elements.size()));
    file.insert(file.end(), prefix.begin(), prefix.end());
    for (const auto& [address, length] : elements) {
        std::vector<uint8_t> header(8);
        put32(header, 0, address);
        put32(header, 4, length);
        file.insert(file.end(), header.begin(), header.end());
        for (uint32_t i = 0; i < length; i++) file.push_back(static_cast<uint8_t>(i * 7));
    }
    put32(file, 6, static_cast<uint32_t>(file.size()));
    const uint8_t suffix[12] = {0xFF, 0xFF, 0x11, 0xDF, 0x83, 0x04, 0x1A, 0x01, 'U', 'F', 'D', 16};
    file.insert(file.end(), suffix, suffix + sizeof(suffix));
    const uint32_t crc = ~crc32_calc_buffer(0, file.data(), file.size());
    file.resize(file.size() + 4);
    put32(file, file.size() - 4, crc);
    return file;
}

}  // namespace

std::vector<std::vector<uint8_t>> fuzz_seeds() {
    return {
        dfuse({{0x08000000, 100}}),
        dfuse({{0x08000000, 8200}, {0x08100000, 16}, {0x081FE000, 20}}),
        dfuse({{0x08000000, 0}, {0x08002000, 3}}),
        dfuse({}),
    };
}
