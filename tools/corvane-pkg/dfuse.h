// corvane-pkg: DfuSe files for the internal flash, built from binaries at
// page-aligned flash addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane_pkg {

struct DfuElement {
    uint32_t address;  // flash address of the first byte
    std::string data;
};

// "FILE@ADDRESS" as given to --firmware: the file name and the address.
// Usage errors for a missing '@', a bad number or an address that is not
// on a flash page boundary.
struct FirmwareArgument {
    std::string file;
    uint32_t address;
};
FirmwareArgument parse_firmware_argument(const std::string& text);

// The whole DfuSe file: prefix (DFUImageSize = file size - 16), one target
// holding the elements in the order given, and the suffix with the device's
// vendor, product and device values and the suffix CRC (the CRC-32 of the
// whole file is then 0xFFFFFFFF). Failure when an element does not fit the
// format's 32-bit sizes.
std::string dfuse_build(const std::vector<DfuElement>& elements);

// Checks a DfuSe file given as it is against what the device accepts
// (signature, version, DFUImageSize = file size - 16, suffix length, bcdDFU,
// vendor, product and device values, the CRC rule, element addresses on
// page boundaries and elements inside the file). Failure naming `name` and
// the first field that is wrong.
void dfuse_check(const std::string& file, const std::string& name);

}  // namespace corvane_pkg
