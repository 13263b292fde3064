/*
 * Builds and checks DfuSe files against what the device accepts, using little-endian byte helpers
 * and the toolbox CRC-32 routine. parse_firmware_argument turns a --firmware value into a file
 * name and a page-aligned address; the build command reads each file into a DfuElement, and
 * dfuse_build packs all of them into a single target. dfuse_check walks an existing file through
 * the same layout: the prefix, targets of element records, and the 16-byte suffix holding the
 * device's vendor, product and device values and the CRC. Both sides take the suffix length,
 * bcdDFU value and device identity from the same constants and qel_dfu_params.
 */
#include "dfuse.h"

#include <toolbox/crc32.h>
#include <toolbox/update_lib/dfu_file.h>

#include <hal/flash.h>

#include <cstdio>

#include "cli.h"

namespace corvane_pkg {

namespace {

// Written as six bytes without the terminator; with the fields after it the target prefix comes to
// 274 bytes.
constexpr char kTargetSignature[] = "Target";
constexpr char kTargetName[] = "Internal Flash";
// The name field has a fixed width and is padded with zeros to it.
constexpr size_t kTargetNameSize = 255;
constexpr uint16_t kBcdDfu = 0x011A;
// Device, product, vendor and bcdDFU (2 bytes each), three signature letters, this length byte and
// the 4-byte CRC make 16 bytes.
constexpr uint8_t kSuffixLength = 16;

// These helpers append least significant byte first, so put_u32 with 0x11223344 appends 44 33 22
// 11.
void put_u8(std::string* out, uint8_t value) {
    out->push_back(static_cast<char>(value));
}

void put_u16(std::string* out, uint16_t value) {
    put_u8(out, value & 0xFF);
    put_u8(out, value >> 8);
}

void put_u32(std::string* out, uint32_t value) {
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

// Little-endian read at `offset`; callers keep offset + 1 (offset + 3 for get_u32) inside the
// string.
uint32_t get_u16(const std::string& data, size_t offset) {
    return static_cast<uint8_t>(data[offset]) | static_cast<uint8_t>(data[offset + 1]) << 8;
}

uint32_t get_u32(const std::string& data, size_t offset) {
    return get_u16(data, offset) | get_u16(data, offset + 2) << 16;
}

// Eight bytes hold "0x", four digits and the terminator, enough for any 16-bit value such as
// 0x011A.
std::string hex16(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(value));
    return text;
}

// Overwrites four bytes that already exist, little-endian; used to patch DFUImageSize once the
// final length is known.
void set_u32(std::string* out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; i++) (*out)[offset + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

FirmwareArgument parse_firmware_argument(const std::string& text) {
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) {
        throw UsageError("--firmware needs FILE@ADDRESS, got '" + text + "'");
    }
    FirmwareArgument result;
    result.file = text.substr(0, at);
    // The bound of UINT32_MAX makes the cast keep every accepted value.
    result.address = static_cast<uint32_t>(parse_number(text.substr(at + 1), "the --firmware address", UINT32_MAX));
    // With a page size of 8192, 0x4000 passes and 0x4100 is rejected as a usage error.
    if (result.address % VORN_HAL_FLASH_PAGE_SIZE != 0) {
        char message[160];
        std::snprintf(message, sizeof(message), "address 0x%08lX of %s is not on a flash page boundary (%u bytes)",
                      static_cast<unsigned long>(result.address), result.file.c_str(), VORN_HAL_FLASH_PAGE_SIZE);
        throw UsageError(message);
    }
    return result;
}

void dfuse_check(const std::string& file, const std::string& name) {
    // Prefix: "DfuSe", bVersion, the 4-byte DFUImageSize, then bTargets at offset 10.
    constexpr size_t kPrefix = 11;
    // Target prefix: 6-byte signature, alternate setting, 4-byte named flag, 255-byte name, target
    // size and element count, the count being its last 4 bytes.
    constexpr size_t kTargetPrefix = 274;
    constexpr size_t kElementHeader = 8;
    const std::string what = "DfuSe file " + name + ": ";
    // The minimum length keeps every fixed-offset read of the prefix and suffix below inside the
    // string.
    if (file.size() < kPrefix + kSuffixLength || file.compare(0, 5, "DfuSe") != 0) {
        throw Failure(what + "not a DfuSe file");
    }
    if (file[5] != 1) throw Failure(what + "bVersion is " + std::to_string(file[5]) + ", the device needs 1");
    // A 1000-byte file must declare 984 here.
    if (get_u32(file, 6) != file.size() - kSuffixLength) {
        throw Failure(what + "DFUImageSize is " + std::to_string(get_u32(file, 6)) +
                      ", the device needs the file size less 16 (" + std::to_string(file.size() - kSuffixLength) + ")");
    }
    const size_t suffix = file.size() - kSuffixLength;
    // The length byte sits at suffix offset 11, after device, product, vendor, bcdDFU and the
    // three signature letters.
    if (static_cast<uint8_t>(file[suffix + 11]) != kSuffixLength) throw Failure(what + "the suffix length is not 16");
    if (get_u16(file, suffix + 6) != kBcdDfu) {
        throw Failure(what + "bcdDFU is " + hex16(get_u16(file, suffix + 6)) + ", the device needs 0x011A");
    }
    const uint32_t device = get_u16(file, suffix), product = get_u16(file, suffix + 2),
                   vendor = get_u16(file, suffix + 4);
    if (vendor != qel_dfu_params.vendor || product != qel_dfu_params.product || device != qel_dfu_params.device) {
        throw Failure(what + "vendor " + hex16(vendor) + ", product " + hex16(product) + ", device " + hex16(device) +
                      "; the device needs " + hex16(qel_dfu_params.vendor) + ", " + hex16(qel_dfu_params.product) +
                      ", " + hex16(qel_dfu_params.device));
    }
    // The stored CRC makes the CRC over the whole file, CRC bytes included, come out as
    // 0xFFFFFFFF; dfuse_build writes it that way.
    if (crc32_calc_buffer(0, file.data(), file.size()) != 0xFFFFFFFFu) {
        throw Failure(what + "the suffix CRC does not match the file");
    }
    if (file[10] == 0) throw Failure(what + "it holds no target");
    size_t offset = kPrefix;
    // bTargets is read as an unsigned byte, so up to 255 targets are walked, each bounds-checked
    // before any of its fields is read.
    for (int target = 0; target < static_cast<uint8_t>(file[10]); target++) {
        if (offset + kTargetPrefix > suffix) throw Failure(what + "a target runs past the end of the file");
        // Only the element count is taken from the target prefix; its target size field is not
        // compared with the elements.
        const uint32_t elements = get_u32(file, offset + kTargetPrefix - 4);
        offset += kTargetPrefix;
        for (uint32_t element = 0; element < elements; element++) {
            // Bounds are taken against the suffix start, not the file end, so no element may
            // overlap the suffix bytes.
            if (offset + kElementHeader > suffix) throw Failure(what + "an element runs past the end of the file");
            const uint32_t address = get_u32(file, offset);
            const uint32_t size = get_u32(file, offset + 4);
            if (address % VORN_HAL_FLASH_PAGE_SIZE != 0) {
                char message[96];
                std::snprintf(message, sizeof(message), "the element at 0x%08lX is not on a flash page boundary",
                              static_cast<unsigned long>(address));
                throw Failure(what + message);
            }
            offset += kElementHeader;
            // The header check above keeps offset at most suffix, so the subtraction cannot
            // underflow.
            if (size > suffix - offset) throw Failure(what + "an element runs past the end of the file");
            offset += size;
        }
    }
}

std::string dfuse_build(const std::vector<DfuElement>& elements) {
    uint64_t target_size = 0;
    // Each element adds its 8-byte header (address and size) to the target size.
    for (const DfuElement& element : elements) target_size += 8 + element.data.size();
    // The margin covers prefix, target prefix and suffix, so DFUImageSize and every size field
    // still fit in 32 bits.
    if (target_size > UINT32_MAX - 512) throw Failure("the firmware is too large for a DfuSe file");

    std::string file = "DfuSe";
    put_u8(&file, 1);   // bVersion
    put_u32(&file, 0);  // DFUImageSize, set below
    put_u8(&file, 1);   // bTargets

    const size_t target_start = file.size();
    file += kTargetSignature;
    put_u8(&file, 0);  // bAlternateSetting
    put_u8(&file, 1);  // bTargetNamed
    // The three zero bytes complete bTargetNamed as a 4-byte field whose first byte is 1.
    file.append(3, '\0');
    std::string name(kTargetName);
    name.resize(kTargetNameSize, '\0');
    file += name;
    put_u32(&file, static_cast<uint32_t>(target_size));
    put_u32(&file, static_cast<uint32_t>(elements.size()));
    static_assert(sizeof(kTargetSignature) - 1 == 6, "the target signature has 6 bytes");
    // 6 + 1 + 4 + 255 + 4 + 4 = 274, the target prefix size dfuse_check steps over.
    if (file.size() - target_start != 274) throw Failure("internal error: target prefix size");

    for (const DfuElement& element : elements) {
        put_u32(&file, element.address);
        put_u32(&file, static_cast<uint32_t>(element.data.size()));
        file += element.data;
    }

    // Suffix fields go out in the order dfuse_check reads them: device, product, vendor, bcdDFU.
    put_u16(&file, qel_dfu_params.device);
    put_u16(&file, qel_dfu_params.product);
    put_u16(&file, qel_dfu_params.vendor);
    put_u16(&file, kBcdDfu);
    file += "UFD";
    put_u8(&file, kSuffixLength);
    // the image size counts everything but the suffix
    set_u32(&file, 6, static_cast<uint32_t>(file.size() + 4 - kSuffixLength));
    // the suffix CRC: CRC-32 of all bytes before it, without the final
    // inversion
    put_u32(&file, ~crc32_calc_buffer(0, file.data(), file.size()));
    // For one 100-byte element: 11 + 274 + 8 + 100 = 393 bytes before the suffix, 409 in all, with
    // DFUImageSize 393.
    return file;
}

}  // namespace corvane_pkg
