// Helpers for the FAT library tests: card images made by the system's tools
// and loaded into the shared RAM disk, shell helpers, file helpers.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ff.h"
#include "ram_disk.h"

namespace fatfs_test {

// The disk behind physical drive 0.
RamDisk& disk();
// Loads an image file into the RAM disk (no card when it can not be read).
void attach(const std::string& image, uint32_t block_size = 1);
// Unmounts both volumes, writes the disk back to its image file and ejects it.
void detach();

// Shell helpers (the attached disk is written back to its file first, so
// that a tool sees what the library wrote).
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
