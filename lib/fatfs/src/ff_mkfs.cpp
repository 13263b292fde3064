// Corvane FAT library: formatting (f_mkfs) and partitioning (f_fdisk).
#include <string.h>

#include "diskio.h"
#include "ff.h"
#include "ff_internal.h"
#include "ff_layout.h"

using namespace fatfs_layout;
using namespace fatfs_internal;

namespace {

constexpr UINT kFsInfoSector = 1;      // FAT32: FSInfo, after the boot sector
constexpr UINT kBackupBootSector = 6;  // FAT32: copies of the boot sector and FSInfo

struct MkfsIo {
    BYTE pdrv;
    LBA_t b_vol;
    LBA_t sz_vol;
    BYTE* buf;    // work buffer
    UINT sz_buf;  // in sectors
};

// Rejects any write that would reach outside the volume [b_vol, b_vol + sz_vol) with
// FR_MKFS_ABORTED. The bound is checked as sect - b_vol > sz_vol - cnt, after sect >= b_vol and
// cnt <= sz_vol, so neither side can wrap. Example: b_vol 2048, sz_vol 100: sect 2140, cnt 8 gives
// 92 > 92, false, so it is written (last sector 2147); cnt 9 gives 92 > 91 and is refused.
FRESULT mk_write(MkfsIo& io, const BYTE* data, LBA_t sect, UINT cnt) {
    if (sect < io.b_vol || cnt > io.sz_vol || sect - io.b_vol > io.sz_vol - cnt) return FR_MKFS_ABORTED;
    return disk_write(io.pdrv, data, sect, cnt) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Writes n zero sectors from sect.
FRESULT mk_zero(MkfsIo& io, LBA_t sect, LBA_t n) {
    // Clears the whole work buffer once, then writes it repeatedly, so whatever the buffer held is
    // lost. n of 0 writes nothing. Example: sz_buf 4, n 10 gives writes of 4, 4 and 2 sectors.
    memset(io.buf, 0, io.sz_buf * kSectorSize);
    while (n > 0) {
        UINT c = n > io.sz_buf ? io.sz_buf : static_cast<UINT>(n);
        FRESULT res = mk_write(io, io.buf, sect, c);
        if (res != FR_OK) return res;
        sect += c;
        n -= c;
    }
    return FR_OK;
}

// Produces the compressed up-case table word by word.
struct UpcaseGen {
    // Advances past each character described; a run skips ahead by its length.
    DWORD ch = 0;       // next character to describe
    // Stored by the call that emits the 0xFFFF marker and returned by the next call.
    DWORD pending = 0;  // identity run length still to emit (0xFFFF, n)
    int state = 0;      // 0: normal, 1: emit run length
    // Returns false at the end of the table.
    bool next(WORD* out) {
        if (state == 1) {
            *out = static_cast<WORD>(pending);
            state = 0;
            return true;
        }
        // Every character below 0x10000 has been described, so the generator stays finished on
        // later calls.
        if (ch >= 0x10000) return false;
        DWORD up = ff_wtoupper(ch);
        // Two or more characters in a row that map to themselves become the pair 0xFFFF, length;
        // the cap of 0xFFFF keeps the length within a WORD. Example: from ch 0, ff_wtoupper
        // returns 0x00..0x60 unchanged, so the first two words are 0xFFFF and 97, and ch jumps to
        // 0x61.
        if (up == ch) {
            DWORD n = 0;
            while (ch + n < 0x10000 && ff_wtoupper(ch + n) == ch + n && n < 0xFFFF) n++;
            if (n >= 2) {
                pending = n;
                ch += n;
                state = 1;
                *out = 0xFFFF;
                return true;
            }
        }
        *out = static_cast<WORD>(up);
        ch++;
        return true;
    }
};

// Runs a full pass of the generator before anything is written, because the byte length sizes the
// up-case clusters and both length and checksum go into the root directory entry. Each word is
// summed low byte first, the order st16 stores it in, with a rotate right by one before each byte.
DWORD upcase_size(DWORD* checksum) {
    UpcaseGen g;
    WORD w;
    DWORD n = 0, sum = 0;
    while (g.next(&w)) {
        BYTE b[2] = {static_cast<BYTE>(w), static_cast<BYTE>(w >> 8)};
        for (BYTE x : b) sum = ((sum & 1) ? 0x80000000 : 0) + (sum >> 1) + x;
        n += 2;
    }
    *checksum = sum;
    return n;
}

// Rounds v up to a multiple of blk, which must be nonzero; example v 25, blk 8 gives 32, and 32
// stays 32.
LBA_t align_up(LBA_t v, DWORD blk) {
    return (v + blk - 1) / blk * blk;
}

// Base of the volume serial number; both formatters add b_vol to it.
const DWORD kSerial = 0x58570000;

// Lays out the volume and writes FAT, allocation bitmap, up-case table and root directory, and
// only then the main and backup boot regions that point at them.
FRESULT mkfs_exfat(MkfsIo& io, DWORD au, DWORD sz_blk) {
    LBA_t b_vol = io.b_vol, sz_vol = io.sz_vol;
    if (sz_vol < 0x800) return FR_MKFS_ABORTED;  // exFAT volumes start at 1 MiB
    // Default sectors per cluster by volume size: 8 below 0x80000 sectors, 64 below 0x4000000,
    // otherwise 256; example sz_vol 0x100000 gives 64.
    if (au == 0) au = sz_vol < 0x80000 ? 8 : sz_vol < 0x4000000 ? 64 : 256;
    LBA_t b_fat = align_up(b_vol + 2 * kXbrSectors, sz_blk);
    // Four bytes per entry plus two reserved entries, computed in 64 bits. Example: 0x100000
    // sectors at 64 per cluster gives 16386 entries, 65544 bytes, 129 sectors.
    DWORD sz_fat = static_cast<DWORD>(((sz_vol / au + 2) * 4ull + kSectorSize - 1) / kSectorSize);
    LBA_t b_data = align_up(b_fat + sz_fat, sz_blk);
    // Metadata must take less than half the volume.
    if (b_data - b_vol >= sz_vol / 2) return FR_MKFS_ABORTED;
    DWORD n_clst = static_cast<DWORD>((sz_vol - (b_data - b_vol)) / au);
    if (n_clst < 16 || n_clst > kMaxExfat) return FR_MKFS_ABORTED;
    DWORD bcs = au * kSectorSize;
    // One bitmap bit per cluster, rounded up to whole clusters; example 16000 clusters need 2000
    // bytes, one cluster.
    DWORD szb_bit = (n_clst + 7) / 8;
    DWORD clu_bit = (szb_bit + bcs - 1) / bcs;
    DWORD up_sum;
    DWORD szb_case = upcase_size(&up_sum);
    DWORD clu_case = (szb_case + bcs - 1) / bcs;
    // Cluster numbers start at 2: bitmap, then up-case table, then a one-cluster root, all
    // contiguous; cluster N starts at b_data + (N - 2) * au.
    DWORD cl_bit = 2, cl_case = cl_bit + clu_bit, cl_root = cl_case + clu_case;
    // Clusters 2 .. nb + 1 are in use, and bitmap bits 0 .. nb - 1 mark them.
    DWORD nb = clu_bit + clu_case + 1;  // clusters in use
    // At least one cluster must stay free.
    if (nb >= n_clst) return FR_MKFS_ABORTED;
    BYTE* buf = io.buf;
    FRESULT res;

    // FAT: reserved entries and the chains of bitmap, up-case table and root.
    for (DWORD s = 0; s < sz_fat; s++) {
        memset(buf, 0, kSectorSize);
        for (DWORD i = 0; i < kSectorSize / 4; i++) {
            // c is the FAT entry, that is the cluster number, held at slot i of sector s.
            DWORD c = s * (kSectorSize / 4) + i;
            DWORD v = 0;
            // Entries 0 and 1 get fixed values; each structure's entries link to the next cluster
            // and its last one ends the chain; entries after cl_root stay zero from the memset.
            if (c == 0)
                v = 0xFFFFFFF8;
            else if (c == 1)
                v = 0xFFFFFFFF;
            else if (c >= cl_bit && c < cl_case)
                v = c + 1 == cl_case ? 0xFFFFFFFF : c + 1;
            else if (c >= cl_case && c < cl_root)
                v = c + 1 == cl_root ? 0xFFFFFFFF : c + 1;
            else if (c == cl_root)
                v = 0xFFFFFFFF;
            else if (c > cl_root)
                break;
            st32(buf + i * 4, v);
        }
        res = mk_write(io, buf, b_fat + s, 1);
        if (res != FR_OK) return res;
        // Once a sector covers every entry up to cl_root, the rest of the FAT is zeroed in bulk.
        // Example: 128 entries per sector and cl_root 4 stop after sector 0; with sz_fat 1 mk_zero
        // gets 0 and writes nothing.
        if ((s + 1) * (kSectorSize / 4) > cl_root + 1) {
            res = mk_zero(io, b_fat + s + 1, sz_fat - s - 1);
            if (res != FR_OK) return res;
            break;
        }
    }
    // Allocation bitmap.
    LBA_t sect = b_data + static_cast<LBA_t>(cl_bit - 2) * au;
    for (DWORD s = 0; s < clu_bit * au; s++) {
        memset(buf, 0, kSectorSize);
        for (DWORD i = 0; i < kSectorSize * 8; i++) {
            DWORD bit = s * kSectorSize * 8 + i;
            // Only the first nb bits are set; the rest of the sector stays zero.
            if (bit >= nb) break;
            buf[i / 8] = static_cast<BYTE>(buf[i / 8] | (1u << (i % 8)));
        }
        res = mk_write(io, buf, sect + s, 1);
        if (res != FR_OK) return res;
        // The sector just written holds bit nb - 1, so the remaining bitmap sectors are zeroed in
        // bulk.
        if ((s + 1) * kSectorSize * 8 >= nb) {
            res = mk_zero(io, sect + s + 1, clu_bit * au - s - 1);
            if (res != FR_OK) return res;
            break;
        }
    }
    // Up-case table.
    sect = b_data + static_cast<LBA_t>(cl_case - 2) * au;
    {
        UpcaseGen g;
        WORD w;
        UINT i = 0;
        LBA_t s = 0;
        // Words are packed into one sector at a time; the last partial sector is zero-padded, and
        // sectors of the up-case clusters after the table are not written.
        memset(buf, 0, kSectorSize);
        bool more = true;
        while (more) {
            more = g.next(&w);
            if (more) {
                st16(buf + i, w);
                i += 2;
            }
            // Flushes a full sector, or a partial one at the end; when the table ends on a sector
            // boundary i is 0 and no extra sector is written.
            if (i == kSectorSize || (!more && i > 0)) {
                res = mk_write(io, buf, sect + s++, 1);
                if (res != FR_OK) return res;
                memset(buf, 0, kSectorSize);
                i = 0;
            }
        }
    }
    // Root directory: volume label (empty), bitmap and up-case entries.
    sect = b_data + static_cast<LBA_t>(cl_root - 2) * au;
    // Zeroes the whole root cluster first so every entry after the first three is zero, then the
    // first sector is rewritten with those three entries.
    res = mk_zero(io, sect, au);
    if (res != FR_OK) return res;
    memset(buf, 0, kSectorSize);
    BYTE* label = buf;
    BYTE* bitmap = buf + kDirEntrySize;
    BYTE* upcase = buf + 2 * kDirEntrySize;
    label[kXdirType] = kTypeLabel;
    bitmap[kXdirType] = kTypeBitmap;
    st32(bitmap + kXbitmapCluster, cl_bit);
    // Lengths are in bytes, not clusters.
    st64(bitmap + kXbitmapLength, szb_bit);
    upcase[kXdirType] = kTypeUpcase;
    st32(upcase + kXupcaseChecksum, up_sum);
    st32(upcase + kXupcaseCluster, cl_case);
    st64(upcase + kXupcaseLength, szb_case);
    res = mk_write(io, buf, sect, 1);
    if (res != FR_OK) return res;

    // Main and backup boot regions.
    for (int copy = 0; copy < 2; copy++) {
        // The backup region follows the main one directly; sum restarts for each copy, so both
        // carry the same checksum.
        LBA_t base = b_vol + copy * kXbrSectors;
        DWORD sum = 0;
        for (UINT s = 0; s < kXbrSectors; s++) {
            memset(buf, 0, kSectorSize);
            if (s == 0) {
                buf[kBsJump] = 0xEB;
                buf[kBsJump + 1] = 0x76;
                buf[kBsJump + 2] = 0x90;
                memcpy(buf + kXbsFsName, "EXFAT   ", 8);
                // The partition offset is an absolute sector; FAT and heap offsets are relative to
                // b_vol.
                st64(buf + kXbsPartitionOffset, b_vol);
                st64(buf + kXbsVolumeLength, sz_vol);
                st32(buf + kXbsFatOffset, static_cast<DWORD>(b_fat - b_vol));
                st32(buf + kXbsFatLength, sz_fat);
                st32(buf + kXbsHeapOffset, static_cast<DWORD>(b_data - b_vol));
                st32(buf + kXbsClusterCount, n_clst);
                st32(buf + kXbsRootCluster, cl_root);
                st32(buf + kXbsSerial, kSerial + b_vol);
                st16(buf + kXbsRevision, 0x0100);
                st16(buf + kXbsVolumeFlags, 0);
                buf[kXbsBytesPerSectorShift] = 9;
                // shift is log2 of au, which is a power of two when passed in or chosen by
                // default; au 64 gives 6.
                BYTE shift = 0;
                while ((1u << shift) < au) shift++;
                buf[kXbsSectorsPerClusterShift] = shift;
                buf[kXbsNumFats] = 1;
                buf[kXbsDriveSelect] = 0x80;
                buf[kXbsPercentInUse] = 0;
                memset(buf + kXbsBootCode, 0xF4, kSignature - kXbsBootCode);  // boot code: halt
                st16(buf + kSignature, kSignatureValue);
            } else if (s >= kXbrFirstExtended && s <= kXbrLastExtended) {
                st16(buf + kSignature, kSignatureValue);
            } else if (s == kXbrChecksumSector) {
                // Every 4-byte slot repeats the sum taken over all earlier sectors of the region.
                for (UINT i = 0; i < kSectorSize; i += 4) st32(buf + i, sum);
            }
            // Only sectors before the checksum sector are summed, so sum is complete by the time
            // that sector is built.
            if (s < kXbrChecksumSector) {
                // The checksum leaves out the fields that change in use.
                for (UINT i = 0; i < kSectorSize; i++) {
                    if (s == 0 && (i == kXbsVolumeFlags || i == kXbsVolumeFlags + 1 || i == kXbsPercentInUse)) continue;
                    sum = ((sum & 1) ? 0x80000000 : 0) + (sum >> 1) + buf[i];
                }
            }
            res = mk_write(io, buf, base + s, 1);
            if (res != FR_OK) return res;
        }
    }
    return FR_OK;
}

// Result of fat_layout: sizes in sectors, pau in sectors per cluster, b_fat and b_data absolute
// sectors.
struct FatLayout {
    BYTE fmt;
    DWORD pau, sz_rsv, sz_fat, sz_dir, n_clst;
    LBA_t b_fat, b_data;
};

// Computes a FAT layout; false when the combination does not give a valid
// cluster count for the type.
bool fat_layout(const MkfsIo& io, BYTE fmt, DWORD pau, DWORD sz_blk, BYTE n_fats, FatLayout* l) {
    LBA_t b_vol = io.b_vol, sz_vol = io.sz_vol;
    // est ignores the reserved area and FATs, so it is never below the final cluster count, and a
    // FAT sized from it is large enough.
    DWORD est = static_cast<DWORD>(sz_vol / pau);
    DWORD sz_rsv, sz_dir, sz_fat;
    if (fmt == FS_FAT32) {
        sz_rsv = 32;
        sz_dir = 0;
        sz_fat = static_cast<DWORD>(((est + 2ull) * 4 + kSectorSize - 1) / kSectorSize);
    } else {
        sz_rsv = 1;
        // 512 root entries of 32 bytes each.
        sz_dir = 512 * 32 / kSectorSize;
        // FAT16 takes 2 bytes per entry and FAT12 1.5, rounded up; example est 1000 gives 1503
        // bytes, 3 sectors.
        DWORD bytes = fmt == FS_FAT16 ? (est + 2) * 2 : ((est + 2) * 3 + 1) / 2;
        sz_fat = (bytes + kSectorSize - 1) / kSectorSize;
    }
    LBA_t b_fat = b_vol + sz_rsv;
    LBA_t b_data = b_fat + static_cast<LBA_t>(sz_fat) * n_fats + sz_dir;
    // pad aligns the data area to the erase block. FAT32 adds it to the reserved area; FAT12/16
    // share it among the FATs, an odd sector going to the reserved area. Example n_fats 2, pad 5:
    // one reserved sector and two more per FAT.
    DWORD pad = static_cast<DWORD>(align_up(b_data, sz_blk) - b_data);
    if (fmt == FS_FAT32) {
        sz_rsv += pad;
        b_fat += pad;
    } else {
        if (pad % n_fats) {
            pad--;
            sz_rsv++;
            b_fat++;
        }
        sz_fat += pad / n_fats;
    }
    b_data = b_fat + static_cast<LBA_t>(sz_fat) * n_fats + sz_dir;
    if (b_data - b_vol >= sz_vol / 2) return false;
    DWORD n_clst = static_cast<DWORD>((sz_vol - (b_data - b_vol)) / pau);
    // A count outside the type's range fails so the caller tries another type or cluster size.
    if (fmt == FS_FAT32 && (n_clst <= kMaxFat16 || n_clst > kMaxFat32)) return false;
    if (fmt == FS_FAT16 && (n_clst <= kMaxFat12 || n_clst > kMaxFat16)) return false;
    if (fmt == FS_FAT12 && (n_clst > kMaxFat12 || n_clst < 16)) return false;
    // The FAT12/16 BPB stores the FAT size in 16 bits.
    if (fmt != FS_FAT32 && sz_fat > 0xFFFF) return false;
    l->fmt = fmt;
    l->pau = pau;
    l->sz_rsv = sz_rsv;
    l->sz_fat = sz_fat;
    l->sz_dir = sz_dir;
    l->n_clst = n_clst;
    l->b_fat = b_fat;
    l->b_data = b_data;
    return true;
}

// Chooses type and cluster size, then writes boot sector, FSInfo and backup for FAT32, and the
// first sector of each FAT; it reports the partition type byte and the format.
FRESULT mkfs_fat(MkfsIo& io, BYTE opt, DWORD au, DWORD sz_blk, BYTE* sys_type, BYTE* out_fmt) {
    const BYTE n_fats = 2;
    LBA_t sz_vol = io.sz_vol;
    FatLayout l{};
    bool ok = false;
    // FAT32 comes first when allowed and either FAT12/16 is not allowed or the volume has at least
    // 0x40000 sectors; the second pass tries the other family.
    bool try32 = (opt & FM_FAT32) && (!(opt & FM_FAT) || sz_vol >= 0x40000);
    for (int pass = 0; pass < 2 && !ok; pass++) {
        bool use32 = pass == 0 ? try32 : !try32;
        if (use32 && !(opt & FM_FAT32)) continue;
        if (!use32 && !(opt & FM_FAT)) continue;
        DWORD start;
        if (au) {
            start = au;
        } else if (use32) {
            start = sz_vol <= 0x1000000 ? 8 : sz_vol <= 0x2000000 ? 16 : sz_vol <= 0x4000000 ? 32 : 64;
        } else {
            start = sz_vol < 0x1000 ? 1 : sz_vol < 0x4000 ? 2 : sz_vol < 0x10000 ? 4 : sz_vol < 0x40000 ? 8 : 16;
        }
        // Try the preferred cluster size, then smaller, then larger ones.
        DWORD cands[16];
        UINT nc = 0;
        if (au) {
            cands[nc++] = au;
        } else {
            // From start halving down to 1, then doubling from start * 2 up to 128; example start
            // 8 gives 8, 4, 2, 1, 16, 32, 64, 128.
            for (DWORD a = start; a >= 1; a /= 2) cands[nc++] = a;
            for (DWORD a = start * 2; a <= 128; a *= 2) cands[nc++] = a;
        }
        for (UINT i = 0; i < nc && !ok; i++) {
            if (use32) {
                ok = fat_layout(io, FS_FAT32, cands[i], sz_blk, n_fats, &l);
            } else {
                // For each cluster size FAT16 is tried before FAT12.
                ok = fat_layout(io, FS_FAT16, cands[i], sz_blk, n_fats, &l) ||
                     fat_layout(io, FS_FAT12, cands[i], sz_blk, n_fats, &l);
            }
        }
    }
    if (!ok) return FR_MKFS_ABORTED;
    LBA_t b_vol = io.b_vol;
    BYTE* buf = io.buf;
    FRESULT res;
    // Clear reserved area, FATs and root directory.
    res = mk_zero(io, b_vol, l.b_data - b_vol);
    if (res != FR_OK) return res;
    // Boot sector.
    memset(buf, 0, kSectorSize);
    buf[kBsJump] = 0xEB;
    buf[kBsJump + 1] = l.fmt == FS_FAT32 ? 0x58 : 0x3C;
    buf[kBsJump + 2] = 0x90;
    memcpy(buf + kBsOemName, "MSDOS5.0", 8);
    st16(buf + kBpbBytesPerSector, kSectorSize);
    buf[kBpbSectorsPerCluster] = static_cast<BYTE>(l.pau);
    st16(buf + kBpbReservedSectors, static_cast<WORD>(l.sz_rsv));
    buf[kBpbNumFats] = n_fats;
    // sz_dir sectors of 16 entries each gives 512 for FAT12/16.
    st16(buf + kBpbRootEntries, static_cast<WORD>(l.fmt == FS_FAT32 ? 0 : l.sz_dir * (kSectorSize / kDirEntrySize)));
    // The 16-bit total is used when the size fits, otherwise the 32-bit one; the other stays zero.
    if (sz_vol < 0x10000) {
        st16(buf + kBpbTotalSectors16, static_cast<WORD>(sz_vol));
    } else {
        st32(buf + kBpbTotalSectors32, sz_vol);
    }
    buf[kBpbMedia] = 0xF8;
    st16(buf + kBpbSectorsPerTrack, 63);
    st16(buf + kBpbNumHeads, 255);
    // Hidden sectors: those before the volume.
    st32(buf + kBpbHiddenSectors, b_vol);
    UINT bs;  // offset of the extended boot record fields
    if (l.fmt == FS_FAT32) {
        st32(buf + kBpbFatSize32, l.sz_fat);
        // The root directory sits in cluster 2, which is why FAT entry 2 ends a chain and the
        // first data cluster is zeroed below.
        st32(buf + kBpbRootCluster, 2);
        st16(buf + kBpbFsInfo, kFsInfoSector);
        st16(buf + kBpbBackupBoot, kBackupBootSector);
        bs = kEbrFat32;
    } else {
        st16(buf + kBpbFatSize16, static_cast<WORD>(l.sz_fat));
        bs = kEbrFat16;
    }
    buf[bs + kEbrDriveNumber] = 0x80;
    buf[bs + kEbrBootSignature] = kEbrSignatureValue;
    st32(buf + bs + kEbrVolumeId, kSerial + b_vol);
    memcpy(buf + bs + kEbrVolumeLabel, "NO NAME    ", kDirNameLength);
    memcpy(buf + bs + kEbrFsType, l.fmt == FS_FAT32 ? "FAT32   " : l.fmt == FS_FAT16 ? "FAT16   " : "FAT12   ", 8);
    buf[bs + kEbrBootCode] = 0xF4;  // boot code: hlt; jmp $-1
    buf[bs + kEbrBootCode + 1] = 0xEB;
    buf[bs + kEbrBootCode + 2] = 0xFD;
    st16(buf + kSignature, kSignatureValue);
    res = mk_write(io, buf, b_vol, 1);
    if (res != FR_OK) return res;
    if (l.fmt == FS_FAT32) {
        // The backup boot sector is the same buffer written at b_vol + 6.
        res = mk_write(io, buf, b_vol + kBackupBootSector, 1);
        if (res != FR_OK) return res;
        memset(buf, 0, kSectorSize);
        st32(buf + kFsiLeadSignature, kFsiLeadValue);
        st32(buf + kFsiStructSignature, kFsiStructValue);
        // Every cluster is free except the root's, and allocation starts from cluster 2.
        st32(buf + kFsiFreeCount, l.n_clst - 1);
        st32(buf + kFsiNextFree, 2);
        st32(buf + kFsiTrailSignature, kFsiTrailValue);
        res = mk_write(io, buf, b_vol + kFsInfoSector, 1);
        if (res == FR_OK) res = mk_write(io, buf, b_vol + kBackupBootSector + kFsInfoSector, 1);
        if (res != FR_OK) return res;
    }
    // First sector of each FAT.
    for (BYTE i = 0; i < n_fats; i++) {
        memset(buf, 0, kSectorSize);
        if (l.fmt == FS_FAT32) {
            st32(buf + 0, 0x0FFFFFF8);
            st32(buf + 4, 0x0FFFFFFF);
            st32(buf + 8, 0x0FFFFFFF);
        } else if (l.fmt == FS_FAT16) {
            st32(buf + 0, 0xFFFFFFF8);
        } else {
            st32(buf + 0, 0x00FFFFF8);
        }
        // FAT i starts at b_fat + i * sz_fat; the rest of each FAT was zeroed earlier.
        res = mk_write(io, buf, l.b_fat + static_cast<LBA_t>(l.sz_fat) * i, 1);
        if (res != FR_OK) return res;
    }
    if (l.fmt == FS_FAT32) {
        res = mk_zero(io, l.b_data, l.pau);
        if (res != FR_OK) return res;
    }
    if (l.fmt == FS_FAT32)
        *sys_type = 0x0C;
    else if (l.fmt == FS_FAT12)
        *sys_type = 0x01;
    else
        *sys_type = sz_vol < 0x10000 ? 0x04 : 0x06;
    *out_fmt = l.fmt;
    return FR_OK;
}

}  // namespace

extern "C" {

// Finds the volume, checks the arguments, formats it as exFAT or FAT, then sets the partition type
// byte in the MBR.
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len) {
    const TCHAR* p = path;
    int vol = get_ldnumber(&p);
    if (vol < 0) return FR_INVALID_DRIVE;
    if (FATFS* fs = registered_volume(vol)) fs->fs_type = 0;  // mounted again after formatting
    BYTE pdrv = kVolPdrv[vol];
    BYTE part = kVolPart[vol];
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    // The work buffer must hold at least one sector.
    if (!work || len < kSectorSize) return FR_NOT_ENOUGH_CORE;
    if (!(opt & FM_ANY)) return FR_INVALID_PARAMETER;
    WORD ssz = 0;
    // If the sector size cannot be read it is taken as kSectorSize; only a different reported size
    // is refused.
    if (disk_ioctl(pdrv, GET_SECTOR_SIZE, &ssz) == RES_OK && ssz != kSectorSize) return FR_DISK_ERR;
    DWORD sz_blk = 0;
    // An unknown, non-power-of-two or larger than 32768 erase block falls back to 1 sector.
    if (disk_ioctl(pdrv, GET_BLOCK_SIZE, &sz_blk) != RES_OK || !is_pow2(sz_blk) || sz_blk > 32768) sz_blk = 1;
    if (au) {
        if (au % kSectorSize) return FR_INVALID_PARAMETER;
        // au comes in bytes and becomes sectors; example 4096 gives 8.
        au /= kSectorSize;
        if (!is_pow2(au) || au > 0x10000) return FR_INVALID_PARAMETER;
    }
    MkfsIo io;
    io.pdrv = pdrv;
    io.buf = static_cast<BYTE*>(work);
    io.sz_buf = len / kSectorSize;
    LBA_t b_vol = 0, sz_vol = 0;
    FRESULT res = find_partition(pdrv, part, io.buf, &b_vol, &sz_vol);
    // A partition that cannot be found aborts the format.
    if (res == FR_NO_FILESYSTEM) return FR_MKFS_ABORTED;
    if (res != FR_OK) return res;
    io.b_vol = b_vol;
    io.sz_vol = sz_vol;
    BYTE sys;
    // exFAT is used when allowed and either FAT/FAT32 are not allowed or the volume has at least
    // 0x4000000 sectors.
    bool exfat = (opt & FM_EXFAT) && (!(opt & (FM_FAT | FM_FAT32)) || sz_vol >= 0x4000000);
    if (exfat) {
        if (au > 0x8000) return FR_INVALID_PARAMETER;  // as large as a volume can mount
        res = mkfs_exfat(io, au, sz_blk);
        sys = 0x07;
    } else {
        // The FAT sectors-per-cluster field is one byte.
        if (au > 128) return FR_INVALID_PARAMETER;
        BYTE fmt = 0;
        res = mkfs_fat(io, opt, au, sz_blk, &sys, &fmt);
    }
    if (res != FR_OK) return res;
    // Set the partition type in the MBR.
    if (disk_read(pdrv, io.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    // Entry part - 1 of the MBR partition table gets the type from the formatter.
    io.buf[kMbrPartitions + (part - 1) * kMbrEntrySize + kPteSystem] = sys;
    if (disk_write(pdrv, io.buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Writes a new MBR: ptbl values up to 100 are percent of the cylinders, larger ones sector counts
// rounded down to cylinders; partitions follow in order and zero-sized ones leave their entry
// empty.
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (!ptbl || !work) return FR_INVALID_PARAMETER;
    DSTATUS st = disk_initialize(pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    LBA_t sz_disk = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_disk) != RES_OK || sz_disk == 0) return FR_DISK_ERR;
    // Geometry: 63 sectors per track, heads chosen so the cylinders fit 1024.
    DWORD n = 16;
    while (n < 256 && sz_disk / n / 63 > 1024) n *= 2;
    // Heads double from 16 until cylinders fit 1024 or 256 is reached, which becomes 255 to fit a
    // byte. Example: 4000000 sectors gives 64 heads, 4032 sectors per cylinder, 992 cylinders.
    if (n == 256) n = 255;
    DWORD sz_cyl = 63 * n;
    DWORD tot_cyl = sz_disk / sz_cyl;
    if (tot_cyl == 0) return FR_MKFS_ABORTED;
    BYTE* buf = static_cast<BYTE*>(work);
    memset(buf, 0, kSectorSize);
    DWORD b_cyl = 0;
    for (UINT i = 0; i < 4; i++) {
        LBA_t sz = ptbl[i];
        // Example with 992 cylinders: 50 gives 496 cylinders; 1000000 sectors gives 248.
        DWORD p_cyl = sz <= 100 ? static_cast<DWORD>(static_cast<QWORD>(tot_cyl) * sz / 100) : sz / sz_cyl;
        // Each partition is clipped to the cylinders left.
        if (p_cyl > tot_cyl - b_cyl) p_cyl = tot_cyl - b_cyl;
        if (p_cyl == 0) continue;
        LBA_t s_part = static_cast<LBA_t>(sz_cyl) * b_cyl;
        LBA_t sz_part = static_cast<LBA_t>(sz_cyl) * p_cyl;
        BYTE s_hd = 0;
        if (b_cyl == 0) {  // the first partition starts after one track
            s_hd = 1;
            s_part += 63;
            sz_part -= 63;
        }
        DWORD e_cyl = b_cyl + p_cyl - 1;
        // CHS cylinders cap at 1023; bits 8 and 9 go into the top two bits of the sector byte.
        // Example 1023 gives sector byte 0xC1 and cylinder byte 0xFF.
        DWORD bc = b_cyl > 1023 ? 1023 : b_cyl;
        DWORD ec = e_cyl > 1023 ? 1023 : e_cyl;
        BYTE* pe = buf + kMbrPartitions + i * kMbrEntrySize;
        pe[kPteBootIndicator] = 0x00;
        pe[kPteStartHead] = s_hd;
        pe[kPteStartSector] = static_cast<BYTE>(((bc >> 2) & 0xC0) | 1);
        pe[kPteStartCylinder] = static_cast<BYTE>(bc);
        // The same type for each partition; f_mkfs later writes the real one.
        pe[kPteSystem] = 0x07;
        pe[kPteEndHead] = static_cast<BYTE>(n - 1);
        pe[kPteEndSector] = static_cast<BYTE>(((ec >> 2) & 0xC0) | 63);
        pe[kPteEndCylinder] = static_cast<BYTE>(ec);
        st32(pe + kPteStartLba, s_part);
        st32(pe + kPteSizeLba, sz_part);
        b_cyl += p_cyl;
    }
    st16(buf + kSignature, kSignatureValue);
    // Registered volumes on this drive are unmounted before the MBR changes.
    for (BYTE v = 0; v < FF_VOLUMES; v++) {
        FATFS* fs = registered_volume(v);
        if (fs && kVolPdrv[v] == pdrv) fs->fs_type = 0;
    }
    // Only sector 0 is written; the buffer was cleared, so unused entries and the boot code area
    // are zero.
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

}  // extern "C"
