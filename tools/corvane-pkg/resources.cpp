/*
 * Turns a resources folder into a ustar archive and, if asked, its compressed form. walk lists the
 * folder depth first, with names sorted. resources_archive reads each file into its Entry while
 * building the manifest lines. append_entry then writes the manifest, followed by every entry as a
 * header block plus zero-padded data. Entry.data is filled by the manifest pass and consumed by
 * the archive pass, so both passes must walk the same vector in the same order. compress_archive
 * puts a stream header in front of the heatshrink output of an archive built this way.
 */
#include "resources.h"

#include <toolbox/tar/compress.h>

#include <heatshrink_encode.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli.h"
#include "md5.h"
#include "progress.h"

namespace corvane_pkg {

namespace fs = std::filesystem;

namespace {

// Every header is one block, and every data run is padded up to a multiple of it.
constexpr size_t kBlockSize = 512;
// The reader takes an entry's name from the 100-byte name field alone.
constexpr size_t kNameFieldSize = 100;
constexpr char kManifestName[] = "Manifest";
constexpr char kManifestVersion[] = "0";
constexpr uint8_t kStreamVersion = 1;
// 8^11 - 1: the largest value whose 11 octal digits plus a NUL fit the 12-byte size and mtime
// fields.
constexpr uint64_t kMaxEntrySize = 077777777777ull;  // 11 octal digits

// `size` comes from the listing and only feeds the progress total; `data` stays empty for folders
// and is read later for files.
struct Entry {
    std::string name;  // relative path, '/' separated, no trailing slash
    bool directory;
    fs::path source;
    uint64_t size;
    std::string data;
};

// Appends each folder's entry before recursing into it, so a folder always precedes its contents;
// names are relative to `root` and '/' separated.
void walk(const fs::path& root, const fs::path& folder, std::vector<Entry>* entries) {
    std::vector<fs::directory_entry> children;
    std::error_code error;
    // The error_code overloads report failures instead of throwing, and the loop stops at the
    // first one.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        children.push_back(*it);
    }
    if (error) throw Failure("cannot list " + folder.string() + ": " + error.message());
    // Children share one parent, so comparing file names alone orders them; this makes archive
    // order independent of the directory's own listing order.
    std::sort(children.begin(), children.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& child : children) {
        const std::string name = child.path().lexically_relative(root).generic_string();
        // The manifest has one entry per line, so a line break would split a name.
        if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos) {
            throw Failure("resource name with a line break cannot be listed in the manifest: " + child.path().string());
        }
        // Checked first because is_directory follows links and would otherwise recurse through a
        // linked folder; a link to a file passes as a regular file.
        if (child.is_symlink(error) && child.is_directory(error)) {
            throw Failure("resource folder " + child.path().string() + " is a symbolic link (not followed)");
        }
        if (child.is_directory(error)) {
            entries->push_back({name, true, child.path(), 0, {}});
            walk(root, child.path(), entries);
        } else if (child.is_regular_file(error)) {
            entries->push_back({name, false, child.path(), static_cast<uint64_t>(child.file_size(error)), {}});
        } else {
            throw Failure("resource " + child.path().string() + " is neither a file nor a folder");
        }
    }
}

// Zero-padded to size - 1 digits: size 8 and 0644 give "0000644" followed by NUL.
void put_octal(char* field, size_t size, uint64_t value) {
    // size - 1 digits and a NUL
    std::snprintf(field, size, "%0*llo", static_cast<int>(size - 1), static_cast<unsigned long long>(value));
}

// Worked size: 700 bytes of data give a 512-byte header, the 700 bytes, then (512 - 700 % 512) %
// 512 = 324 zero bytes, 1536 in all. A 1024-byte file gets no padding thanks to the outer modulo.
void append_entry(std::string* archive, const std::string& name, bool directory, const std::string& data,
                  uint64_t mtime) {
    // The trailing slash of a folder counts against the 100-byte limit.
    const std::string field_name = directory ? name + "/" : name;
    if (field_name.size() > kNameFieldSize) {
        throw Failure("resource path longer than " + std::to_string(kNameFieldSize) + " bytes: " + field_name);
    }
    if (data.size() > kMaxEntrySize) throw Failure("resource too large for the archive: " + name);
    // Zero-filled so every field not set below reads as NUL.
    char header[kBlockSize] = {};
    std::memcpy(header, field_name.data(), field_name.size());
    // Standard ustar offsets: mode 100, uid 108, gid 116, size 124, mtime 136, checksum 148, type
    // 156, magic 257, version 263, user 265, group 297.
    put_octal(header + 100, 8, directory ? 0755 : 0644);
    put_octal(header + 108, 8, 0);
    put_octal(header + 116, 8, 0);
    put_octal(header + 124, 12, data.size());
    // Masked so the stamp always fits the 11 digits.
    put_octal(header + 136, 12, mtime & kMaxEntrySize);
    // '5' marks a directory, '0' a regular file.
    header[156] = directory ? '5' : '0';
    // Six bytes include the NUL after "ustar"; the version "00" has none.
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    std::memcpy(header + 265, "root", 4);
    std::memcpy(header + 297, "root", 4);
    // the checksum counts its own field as spaces
    std::memset(header + 148, ' ', 8);
    // Sums all 512 bytes as unsigned; at most 512 × 255 = 130560, octal 377000, so six digits
    // always suffice.
    unsigned checksum = 0;
    for (unsigned char byte : header) checksum += byte;
    // Six digits and a NUL fill bytes 148–154, and byte 155 gets the closing space.
    std::snprintf(header + 148, 8, "%06o", checksum);
    header[155] = ' ';
    archive->append(header, kBlockSize);
    archive->append(data);
    archive->append((kBlockSize - data.size() % kBlockSize) % kBlockSize, '\0');
}

}  // namespace

// Example: window 13 allows lookahead 3 to 12; window 4 allows only 3.
void check_compression_params(const CompressionParams& params) {
    if (params.window_sz2 < 4 || params.window_sz2 > 15) {
        throw UsageError("--window must be from 4 to 15, got " + std::to_string(params.window_sz2));
    }
    if (params.lookahead_sz2 < 3 || params.lookahead_sz2 >= params.window_sz2) {
        throw UsageError("--lookahead must be from 3 to one less than --window (" +
                         std::to_string(params.window_sz2 - 1) + "), got " + std::to_string(params.lookahead_sz2));
    }
}

// Throws Failure if the path is not a folder, and on any listing, naming or size limit met while
// walking or appending.
std::string resources_archive(const fs::path& folder, uint64_t mtime) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) throw Failure("resources folder " + folder.string() + " does not exist");
    std::vector<Entry> entries;
    walk(folder, folder, &entries);

    uint64_t total = 0;
    for (const Entry& entry : entries) total += entry.size;
    // The total is from listed sizes, while advances use the bytes actually read.
    Progress progress("Reading resources", total);
    std::string manifest = std::string("V:") + kManifestVersion + "\nT:" + std::to_string(mtime) + "\n";
    for (Entry& entry : entries) {
        if (entry.directory) {
            manifest += "D:" + entry.name + "\n";
            continue;
        }
        entry.data = read_file(entry.source);
        progress.advance(entry.data.size());
        manifest += "F:" + md5_hex(entry.data) + ":" + std::to_string(entry.data.size()) + ":" + entry.name + "\n";
    }
    progress.finish();

    std::string archive;
    // The manifest is a regular-file entry and carries the same mtime as every other entry.
    append_entry(&archive, kManifestName, false, manifest, mtime);
    for (const Entry& entry : entries) append_entry(&archive, entry.name, entry.directory, entry.data, mtime);
    // the end of the archive: two zero blocks
    archive.append(2 * kBlockSize, '\0');
    return archive;
}

// The parameters are checked before anything is encoded. The header is the raw bytes of the
// struct, and the output buffer is sized by heatshrink_encode_bound, so the encoder gets its
// worst-case room. Only `stream_size` bytes of it are kept.
std::string compress_archive(const std::string& archive, const CompressionParams& params) {
    check_compression_params(params);
    HeatshrinkStreamHeader header = {HEATSHRINK_STREAM_MAGIC, kStreamVersion, params.window_sz2, params.lookahead_sz2};
    std::string out(reinterpret_cast<const char*>(&header), sizeof(header));
    std::vector<uint8_t> stream(heatshrink_encode_bound(archive.size()));
    size_t stream_size = 0;
    // Total 0, because the encoder runs as one call with no intermediate progress.
    Progress progress("Compressing", 0);
    if (!heatshrink_encode(reinterpret_cast<const uint8_t*>(archive.data()), archive.size(), params.window_sz2,
                           params.lookahead_sz2, stream.data(), stream.size(), &stream_size)) {
        throw Failure("compression failed");
    }
    progress.finish();
    out.append(reinterpret_cast<const char*>(stream.data()), stream_size);
    return out;
}

}  // namespace corvane_pkg
