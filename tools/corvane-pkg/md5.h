// corvane-pkg: MD5 digests (RFC 1321) for the resources manifest's file
// lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane_pkg {

std::array<uint8_t, 16> md5_digest(std::string_view data);
// The digest as 32 lower-case hexadecimal digits.
std::string md5_hex(std::string_view data);

}  // namespace corvane_pkg
