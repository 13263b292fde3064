// corvane-pkg: the resources archive: a ustar tar of a folder with the
// resources manifest "Manifest" as its first entry, and the archive's
// compressed form behind the 7-byte stream header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace corvane_pkg {

// Window and look-ahead sizes (base-2 logarithms) of the compressed form.
struct CompressionParams {
    uint8_t window_sz2 = 13;
    uint8_t lookahead_sz2 = 6;
};

// Checks the pair against what the encoder and the decoder accept (usage
// error otherwise).
void check_compression_params(const CompressionParams& params);

// The folder's contents as a tar archive: "Manifest" first, then each folder
// before its contents, names sorted, paths relative to the folder (which
// becomes the root of the volume the archive is unpacked to). The manifest
// holds V and T lines, then a D line per folder and an F line (MD5, size,
// path) per file in archive order. `mtime` stamps every entry and the T
// line.
std::string resources_archive(const std::filesystem::path& folder, uint64_t mtime);

// The 7-byte header (magic, version, window, look-ahead) and the archive
// compressed with heatshrink.
std::string compress_archive(const std::string& archive, const CompressionParams& params);

}  // namespace corvane_pkg
