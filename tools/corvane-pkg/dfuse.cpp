#include "dfuse.h"

#include <toolbox/crc32.h>
#include <toolbox/update_lib/dfu_file.h>

#include <hal/flash.h>

#include <cstdio>

#include "cli.h"

namespace corvane_pkg {

namespace {

constexpr char kTargetSignature[] = "Target";
constexpr char kTargetName[] = "Internal Flash";
constexpr size_t kTargetNameSize = 255;
constexpr uint16_t kBcdDfu = 0x011A;
constexpr uint8_t kSuffixLength = 16;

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
    result.address = static_cast<uint32_t>(parse_number(text.substr(at + 1), "the --firmware address", UINT32_MAX));
    if (result.address % VORN_HAL_FLASH_PAGE_SIZE != 0) {
        char message[160];
        std::snprintf(message, sizeof(message), "address 0x%08lX of %s is not on a flash page boundary (%u bytes)",
                      static_cast<unsigned long>(result.address), result.file.c_str(), VORN_HAL_FLASH_PAGE_SIZE);
        throw UsageError(message);
    }
    return result;
}

std::string dfuse_build(const std::vector<DfuElement>& elements) {
    uint64_t target_size = 0;
    for (const DfuElement& element : elements) target_size += 8 + element.data.size();
    if (target_size > UINT32_MAX - 512) throw Failure("the firmware is too large for a DfuSe file");

    std::string file = "DfuSe";
    put_u8(&file, 1);   // bVersion
    put_u32(&file, 0);  // DFUImageSize, set below
    put_u8(&file, 1);   // bTargets

    const size_t target_start = file.size();
    file += kTargetSignature;
    put_u8(&file, 0);  // bAlternateSetting
    put_u8(&file, 1);  // bTargetNamed
    file.append(3, '\0');
    std::string name(kTargetName);
    name.resize(kTargetNameSize, '\0');
    file += name;
    put_u32(&file, static_cast<uint32_t>(target_size));
    put_u32(&file, static_cast<uint32_t>(elements.size()));
    static_assert(sizeof(kTargetSignature) - 1 == 6, "the target signature has 6 bytes");
    if (file.size() - target_start != 274) throw Failure("internal error: target prefix size");

    for (const DfuElement& element : elements) {
        put_u32(&file, element.address);
        put_u32(&file, static_cast<uint32_t>(element.data.size()));
        file += element.data;
    }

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
    return file;
}

}  // namespace corvane_pkg
