// Corvane FAT12/16/32 + exFAT file-system library: public interface.
//
// The names, types and constants follow the conventional FAT-library API so
// that the SD back-end is independent of which implementation
// sits underneath. Written for this project from the published on-disk
// formats.
//
// Configuration (fixed): two logical volumes "0:" and "1:" on partitions 1
// and 2 of physical drive 0, FAT12/16/32 and exFAT, long names up to 255
// characters (name buffers on the caller's stack), OEM code page 850, no
// relative paths, no locking, no re-entrancy, 512-byte sectors, every
// timestamp written as 0x58570000 (2024-02-23 00:00:00).
#ifndef CORVANE_FF_H
#define CORVANE_FF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int UINT;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef WORD WCHAR;
typedef char TCHAR;
typedef QWORD FSIZE_t;
typedef DWORD LBA_t;

#define FF_VOLUMES 2
#define FF_MAX_LFN 255
#define FF_LFN_BUF 255
#define FF_SFN_BUF 12
#define FF_MIN_SS 512
#define FF_MAX_SS 512
#define FF_CODE_PAGE 850
#define FF_FS_EXFAT 1

// Fixed timestamp written into every directory entry (no RTC).
#define FF_FIXED_TIMESTAMP 0x58570000UL

// File-system types (FATFS.fs_type)
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3
#define FS_EXFAT 4

// Volume work area (one per mounted volume).
typedef struct {
    BYTE fs_type;     // 0: not mounted, FS_FAT12..FS_EXFAT
    BYTE pdrv;        // physical drive
    BYTE ldrv;        // logical volume number
    BYTE n_fats;      // number of FATs (1 or 2)
    BYTE wflag;       // win[] is dirty
    BYTE fsi_flag;    // bit0: FSInfo dirty, bit7: FSInfo not usable
    WORD id;          // mount id, validates FIL/DIR objects
    WORD n_rootdir;   // root directory entries (FAT12/16)
    WORD csize;       // sectors per cluster
    DWORD last_clst;  // last allocated cluster (search hint)
    DWORD free_clst;  // free clusters (0xFFFFFFFF: unknown)
    DWORD n_fatent;   // number of FAT entries = clusters + 2
    DWORD fsize;      // sectors per FAT
    LBA_t volbase;    // first sector of the volume
    LBA_t volsize;    // sectors of the volume (accesses are bounded to it)
    LBA_t fatbase;    // first FAT sector
    LBA_t dirbase;    // root directory sector (FAT12/16) or cluster (FAT32/exFAT)
    LBA_t database;   // first sector of cluster 2
    LBA_t bitbase;    // exFAT: first sector of the allocation bitmap
    DWORD bitsize;    // exFAT: bitmap length in bytes
    LBA_t fsisect;    // FAT32: FSInfo sector
    DWORD fsi_free;   // FAT32: free count and next-free hint as on disk in FSInfo
    DWORD fsi_next;
    LBA_t winsect;           // sector held in win[] (0xFFFFFFFF: none)
    LBA_t fatsect;           // FAT sector held in fatwin[] (0xFFFFFFFF: none)
    BYTE fflag;              // fatwin[] is dirty
    BYTE win[FF_MAX_SS];     // sector window: directory, bitmap, boot sectors
    BYTE fatwin[FF_MAX_SS];  // FAT sector cache, so that FAT and directory accesses keep their sectors
} FATFS;

// Object identifier shared by files and directories.
typedef struct {
    FATFS* fs;
    WORD id;
    BYTE attr;
    BYTE stat;        // exFAT: bit1 = contiguous without FAT chain (NoFatChain)
    DWORD sclust;     // first cluster (0: none)
    FSIZE_t objsize;  // size in bytes (files; exFAT sub-directories)
    // exFAT: where the object's entry set lives
    DWORD c_scl;   // first cluster of the containing directory
    DWORD c_size;  // size of the containing directory (0: root)
    DWORD c_ofs;   // byte offset of the file entry in it
    BYTE c_stat;   // stat of the containing directory
} FFOBJID;

typedef struct {
    FFOBJID obj;
    BYTE flag;       // FA_* bits plus FA_MODIFIED / FA_DIRTY
    BYTE err;        // sticky hard error
    FSIZE_t fptr;    // read/write pointer
    DWORD clust;     // cluster holding byte fptr-1 (valid when fptr > 0)
    DWORD eclust;    // last cluster the size covered at open: the link after it is not the file's (0: none)
    LBA_t sect;      // sector held in buf[] (0: none)
    LBA_t dir_sect;  // FAT: sector of the directory entry
    UINT dir_ofs;    // FAT: byte offset of the entry in that sector
    BYTE buf[FF_MAX_SS];
} FIL;

typedef struct {
    FFOBJID obj;
    DWORD dptr;       // byte offset of the current entry
    DWORD clust;      // current cluster
    LBA_t sect;       // current sector (0: end of directory)
    UINT sofs;        // byte offset of the current entry in fs->win
    BYTE fn[12];      // short name of the current/looked-up object (+ flags)
    DWORD blk_ofs;    // offset of the first entry of the current object's entry block
    DWORD alloc_ofs;  // where a search for free entries starts (set by a failed look-up)
} DIR;

typedef struct {
    FSIZE_t fsize;
    WORD fdate;
    WORD ftime;
    BYTE fattrib;
    TCHAR altname[FF_SFN_BUF + 1];
    TCHAR fname[FF_LFN_BUF + 1];
} FILINFO;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,
    FR_INT_ERR,
    FR_NOT_READY,
    FR_NO_FILE,
    FR_NO_PATH,
    FR_INVALID_NAME,
    FR_DENIED,
    FR_EXIST,
    FR_INVALID_OBJECT,
    FR_WRITE_PROTECTED,
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,
    FR_NO_FILESYSTEM,
    FR_MKFS_ABORTED,
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER
} FRESULT;

// Open mode bits
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// f_mkfs format options
#define FM_FAT 0x01
#define FM_FAT32 0x02
#define FM_EXFAT 0x04
#define FM_ANY 0x07
#define FM_SFD 0x08

// File attribute bits
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_close(FIL* fp);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_lseek(FIL* fp, FSIZE_t ofs);
FRESULT f_truncate(FIL* fp);
FRESULT f_sync(FIL* fp);
FRESULT f_opendir(DIR* dp, const TCHAR* path);
FRESULT f_closedir(DIR* dp);
FRESULT f_readdir(DIR* dp, FILINFO* fno);
FRESULT f_stat(const TCHAR* path, FILINFO* fno);
// Where the entry a path names is recorded: the first cluster of the
// directory holding it (0: the FAT12/16 root directory) and the entry's byte
// offset in that directory (FAT: its short entry; exFAT: the first entry of
// its set). Every spelling of one entry (case, short name, trailing dots,
// spaces or separators) gives the same pair; the volume's root gives
// 0xFFFFFFFF and 0.
FRESULT f_locate(const TCHAR* path, DWORD* dir_clust, DWORD* entry_ofs);
FRESULT f_unlink(const TCHAR* path);
FRESULT f_mkdir(const TCHAR* path);
FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs);
FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn);
FRESULT f_setlabel(const TCHAR* label);
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len);
FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work);

#define f_eof(fp) ((int)((fp)->fptr == (fp)->obj.objsize))
#define f_error(fp) ((fp)->err)
#define f_tell(fp) ((fp)->fptr)
#define f_size(fp) ((fp)->obj.objsize)
#define f_rewind(fp) f_lseek((fp), 0)
#define f_rewinddir(dp) f_readdir((dp), 0)

// Unicode support (code page 850)
WCHAR ff_oem2uni(WCHAR oem, WORD cp);
WCHAR ff_uni2oem(DWORD uni, WORD cp);
DWORD ff_wtoupper(DWORD uni);

#ifdef __cplusplus
}
#endif

#endif  // CORVANE_FF_H
