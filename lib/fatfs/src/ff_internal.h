// Shared by the parts of the FAT library (ff.cpp: volumes, files and
// directories; ff_mkfs.cpp: formatting and partitioning). Not part of the
// library's interface.
#ifndef CORVANE_FF_INTERNAL_H
#define CORVANE_FF_INTERNAL_H

#include "ff.h"
#include "ff_layout.h"

namespace fatfs_internal {

constexpr DWORD kMaxFat12 = 4084;   // largest FAT12 cluster count
constexpr DWORD kMaxFat16 = 65524;  // largest FAT16 cluster count
constexpr DWORD kMaxFat32 = 0x0FFFFFF5;
constexpr DWORD kMaxExfat = 0x0FFFFFF0;  // our limit (keeps the end-of-chain value unambiguous)

// Fixed volume-to-partition table: volume n is partition n+1 of drive 0.
constexpr BYTE kVolPdrv[FF_VOLUMES] = {0, 0};
constexpr BYTE kVolPart[FF_VOLUMES] = {1, 2};

// Little-endian fields.
inline WORD ld16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ld32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline QWORD ld64(const BYTE* p) {
    return ld32(p) | (static_cast<QWORD>(ld32(p + 4)) << 32);
}
inline void st16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline void st32(BYTE* p, DWORD v) {
    st16(p, static_cast<WORD>(v));
    st16(p + 2, static_cast<WORD>(v >> 16));
}
inline void st64(BYTE* p, QWORD v) {
    st32(p, static_cast<DWORD>(v));
    st32(p + 4, static_cast<DWORD>(v >> 32));
}

inline bool is_pow2(DWORD v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The volume number of a path ("0:", "1:", none: 0); -1 for another drive.
// *path moves past the drive.
int get_ldnumber(const TCHAR** path);
// The work area registered for a volume (nullptr: none).
FATFS* registered_volume(int vol);
// Reads the partition entry of a volume: start and size (FR_NO_FILESYSTEM
// when there is no such partition).
FRESULT find_partition(BYTE pdrv, BYTE part, BYTE* buf, LBA_t* start, LBA_t* size);

}  // namespace fatfs_internal

#endif  // CORVANE_FF_INTERNAL_H
