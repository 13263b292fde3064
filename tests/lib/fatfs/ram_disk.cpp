/*
 * Implements the RAM disk and the driver table that routes the FAT library's disk calls to it.
 * Each driver callback first checks that a card is present, then bounds-checks against the
 * reported sector_count, and then calls read() or write(), which check again against the real
 * storage size. Storage is a vector of 64 KiB pieces that are allocated only when written, so
 * pieces that are never allocated read as zeros. changed_ records, per piece, what save() must
 * write back to the image file. written_ and written_list_ record each sector touched since
 * clear_written(). create(), load() and assign() all go through reset(), which puts every setting
 * and counter back to its default.
 */
#include "ram_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "diskio.h"
#include "ff_gen_drv.h"

namespace fatfs_test {

namespace {

DSTATUS rd_init(BYTE) {
    // Initialisation needs no setup because storage already exists after reset(), so both init and
    // status report only whether a card is present.
    return RamDisk::instance().present() ? 0 : STA_NOINIT;
}

DSTATUS rd_status(BYTE) {
    return RamDisk::instance().present() ? 0 : STA_NOINIT;
}

DRESULT rd_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    RamDisk& d = RamDisk::instance();
    if (!d.present()) return RES_NOTRDY;
    // The sum is widened to 64 bits so it cannot wrap. The check uses the reported size. read()
    // also checks the storage size, so a sector inside sector_count but past the storage gives
    // RES_ERROR.
    if (static_cast<uint64_t>(sector) + count > d.sector_count) return RES_PARERR;
    return d.read(buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT rd_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    RamDisk& d = RamDisk::instance();
    if (!d.present()) return RES_NOTRDY;
    if (static_cast<uint64_t>(sector) + count > d.sector_count) return RES_PARERR;
    return d.write(buff, sector, count) ? RES_OK : RES_ERROR;
}

DRESULT rd_ioctl(BYTE, BYTE cmd, void* buff) {
    RamDisk& d = RamDisk::instance();
    if (!d.present()) return RES_NOTRDY;
    switch (cmd) {
        // There is nothing to flush, because writes land in memory at once.
        case CTRL_SYNC: return RES_OK;
        case GET_SECTOR_COUNT: *static_cast<LBA_t*>(buff) = static_cast<LBA_t>(d.sector_count); return RES_OK;
        // The size is fixed at 512, matching the 512-byte sector arithmetic in read() and write().
        case GET_SECTOR_SIZE: *static_cast<WORD*>(buff) = 512; return RES_OK;
        case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = d.block_size; return RES_OK;
        default: return RES_PARERR;
    }
}

// This is a positional initialiser, so the order follows the fields of Diskio_drvTypeDef.
const Diskio_drvTypeDef kDriver = {rd_init, rd_status, rd_read, rd_write, rd_ioctl};

}  // namespace

// The driver is linked only on the first call; later calls return the same static disk. The path
// that FATFS_LinkDriver fills is not used.
RamDisk& RamDisk::instance() {
    static RamDisk disk;
    static bool linked = false;
    if (!linked) {
        linked = true;
        char path[4];
        FATFS_LinkDriver(&kDriver, path);
    }
    return disk;
}

void RamDisk::reset(uint64_t sectors) {
    sectors_ = sectors;
    pieces_.clear();
    // The piece count rounds up. For example, 300 sectors at 128 sectors per piece gives 3 pieces.
    // Every piece starts unallocated.
    pieces_.resize((sectors + kPieceSectors - 1) / kPieceSectors);
    changed_.assign(pieces_.size(), 0);
    written_.assign(sectors, 0);
    written_list_.clear();
    present_ = true;
    file_.clear();
    sector_count = sectors;
    block_size = 1;
    fail_reads = false;
    allow_lo = 0;
    // With these defaults the whole disk is writable.
    allow_hi = 0xFFFFFFFF;
    writes_outside = 0;
    abort_outside = false;
    // UINT64_MAX turns off both the hang check and the power cut.
    traffic_limit = UINT64_MAX;
    sectors_read = sectors_written = 0;
    cut_after = UINT64_MAX;
    sectors_dropped = 0;
}

void RamDisk::create(uint64_t sectors) {
    reset(sectors);
}

bool RamDisk::load(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    // The size is truncated to whole sectors. A 1000-byte file gives 1 sector, and its last 488
    // bytes are ignored.
    reset(static_cast<uint64_t>(st.st_size) / 512);
    file_ = path;
    // Only the parts of a sparse file that hold data are read.
    const off_t size = static_cast<off_t>(sectors_ * 512);
    off_t pos = 0;
    std::vector<uint8_t> buf(kPiece);
    while (pos < size) {
        // Only data regions are visited, which keeps holes unallocated. A failing SEEK_DATA, or
        // data past the end, ends the scan.
        off_t data = lseek(fd, pos, SEEK_DATA);
        if (data < 0 || data >= size) break;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        // Reading starts at the piece that holds the first data byte. For example, data at 70000
        // starts at p = 65536. A piece that spans two data regions is read twice, with the same
        // bytes.
        for (off_t p = data / static_cast<off_t>(kPiece) * static_cast<off_t>(kPiece); p < hole;
             p += static_cast<off_t>(kPiece)) {
            size_t n = static_cast<size_t>(std::min<off_t>(static_cast<off_t>(kPiece), size - p));
            if (pread(fd, buf.data(), n, p) != static_cast<ssize_t>(n)) {
                close(fd);
                return false;
            }
            bool zero = true;
            // All-zero pieces are left unallocated, so memory stays sparse.
            for (size_t i = 0; i < n && zero; i++) zero = buf[i] == 0;
            if (!zero) std::memcpy(piece(static_cast<uint64_t>(p) / kPiece, true), buf.data(), n);
        }
        pos = hole;
    }
    close(fd);
    // Right after a load nothing differs from the file, so save() writes only later changes.
    changed_.assign(pieces_.size(), 0);
    return true;
}

bool RamDisk::save() {
    // A disk from create() or assign() has no file, and saving it succeeds without doing anything.
    if (file_.empty()) return true;
    int fd = open(file_.c_str(), O_WRONLY);
    if (fd < 0) return false;
    static const uint8_t kZero[kPiece] = {};
    bool ok = true;
    for (size_t i = 0; i < pieces_.size() && ok; i++) {
        if (!changed_[i]) continue;
        uint64_t at = static_cast<uint64_t>(i) * kPiece;
        // The last piece is clamped to the end of the image.
        size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, sectors_ * 512 - at));
        const uint8_t* src = pieces_[i] ? pieces_[i].get() : kZero;
        ok = pwrite(fd, src, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
        // changed_ is cleared only after a successful write, so a failed save() can be retried.
        // The loop stops at the first failure.
        if (ok) changed_[i] = 0;
    }
    return close(fd) == 0 && ok;
}

void RamDisk::assign(const std::vector<uint8_t>& image) {
    // Unlike load(), every piece is allocated, even all-zero ones, and file_ stays empty.
    reset(image.size() / 512);
    for (size_t i = 0; i < pieces_.size(); i++) {
        size_t at = i * kPiece;
        size_t n = std::min(kPiece, image.size() - at);
        std::memcpy(piece(i, true), image.data() + at, n);
    }
}

std::vector<uint8_t> RamDisk::contents() const {
    // The output starts zero-filled, so unallocated pieces need no copy.
    std::vector<uint8_t> out(static_cast<size_t>(sectors_) * 512, 0);
    for (size_t i = 0; i < pieces_.size(); i++) {
        if (!pieces_[i]) continue;
        size_t at = i * kPiece;
        std::memcpy(out.data() + at, pieces_[i].get(), std::min(kPiece, out.size() - at));
    }
    return out;
}

// The fault settings and counters are kept. Only the storage and presence are dropped, so driver
// calls return RES_NOTRDY.
void RamDisk::eject() {
    pieces_.clear();
    changed_.clear();
    written_.clear();
    written_list_.clear();
    sectors_ = 0;
    sector_count = 0;
    present_ = false;
    file_.clear();
}

// index must be below pieces_.size(). With create false, an unallocated piece gives nullptr. New
// pieces are zeroed so they match unallocated ones.
uint8_t* RamDisk::piece(uint64_t index, bool create) {
    if (!pieces_[index] && create) {
        pieces_[index].reset(new uint8_t[kPiece]);
        std::memset(pieces_[index].get(), 0, kPiece);
    }
    return pieces_[index].get();
}

void RamDisk::note_written(uint64_t sector) {
    changed_[sector / kPieceSectors] = 1;
    // written_ removes duplicates, so written_list_ holds each sector once, in the order it was
    // first written.
    if (!written_[sector]) {
        written_[sector] = 1;
        written_list_.push_back(static_cast<uint32_t>(sector));
    }
}

// Only the listed entries are reset, so the cost follows the number of sectors written, not the
// disk size.
void RamDisk::clear_written() {
    for (uint32_t s : written_list_) written_[s] = 0;
    written_list_.clear();
}

void RamDisk::poke(uint64_t offset, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Bytes past the end of the image are dropped. Pokes mark sectors as written but skip the
    // allowed range, the power cut and the traffic counters.
    for (size_t i = 0; i < n && offset + i < sectors_ * 512; i++) {
        uint64_t at = offset + i;
        piece(at / kPiece, true)[at % kPiece] = p[i];
        note_written(at / 512);
    }
}

void RamDisk::peek(uint64_t offset, void* data, size_t n) const {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < n; i++) {
        uint64_t at = offset + i;
        // Offsets past the end of the image, and unallocated pieces, read as zeros.
        const uint8_t* pc = at < sectors_ * 512 ? pieces_[at / kPiece].get() : nullptr;
        p[i] = pc ? pc[at % kPiece] : 0;
    }
}

bool RamDisk::read(uint8_t* buf, uint64_t sector, unsigned count) {
    if (fail_reads || sector + count > sectors_) return false;
    sectors_read += count;
    // The limit applies to reads and writes together. For example, with a limit of 100 and 60
    // sectors written, reading 50 more gives 110 and aborts.
    if (sectors_read + sectors_written > traffic_limit) {
        std::fprintf(stderr, "ram disk: unbounded disk traffic (hang)\n");
        std::abort();
    }
    for (unsigned i = 0; i < count; i++) {
        uint64_t s = sector + i;
        const uint8_t* pc = piece(s / kPieceSectors, false);
        if (pc)
            std::memcpy(buf + i * 512, pc + (s % kPieceSectors) * 512, 512);
        else
            std::memset(buf + i * 512, 0, 512);
    }
    return true;
}

bool RamDisk::write(const uint8_t* buf, uint64_t sector, unsigned count) {
    if (sector + count > sectors_) return false;
    // The range is half-open, [lo, hi). writes_outside counts calls, not sectors, and the write
    // still goes ahead unless abort_outside is set.
    if (sector < allow_lo || sector + count > allow_hi) {
        writes_outside++;
        if (abort_outside) {
            std::fprintf(stderr, "ram disk: write outside the allowed range at sector %llu\n",
                         static_cast<unsigned long long>(sector));
            std::abort();
        }
    }
    for (unsigned i = 0; i < count; i++) {
        // Power cut example: with cut_after 10 and 8 sectors already written, a 4-sector write
        // stores 2 and drops 2. sectors_written still grows, so every later write is dropped too,
        // yet the call returns true.
        if (sectors_written >= cut_after) {
            sectors_dropped++;
        } else {
            uint64_t s = sector + i;
            std::memcpy(piece(s / kPieceSectors, true) + (s % kPieceSectors) * 512, buf + i * 512, 512);
            note_written(s);
        }
        sectors_written++;
    }
    if (sectors_read + sectors_written > traffic_limit) {
        std::fprintf(stderr, "ram disk: unbounded disk traffic (hang)\n");
        std::abort();
    }
    return true;
}

}  // namespace fatfs_test
