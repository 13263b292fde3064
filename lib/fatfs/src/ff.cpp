// Corvane FAT12/16/32 + exFAT file-system library: volumes, FAT and bitmap
// access, directories and files (formatting and partitioning: ff_mkfs.cpp;
// on-disk field names: ff_layout.h).
//
// Written for this project from the published on-disk formats (FAT boot
// sector/BPB, FSInfo, VFAT long names, exFAT boot region, allocation bitmap,
// up-case table and directory entry sets). Portable firmware code: no heap, no
// host I/O, no exceptions; all buffers live in FATFS and FIL objects or on the
// caller's stack.
//
// Damaged volumes: every cluster number read from disk is range-checked,
// every chain walk is bounded by the cluster count, directory walks are bounded
// by the size of the data area, and every sector access is checked against
// the bounds of the volume.
#include <string.h>

#include "diskio.h"
#include "ff.h"
#include "ff_internal.h"
#include "ff_layout.h"

using namespace fatfs_layout;
using namespace fatfs_internal;

namespace {

constexpr DWORD kTimestamp = FF_FIXED_TIMESTAMP;
constexpr DWORD kDiskErr = 0xFFFFFFFF;  // get_fat: disk error
constexpr DWORD kEoc = 0x0FFFFFFF;      // get_fat: end of chain (normalised)
constexpr DWORD kMaxDirFat = 0x200000;  // 65536 entries
constexpr DWORD kMaxDirEx = 0x10000000;

// Internal flags in FIL::flag
constexpr BYTE FA_SEEKEND = 0x20;
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

// Name status flags (DIR::fn[11])
constexpr BYTE NS_LOSS = 0x01;    // lossy conversion: needs a numeric tail
constexpr BYTE NS_LFN = 0x02;     // needs a long-name entry
constexpr BYTE NS_LAST = 0x04;    // last segment of the path
constexpr BYTE NS_BODY = 0x08;    // body is lower case (no LFN)
constexpr BYTE NS_EXT = 0x10;     // extension is lower case (no LFN)
constexpr BYTE NS_NONAME = 0x80;  // no name: the origin directory itself

constexpr BYTE AM_VOL = 0x08;
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;

FATFS* g_fatfs[FF_VOLUMES];
WORD g_fsid;

// Per-call work area on the caller's stack: the long name and the exFAT
// entry set buffer.
struct Ctx {
    WCHAR lfn[FF_MAX_LFN + 1];
    BYTE dirbuf[kMaxSetEntries * kDirEntrySize];
};

inline bool is_exfat(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT;
}

// ---------------------------------------------------------------------------
// Sector access, bounded to the volume
// ---------------------------------------------------------------------------

bool in_volume(const FATFS* fs, LBA_t sect, UINT cnt) {
    return sect >= fs->volbase && cnt <= fs->volsize && sect - fs->volbase <= fs->volsize - cnt;
}

FRESULT rd(FATFS* fs, BYTE* buf, LBA_t sect, UINT cnt) {
    if (!in_volume(fs, sect, cnt)) return FR_INT_ERR;
    return disk_read(fs->pdrv, buf, sect, cnt) == RES_OK ? FR_OK : FR_DISK_ERR;
}

FRESULT wr(FATFS* fs, const BYTE* buf, LBA_t sect, UINT cnt) {
    if (!in_volume(fs, sect, cnt)) return FR_INT_ERR;
    return disk_write(fs->pdrv, buf, sect, cnt) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// Writes the FAT sector cache back to every FAT copy.
FRESULT sync_fat(FATFS* fs) {
    if (!fs->fflag) return FR_OK;
    LBA_t s = fs->fatsect;
    FRESULT res = wr(fs, fs->fatwin, s, 1);
    if (res != FR_OK) return res;
    if (fs->n_fats == 2) res = wr(fs, fs->fatwin, s + fs->fsize, 1);
    if (res == FR_OK) fs->fflag = 0;
    return res;
}

// Writes the window back. Pending FAT changes reach the disk first: a
// directory entry or bitmap sector on the card never refers to clusters the
// FAT on the card does not hold yet. (Freeing keeps the opposite order, see
// remove_chain.)
FRESULT sync_window(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    FRESULT res = sync_fat(fs);
    if (res != FR_OK) return res;
    LBA_t s = fs->winsect;
    res = wr(fs, fs->win, s, 1);
    if (res != FR_OK) return res;
    fs->wflag = 0;
    if (fs->n_fats == 2 && s - fs->fatbase < fs->fsize) {
        res = wr(fs, fs->win, s + fs->fsize, 1);
    }
    return res;
}

// Writes both caches back, FAT first.
FRESULT sync_caches(FATFS* fs) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    return sync_fat(fs);
}

// Loads a sector into the window (fat: false) or into the FAT sector cache
// (fat: true; sectors of the first FAT only), writing back what it held.
FRESULT move_cache(FATFS* fs, LBA_t sect, bool fat) {
    LBA_t& mine = fat ? fs->fatsect : fs->winsect;
    LBA_t& other = fat ? fs->winsect : fs->fatsect;
    if (sect == mine) return FR_OK;
    FRESULT res = fat ? sync_fat(fs) : sync_window(fs);
    if (res != FR_OK) return res;
    if (sect == other) {  // one copy of a sector at a time (damaged volumes)
        res = fat ? sync_window(fs) : sync_fat(fs);
        if (res != FR_OK) return res;
        other = 0xFFFFFFFF;
    }
    res = rd(fs, fat ? fs->fatwin : fs->win, sect, 1);
    mine = res == FR_OK ? sect : 0xFFFFFFFF;
    return res;
}

FRESULT move_window(FATFS* fs, LBA_t sect) {
    return move_cache(fs, sect, false);
}
FRESULT move_fat(FATFS* fs, LBA_t sect) {
    return move_cache(fs, sect, true);
}

void invalidate_caches(FATFS* fs) {
    fs->wflag = 0;
    fs->winsect = 0xFFFFFFFF;
    fs->fflag = 0;
    fs->fatsect = 0xFFFFFFFF;
}

FRESULT sync_fs(FATFS* fs) {
    FRESULT res = sync_caches(fs);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        // Only written when it differs from what the card holds.
        if (fs->free_clst != fs->fsi_free || fs->last_clst != fs->fsi_next) {
            // Written from a stack buffer so that the window keeps its sector.
            BYTE fsi[kSectorSize];
            memset(fsi, 0, kSectorSize);
            st32(fsi + kFsiLeadSignature, kFsiLeadValue);
            st32(fsi + kFsiStructSignature, kFsiStructValue);
            st32(fsi + kFsiFreeCount, fs->free_clst);
            st32(fsi + kFsiNextFree, fs->last_clst);
            st32(fsi + kFsiTrailSignature, kFsiTrailValue);
            res = wr(fs, fsi, fs->fsisect, 1);
            if (res != FR_OK) return res;
            fs->fsi_free = fs->free_clst;
            fs->fsi_next = fs->last_clst;
        }
        fs->fsi_flag = 0;
    }
    return disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) == RES_OK ? FR_OK : FR_DISK_ERR;
}

LBA_t clust2sect(const FATFS* fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + static_cast<LBA_t>(fs->csize) * clst;
}

// ---------------------------------------------------------------------------
// FAT access
// ---------------------------------------------------------------------------

// Returns the next cluster, kEoc for end of chain, 0 for a free entry, 1 for
// an invalid value (bad cluster, out of range) and kDiskErr on disk error.
DWORD get_fat(FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return 1;
    DWORD val;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            if (move_fat(fs, fs->fatbase + bc / kSectorSize) != FR_OK) return kDiskErr;
            UINT wc = fs->fatwin[bc % kSectorSize];
            bc++;
            if (move_fat(fs, fs->fatbase + bc / kSectorSize) != FR_OK) return kDiskErr;
            wc |= static_cast<UINT>(fs->fatwin[bc % kSectorSize]) << 8;
            val = (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
            if (val >= 0xFF8) return kEoc;
            if (val == 0xFF7) return 1;
            break;
        }
        case FS_FAT16:
            if (move_fat(fs, fs->fatbase + clst / (kSectorSize / 2)) != FR_OK) return kDiskErr;
            val = ld16(fs->fatwin + clst % (kSectorSize / 2) * 2);
            if (val >= 0xFFF8) return kEoc;
            if (val == 0xFFF7) return 1;
            break;
        case FS_FAT32:
            if (move_fat(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK) return kDiskErr;
            val = ld32(fs->fatwin + clst % (kSectorSize / 4) * 4) & 0x0FFFFFFF;
            if (val >= 0x0FFFFFF8) return kEoc;
            if (val == 0x0FFFFFF7) return 1;
            break;
        case FS_EXFAT:
            if (move_fat(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK) return kDiskErr;
            val = ld32(fs->fatwin + clst % (kSectorSize / 4) * 4);
            if (val >= 0xFFFFFFF8) return kEoc;
            if (val == 0xFFFFFFF7) return 1;
            break;
        default: return 1;
    }
    if (val == 0) return 0;
    if (val < 2 || val >= fs->n_fatent) return 1;
    return val;
}

// Writes a FAT entry; val is a cluster number, 0 (free) or kEoc.
FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            if (val == kEoc) val = 0xFFF;
            UINT bc = clst + clst / 2;
            res = move_fat(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            BYTE* p = fs->fatwin + bc % kSectorSize;
            *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | ((val << 4) & 0xF0)) : static_cast<BYTE>(val);
            fs->fflag = 1;
            bc++;
            res = move_fat(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            p = fs->fatwin + bc % kSectorSize;
            *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->fflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            if (val == kEoc) val = 0xFFFF;
            res = move_fat(fs, fs->fatbase + clst / (kSectorSize / 2));
            if (res != FR_OK) return res;
            st16(fs->fatwin + clst % (kSectorSize / 2) * 2, static_cast<WORD>(val));
            fs->fflag = 1;
            return FR_OK;
        case FS_FAT32: {
            res = move_fat(fs, fs->fatbase + clst / (kSectorSize / 4));
            if (res != FR_OK) return res;
            BYTE* p = fs->fatwin + clst % (kSectorSize / 4) * 4;
            st32(p, (val & 0x0FFFFFFF) | (ld32(p) & 0xF0000000));
            fs->fflag = 1;
            return FR_OK;
        }
        case FS_EXFAT:
            if (val == kEoc) val = 0xFFFFFFFF;
            res = move_fat(fs, fs->fatbase + clst / (kSectorSize / 4));
            if (res != FR_OK) return res;
            st32(fs->fatwin + clst % (kSectorSize / 4) * 4, val);
            fs->fflag = 1;
            return FR_OK;
        default: return FR_INT_ERR;
    }
}

// Number of clusters of a contiguous (NoFatChain) exFAT object.
DWORD contig_clusters(const FFOBJID* obj) {
    QWORD bcs = static_cast<QWORD>(obj->fs->csize) * kSectorSize;
    return static_cast<DWORD>((obj->objsize + bcs - 1) / bcs);
}

// Next cluster of an object's chain (handles exFAT NoFatChain objects).
DWORD next_clust(FFOBJID* obj, DWORD clst) {
    FATFS* fs = obj->fs;
    if (obj->stat & 2) {
        if (clst < 2 || clst >= fs->n_fatent || clst < obj->sclust) return 1;
        DWORD idx = clst - obj->sclust + 1;
        if (idx < contig_clusters(obj)) {
            if (clst + 1 >= fs->n_fatent) return 1;
            return clst + 1;
        }
        return kEoc;
    }
    DWORD v = get_fat(fs, clst);
    if (v == 0) return 1;  // a free cluster inside a chain
    return v;
}

// Clusters an object of size bytes occupies.
DWORD size_clusters(const FATFS* fs, QWORD size) {
    const QWORD bcs = static_cast<QWORD>(fs->csize) * kSectorSize;
    const QWORD n = (size + bcs - 1) / bcs;
    return n > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<DWORD>(n);
}

// Walks an object's chain from its first cluster.
//
// An object with a size (files, exFAT sub-directories) is read only as far as
// its size needs: FR_OK when the chain holds at least need clusters, loops
// nowhere within them and none of them runs back into them; what follows the
// need-th cluster is not the object's. A chain longer than its size is what a
// power cut leaves between the FAT (or bitmap) write and the size update (or,
// when shrinking, between the size update and the freeing); the rest are lost
// clusters for the checker. A chain that ends sooner, takes a free cluster or
// leaves the volume within the needed part is FR_INT_ERR.
//
// An object without a size (FAT directories, the FAT32 and exFAT roots) ends
// where its chain ends: FR_OK when that is after 1 to need clusters,
// FR_INT_ERR when it goes on longer (a loop) or leaves the volume.
// *last (when given) is the need-th cluster of a sized object.
FRESULT check_chain(FFOBJID* obj, DWORD need, bool sized, DWORD* last = nullptr) {
    FATFS* fs = obj->fs;
    DWORD c = obj->sclust;
    if (last) *last = 0;
    if (sized && need == 0) return FR_OK;
    if (c == 0) return sized ? FR_INT_ERR : FR_OK;
    if (c < 2 || c >= fs->n_fatent || need == 0 || need > fs->n_fatent - 2) return FR_INT_ERR;
    if (obj->stat & 2) {  // contiguous
        if (need > fs->n_fatent - c) return FR_INT_ERR;
        if (last && sized) *last = c + need - 1;
        return FR_OK;
    }
    DWORD n = 1;
    for (;;) {
        if (sized && n == need) break;
        DWORD nx = next_clust(obj, c);
        if (nx == kDiskErr) return FR_DISK_ERR;
        if (nx == kEoc) return sized ? FR_INT_ERR : FR_OK;
        if (nx < 2 || nx >= fs->n_fatent || n >= need) return FR_INT_ERR;
        c = nx;
        n++;
    }
    // A repeat among the needed clusters makes the chain cyclic from there on,
    // the last needed cluster included, with a period below need: it comes
    // back within need steps. Anything else past it ends the walk unjudged.
    const DWORD end = c;
    for (DWORD i = 0; i < need; i++) {
        DWORD nx = next_clust(obj, c);
        if (nx == kDiskErr) return FR_DISK_ERR;
        if (nx < 2 || nx >= fs->n_fatent) break;
        if (nx == end) return FR_INT_ERR;
        c = nx;
    }
    if (last) *last = end;
    return FR_OK;
}

// ---------------------------------------------------------------------------
// exFAT allocation bitmap
// ---------------------------------------------------------------------------

// Sets ncl bits from clst to val; FR_INT_ERR when a bit already has that value.
FRESULT bitmap_change(FATFS* fs, DWORD clst, DWORD ncl, BYTE val) {
    if (clst < 2 || ncl > fs->n_fatent - clst) return FR_INT_ERR;
    DWORD i = clst - 2;
    while (ncl--) {
        FRESULT res = move_window(fs, fs->bitbase + i / (kSectorSize * 8));
        if (res != FR_OK) return res;
        BYTE* p = fs->win + (i / 8) % kSectorSize;
        BYTE m = static_cast<BYTE>(1u << (i % 8));
        if (((*p & m) != 0) == (val != 0)) return FR_INT_ERR;
        *p = static_cast<BYTE>(*p ^ m);
        fs->wflag = 1;
        i++;
    }
    return FR_OK;
}

// Finds a free cluster starting at clst (cyclic). 0: none, kDiskErr: error.
DWORD bitmap_find(FATFS* fs, DWORD clst) {
    DWORD total = fs->n_fatent - 2;
    DWORD i = (clst >= 2 && clst < fs->n_fatent) ? clst - 2 : 0;
    for (DWORD n = 0; n < total;) {
        if (move_window(fs, fs->bitbase + i / (kSectorSize * 8)) != FR_OK) return kDiskErr;
        BYTE b = fs->win[(i / 8) % kSectorSize];
        if ((i % 8) == 0 && b == 0xFF && i + 8 <= total) {
            i += 8;
            n += 8;
        } else {
            if (!((b >> (i % 8)) & 1)) return i + 2;
            i++;
            n++;
        }
        if (i >= total) i = 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Cluster chains
// ---------------------------------------------------------------------------

void free_count_add(FATFS* fs, int delta) {
    if (fs->free_clst <= fs->n_fatent - 2) {
        if (delta < 0 && fs->free_clst > 0) fs->free_clst--;
        if (delta > 0 && fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
    }
    fs->fsi_flag |= 1;
}

// Writes the FAT chain of a contiguous exFAT object so that it can be
// extended non-contiguously; clears its NoFatChain state.
FRESULT fill_fat_chain(FFOBJID* obj) {
    if (!(obj->stat & 2)) return FR_OK;
    FATFS* fs = obj->fs;
    DWORD n = contig_clusters(obj);
    if (obj->sclust < 2 || n > fs->n_fatent - obj->sclust) return FR_INT_ERR;
    for (DWORD i = 0; i < n; i++) {
        DWORD c = obj->sclust + i;
        FRESULT res = put_fat(fs, c, i + 1 < n ? c + 1 : kEoc);
        if (res != FR_OK) return res;
    }
    obj->stat = static_cast<BYTE>(obj->stat & ~2);
    return FR_OK;
}

FRESULT dir_clear(FATFS* fs, DWORD clst);

// Stretches a chain: returns the cluster after clst (existing or newly
// allocated), or a new chain's first cluster when clst is 0. Returns 0 when
// the volume is full, 1 on damage, kDiskErr on disk error.
//
// past_size: clst is the last cluster the object's size covers. A link after
// it is left over from a power cut (a cluster no longer, or never, counted as
// the object's, on exFAT possibly free in the bitmap); it is not followed, a
// new cluster takes its place. zeroed: the new cluster is filled with zeros
// before the FAT links it in (directories), so that a cut never leaves a
// chain that runs into stale card bytes.
DWORD create_chain(FFOBJID* obj, DWORD clst, bool past_size = false, bool zeroed = false) {
    FATFS* fs = obj->fs;
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        if (scl < 2 || scl >= fs->n_fatent) scl = 1;
    } else {
        if (clst < 2 || clst >= fs->n_fatent) return 1;
        if (!past_size) {
            DWORD cs = next_clust(obj, clst);
            if (cs < 2 || cs == kDiskErr) return cs;
            if (cs < fs->n_fatent) return cs;  // already followed by a cluster
        }
        scl = clst;
    }
    if (fs->free_clst == 0) return 0;
    DWORD ncl;
    if (is_exfat(fs)) {
        ncl = bitmap_find(fs, scl + 1);
        if (ncl == 0 || ncl == kDiskErr) return ncl;
        if (bitmap_change(fs, ncl, 1, 1) != FR_OK) return kDiskErr;
        if (zeroed && dir_clear(fs, ncl) != FR_OK) return kDiskErr;
        if (obj->stat & 2) {
            if (fill_fat_chain(obj) != FR_OK) return 1;
        }
    } else {
        DWORD total = fs->n_fatent - 2;
        ncl = scl;
        DWORD n;
        for (n = 0; n < total; n++) {
            ncl++;
            if (ncl >= fs->n_fatent) ncl = 2;
            DWORD v = get_fat(fs, ncl);
            if (v == kDiskErr) return kDiskErr;
            if (v == 0) break;
        }
        if (n >= total) {
            fs->free_clst = 0;
            return 0;
        }
        if (zeroed && dir_clear(fs, ncl) != FR_OK) return kDiskErr;
    }
    if (put_fat(fs, ncl, kEoc) != FR_OK) return kDiskErr;
    if (clst != 0) {
        if (put_fat(fs, clst, ncl) != FR_OK) return kDiskErr;
    }
    fs->last_clst = ncl;
    free_count_add(fs, -1);
    return ncl;
}

// Frees the chain starting at clst, at most count clusters (those the
// object's size covers; a longer chain's rest is left alone as lost clusters,
// it may since have been handed to another object); when pclst is not 0, it
// becomes the end of the remaining chain.
FRESULT remove_chain(FFOBJID* obj, DWORD clst, DWORD pclst, DWORD count) {
    FATFS* fs = obj->fs;
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    // Directory changes made so far (an entry that no longer refers to the
    // chain) reach the card before the chain is freed.
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (obj->stat & 2) {  // contiguous exFAT object
        DWORD n = contig_clusters(obj);
        if (obj->sclust < 2 || clst < obj->sclust || n > fs->n_fatent - obj->sclust) return FR_INT_ERR;
        DWORD end = obj->sclust + n;
        if (clst >= end) return FR_OK;
        res = bitmap_change(fs, clst, end - clst, 0);
        if (res != FR_OK) return res;
        for (DWORD i = clst; i < end; i++) free_count_add(fs, 1);
        if (pclst == 0) obj->stat = static_cast<BYTE>(obj->stat & ~2);
        return FR_OK;
    }
    if (pclst != 0) {
        res = put_fat(fs, pclst, kEoc);
        if (res != FR_OK) return res;
    }
    DWORD limit = fs->n_fatent;
    while (clst < fs->n_fatent && count-- > 0) {
        if (limit-- == 0) return FR_INT_ERR;  // loop in the chain
        DWORD nxt = get_fat(fs, clst);
        if (nxt == kDiskErr) return FR_DISK_ERR;
        if (nxt == 0 || nxt == 1) return FR_INT_ERR;
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        if (is_exfat(fs)) {
            res = bitmap_change(fs, clst, 1, 0);
            if (res != FR_OK) return res;
        }
        free_count_add(fs, 1);
        clst = nxt;
    }
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Directory access
// ---------------------------------------------------------------------------

DWORD root_clust(const FATFS* fs) {
    return fs->fs_type >= FS_FAT32 ? fs->dirbase : 0;
}

bool is_root(const DIR* dp) {
    return dp->obj.sclust == root_clust(dp->obj.fs);
}

// Upper bound of a directory's size in bytes.
DWORD dir_limit(const DIR* dp) {
    const FATFS* fs = dp->obj.fs;
    if (!is_exfat(fs) && dp->obj.sclust == 0) return static_cast<DWORD>(fs->n_rootdir) * kDirEntrySize;
    QWORD area = static_cast<QWORD>(fs->n_fatent - 2) * fs->csize * kSectorSize;
    DWORD lim = is_exfat(fs) ? kMaxDirEx : kMaxDirFat;
    return area < lim ? static_cast<DWORD>(area) : lim;
}

// exFAT sub-directories have a known size.
bool dir_sized(const DIR* dp) {
    return is_exfat(dp->obj.fs) && !is_root(dp);
}

void init_root(DIR* dp, FATFS* fs) {
    memset(&dp->obj, 0, sizeof dp->obj);
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
    dp->obj.attr = AM_DIR;
    dp->obj.sclust = root_clust(fs);
}

// Checks a directory's chain: an exFAT sub-directory as far as its size
// needs (check_chain), any other one no longer than a directory can be.
FRESULT check_dir_chain(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    if (dp->obj.sclust == 0 && !is_exfat(fs)) return FR_OK;  // fixed root (FAT12/16)
    if (dir_sized(dp)) return check_chain(&dp->obj, size_clusters(fs, dp->obj.objsize), true);
    const DWORD bcs = static_cast<DWORD>(fs->csize) * kSectorSize;
    return check_chain(&dp->obj, dir_limit(dp) / bcs, false);
}

// Moves to the entry at byte offset ofs; from the start (ofs 0) the
// directory's chain is checked first, so that a looped or cross-linked
// directory is an error, not a listing that repeats.
FRESULT dir_sdi(DIR* dp, DWORD ofs) {
    FATFS* fs = dp->obj.fs;
    if (ofs % kDirEntrySize != 0 || ofs >= dir_limit(dp)) return FR_INT_ERR;
    if (dir_sized(dp) && ofs >= dp->obj.objsize) return FR_INT_ERR;
    if (ofs == 0) {
        FRESULT res = check_dir_chain(dp);
        if (res != FR_OK) return res;
    }
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    LBA_t sect;
    if (clst == 0 && !is_exfat(fs)) {
        if (fs->fs_type == FS_FAT32) return FR_INT_ERR;
        sect = fs->dirbase;
    } else {
        DWORD csz = static_cast<DWORD>(fs->csize) * kSectorSize;
        while (ofs >= csz) {
            clst = next_clust(&dp->obj, clst);
            if (clst == kDiskErr) return FR_DISK_ERR;
            if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
            ofs -= csz;
        }
        sect = clust2sect(fs, clst);
        if (sect == 0) return FR_INT_ERR;
    }
    dp->clust = clst;
    dp->sect = sect + ofs / kSectorSize;
    dp->sofs = ofs % kSectorSize;
    return FR_OK;
}

// Fills a cluster with zeros (through the window).
FRESULT dir_clear(FATFS* fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    LBA_t sect = clust2sect(fs, clst);
    if (sect == 0) return FR_INT_ERR;
    memset(fs->win, 0, kSectorSize);
    fs->winsect = 0xFFFFFFFF;
    for (UINT n = fs->csize; n > 0; n--) {
        res = wr(fs, fs->win, sect + n - 1, 1);
        if (res != FR_OK) return res;
    }
    fs->winsect = sect;
    return FR_OK;
}

// Moves to the next entry; with stretch, extends the directory when it ends.
// FR_NO_FILE at the end (or FR_DENIED when the directory cannot grow).
FRESULT dir_next(DIR* dp, bool stretch) {
    FATFS* fs = dp->obj.fs;
    DWORD ofs = dp->dptr + kDirEntrySize;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs >= dir_limit(dp)) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (ofs % kSectorSize == 0) {
        dp->sect++;
        if (dp->clust == 0 && !is_exfat(fs)) {
            // static root: limit checked above
        } else if ((ofs / kSectorSize) % fs->csize == 0) {
            DWORD clst;
            const bool past_size = dir_sized(dp) && ofs >= dp->obj.objsize;
            if (past_size) {
                clst = kEoc;
            } else {
                clst = next_clust(&dp->obj, dp->clust);
                if (clst == kDiskErr) return FR_DISK_ERR;
                if (clst < 2) return FR_INT_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(&dp->obj, dp->clust, past_size, true);
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == kDiskErr) return FR_DISK_ERR;
                if (dir_sized(dp)) {  // the root has no recorded size
                    dp->obj.objsize += static_cast<DWORD>(fs->csize) * kSectorSize;
                    dp->obj.stat |= 4;  // size changed: the parent's entry needs updating
                }
            }
            dp->clust = clst;
            dp->sect = clust2sect(fs, clst);
            if (dp->sect == 0) return FR_INT_ERR;
        }
    }
    dp->dptr = ofs;
    dp->sofs = ofs % kSectorSize;
    return FR_OK;
}

BYTE* dir_entry(DIR* dp) {
    return dp->obj.fs->win + dp->sofs;
}

constexpr DWORD kNoOffset = 0xFFFFFFFF;

// Finds n consecutive free entries from offset start; dp ends on the last one.
// Entries after the end-of-directory mark are free whatever they hold (a
// cut may have left parts of a set there). With one_sector, the entries
// must lie in one sector (n <= 16). *end_mark (when given) is the offset of
// the end-of-directory mark met before the run (kNoOffset: none): the
// entries from there to the run must be marked free, or the mark would hide
// the run.
FRESULT dir_alloc(DIR* dp, UINT n, DWORD start = 0, bool one_sector = false, DWORD* end_mark = nullptr) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, start);
    if (res != FR_OK && start != 0) res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    UINT cnt = 0;
    DWORD mark = kNoOffset;
    for (;;) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        BYTE c = dir_entry(dp)[kXdirType];
        if (c == kDirEnd && mark == kNoOffset) mark = dp->dptr;
        bool is_free = mark != kNoOffset || (is_exfat(fs) ? !(c & kXdirInUse) : c == kDirDeleted);
        if (one_sector && dp->sofs == 0) cnt = 0;
        if (is_free) {
            if (++cnt == n) {
                DWORD first = dp->dptr - (n - 1) * kDirEntrySize;
                if (end_mark) *end_mark = mark != kNoOffset && mark < first ? mark : kNoOffset;
                return FR_OK;
            }
        } else {
            cnt = 0;
        }
        res = dir_next(dp, true);
        if (res == FR_NO_FILE) return FR_DENIED;
        if (res != FR_OK) return res;
    }
}

DWORD ld_clust(const FATFS* fs, const BYTE* e) {
    DWORD cl = ld16(e + kDirClusterLow);
    if (fs->fs_type == FS_FAT32) cl |= static_cast<DWORD>(ld16(e + kDirClusterHigh)) << 16;
    return cl;
}

void st_clust(const FATFS* fs, BYTE* e, DWORD cl) {
    st16(e + kDirClusterLow, static_cast<WORD>(cl));
    if (fs->fs_type == FS_FAT32) st16(e + kDirClusterHigh, static_cast<WORD>(cl >> 16));
}

BYTE sfn_sum(const BYTE* sfn) {
    BYTE sum = 0;
    for (UINT i = 0; i < kDirNameLength; i++) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

WORD xdir_sum(const BYTE* set) {
    UINT n = (set[kXfileSecondaryCount] + 1u) * kDirEntrySize;
    WORD sum = 0;
    for (UINT i = 0; i < n; i++) {
        if (i == kXfileSetChecksum || i == kXfileSetChecksum + 1) continue;
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

WORD name_hash(const WCHAR* name) {
    WORD sum = 0;
    for (; *name; name++) {
        WCHAR u = static_cast<WCHAR>(ff_wtoupper(*name));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (u & 0xFF));
        sum = static_cast<WORD>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + (u >> 8));
    }
    return sum;
}

UINT wlen(const WCHAR* s) {
    UINT n = 0;
    while (s[n]) n++;
    return n;
}

// Collects the characters of one long-name entry into lfn (only checks the
// entry when lfn is null).
bool pick_lfn(WCHAR* lfn, const BYTE* e) {
    if (ld16(e + kLfnCluster) != 0) return false;
    UINT ord = e[kLfnOrder] & kLfnOrderMask;
    if (ord == 0 || ord > 20) return false;
    UINT i = (ord - 1) * kLfnCharsPerEntry;
    WCHAR wc = 1;
    for (UINT s = 0; s < kLfnCharsPerEntry; s++) {
        WCHAR uc = ld16(e + kLfnCharOffsets[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) return false;
            if (lfn) lfn[i] = uc;
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if (e[kLfnOrder] & kLfnLastFlag) {
        if (wc != 0) {
            if (i >= FF_MAX_LFN + 1) return false;
            if (lfn) lfn[i] = 0;
        }
    }
    return true;
}

// Compares one long-name entry with the matching part of lfn (case-insensitive).
bool cmp_lfn(const WCHAR* lfn, const BYTE* e) {
    if (ld16(e + kLfnCluster) != 0) return false;
    UINT ord = e[kLfnOrder] & kLfnOrderMask;
    if (ord == 0 || ord > 20) return false;
    UINT i = (ord - 1) * kLfnCharsPerEntry;
    WCHAR wc = 1;
    for (UINT s = 0; s < kLfnCharsPerEntry; s++) {
        WCHAR uc = ld16(e + kLfnCharOffsets[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN) return false;
            if (ff_wtoupper(uc) != ff_wtoupper(lfn[i])) return false;
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if ((e[kLfnOrder] & kLfnLastFlag) && wc != 0 && (i > FF_MAX_LFN || lfn[i] != 0)) return false;
    return true;
}

void put_lfn(const WCHAR* lfn, BYTE* e, BYTE ord, BYTE sum) {
    e[kLfnAttr] = AM_LFN;
    e[kLfnType] = 0;
    e[kLfnChecksum] = sum;
    st16(e + kLfnCluster, 0);
    UINT i = (ord - 1u) * kLfnCharsPerEntry;
    WCHAR wc = 0;
    for (UINT s = 0; s < kLfnCharsPerEntry; s++) {
        if (wc != 0xFFFF) wc = lfn[i++];
        st16(e + kLfnCharOffsets[s], wc);
        if (wc == 0) wc = 0xFFFF;
    }
    if (wc == 0xFFFF || lfn[i] == 0) ord |= kLfnLastFlag;
    e[kLfnOrder] = ord;
}

// Loads the exFAT entry set whose file entry is the current entry into dirbuf;
// dp ends on the last entry of the set.
FRESULT load_xdir(DIR* dp, BYTE* dirbuf) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    const BYTE* e = dir_entry(dp);
    if (e[kXdirType] != kTypeFile) return FR_INT_ERR;
    UINT n = e[kXfileSecondaryCount] + 1u;
    if (n < 3 || n > kMaxSetEntries) return FR_INT_ERR;
    memcpy(dirbuf, e, kDirEntrySize);
    for (UINT i = 1; i < n; i++) {
        res = dir_next(dp, false);
        if (res == FR_NO_FILE) return FR_INT_ERR;
        if (res != FR_OK) return res;
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        memcpy(dirbuf + i * kDirEntrySize, dir_entry(dp), kDirEntrySize);
    }
    if (dirbuf[kSetStream + kXdirType] != kTypeStream) return FR_INT_ERR;
    for (UINT i = 2; i < n; i++) {
        if (dirbuf[i * kDirEntrySize + kXdirType] != kTypeName) return FR_INT_ERR;
    }
    UINT nl = dirbuf[kSetStream + kXstreamNameLength];
    if (nl == 0 || nl > (n - 2) * kXnameCharsPerEntry) return FR_INT_ERR;
    if (xdir_sum(dirbuf) != ld16(dirbuf + kXfileSetChecksum)) return FR_INT_ERR;
    return FR_OK;
}

void xdir_name(const BYTE* dirbuf, WCHAR* lfn) {
    UINT nl = dirbuf[kSetStream + kXstreamNameLength];
    for (UINT i = 0; i < nl; i++) {
        lfn[i] = ld16(dirbuf + kSetNames + (i / kXnameCharsPerEntry) * kDirEntrySize + kXnameChars +
                      (i % kXnameCharsPerEntry) * 2);
    }
    lfn[nl] = 0;
}

// Copies the entries of the set in dirbuf that lie in sector sect (all of
// them when sect is 0) into the directory at dp->blk_ofs.
FRESULT put_xdir(DIR* dp, const BYTE* dirbuf, LBA_t sect) {
    UINT n = dirbuf[kXfileSecondaryCount] + 1u;
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    for (UINT i = 0; res == FR_OK;) {
        if (sect == 0 || dp->sect == sect) {
            res = move_window(dp->obj.fs, dp->sect);
            if (res != FR_OK) break;
            memcpy(dir_entry(dp), dirbuf + i * kDirEntrySize, kDirEntrySize);
            dp->obj.fs->wflag = 1;
        }
        if (++i >= n) break;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

enum class SetOrder { AsItComes, PrimaryLast };

// Writes the entry set in dirbuf at dp->blk_ofs (checksum recomputed). A new
// set (PrimaryLast) reaches the card in two steps when it spans sectors: the
// sectors of its secondary entries first, then the sector of its primary
// entry, so that a cut in between leaves no primary entry without its set.
FRESULT store_xdir(DIR* dp, BYTE* dirbuf, SetOrder order = SetOrder::AsItComes) {
    st16(dirbuf + kXfileSetChecksum, xdir_sum(dirbuf));
    if (order == SetOrder::AsItComes) return put_xdir(dp, dirbuf, 0);
    FRESULT res = dir_sdi(dp, dp->blk_ofs);
    if (res != FR_OK) return res;
    const LBA_t primary = dp->sect;
    UINT n = dirbuf[kXfileSecondaryCount] + 1u;
    // Entries outside the primary's sector, one sector at a time.
    for (UINT i = 1; i < n; i++) {
        res = dir_next(dp, false);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
        if (dp->sect == primary) continue;
        res = move_window(dp->obj.fs, dp->sect);
        if (res != FR_OK) return res;
        memcpy(dir_entry(dp), dirbuf + i * kDirEntrySize, kDirEntrySize);
        dp->obj.fs->wflag = 1;
    }
    res = sync_window(dp->obj.fs);
    if (res != FR_OK) return res;
    return put_xdir(dp, dirbuf, primary);
}

// Opens the directory holding an exFAT object's entry set (from the object's
// c_* fields) and loads the set into dirbuf.
FRESULT load_obj_xdir(DIR* dp, const FFOBJID* obj, BYTE* dirbuf) {
    memset(dp, 0, sizeof *dp);
    dp->obj.fs = obj->fs;
    dp->obj.id = obj->fs->id;
    dp->obj.sclust = obj->c_scl;
    dp->obj.objsize = obj->c_size;
    dp->obj.stat = obj->c_stat;
    dp->blk_ofs = obj->c_ofs;
    FRESULT res = dir_sdi(dp, obj->c_ofs);
    if (res == FR_OK) res = load_xdir(dp, dirbuf);
    return res;
}

// After an exFAT sub-directory grew, writes its new size into its entry set.
FRESULT update_dir_size(DIR* dp, BYTE* dirbuf) {
    if (!(dp->obj.stat & 4)) return FR_OK;
    dp->obj.stat = static_cast<BYTE>(dp->obj.stat & ~4);
    DIR pd;
    FRESULT res = load_obj_xdir(&pd, &dp->obj, dirbuf);
    if (res != FR_OK) return res;
    st64(dirbuf + kSetStream + kXstreamValidLength, dp->obj.objsize);
    st64(dirbuf + kSetStream + kXstreamLength, dp->obj.objsize);
    dirbuf[kSetStream + kXstreamFlags] = static_cast<BYTE>(kXstreamAllocPossible | (dp->obj.stat & kXstreamNoFatChain));
    return store_xdir(&pd, dirbuf);
}

enum class ReadMode { Object, Label };

// Reads the next object from the current position; dp ends on its last entry.
// FAT: fills ctx->lfn when a valid long name precedes the short entry
// (dp->blk_ofs != 0xFFFFFFFF). exFAT: fills ctx->dirbuf (and ctx->lfn).
FRESULT dir_read(DIR* dp, Ctx* ctx, ReadMode mode) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = FR_NO_FILE;
    BYTE ord = 0xFF, sum = 0xFF;
    dp->blk_ofs = 0xFFFFFFFF;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(dp);
        BYTE c = e[kXdirType];
        if (c == kDirEnd) {
            res = FR_NO_FILE;
            break;
        }
        if (is_exfat(fs)) {
            if (mode == ReadMode::Label) {
                if (c == kTypeLabel) return FR_OK;
            } else if (c == kTypeFile) {
                DWORD at = dp->dptr;
                dp->blk_ofs = at;
                res = load_xdir(dp, ctx->dirbuf);
                if (res == FR_OK) {
                    xdir_name(ctx->dirbuf, ctx->lfn);
                    dp->obj.attr = static_cast<BYTE>(ld16(ctx->dirbuf + kXfileAttr) & AM_MASK);
                    return res;
                }
                if (res != FR_INT_ERR) return res;
                // A set that does not hold together (cut short by a power
                // loss) is passed over; the listing goes on after its
                // primary entry.
                res = dir_sdi(dp, at);
                if (res != FR_OK) break;
            }
        } else {
            BYTE a = e[kDirAttr] & AM_MASK;
            if (mode == ReadMode::Label) {
                if (c != kDirDeleted && a != AM_LFN && (a & ~AM_ARC) == AM_VOL) return FR_OK;
            } else if (c == kDirDeleted || c == '.') {
                ord = 0xFF;
            } else if (a == AM_LFN) {
                if (c & kLfnLastFlag) {
                    sum = e[kLfnChecksum];
                    c &= static_cast<BYTE>(~kLfnLastFlag);
                    ord = c;
                    dp->blk_ofs = dp->dptr;
                }
                ord = (c == ord && sum == e[kLfnChecksum] && pick_lfn(ctx->lfn, e)) ? static_cast<BYTE>(ord - 1) : 0xFF;
            } else if (a & AM_VOL) {
                ord = 0xFF;
            } else {
                if (ord != 0 || sum != sfn_sum(e)) dp->blk_ofs = 0xFFFFFFFF;
                dp->obj.attr = a;
                return FR_OK;
            }
            if (ord == 0xFF) dp->blk_ofs = 0xFFFFFFFF;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    if (res != FR_OK) dp->sect = 0;
    return res;
}

// Finds the object named by ctx->lfn / dp->fn in the directory.
FRESULT dir_find(DIR* dp, Ctx* ctx) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    // Track where the entries of a new object would fit, for dir_register.
    UINT need;
    UINT nl = wlen(ctx->lfn);
    if (is_exfat(fs))
        need = 2 + (nl + kXnameCharsPerEntry - 1) / kXnameCharsPerEntry;
    else
        need = (dp->fn[kDirNameLength] & NS_LFN) ? 1 + (nl + kLfnCharsPerEntry - 1) / kLfnCharsPerEntry : 1;
    UINT run = 0;
    DWORD run_start = 0;
    bool hint_set = false;
    dp->alloc_ofs = 0;
    auto track = [&](bool is_free) {
        if (hint_set) return;
        if (!is_free) {
            run = 0;
            return;
        }
        if (run++ == 0) run_start = dp->dptr;
        if (run >= need) {
            dp->alloc_ofs = run_start;
            hint_set = true;
        }
    };
    auto at_end = [&]() {
        if (!hint_set) dp->alloc_ofs = run > 0 ? run_start : dp->dptr;
    };
    if (is_exfat(fs)) {
        for (;;) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) return res;
            BYTE c = dir_entry(dp)[kXdirType];
            track(!(c & kXdirInUse));
            if (c == kTypeEnd) {
                at_end();
                return FR_NO_FILE;
            }
            if (c == kTypeFile) {
                DWORD at = dp->dptr;
                dp->blk_ofs = at;
                res = load_xdir(dp, ctx->dirbuf);
                if (res == FR_INT_ERR) {
                    // A broken set never matches; its entries stay in use.
                    res = dir_sdi(dp, at);
                    if (res != FR_OK) return res;
                } else if (res != FR_OK) {
                    return res;
                } else if (ctx->dirbuf[kSetStream + kXstreamNameLength] == nl) {
                    bool eq = true;
                    for (UINT i = 0; i < nl && eq; i++) {
                        WCHAR wc = ld16(ctx->dirbuf + kSetNames + (i / kXnameCharsPerEntry) * kDirEntrySize +
                                        kXnameChars + (i % kXnameCharsPerEntry) * 2);
                        eq = ff_wtoupper(wc) == ff_wtoupper(ctx->lfn[i]);
                    }
                    if (eq) {
                        dp->obj.attr = static_cast<BYTE>(ld16(ctx->dirbuf + kXfileAttr) & AM_MASK);
                        return FR_OK;
                    }
                }
            }
            res = dir_next(dp, false);
            if (res == FR_NO_FILE && run > 0 && !hint_set) dp->alloc_ofs = run_start;
            if (res != FR_OK) return res;
        }
    }
    // ord/sum follow the long-name slots as dir_read does (is there a
    // well-formed long name before the short entry?); same says whether the
    // slots so far spell the name looked for.
    BYTE ord = 0xFF, sum = 0xFF;
    bool same = false;
    DWORD lfn_ofs = 0xFFFFFFFF;
    dp->blk_ofs = 0xFFFFFFFF;
    BYTE ns = dp->fn[kDirNameLength];
    for (;;) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        const BYTE* e = dir_entry(dp);
        BYTE c = e[kDirName];
        track(c == kDirEnd || c == kDirDeleted);
        if (c == kDirEnd) {
            at_end();
            return FR_NO_FILE;
        }
        BYTE a = e[kDirAttr] & AM_MASK;
        if (c == kDirDeleted || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & kLfnLastFlag) {
                sum = e[kLfnChecksum];
                c &= static_cast<BYTE>(~kLfnLastFlag);
                ord = c;
                lfn_ofs = dp->dptr;
                same = true;
            }
            if (c == ord && sum == e[kLfnChecksum] && pick_lfn(nullptr, e)) {
                same = same && cmp_lfn(ctx->lfn, e);
                ord = static_cast<BYTE>(ord - 1);
            } else {
                ord = 0xFF;
            }
        } else {
            bool has_lfn = ord == 0 && sum == sfn_sum(e);
            if ((has_lfn && same) || (!(ns & NS_LOSS) && memcmp(e + kDirName, dp->fn, kDirNameLength) == 0)) {
                dp->obj.attr = a;
                if (!has_lfn) {
                    dp->blk_ofs = 0xFFFFFFFF;
                    return FR_OK;
                }
                // Found: the name as stored replaces the one looked for.
                DWORD sfn_ofs = dp->dptr;
                dp->blk_ofs = lfn_ofs;
                res = dir_sdi(dp, lfn_ofs);
                while (res == FR_OK) {
                    res = move_window(fs, dp->sect);
                    if (res != FR_OK || dp->dptr == sfn_ofs) break;
                    pick_lfn(ctx->lfn, dir_entry(dp));
                    res = dir_next(dp, false);
                }
                return res == FR_NO_FILE ? FR_INT_ERR : res;
            }
            ord = 0xFF;
        }
        res = dir_next(dp, false);
        if (res == FR_NO_FILE && run > 0 && !hint_set) dp->alloc_ofs = run_start;
        if (res != FR_OK) return res;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

bool wchr_in(WCHAR wc, const char* set) {
    for (; *set; set++) {
        if (wc == static_cast<BYTE>(*set)) return true;
    }
    return false;
}

// Parses one path segment into ctx->lfn and the short name dp->fn (with the
// NS_* flags in dp->fn[kDirNameLength]); *path moves to the next segment.
FRESULT create_name(DIR* dp, const TCHAR** path, Ctx* ctx) {
    const BYTE* p = reinterpret_cast<const BYTE*>(*path);
    WCHAR* lfn = ctx->lfn;
    UINT di = 0;
    BYTE c;
    for (;;) {
        c = *p++;
        // The text ends the path; any other control character is no part of
        // a valid name (a line feed left after a path read from a file must
        // not open the file without it).
        if (c == 0) break;
        if (c < ' ') return FR_INVALID_NAME;
        if (c == '/' || c == '\\') {
            while (*p == '/' || *p == '\\') p++;
            break;
        }
        WCHAR wc = c;
        if (c >= 0x80) {
            wc = ff_oem2uni(c, FF_CODE_PAGE);
            if (wc == 0) return FR_INVALID_NAME;
        } else if (wchr_in(wc, "\"*:<>?|\x7F")) {
            return FR_INVALID_NAME;
        }
        if (di >= FF_MAX_LFN) return FR_INVALID_NAME;
        lfn[di++] = wc;
    }
    BYTE cf = 0;
    if (c == 0) {
        cf = NS_LAST;
        p--;
    } else if (*p == 0) {
        cf = NS_LAST;
    }
    *path = reinterpret_cast<const TCHAR*>(p);

    // "." and ".." (no relative paths in this configuration)
    if ((di == 1 && lfn[0] == '.') || (di == 2 && lfn[0] == '.' && lfn[1] == '.')) return FR_INVALID_NAME;
    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) di--;
    if (di == 0) return FR_INVALID_NAME;
    lfn[di] = 0;

    // Short name
    BYTE* fn = dp->fn;
    memset(fn, ' ', kDirNameLength);
    UINT si = 0;
    while (si < di && (lfn[si] == ' ' || lfn[si] == '.')) si++;
    if (si > 0) cf |= NS_LOSS | NS_LFN;
    UINT dot = di;
    for (UINT k = di; k > si; k--) {
        if (lfn[k - 1] == '.') {
            dot = k - 1;
            break;
        }
    }
    BYTE caseflags[2] = {0, 0};  // per part: bit0 upper seen, bit1 lower seen
    for (int part = 0; part < 2; part++) {
        UINT from = part == 0 ? si : dot + 1;
        UINT to = part == 0 ? dot : di;
        UINT maxn = part == 0 ? 8 : 3;
        UINT n = 0;
        for (UINT k = from; k < to; k++) {
            WCHAR wc = lfn[k];
            if (wc == ' ' || wc == '.') {
                cf |= NS_LOSS | NS_LFN;
                continue;
            }
            if (n >= maxn) {
                cf |= NS_LOSS | NS_LFN;
                break;
            }
            BYTE o;
            if (wc >= 0x80) {
                cf |= NS_LFN;
                WCHAR oc = ff_uni2oem(ff_wtoupper(wc), FF_CODE_PAGE);
                if (oc == 0) {
                    o = '_';
                    cf |= NS_LOSS;
                } else {
                    o = static_cast<BYTE>(oc);
                }
            } else if (wchr_in(wc, "+,;=[]")) {
                o = '_';
                cf |= NS_LOSS | NS_LFN;
            } else if (wc >= 'a' && wc <= 'z') {
                o = static_cast<BYTE>(wc - 0x20);
                caseflags[part] |= 2;
            } else {
                if (wc >= 'A' && wc <= 'Z') caseflags[part] |= 1;
                o = static_cast<BYTE>(wc);
            }
            fn[part * 8 + n++] = o;
        }
    }
    if (fn[0] == ' ') {
        fn[0] = '_';
        cf |= NS_LOSS | NS_LFN;
    }
    if (fn[0] == kDirDeleted) fn[0] = kDirE5Escape;
    if (caseflags[0] == 3 || caseflags[1] == 3) cf |= NS_LFN;
    if (!(cf & NS_LFN)) {
        if (caseflags[0] == 2) cf |= NS_BODY;
        if (caseflags[1] == 2) cf |= NS_EXT;
    }
    fn[kDirNameLength] = cf;
    return FR_OK;
}

// Builds a short name with a numeric tail.
void gen_numname(BYTE* dst, const BYTE* src, const WCHAR* lfn, UINT seq) {
    memcpy(dst, src, kDirNameLength);
    if (seq > 5) {  // many collisions: derive the tail from the long name
        DWORD sreg = seq;
        for (; *lfn; lfn++) {
            WCHAR wc = *lfn;
            for (int i = 0; i < 16; i++) {
                sreg = (sreg << 1) + (wc & 1);
                wc >>= 1;
                if (sreg & 0x10000) sreg ^= 0x11021;
            }
        }
        seq = static_cast<UINT>(sreg & 0xFFFF) | 0x10000;  // marks the hexadecimal form
    }
    char tail[10];
    UINT i = sizeof tail;
    bool hex = (seq & 0x10000) != 0;
    DWORD v = seq & 0xFFFF;
    do {
        UINT d = hex ? v % 16 : v % 10;
        tail[--i] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        v = hex ? v / 16 : v / 10;
    } while (v && i > 1);
    tail[--i] = '~';
    UINT tl = sizeof tail - i;
    UINT j = 0;
    while (j < 8 && dst[j] != ' ' && j < 8 - tl) j++;
    for (UINT k = 0; k < tl; k++) dst[j++] = static_cast<BYTE>(tail[i + k]);
    while (j < 8) dst[j++] = ' ';
}

// Looks for a short name (FAT) in the directory; FR_NO_FILE when absent.
FRESULT find_sfn(DIR* dp, const BYTE* sfn) {
    FATFS* fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(dp);
        if (e[kDirName] == kDirEnd) return FR_NO_FILE;
        BYTE a = e[kDirAttr] & AM_MASK;
        if (e[kDirName] != kDirDeleted && a != AM_LFN && !(a & AM_VOL) &&
            memcmp(e + kDirName, sfn, kDirNameLength) == 0)
            return FR_OK;
        res = dir_next(dp, false);
    }
    return res;
}

void init_sfn_entry(BYTE* e, const BYTE* sfn, BYTE attr) {
    memset(e, 0, kDirEntrySize);
    memcpy(e + kDirName, sfn, kDirNameLength);
    e[kDirAttr] = attr;
    st16(e + kDirCreateTime, static_cast<WORD>(kTimestamp));
    st16(e + kDirCreateDate, static_cast<WORD>(kTimestamp >> 16));
    st16(e + kDirAccessDate, static_cast<WORD>(kTimestamp >> 16));
    st16(e + kDirWriteTime, static_cast<WORD>(kTimestamp));
    st16(e + kDirWriteDate, static_cast<WORD>(kTimestamp >> 16));
}

// Creates the directory entries of a new object named by ctx->lfn / dp->fn.
// FAT: the short entry is written (attribute attr, no cluster) and dp ends on
// it. exFAT: ctx->dirbuf holds the new set (not yet written); dp->blk_ofs is
// where it goes.
FRESULT dir_register(DIR* dp, Ctx* ctx, BYTE attr) {
    FATFS* fs = dp->obj.fs;
    FRESULT res;
    if (is_exfat(fs)) {
        UINT nl = wlen(ctx->lfn);
        UINT nent = 2 + (nl + kXnameCharsPerEntry - 1) / kXnameCharsPerEntry;
        res = dir_alloc(dp, nent, dp->alloc_ofs);
        if (res != FR_OK) return res;
        dp->blk_ofs = dp->dptr - (nent - 1) * kDirEntrySize;
        if (dp->obj.stat & 4) {
            res = update_dir_size(dp, ctx->dirbuf);
            if (res != FR_OK) return res;
        }
        BYTE* b = ctx->dirbuf;
        memset(b, 0, nent * kDirEntrySize);
        b[kXdirType] = kTypeFile;
        b[kXfileSecondaryCount] = static_cast<BYTE>(nent - 1);
        st16(b + kXfileAttr, attr);
        st32(b + kXfileCreate, kTimestamp);
        st32(b + kXfileModify, kTimestamp);
        st32(b + kXfileAccess, kTimestamp);
        BYTE* se = b + kSetStream;
        se[kXdirType] = kTypeStream;
        se[kXstreamFlags] = kXstreamAllocPossible;
        se[kXstreamNameLength] = static_cast<BYTE>(nl);
        st16(se + kXstreamNameHash, name_hash(ctx->lfn));
        for (UINT i = 2; i < nent; i++) b[i * kDirEntrySize + kXdirType] = kTypeName;
        for (UINT i = 0; i < nl; i++) {
            BYTE* ne = b + kSetNames + (i / kXnameCharsPerEntry) * kDirEntrySize;
            st16(ne + kXnameChars + (i % kXnameCharsPerEntry) * 2, ctx->lfn[i]);
        }
        return FR_OK;
    }

    BYTE sn[kDirNameLength + 1];
    memcpy(sn, dp->fn, kDirNameLength + 1);
    BYTE ns = sn[kDirNameLength];
    if (ns & NS_LOSS) {
        UINT n;
        BYTE cand[kDirNameLength];
        for (n = 1; n < 100; n++) {
            gen_numname(cand, sn, ctx->lfn, n);
            res = find_sfn(dp, cand);
            if (res == FR_NO_FILE) break;
            if (res != FR_OK) return res;
        }
        if (n == 100) return FR_DENIED;
        memcpy(sn, cand, kDirNameLength);
    }
    UINT nent = 1;
    if (ns & NS_LFN) nent += (wlen(ctx->lfn) + kLfnCharsPerEntry - 1) / kLfnCharsPerEntry;
    // Long-name slots and their short entry in one sector where they fit, so
    // that they reach the card in one write; across sectors only when the
    // directory has no such room and can not grow.
    DWORD mark = kNoOffset;
    const DWORD hint = dp->alloc_ofs;
    res = nent > 1 && nent <= kSectorSize / kDirEntrySize ? dir_alloc(dp, nent, hint, true, &mark) : FR_DENIED;
    if (res == FR_DENIED) res = dir_alloc(dp, nent, hint, false, &mark);
    if (res != FR_OK) return res;
    if (mark != kNoOffset) {
        // Entries skipped after the end mark become free entries, written
        // before the new ones.
        DWORD last = dp->dptr;
        DWORD first = last - (nent - 1) * kDirEntrySize;
        res = dir_sdi(dp, mark);
        while (res == FR_OK && dp->dptr < first) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) return res;
            dir_entry(dp)[kDirName] = kDirDeleted;
            fs->wflag = 1;
            res = dir_next(dp, false);
        }
        if (res == FR_OK) res = sync_window(fs);
        if (res == FR_OK) res = dir_sdi(dp, last);
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    if (nent > 1) {
        DWORD first = dp->dptr - (nent - 1) * kDirEntrySize;
        res = dir_sdi(dp, first);
        if (res != FR_OK) return res;
        BYTE sum = sfn_sum(sn);
        for (UINT ord = nent - 1; ord > 0; ord--) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) return res;
            put_lfn(ctx->lfn, dir_entry(dp), static_cast<BYTE>(ord), sum);
            fs->wflag = 1;
            res = dir_next(dp, false);
            if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
        dp->blk_ofs = first;
    } else {
        dp->blk_ofs = 0xFFFFFFFF;
    }
    res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    BYTE* e = dir_entry(dp);
    init_sfn_entry(e, sn, attr);
    e[kDirCase] = static_cast<BYTE>(((ns & NS_BODY) ? kCaseLowerBody : 0) | ((ns & NS_EXT) ? kCaseLowerExt : 0));
    fs->wflag = 1;
    memcpy(dp->fn, sn, kDirNameLength);
    return FR_OK;
}

// Marks the entries of the current object (blk_ofs .. dptr) as free. The
// sector of the entry that makes the object exist (the short entry on FAT,
// the primary entry on exFAT) is written first; the other sectors of a set
// that spans sectors follow.
FRESULT dir_remove(DIR* dp) {
    FATFS* fs = dp->obj.fs;
    DWORD last = dp->dptr;
    DWORD first = dp->blk_ofs == 0xFFFFFFFF ? last : dp->blk_ofs;
    FRESULT res = dir_sdi(dp, is_exfat(fs) ? first : last);
    if (res != FR_OK) return res;
    const LBA_t key = dp->sect;
    for (int pass = 0; pass < 2 && res == FR_OK; pass++) {
        res = dir_sdi(dp, first);
        while (res == FR_OK) {
            if ((dp->sect == key) == (pass == 0)) {
                res = move_window(fs, dp->sect);
                if (res != FR_OK) break;
                BYTE* e = dir_entry(dp);
                e[kXdirType] = is_exfat(fs) ? static_cast<BYTE>(e[kXdirType] & ~kXdirInUse) : kDirDeleted;
                fs->wflag = 1;
            }
            if (dp->dptr >= last) break;
            res = dir_next(dp, false);
            if (res == FR_NO_FILE) res = FR_INT_ERR;
        }
        if (res == FR_OK && pass == 0) res = sync_window(fs);
    }
    return res;
}

// Unicode name to OEM text; false when a character has no OEM code.
bool name_to_oem(const WCHAR* w, TCHAR* out, UINT size, bool replace) {
    UINT i = 0;
    for (; *w; w++) {
        WCHAR o = ff_uni2oem(*w, FF_CODE_PAGE);
        if (o == 0) {
            if (!replace) return false;
            o = '?';
        }
        if (i + 1 >= size) break;
        out[i++] = static_cast<TCHAR>(o);
    }
    out[i] = 0;
    return true;
}

void sfn_text(const BYTE* e, TCHAR* out, bool use_case) {
    UINT j = 0;
    BYTE nt = use_case ? e[kDirCase] : 0;
    for (UINT i = 0; i < kDirNameLength; i++) {
        BYTE c = e[i];
        if (c == ' ') continue;
        if (i == 8) out[j++] = '.';
        if (i == 0 && c == kDirE5Escape) c = kDirDeleted;
        if (c >= 'A' && c <= 'Z' && (nt & (i < 8 ? kCaseLowerBody : kCaseLowerExt))) c = static_cast<BYTE>(c + 0x20);
        out[j++] = static_cast<TCHAR>(c);
    }
    out[j] = 0;
}

// Fills FILINFO from the object dir_read/dir_find left at dp.
FRESULT get_fileinfo(DIR* dp, Ctx* ctx, FILINFO* fno) {
    FATFS* fs = dp->obj.fs;
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    if (is_exfat(fs)) {
        const BYTE* b = ctx->dirbuf;
        WCHAR* name = ctx->lfn;
        xdir_name(b, name);
        name_to_oem(name, fno->fname, sizeof fno->fname, true);
        fno->fattrib = static_cast<BYTE>(ld16(b + kXfileAttr) & AM_MASK);
        fno->fsize = (fno->fattrib & AM_DIR) ? 0 : ld64(b + kSetStream + kXstreamLength);
        DWORD ts = ld32(b + kXfileModify);
        fno->ftime = static_cast<WORD>(ts);
        fno->fdate = static_cast<WORD>(ts >> 16);
        return FR_OK;
    }
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    const BYTE* e = dir_entry(dp);
    sfn_text(e, fno->altname, false);
    bool have = false;
    if (dp->blk_ofs != 0xFFFFFFFF) have = name_to_oem(ctx->lfn, fno->fname, sizeof fno->fname, false);
    if (!have) sfn_text(e, fno->fname, true);
    fno->fattrib = e[kDirAttr] & AM_MASK;
    fno->fsize = ld32(e + kDirFileSize);
    fno->ftime = ld16(e + kDirWriteTime);
    fno->fdate = ld16(e + kDirWriteDate);
    return FR_OK;
}

// Sets dp to the sub-directory found at dp (FAT: short entry in the window;
// exFAT: entry set in ctx->dirbuf).
FRESULT enter_dir(DIR* dp, Ctx* ctx) {
    FATFS* fs = dp->obj.fs;
    if (is_exfat(fs)) {
        dp->obj.c_scl = dp->obj.sclust;
        dp->obj.c_size = static_cast<DWORD>(dp->obj.objsize);
        dp->obj.c_stat = dp->obj.stat;
        dp->obj.c_ofs = dp->blk_ofs;
        dp->obj.sclust = ld32(ctx->dirbuf + kSetStream + kXstreamCluster);
        dp->obj.objsize = ld64(ctx->dirbuf + kSetStream + kXstreamLength);
        dp->obj.stat = ctx->dirbuf[kSetStream + kXstreamFlags] & kXstreamNoFatChain;
        if (dp->obj.sclust < 2 || dp->obj.sclust >= fs->n_fatent || dp->obj.objsize == 0) return FR_INT_ERR;
        return FR_OK;
    }
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    DWORD cl = ld_clust(fs, dir_entry(dp));
    if (cl == 0) cl = root_clust(fs);  // ".." style reference to the root
    dp->obj.sclust = cl;
    dp->obj.objsize = 0;
    dp->obj.stat = 0;
    return FR_OK;
}

// Follows a path from the root; dp ends on the last segment's object (or
// NS_NONAME in dp->fn[kDirNameLength] when the path names the root).
FRESULT follow_path(DIR* dp, const TCHAR* path, Ctx* ctx) {
    FATFS* fs = dp->obj.fs;
    while (*path == '/' || *path == '\\') path++;
    init_root(dp, fs);
    if (*path == 0) {
        dp->fn[kDirNameLength] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = create_name(dp, &path, ctx);
        if (res != FR_OK) return res;
        res = dir_find(dp, ctx);
        BYTE ns = dp->fn[kDirNameLength];
        if (res != FR_OK) {
            if (res == FR_NO_FILE && !(ns & NS_LAST)) res = FR_NO_PATH;
            return res;
        }
        if (ns & NS_LAST) return FR_OK;
        if (!(dp->obj.attr & AM_DIR)) return FR_NO_PATH;
        res = enter_dir(dp, ctx);
        if (res != FR_OK) return res;
    }
}

// ---------------------------------------------------------------------------
// Volumes
// ---------------------------------------------------------------------------

FRESULT mount_fat(FATFS* fs, LBA_t pstart, LBA_t psize) {
    const BYTE* b = fs->win;
    if (ld16(b + kSignature) != kSignatureValue) return FR_NO_FILESYSTEM;
    if (b[kBsJump] != 0xEB && b[kBsJump] != 0xE9 && b[kBsJump] != 0xE8) return FR_NO_FILESYSTEM;
    if (ld16(b + kBpbBytesPerSector) != kSectorSize) return FR_NO_FILESYSTEM;
    DWORD spc = b[kBpbSectorsPerCluster];
    if (!is_pow2(spc)) return FR_NO_FILESYSTEM;
    DWORD rsv = ld16(b + kBpbReservedSectors);
    DWORD nfats = b[kBpbNumFats];
    DWORD nroot = ld16(b + kBpbRootEntries);
    DWORD tot = ld16(b + kBpbTotalSectors16);
    if (tot == 0) tot = ld32(b + kBpbTotalSectors32);
    DWORD fatsz = ld16(b + kBpbFatSize16);
    bool fat32 = fatsz == 0;
    if (fat32) fatsz = ld32(b + kBpbFatSize32);
    if (rsv == 0 || (nfats != 1 && nfats != 2) || fatsz == 0 || tot == 0) return FR_NO_FILESYSTEM;
    if (nroot % (kSectorSize / kDirEntrySize) != 0 || (fat32 && nroot != 0) || (!fat32 && nroot == 0))
        return FR_NO_FILESYSTEM;
    if (tot > psize) return FR_NO_FILESYSTEM;
    QWORD sysect = rsv + static_cast<QWORD>(fatsz) * nfats + nroot / (kSectorSize / kDirEntrySize);
    if (tot <= sysect) return FR_NO_FILESYSTEM;
    DWORD nclst = static_cast<DWORD>((tot - sysect) / spc);
    if (nclst == 0 || nclst > kMaxFat32) return FR_NO_FILESYSTEM;
    BYTE fmt;
    if (fat32) {
        fmt = FS_FAT32;
        if (ld16(b + kBpbFsVersion) != 0) return FR_NO_FILESYSTEM;
    } else {
        fmt = nclst <= kMaxFat12 ? FS_FAT12 : FS_FAT16;
        if (nclst > kMaxFat16) return FR_NO_FILESYSTEM;
    }
    QWORD need = fmt == FS_FAT32   ? (nclst + 2ull) * 4
                 : fmt == FS_FAT16 ? (nclst + 2ull) * 2
                                   : ((nclst + 2ull) * 3 + 1) / 2;
    if (static_cast<QWORD>(fatsz) * kSectorSize < need) return FR_NO_FILESYSTEM;
    fs->fs_type = 0;
    fs->n_fats = static_cast<BYTE>(nfats);
    fs->csize = static_cast<WORD>(spc);
    fs->n_rootdir = static_cast<WORD>(nroot);
    fs->n_fatent = nclst + 2;
    fs->fsize = fatsz;
    fs->volbase = pstart;
    fs->volsize = tot;
    fs->fatbase = pstart + rsv;
    fs->database = static_cast<LBA_t>(pstart + sysect);
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    if (fmt == FS_FAT32) {
        fs->dirbase = ld32(b + kBpbRootCluster);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        DWORD fsi = ld16(b + kBpbFsInfo);
        if (fsi >= 1 && fsi < rsv) {
            fs->fsisect = pstart + fsi;
            const BYTE* w = fs->win;
            if (move_window(fs, fs->fsisect) == FR_OK && ld16(w + kSignature) == kSignatureValue &&
                ld32(w + kFsiLeadSignature) == kFsiLeadValue && ld32(w + kFsiStructSignature) == kFsiStructValue) {
                fs->fsi_flag = 0;
                DWORD fc = ld32(w + kFsiFreeCount);
                DWORD nx = ld32(w + kFsiNextFree);
                fs->fsi_free = fc;
                fs->fsi_next = nx;
                if (fc <= nclst) fs->free_clst = fc;
                if (nx >= 2 && nx < fs->n_fatent) fs->last_clst = nx;
            }
        }
    } else {
        fs->dirbase = fs->fatbase + static_cast<LBA_t>(fatsz) * nfats;
    }
    fs->fs_type = fmt;
    return FR_OK;
}

FRESULT mount_exfat(FATFS* fs, LBA_t pstart, LBA_t psize) {
    const BYTE* b = fs->win;
    if (ld16(b + kSignature) != kSignatureValue) return FR_NO_FILESYSTEM;
    for (UINT i = kXbsMustBeZero; i < kXbsPartitionOffset; i++) {
        if (b[i] != 0) return FR_NO_FILESYSTEM;
    }
    // Clusters up to 16 MiB: the sector count per cluster must fit FATFS::csize.
    if (b[kXbsBytesPerSectorShift] != 9 || b[kXbsSectorsPerClusterShift] > 15 || b[kXbsNumFats] != 1 ||
        b[kXbsRevision + 1] != 1)
        return FR_NO_FILESYSTEM;
    QWORD vlen = ld64(b + kXbsVolumeLength);
    if (vlen == 0 || vlen > psize) return FR_NO_FILESYSTEM;
    DWORD fatoff = ld32(b + kXbsFatOffset), fatlen = ld32(b + kXbsFatLength), heap = ld32(b + kXbsHeapOffset),
          ncl = ld32(b + kXbsClusterCount), root = ld32(b + kXbsRootCluster);
    DWORD spc = 1u << b[kXbsSectorsPerClusterShift];
    if (ncl == 0 || ncl > kMaxExfat) return FR_NO_FILESYSTEM;
    if (fatoff < 24 || fatlen == 0 || static_cast<QWORD>(fatoff) + fatlen > heap) return FR_NO_FILESYSTEM;
    if (static_cast<QWORD>(fatlen) * (kSectorSize / 4) < ncl + 2ull) return FR_NO_FILESYSTEM;
    if (heap + static_cast<QWORD>(ncl) * spc > vlen) return FR_NO_FILESYSTEM;
    if (root < 2 || root >= ncl + 2) return FR_NO_FILESYSTEM;
    fs->fs_type = FS_EXFAT;  // needed by the helpers below; reset on failure
    fs->n_fats = 1;
    fs->csize = static_cast<WORD>(spc);
    fs->n_rootdir = 0;
    fs->n_fatent = ncl + 2;
    fs->fsize = fatlen;
    fs->volbase = pstart;
    fs->volsize = static_cast<LBA_t>(vlen);
    fs->fatbase = pstart + fatoff;
    fs->database = pstart + heap;
    fs->dirbase = root;
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    fs->bitbase = 0;
    // Find the allocation bitmap in the root directory.
    DIR dj;
    memset(&dj, 0, sizeof dj);
    init_root(&dj, fs);
    FRESULT res = dir_sdi(&dj, 0);
    for (UINT n = 0; res == FR_OK && n < 256; n++) {
        res = move_window(fs, dj.sect);
        if (res != FR_OK) break;
        const BYTE* e = dir_entry(&dj);
        if (e[kXdirType] == kTypeEnd) break;
        if (e[kXdirType] == kTypeBitmap) {
            DWORD bcl = ld32(e + kXbitmapCluster);
            QWORD blen = ld64(e + kXbitmapLength);
            if (bcl < 2 || bcl >= fs->n_fatent || blen < (ncl + 7ull) / 8 || blen > 0xFFFFFFFFull) break;
            DWORD bcs = spc * kSectorSize;
            DWORD nbc = static_cast<DWORD>((blen + bcs - 1) / bcs);
            if (nbc > fs->n_fatent - bcl) break;
            DWORD c = bcl;
            bool ok = true;
            for (DWORD k = 0; k + 1 < nbc && ok; k++) {  // must be contiguous
                DWORD nx = get_fat(fs, c);
                ok = nx == c + 1;
                c = nx;
            }
            if (!ok) break;
            fs->bitbase = clust2sect(fs, bcl);
            fs->bitsize = static_cast<DWORD>(blen);
            break;
        }
        res = dir_next(&dj, false);
    }
    if (fs->bitbase == 0) {
        fs->fs_type = 0;
        return res == FR_DISK_ERR ? FR_DISK_ERR : FR_NO_FILESYSTEM;
    }
    return FR_OK;
}

// Makes sure the volume of path is mounted; advances path past the drive.
FRESULT mount_volume(const TCHAR** path, FATFS** rfs, BYTE wmode) {
    *rfs = nullptr;
    int vol = get_ldnumber(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_fatfs[vol];
    if (fs == nullptr) return FR_NOT_ENABLED;
    *rfs = fs;
    if (fs->fs_type != 0) {
        DSTATUS st = disk_status(fs->pdrv);
        if (!(st & STA_NOINIT)) {
            if (wmode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return FR_OK;
        }
    }
    fs->fs_type = 0;
    fs->pdrv = kVolPdrv[vol];
    fs->ldrv = static_cast<BYTE>(vol);
    DSTATUS st = disk_initialize(fs->pdrv);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (wmode && (st & STA_PROTECT)) return FR_WRITE_PROTECTED;
    WORD ssz = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_SIZE, &ssz) == RES_OK && ssz != kSectorSize) return FR_DISK_ERR;
    invalidate_caches(fs);
    LBA_t pstart = 0, psize = 0;
    FRESULT res = find_partition(fs->pdrv, kVolPart[vol], fs->win, &pstart, &psize);
    if (res != FR_OK) return res;
    fs->volbase = pstart;
    fs->volsize = psize;
    res = move_window(fs, pstart);
    if (res != FR_OK) return res;
    if (memcmp(fs->win + kXbsFsName, "EXFAT   ", 8) == 0) {
        res = mount_exfat(fs, pstart, psize);
    } else {
        res = mount_fat(fs, pstart, psize);
    }
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    if (++g_fsid == 0) g_fsid = 1;
    fs->id = g_fsid;
    fs->wflag = 0;
    return FR_OK;
}

FRESULT validate(FFOBJID* obj, FATFS** rfs) {
    if (obj && obj->fs && obj->fs->fs_type && obj->id == obj->fs->id && !(disk_status(obj->fs->pdrv) & STA_NOINIT)) {
        *rfs = obj->fs;
        return FR_OK;
    }
    *rfs = nullptr;
    return FR_INVALID_OBJECT;
}

// Loads the object found at dj (FAT short entry in the window / exFAT set in
// ctx->dirbuf) into obj.
FRESULT load_obj(DIR* dj, Ctx* ctx, FFOBJID* obj) {
    FATFS* fs = dj->obj.fs;
    memset(obj, 0, sizeof *obj);
    obj->fs = fs;
    obj->id = fs->id;
    if (is_exfat(fs)) {
        obj->attr = static_cast<BYTE>(ld16(ctx->dirbuf + kXfileAttr) & AM_MASK);
        obj->sclust = ld32(ctx->dirbuf + kSetStream + kXstreamCluster);
        obj->objsize = ld64(ctx->dirbuf + kSetStream + kXstreamLength);
        obj->stat = ctx->dirbuf[kSetStream + kXstreamFlags] & kXstreamNoFatChain;
        obj->c_scl = dj->obj.sclust;
        obj->c_size = static_cast<DWORD>(dj->obj.objsize);
        obj->c_stat = dj->obj.stat;
        obj->c_ofs = dj->blk_ofs;
        if ((obj->stat & 2) && obj->sclust == 0) obj->stat = 0;
        return FR_OK;
    }
    FRESULT res = move_window(fs, dj->sect);
    if (res != FR_OK) return res;
    const BYTE* e = dir_entry(dj);
    obj->attr = e[kDirAttr] & AM_MASK;
    obj->sclust = ld_clust(fs, e);
    obj->objsize = ld32(e + kDirFileSize);
    return FR_OK;
}

// Writes the file's sector buffer back when it holds unwritten data.
FRESULT flush_buf(FIL* fp) {
    if (!(fp->flag & FA_DIRTY)) return FR_OK;
    FRESULT res = wr(fp->obj.fs, fp->buf, fp->sect, 1);
    if (res == FR_OK) fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    return res;
}

// The cluster after clst of a file being written, stretching its chain. The
// link after the last cluster the size covered at open is not followed
// (create_chain's past_size); once a new cluster has taken its place, the
// whole chain is the file's.
DWORD write_next(FIL* fp, DWORD clst) {
    const bool past = clst != 0 && clst == fp->eclust;
    DWORD nx = create_chain(&fp->obj, clst, past);
    if (past && nx >= 2 && nx < fp->obj.fs->n_fatent) fp->eclust = 0;
    return nx;
}

// Sectors (at most cc) that one multi-sector transfer can cover from sector
// csect of fp->clust: it runs on into the following clusters while they are
// contiguous (grow: stretching the chain as it goes); fp->clust ends on the
// last cluster covered.
UINT contiguous_run(FIL* fp, UINT csect, UINT cc, bool grow) {
    FATFS* fs = fp->obj.fs;
    UINT n = fs->csize - csect;
    while (n < cc) {
        DWORD nx = grow ? write_next(fp, fp->clust) : next_clust(&fp->obj, fp->clust);
        if (nx != fp->clust + 1 || nx >= fs->n_fatent) break;
        fp->clust = nx;
        n += fs->csize;
    }
    return n < cc ? n : cc;
}

}  // namespace

namespace fatfs_internal {

int get_ldnumber(const TCHAR** path) {
    const TCHAR* p = *path;
    if (p == nullptr) return -1;
    const TCHAR* tt = p;
    while (static_cast<BYTE>(*tt) >= '!' && *tt != ':' && *tt != '/' && *tt != '\\') tt++;
    if (*tt == ':') {
        if (tt - p == 1 && p[0] >= '0' && p[0] < '0' + FF_VOLUMES) {
            *path = tt + 1;
            return p[0] - '0';
        }
        return -1;
    }
    return 0;  // no drive prefix: volume 0
}

FRESULT find_partition(BYTE pdrv, BYTE part, BYTE* buf, LBA_t* start, LBA_t* size) {
    if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (ld16(buf + kSignature) != kSignatureValue) return FR_NO_FILESYSTEM;
    const BYTE* pe = buf + kMbrPartitions + (part - 1) * kMbrEntrySize;
    if ((pe[kPteBootIndicator] != 0x00 && pe[kPteBootIndicator] != 0x80) || pe[kPteSystem] == 0)
        return FR_NO_FILESYSTEM;
    *start = ld32(pe + kPteStartLba);
    *size = ld32(pe + kPteSizeLba);
    if (*start == 0 || *size == 0) return FR_NO_FILESYSTEM;
    LBA_t total = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &total) == RES_OK && total != 0) {
        if (*start >= total || *size > total - *start) return FR_NO_FILESYSTEM;
    }
    if (*size > 0xFFFFFFFF - *start) return FR_NO_FILESYSTEM;
    return FR_OK;
}

FATFS* registered_volume(int vol) {
    return vol >= 0 && vol < FF_VOLUMES ? g_fatfs[vol] : nullptr;
}

}  // namespace fatfs_internal

// ---------------------------------------------------------------------------
// Public API
// ---------------------------------------------------------------------------

extern "C" {

namespace {

// Mounts the volume that `path` names (`mount_mode` as mount_volume takes
// it) and follows the rest of the path into `dj`. When the volume cannot be
// mounted, `dj->obj.fs` stays null; otherwise the result is follow_path's.
FRESULT find_path(const TCHAR* path, BYTE mount_mode, DIR* dj, Ctx* ctx) {
    memset(dj, 0, sizeof *dj);
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, mount_mode);
    if (res != FR_OK) return res;
    dj->obj.fs = fs;
    return follow_path(dj, path, ctx);
}

}  // namespace

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    const TCHAR* rp = path;
    int vol = get_ldnumber(&rp);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* cfs = g_fatfs[vol];
    if (cfs) cfs->fs_type = 0;
    if (fs) {
        fs->fs_type = 0;
        invalidate_caches(fs);
    }
    g_fatfs[vol] = fs;
    if (!fs || opt != 1) return FR_OK;
    FATFS* mfs;
    rp = path;
    return mount_volume(&rp, &mfs, 0);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    Ctx ctx;
    DIR dj;
    FRESULT res = find_path(path, static_cast<BYTE>(mode & ~FA_READ), &dj, &ctx);
    if (dj.obj.fs == nullptr) return res;
    FATFS* fs = dj.obj.fs;
    if (res == FR_OK && (dj.fn[kDirNameLength] & NS_NONAME)) res = FR_INVALID_NAME;
    bool created = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                res = dir_register(&dj, &ctx, AM_ARC);
                if (res == FR_OK && is_exfat(fs)) res = store_xdir(&dj, ctx.dirbuf, SetOrder::PrimaryLast);
                created = true;
            }
            mode |= FA_CREATE_ALWAYS;
        } else {
            if (dj.obj.attr & (AM_RDO | AM_DIR)) {
                res = FR_DENIED;
            } else if (mode & FA_CREATE_NEW) {
                res = FR_EXIST;
            }
        }
    } else if (res == FR_OK) {
        if (dj.obj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.obj.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res != FR_OK) return res;
    res = load_obj(&dj, &ctx, &fp->obj);
    if (res != FR_OK) return res;
    fp->dir_sect = dj.sect;
    fp->dir_ofs = dj.sofs;
    // The chain must hold the clusters the size needs, with no loop among
    // them: a damaged chain is refused before any of its bytes is read. What
    // follows them (a power cut's leftover) is not the file's.
    const DWORD need = size_clusters(fs, fp->obj.objsize);
    fp->eclust = 0;
    if (!(mode & FA_CREATE_ALWAYS)) {
        res = check_chain(&fp->obj, need, true, &fp->eclust);
        if (res != FR_OK) return res;
        if (need == 0 && fp->obj.sclust != 0) {
            // An empty file with a cluster: not the file's either.
            fp->obj.sclust = 0;
            fp->obj.stat = 0;
        }
    }
    if ((mode & FA_CREATE_ALWAYS) && !created) {
        // Truncate an existing file.
        DWORD cl = fp->obj.sclust;
        if (is_exfat(fs)) {
            BYTE* b = ctx.dirbuf;
            st16(b + kXfileAttr, static_cast<WORD>(AM_ARC | (ld16(b + kXfileAttr) & ~AM_MASK)));
            st32(b + kXfileCreate, kTimestamp);
            st32(b + kXfileModify, kTimestamp);
            st32(b + kXfileAccess, kTimestamp);
            b[kSetStream + kXstreamFlags] = kXstreamAllocPossible;
            st32(b + kSetStream + kXstreamCluster, 0);
            st64(b + kSetStream + kXstreamValidLength, 0);
            st64(b + kSetStream + kXstreamLength, 0);
            res = store_xdir(&dj, b);
        } else {
            res = move_window(fs, dj.sect);
            if (res == FR_OK) {
                BYTE* e = dir_entry(&dj);
                e[kDirAttr] = AM_ARC;
                st_clust(fs, e, 0);
                st32(e + kDirFileSize, 0);
                st16(e + kDirCreateTime, static_cast<WORD>(kTimestamp));
                st16(e + kDirCreateDate, static_cast<WORD>(kTimestamp >> 16));
                st16(e + kDirWriteTime, static_cast<WORD>(kTimestamp));
                st16(e + kDirWriteDate, static_cast<WORD>(kTimestamp >> 16));
                fs->wflag = 1;
            }
        }
        if (res == FR_OK && cl != 0) res = remove_chain(&fp->obj, cl, 0, need);
        fp->obj.sclust = 0;
        fp->obj.objsize = 0;
        fp->obj.stat = 0;
        if (res == FR_OK) res = sync_caches(fs);
        if (res == FR_OK) fs->last_clst = cl ? cl - 1 : fs->last_clst;
        if (res != FR_OK) return res;
    }
    if (mode & FA_CREATE_ALWAYS) mode |= FA_MODIFIED;
    fp->flag = mode;
    fp->err = 0;
    fp->fptr = 0;
    fp->clust = 0;
    fp->sect = 0;
    if ((mode & FA_SEEKEND) && fp->obj.objsize > 0) {
        res = f_lseek(fp, fp->obj.objsize);
        if (res != FR_OK) {
            fp->obj.fs = nullptr;
            return res;
        }
    }
    return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    FATFS* fs;
    if (br) *br = 0;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    BYTE* rbuf = static_cast<BYTE*>(buff);
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) remain = 0;
    if (btr > remain) btr = static_cast<UINT>(remain);
    const DWORD bcs = static_cast<DWORD>(fs->csize) * kSectorSize;
    while (btr > 0) {
        UINT rcnt;
        if (fp->fptr % kSectorSize == 0) {
            UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                } else {
                    if (fp->fptr / bcs >= fs->n_fatent - 2)
                        clst = 1;  // longer than the volume: a loop
                    else
                        clst = next_clust(&fp->obj, fp->clust);
                }
                if (clst == kDiskErr) return fp->err = FR_DISK_ERR, FR_DISK_ERR;
                if (clst < 2 || clst >= fs->n_fatent) return fp->err = FR_INT_ERR, FR_INT_ERR;
                fp->clust = clst;
            }
            LBA_t sect = clust2sect(fs, fp->clust);
            if (sect == 0) return fp->err = FR_INT_ERR, FR_INT_ERR;
            sect += csect;
            UINT cc = btr / kSectorSize;
            if (cc > 0) {
                cc = contiguous_run(fp, csect, cc, false);
                res = rd(fs, rbuf, sect, cc);
                if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    memcpy(rbuf + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);
                }
                rcnt = kSectorSize * cc;
                fp->fptr += rcnt;
                rbuf += rcnt;
                btr -= rcnt;
                if (br) *br += rcnt;
                continue;
            }
            if (fp->sect != sect) {
                res = flush_buf(fp);
                if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
                res = rd(fs, fp->buf, sect, 1);
                if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
            }
            fp->sect = sect;
        }
        rcnt = kSectorSize - static_cast<UINT>(fp->fptr % kSectorSize);
        if (rcnt > btr) rcnt = btr;
        memcpy(rbuf, fp->buf + fp->fptr % kSectorSize, rcnt);
        fp->fptr += rcnt;
        rbuf += rcnt;
        btr -= rcnt;
        if (br) *br += rcnt;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    FATFS* fs;
    if (bw) *bw = 0;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    const BYTE* wbuf = static_cast<const BYTE*>(buff);
    if (!is_exfat(fs) && static_cast<DWORD>(fp->fptr + btw) < static_cast<DWORD>(fp->fptr)) {
        btw = static_cast<UINT>(0xFFFFFFFF - static_cast<DWORD>(fp->fptr));
    }
    const DWORD bcs = static_cast<DWORD>(fs->csize) * kSectorSize;
    while (btw > 0) {
        UINT wcnt;
        if (fp->fptr % kSectorSize == 0) {
            UINT csect = static_cast<UINT>((fp->fptr / kSectorSize) & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) clst = create_chain(&fp->obj, 0);
                } else {
                    if (fp->fptr / bcs >= fs->n_fatent - 2)
                        clst = 0;  // as large as the volume
                    else
                        clst = write_next(fp, fp->clust);
                }
                if (clst == 0) break;  // volume full
                if (clst == 1) return fp->err = FR_INT_ERR, FR_INT_ERR;
                if (clst == kDiskErr) return fp->err = FR_DISK_ERR, FR_DISK_ERR;
                fp->clust = clst;
                if (fp->obj.sclust == 0) fp->obj.sclust = clst;
                fp->flag |= FA_MODIFIED;
            }
            res = flush_buf(fp);
            if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
            LBA_t sect = clust2sect(fs, fp->clust);
            if (sect == 0) return fp->err = FR_INT_ERR, FR_INT_ERR;
            sect += csect;
            UINT cc = btw / kSectorSize;
            if (cc > 0) {
                cc = contiguous_run(fp, csect, cc, true);
                res = wr(fs, wbuf, sect, cc);
                if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
                if (fp->sect - sect < cc) {
                    memcpy(fp->buf, wbuf + (fp->sect - sect) * kSectorSize, kSectorSize);
                    fp->flag &= static_cast<BYTE>(~FA_DIRTY);
                }
                wcnt = kSectorSize * cc;
                fp->fptr += wcnt;
                wbuf += wcnt;
                btw -= wcnt;
                if (bw) *bw += wcnt;
                if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
                fp->flag |= FA_MODIFIED;
                continue;
            }
            if (fp->sect != sect) {
                if (fp->fptr < fp->obj.objsize) {
                    res = rd(fs, fp->buf, sect, 1);
                    if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
                } else {
                    memset(fp->buf, 0, kSectorSize);
                }
            }
            fp->sect = sect;
        }
        wcnt = kSectorSize - static_cast<UINT>(fp->fptr % kSectorSize);
        if (wcnt > btw) wcnt = btw;
        memcpy(fp->buf + fp->fptr % kSectorSize, wbuf, wcnt);
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        fp->fptr += wcnt;
        wbuf += wcnt;
        btw -= wcnt;
        if (bw) *bw += wcnt;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
    }
    fp->flag |= FA_MODIFIED;
    return FR_OK;
}

}  // extern "C"

namespace {

// Puts the file's first cluster, size and timestamps into its directory entry
// (in the window; written by the next sync).
FRESULT put_file_entry(FIL* fp) {
    FATFS* fs = fp->obj.fs;
    FRESULT res;
    if (is_exfat(fs)) {
        Ctx ctx;
        DIR dj;
        res = load_obj_xdir(&dj, &fp->obj, ctx.dirbuf);
        if (res != FR_OK) return res;
        BYTE* b = ctx.dirbuf;
        st16(b + kXfileAttr, static_cast<WORD>(ld16(b + kXfileAttr) | AM_ARC));
        st32(b + kXfileModify, kTimestamp);
        st32(b + kXfileAccess, kTimestamp);
        b[kSetStream + kXstreamFlags] = static_cast<BYTE>(kXstreamAllocPossible | (fp->obj.stat & kXstreamNoFatChain));
        st32(b + kSetStream + kXstreamCluster, fp->obj.sclust);
        st64(b + kSetStream + kXstreamValidLength, fp->obj.objsize);
        st64(b + kSetStream + kXstreamLength, fp->obj.objsize);
        res = store_xdir(&dj, b);
    } else {
        res = move_window(fs, fp->dir_sect);
        if (res == FR_OK) {
            BYTE* e = fs->win + fp->dir_ofs;
            e[kDirAttr] |= AM_ARC;
            st_clust(fs, e, fp->obj.sclust);
            st32(e + kDirFileSize, static_cast<DWORD>(fp->obj.objsize));
            st16(e + kDirWriteTime, static_cast<WORD>(kTimestamp));
            st16(e + kDirWriteDate, static_cast<WORD>(kTimestamp >> 16));
            st16(e + kDirAccessDate, static_cast<WORD>(kTimestamp >> 16));
            fs->wflag = 1;
        }
    }
    return res;
}

}  // namespace

extern "C" {

FRESULT f_sync(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_MODIFIED)) return FR_OK;
    res = flush_buf(fp);
    if (res == FR_OK) res = put_file_entry(fp);
    if (res != FR_OK) return res;
    fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    return sync_fs(fs);
}

FRESULT f_close(FIL* fp) {
    FRESULT res = f_sync(fp);
    if (res == FR_OK) fp->obj.fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (!is_exfat(fs) && ofs > 0xFFFFFFFF) ofs = 0xFFFFFFFF;
    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    const DWORD bcs = static_cast<DWORD>(fs->csize) * kSectorSize;
    // A file can not be larger than the data area.
    QWORD area = static_cast<QWORD>(fs->n_fatent - 2) * bcs;
    if (ofs > area) ofs = area;
    if (ofs > fp->obj.objsize) {
        // Extending: the gap is written with zeros, so that the card's earlier
        // contents never show through. A full volume ends the file early.
        static const BYTE kZeros[kSectorSize] = {};
        const FSIZE_t target = ofs;
        res = f_lseek(fp, fp->obj.objsize);
        while (res == FR_OK && fp->fptr < target) {
            UINT n = kSectorSize - static_cast<UINT>(fp->fptr % kSectorSize);
            if (n > target - fp->fptr) n = static_cast<UINT>(target - fp->fptr);
            UINT bw = 0;
            res = f_write(fp, kZeros, n, &bw);
            if (bw < n) break;
        }
        return res;
    }
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    LBA_t nsect = 0;
    if (ofs > 0) {
        DWORD clst;
        if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) {
            fp->fptr = (ifptr - 1) & ~static_cast<FSIZE_t>(bcs - 1);
            ofs -= fp->fptr;
            clst = fp->clust;
        } else {
            clst = fp->obj.sclust;
            if (clst == 0) {
                if (!(fp->flag & FA_WRITE)) return fp->err = FR_INT_ERR, FR_INT_ERR;
                clst = create_chain(&fp->obj, 0);
                if (clst == 1) return fp->err = FR_INT_ERR, FR_INT_ERR;
                if (clst == kDiskErr) return fp->err = FR_DISK_ERR, FR_DISK_ERR;
                fp->obj.sclust = clst;
                fp->flag |= FA_MODIFIED;
            }
            fp->clust = clst;
        }
        if (clst != 0) {
            while (ofs > bcs) {
                ofs -= bcs;
                fp->fptr += bcs;
                if (fp->flag & FA_WRITE) {
                    if (fp->fptr > fp->obj.objsize) {
                        fp->obj.objsize = fp->fptr;
                        fp->flag |= FA_MODIFIED;
                    }
                    clst = write_next(fp, clst);
                    if (clst == 0) {  // volume full: stop at the end of the chain
                        ofs = 0;
                        break;
                    }
                } else {
                    clst = next_clust(&fp->obj, clst);
                }
                if (clst == kDiskErr) return fp->err = FR_DISK_ERR, FR_DISK_ERR;
                if (clst <= 1 || clst >= fs->n_fatent) return fp->err = FR_INT_ERR, FR_INT_ERR;
                fp->clust = clst;
            }
            fp->fptr += ofs;
            if (ofs % kSectorSize) {
                nsect = clust2sect(fs, clst);
                if (nsect == 0) return fp->err = FR_INT_ERR, FR_INT_ERR;
                nsect += static_cast<LBA_t>(ofs / kSectorSize);
            }
        }
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    if (fp->fptr % kSectorSize && nsect != fp->sect) {
        res = flush_buf(fp);
        if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
        res = rd(fs, fp->buf, nsect, 1);
        if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
        fp->sect = nsect;
    }
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return static_cast<FRESULT>(fp->err);
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    // The clusters to free: the whole chain, or those after the cluster
    // holding the new last byte, as far as the old size covers them.
    DWORD tail = 0, keep = 0;
    const DWORD kept = size_clusters(fs, fp->fptr);
    const DWORD count = size_clusters(fs, fp->obj.objsize) - kept;
    if (fp->fptr == 0) {
        tail = fp->obj.sclust;
    } else if (count > 0) {
        DWORD ncl = next_clust(&fp->obj, fp->clust);
        if (ncl == kDiskErr) return fp->err = FR_DISK_ERR, FR_DISK_ERR;
        if (ncl == 1) return fp->err = FR_INT_ERR, FR_INT_ERR;
        if (ncl < fs->n_fatent) {
            tail = ncl;
            keep = fp->clust;
        }
    }
    // The entry takes the new size before any cluster is freed (remove_chain
    // writes the window first), so that a cut in between leaves a file that
    // reads as truncated, not a size that runs past its chain.
    const FFOBJID old = fp->obj;
    fp->obj.objsize = fp->fptr;
    if (fp->fptr == 0) {
        fp->obj.sclust = 0;
        fp->obj.stat = 0;
    }
    fp->flag |= FA_MODIFIED;
    res = flush_buf(fp);
    if (res == FR_OK) res = put_file_entry(fp);
    if (res == FR_OK && tail != 0) {
        FFOBJID chain = old;
        res = remove_chain(&chain, tail, keep, count);
        fp->eclust = 0;  // the chain now ends with the size (or there is none)
    }
    if (res != FR_OK) return fp->err = static_cast<BYTE>(res), res;
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (!dp) return FR_INVALID_OBJECT;
    Ctx ctx;
    FRESULT res = find_path(path, 0, dp, &ctx);
    if (dp->obj.fs == nullptr) return res;
    FATFS* fs = dp->obj.fs;
    if (res == FR_OK) {
        if (!(dp->fn[kDirNameLength] & NS_NONAME)) {
            if (dp->obj.attr & AM_DIR) {
                res = enter_dir(dp, &ctx);
            } else {
                res = FR_NO_PATH;
            }
        }
        if (res == FR_OK) {
            dp->obj.id = fs->id;
            res = dir_sdi(dp, 0);
        }
    }
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_closedir(DIR* dp) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    FATFS* fs;
    FRESULT res = validate(dp ? &dp->obj : nullptr, &fs);
    if (res != FR_OK) return res;
    if (!fno) return dir_sdi(dp, 0);
    Ctx ctx;
    res = dir_read(dp, &ctx, ReadMode::Object);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        fno->fsize = 0;
        fno->fattrib = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    res = get_fileinfo(dp, &ctx, fno);
    if (res != FR_OK) return res;
    res = dir_next(dp, false);
    if (res == FR_NO_FILE) res = FR_OK;
    return res;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    Ctx ctx;
    DIR dj;
    FRESULT res = find_path(path, 0, &dj, &ctx);
    if (res != FR_OK) return res;
    if (dj.fn[kDirNameLength] & NS_NONAME) return FR_INVALID_NAME;
    if (fno) res = get_fileinfo(&dj, &ctx, fno);
    return res;
}

FRESULT f_locate(const TCHAR* path, DWORD* dir_clust, DWORD* entry_ofs) {
    if (!dir_clust || !entry_ofs) return FR_INVALID_PARAMETER;
    Ctx ctx;
    DIR dj;
    FRESULT res = find_path(path, 0, &dj, &ctx);
    if (res != FR_OK) return res;
    FATFS* fs = dj.obj.fs;
    if (dj.fn[kDirNameLength] & NS_NONAME) {
        *dir_clust = 0xFFFFFFFF;
        *entry_ofs = 0;
        return FR_OK;
    }
    *dir_clust = dj.obj.sclust;
    *entry_ofs = is_exfat(fs) ? dj.blk_ofs : dj.dptr;
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    Ctx ctx;
    DIR dj;
    FRESULT res = find_path(path, 1, &dj, &ctx);
    if (res != FR_OK) return res;
    FATFS* fs = dj.obj.fs;
    if (dj.fn[kDirNameLength] & NS_NONAME) return FR_INVALID_NAME;
    if (dj.obj.attr & AM_RDO) return FR_DENIED;
    FFOBJID obj;
    res = load_obj(&dj, &ctx, &obj);
    if (res != FR_OK) return res;
    if (obj.attr & AM_DIR) {
        DIR sd;
        memset(&sd, 0, sizeof sd);
        sd.obj = obj;
        if (!is_exfat(fs) && sd.obj.sclust == 0) return FR_INT_ERR;
        if (is_exfat(fs) && (sd.obj.sclust < 2 || sd.obj.objsize == 0)) return FR_INT_ERR;
        res = dir_sdi(&sd, 0);
        if (res != FR_OK) return res;
        res = dir_read(&sd, &ctx, ReadMode::Object);
        if (res == FR_OK) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
    }
    res = dir_remove(&dj);
    if (res != FR_OK) return res;
    if (obj.sclust != 0) {
        // An object with a size: the clusters its size covers. A FAT
        // directory: its chain to the end.
        const bool sized = is_exfat(fs) || !(obj.attr & AM_DIR);
        res = remove_chain(&obj, obj.sclust, 0, sized ? size_clusters(fs, obj.objsize) : fs->n_fatent);
        if (res != FR_OK) return res;
    }
    return sync_fs(fs);
}

FRESULT f_mkdir(const TCHAR* path) {
    Ctx ctx;
    DIR dj;
    FRESULT res = find_path(path, 1, &dj, &ctx);
    if (dj.obj.fs == nullptr) return res;
    FATFS* fs = dj.obj.fs;
    if (res == FR_OK) return (dj.fn[kDirNameLength] & NS_NONAME) ? FR_INVALID_NAME : FR_EXIST;
    if (res != FR_NO_FILE) return res;
    FFOBJID sobj;
    memset(&sobj, 0, sizeof sobj);
    sobj.fs = fs;
    DWORD dcl = create_chain(&sobj, 0);
    if (dcl == 0) return FR_DENIED;
    if (dcl == 1) return FR_INT_ERR;
    if (dcl == kDiskErr) return FR_DISK_ERR;
    sobj.sclust = dcl;
    res = dir_clear(fs, dcl);
    if (res == FR_OK && !is_exfat(fs)) {
        // dir_clear leaves the window on the first sector of the cluster
        BYTE* e = fs->win;
        BYTE dot[kDirNameLength];
        memset(dot, ' ', kDirNameLength);
        dot[0] = '.';
        init_sfn_entry(e, dot, AM_DIR);
        st_clust(fs, e, dcl);
        dot[1] = '.';
        init_sfn_entry(e + kDirEntrySize, dot, AM_DIR);
        DWORD pcl = is_root(&dj) ? 0 : dj.obj.sclust;
        st_clust(fs, e + kDirEntrySize, pcl);
        fs->wflag = 1;
    }
    if (res == FR_OK) res = dir_register(&dj, &ctx, AM_DIR);
    if (res == FR_OK) {
        if (is_exfat(fs)) {
            BYTE* b = ctx.dirbuf;
            st32(b + kSetStream + kXstreamCluster, dcl);
            QWORD sz = static_cast<QWORD>(fs->csize) * kSectorSize;
            st64(b + kSetStream + kXstreamValidLength, sz);
            st64(b + kSetStream + kXstreamLength, sz);
            res = store_xdir(&dj, b, SetOrder::PrimaryLast);
        } else {
            res = move_window(fs, dj.sect);
            if (res == FR_OK) {
                st_clust(fs, dir_entry(&dj), dcl);
                fs->wflag = 1;
            }
        }
    }
    if (res == FR_OK) return sync_fs(fs);
    // Give the cluster back and leave the card consistent.
    if (remove_chain(&sobj, dcl, 0, 1) == FR_OK) sync_fs(fs);
    return res;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (fatfs) *fatfs = fs;
    if (fs->free_clst <= fs->n_fatent - 2) {
        if (nclst) *nclst = fs->free_clst;
        return FR_OK;
    }
    DWORD nfree = 0;
    if (fs->fs_type == FS_FAT12) {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v = get_fat(fs, c);
            if (v == kDiskErr) return FR_DISK_ERR;
            if (v == 0) nfree++;
        }
    } else if (is_exfat(fs)) {
        DWORD total = fs->n_fatent - 2;
        for (DWORD i = 0; i < total; i++) {
            if (i % (kSectorSize * 8) == 0) {
                res = move_window(fs, fs->bitbase + i / (kSectorSize * 8));
                if (res != FR_OK) return res;
            }
            if (!((fs->win[(i / 8) % kSectorSize] >> (i % 8)) & 1)) nfree++;
        }
    } else {
        UINT esz = fs->fs_type == FS_FAT16 ? 2 : 4;
        for (DWORD c = 0; c < fs->n_fatent; c++) {
            UINT ofs = (c * esz) % kSectorSize;
            if (ofs == 0 || c == 0) {
                res = move_fat(fs, fs->fatbase + c * esz / kSectorSize);
                if (res != FR_OK) return res;
            }
            if (c < 2) continue;
            DWORD v = esz == 2 ? ld16(fs->fatwin + ofs) : (ld32(fs->fatwin + ofs) & 0x0FFFFFFF);
            if (v == 0) nfree++;
        }
    }
    fs->free_clst = nfree;
    if (fs->fs_type == FS_FAT32 && !(fs->fsi_flag & 0x80)) fs->fsi_flag |= 1;
    if (nclst) *nclst = nfree;
    return FR_OK;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    FATFS* fs;
    FRESULT res = mount_volume(&path, &fs, 0);
    if (res != FR_OK) return res;
    if (label) {
        Ctx ctx;
        DIR dj;
        memset(&dj, 0, sizeof dj);
        init_root(&dj, fs);
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) res = dir_read(&dj, &ctx, ReadMode::Label);
        label[0] = 0;
        if (res == FR_OK) {
            const BYTE* e = dir_entry(&dj);
            if (is_exfat(fs)) {
                UINT n = e[kXlabelLength] > kXlabelMax ? kXlabelMax : e[kXlabelLength];
                WCHAR w[kXlabelMax + 1];
                for (UINT i = 0; i < n; i++) w[i] = ld16(e + kXlabelChars + i * 2);
                w[n] = 0;
                name_to_oem(w, label, 12, true);
            } else {
                UINT j = 0;
                for (UINT i = 0; i < kDirNameLength; i++) {
                    BYTE c = e[kDirName + i];
                    if (i == 0 && c == kDirE5Escape) c = kDirDeleted;
                    label[j++] = static_cast<TCHAR>(c);
                }
                while (j > 0 && label[j - 1] == ' ') j--;
                label[j] = 0;
            }
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
        if (res != FR_OK) return res;
    }
    if (vsn) {
        res = move_window(fs, fs->volbase);
        if (res != FR_OK) return res;
        UINT ofs = is_exfat(fs)              ? kXbsSerial
                   : fs->fs_type == FS_FAT32 ? kEbrFat32 + kEbrVolumeId
                                             : kEbrFat16 + kEbrVolumeId;
        *vsn = ld32(fs->win + ofs);
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    FATFS* fs;
    FRESULT res = mount_volume(&label, &fs, 1);
    if (res != FR_OK) return res;
    const BYTE* p = reinterpret_cast<const BYTE*>(label);
    BYTE sfn[kDirNameLength];
    WCHAR w[kXlabelMax];
    UINT n = 0;
    memset(sfn, ' ', kDirNameLength);
    for (; *p; p++) {
        BYTE c = *p;
        WCHAR wc = c >= 0x80 ? ff_oem2uni(c, FF_CODE_PAGE) : c;
        if (wc == 0 || wc < ' ' || wchr_in(wc, "\"*:<>?|\x7F")) return FR_INVALID_NAME;
        if (!is_exfat(fs) && wchr_in(wc, "+,.;=[]/\\")) return FR_INVALID_NAME;
        if (n >= kDirNameLength) return FR_INVALID_NAME;
        w[n] = wc;
        WCHAR oc = ff_uni2oem(ff_wtoupper(wc), FF_CODE_PAGE);
        sfn[n] = static_cast<BYTE>(oc ? oc : '_');
        n++;
    }
    if (!is_exfat(fs)) {
        while (n > 0 && sfn[n - 1] == ' ') n--;
        for (UINT i = n; i < kDirNameLength; i++) sfn[i] = ' ';
        if (sfn[0] == kDirDeleted) sfn[0] = kDirE5Escape;
    }
    Ctx ctx;
    DIR dj;
    memset(&dj, 0, sizeof dj);
    init_root(&dj, fs);
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) res = dir_read(&dj, &ctx, ReadMode::Label);
    if (res == FR_OK) {
        BYTE* e = dir_entry(&dj);
        if (is_exfat(fs)) {
            memset(e + kXlabelLength, 0, kDirEntrySize - kXlabelLength);
            e[kXlabelLength] = static_cast<BYTE>(n);
            for (UINT i = 0; i < n; i++) st16(e + kXlabelChars + i * 2, w[i]);
        } else if (n > 0) {
            memcpy(e + kDirName, sfn, kDirNameLength);
            st16(e + kDirWriteTime, static_cast<WORD>(kTimestamp));
            st16(e + kDirWriteDate, static_cast<WORD>(kTimestamp >> 16));
        } else {
            e[kDirName] = kDirDeleted;
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (n > 0 || is_exfat(fs)) {
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) res = move_window(fs, dj.sect);
            if (res == FR_OK) {
                BYTE* e = dir_entry(&dj);
                if (is_exfat(fs)) {
                    memset(e, 0, kDirEntrySize);
                    e[kXdirType] = kTypeLabel;
                    e[kXlabelLength] = static_cast<BYTE>(n);
                    for (UINT i = 0; i < n; i++) st16(e + kXlabelChars + i * 2, w[i]);
                } else {
                    init_sfn_entry(e, sfn, AM_VOL);
                }
                fs->wflag = 1;
            }
        }
    }
    if (res != FR_OK) return res;
    if (!is_exfat(fs)) {
        // Keep the label field of the boot sector (and its FAT32 backup) in step.
        UINT ebr = fs->fs_type == FS_FAT32 ? kEbrFat32 : kEbrFat16;
        UINT ofs = ebr + kEbrVolumeLabel;
        UINT sig = ebr + kEbrBootSignature;
        LBA_t copies[2] = {fs->volbase, 0};
        if (fs->fs_type == FS_FAT32) {
            res = move_window(fs, fs->volbase);
            if (res != FR_OK) return res;
            WORD bk = ld16(fs->win + kBpbBackupBoot);
            if (bk != 0 && bk != 0xFFFF && fs->volbase + bk < fs->fatbase) copies[1] = fs->volbase + bk;
        }
        for (LBA_t s : copies) {
            if (s == 0) continue;
            res = move_window(fs, s);
            if (res != FR_OK) return res;
            if (fs->win[sig] == kEbrSignatureValue) {
                memcpy(fs->win + ofs, n > 0 ? sfn : reinterpret_cast<const BYTE*>("NO NAME    "), kDirNameLength);
                if (n > 0 && fs->win[ofs] == kDirE5Escape) fs->win[ofs] = kDirDeleted;
                fs->wflag = 1;
            }
        }
    }
    return sync_fs(fs);
}

}  // extern "C"
