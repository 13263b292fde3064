// The RAM disk behind physical drive 0 (driver registry slot 0) shared by the
// FAT library's tests, its fuzz harness and its benchmark: a sparse card image
// in memory (64 KiB pieces, unwritten ones read as zeros), loaded from and
// saved to an image file, with the faults the tests need (failing reads, a
// power cut after N sectors, writes outside an allowed range) and traffic
// counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fatfs_test {

class RamDisk {
public:
    // The one disk (links it as physical drive 0 on first use).
    static RamDisk& instance();

    // A blank card of the given size.
    void create(uint64_t sectors);
    // The contents and size of an image file (file's changed sectors are
    // written back by save()). False when the file can not be read.
    bool load(const std::string& path);
    // Writes the pieces changed since load() back to its file.
    bool save();
    // Replaces the contents with a whole image held by the caller.
    void assign(const std::vector<uint8_t>& image);
    // The whole image.
    std::vector<uint8_t> contents() const;
    // No card: every access fails, status reports not initialised.
    void eject();
    bool present() const { return present_; }
    const std::string& file() const { return file_; }

    // Bytes at any offset, outside the library (damage, checks).
    void poke(uint64_t offset, const void* data, size_t n);
    void peek(uint64_t offset, void* data, size_t n) const;

    // Sectors written (through the driver or poke) since clear_written().
    const std::vector<uint32_t>& written() const { return written_list_; }
    void clear_written();

    uint64_t storage_sectors() const { return sectors_; }

    // Settings and counters; create/load/assign reset them.
    uint64_t sector_count = 0;  // reported by GET_SECTOR_COUNT (storage size unless changed)
    uint32_t block_size = 1;    // reported by GET_BLOCK_SIZE
    bool fail_reads = false;
    uint32_t allow_lo = 0, allow_hi = 0xFFFFFFFF;  // writes allowed in [lo, hi)
    uint64_t writes_outside = 0;
    bool abort_outside = false;           // a write outside the range aborts the program
    uint64_t traffic_limit = UINT64_MAX;  // sectors moved before the program aborts (a hang)
    uint64_t sectors_read = 0, sectors_written = 0;
    // Power cut: sectors written after the first cut_after ones are dropped
    // (reported as written, as the library's state is thrown away after a
    // cut anyway).
    uint64_t cut_after = UINT64_MAX;
    uint64_t sectors_dropped = 0;

    // Driver entry points.
    bool read(uint8_t* buf, uint64_t sector, unsigned count);
    bool write(const uint8_t* buf, uint64_t sector, unsigned count);

private:
    static constexpr size_t kPiece = 64 * 1024;
    static constexpr size_t kPieceSectors = kPiece / 512;
    void reset(uint64_t sectors);
    uint8_t* piece(uint64_t index, bool create);
    void note_written(uint64_t sector);

    std::vector<std::unique_ptr<uint8_t[]>> pieces_;
    std::vector<uint8_t> changed_;  // per piece, since load()
    std::vector<uint8_t> written_;  // per sector, since clear_written()
    std::vector<uint32_t> written_list_;
    uint64_t sectors_ = 0;
    bool present_ = false;
    std::string file_;
};

}  // namespace fatfs_test
