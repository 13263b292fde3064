// File-backed disk driver and helpers for the FAT library tests.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ff.h"

namespace fatfs_test {

// The disk behind physical drive 0 (registry slot 0): an image file.
struct TestDisk {
    int fd = -1;
    uint32_t sector_count = 0;  // reported by GET_SECTOR_COUNT
    uint32_t block_size = 1;    // reported by GET_BLOCK_SIZE
    bool fail_reads = false;
    // Writes are recorded; tests check they stay inside allowed bounds.
    uint32_t allow_lo = 0, allow_hi = 0xFFFFFFFF;  // [lo, hi)
    uint64_t writes_outside = 0;
    uint64_t sectors_read = 0, sectors_written = 0;
    // Power cut: sectors written after the first cut_after ones are dropped
    // (the driver still reports success, as a card losing power would not
    // answer at all and the library's state is thrown away afterwards).
    uint64_t cut_after = UINT64_MAX;
    uint64_t sectors_dropped = 0;
};

TestDisk& disk();
// Opens the image as physical drive 0 (links the driver on first use).
void attach(const std::string& image, uint32_t block_size = 1);
void detach();

// Shell helpers.
bool have_tool(const std::string& tool);
int sh(const std::string& cmd);                        // runs through /bin/sh, output discarded
int sh_out(const std::string& cmd, std::string* out);  // stdout+stderr captured
std::string quote(const std::string& s);

// A temporary directory removed at destruction.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Builds a card image: MBR with two partitions (start 2048 and after it),
// partition 1 formatted with mkfs_cmd (e.g. "mkfs.fat -F 16"), partition 2
// a small FAT12 unless mkfs2 is given. Sizes in sectors.
struct CardLayout {
    uint32_t p1_sectors;
    std::string mkfs1;
    uint32_t p2_sectors = 4096;
    std::string mkfs2 = "mkfs.fat -F 12";
};
bool build_card(const std::string& image, const CardLayout& layout, std::string* err);
uint64_t part_offset_bytes(int part);  // for the layout built by build_card
// Extracts partition n (1 or 2) of an image into a file.
bool extract_partition(const std::string& image, int part, const std::string& out);
// Reads the partition table of an image (start, size) through sfdisk.
bool read_partitions(const std::string& image, std::vector<std::pair<uint64_t, uint64_t>>* parts);

std::vector<uint8_t> pattern(size_t n, uint32_t seed);
bool write_host_file(const std::string& path, const std::vector<uint8_t>& data);
bool read_host_file(const std::string& path, std::vector<uint8_t>* data);

// Library helpers.
FRESULT write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode = FA_WRITE | FA_CREATE_ALWAYS);
FRESULT read_file(const char* path, std::vector<uint8_t>* data);
// Names listed by f_readdir in a directory (empty when it can not be opened).
std::set<std::string> list_names(const char* path);

// fsck.fat -n / fsck.exfat -n of partition n; true when clean. The output is
// returned for the failure message.
bool fsck_clean(const std::string& image, int part, bool exfat, std::string* output);

// Copies an image file (sparse), for replaying an operation from the same
// starting point.
bool copy_image(const std::string& from, const std::string& to);

}  // namespace fatfs_test
