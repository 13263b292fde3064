// On-disk formats read and written by the FAT library: the partition table,
// the FAT boot sector and FSInfo, the exFAT boot sector, FAT short and long
// directory entries and exFAT directory entries. Byte offsets, all fields
// little-endian; the static_asserts check that the fields of each layout
// follow each other without gaps or overlaps.
#ifndef CORVANE_FF_LAYOUT_H
#define CORVANE_FF_LAYOUT_H

#include "ff.h"

namespace fatfs_layout {

constexpr UINT kSectorSize = 512;

// Layout checks: the field at ofs with size bytes ends where next begins.
constexpr bool follows(UINT ofs, UINT size, UINT next) {
    return ofs + size == next;
}

// ---------------------------------------------------------------------------
// Master boot record
// ---------------------------------------------------------------------------

constexpr UINT kMbrPartitions = 446;  // four partition entries
constexpr UINT kMbrEntrySize = 16;
constexpr UINT kSignature = 510;  // 0xAA55, end of the MBR and of boot sectors
constexpr WORD kSignatureValue = 0xAA55;

// Partition entry
constexpr UINT kPteBootIndicator = 0;  // 0x00 or 0x80
constexpr UINT kPteStartHead = 1;
constexpr UINT kPteStartSector = 2;  // bits 0-5 sector, 6-7 cylinder bits 8-9
constexpr UINT kPteStartCylinder = 3;
constexpr UINT kPteSystem = 4;  // partition type, 0: unused
constexpr UINT kPteEndHead = 5;
constexpr UINT kPteEndSector = 6;
constexpr UINT kPteEndCylinder = 7;
constexpr UINT kPteStartLba = 8;
constexpr UINT kPteSizeLba = 12;

static_assert(follows(kPteSystem, 1, kPteEndHead) && follows(kPteEndCylinder, 1, kPteStartLba) &&
              follows(kPteStartLba, 4, kPteSizeLba) && follows(kPteSizeLba, 4, kMbrEntrySize));
static_assert(follows(kMbrPartitions, 4 * kMbrEntrySize, kSignature) && follows(kSignature, 2, kSectorSize));

// ---------------------------------------------------------------------------
// FAT boot sector (BIOS parameter block)
// ---------------------------------------------------------------------------

constexpr UINT kBsJump = 0;  // EB xx 90 or E9 xx xx
constexpr UINT kBsOemName = 3;
constexpr UINT kBpbBytesPerSector = 11;
constexpr UINT kBpbSectorsPerCluster = 13;
constexpr UINT kBpbReservedSectors = 14;
constexpr UINT kBpbNumFats = 16;
constexpr UINT kBpbRootEntries = 17;
constexpr UINT kBpbTotalSectors16 = 19;
constexpr UINT kBpbMedia = 21;
constexpr UINT kBpbFatSize16 = 22;
constexpr UINT kBpbSectorsPerTrack = 24;
constexpr UINT kBpbNumHeads = 26;
constexpr UINT kBpbHiddenSectors = 28;
constexpr UINT kBpbTotalSectors32 = 32;
// FAT32 only
constexpr UINT kBpbFatSize32 = 36;
constexpr UINT kBpbExtFlags = 40;
constexpr UINT kBpbFsVersion = 42;
constexpr UINT kBpbRootCluster = 44;
constexpr UINT kBpbFsInfo = 48;
constexpr UINT kBpbBackupBoot = 50;
constexpr UINT kBpb32End = 64;

// Extended boot record: at kEbrFat16 on FAT12/16, at kEbrFat32 on FAT32.
constexpr UINT kEbrFat16 = 36;
constexpr UINT kEbrFat32 = kBpb32End;
constexpr UINT kEbrDriveNumber = 0;
constexpr UINT kEbrBootSignature = 2;  // kEbrSignatureValue: the three fields below are valid
constexpr UINT kEbrVolumeId = 3;
constexpr UINT kEbrVolumeLabel = 7;
constexpr UINT kEbrFsType = 18;
constexpr UINT kEbrBootCode = 26;
constexpr BYTE kEbrSignatureValue = 0x29;

static_assert(follows(kBsJump, 3, kBsOemName) && follows(kBsOemName, 8, kBpbBytesPerSector) &&
              follows(kBpbBytesPerSector, 2, kBpbSectorsPerCluster) &&
              follows(kBpbSectorsPerCluster, 1, kBpbReservedSectors) && follows(kBpbReservedSectors, 2, kBpbNumFats) &&
              follows(kBpbNumFats, 1, kBpbRootEntries) && follows(kBpbRootEntries, 2, kBpbTotalSectors16) &&
              follows(kBpbTotalSectors16, 2, kBpbMedia) && follows(kBpbMedia, 1, kBpbFatSize16) &&
              follows(kBpbFatSize16, 2, kBpbSectorsPerTrack) && follows(kBpbSectorsPerTrack, 2, kBpbNumHeads) &&
              follows(kBpbNumHeads, 2, kBpbHiddenSectors) && follows(kBpbHiddenSectors, 4, kBpbTotalSectors32) &&
              follows(kBpbTotalSectors32, 4, kEbrFat16));
static_assert(kEbrFat16 == kBpbFatSize32 && follows(kBpbFatSize32, 4, kBpbExtFlags) &&
              follows(kBpbExtFlags, 2, kBpbFsVersion) && follows(kBpbFsVersion, 2, kBpbRootCluster) &&
              follows(kBpbRootCluster, 4, kBpbFsInfo) && follows(kBpbFsInfo, 2, kBpbBackupBoot) &&
              follows(kBpbBackupBoot, 2 + 12, kBpb32End));
static_assert(follows(kEbrDriveNumber, 2, kEbrBootSignature) && follows(kEbrBootSignature, 1, kEbrVolumeId) &&
              follows(kEbrVolumeId, 4, kEbrVolumeLabel) && follows(kEbrVolumeLabel, 11, kEbrFsType) &&
              follows(kEbrFsType, 8, kEbrBootCode) && kEbrFat32 + kEbrBootCode < kSignature);

// FSInfo sector (FAT32)
constexpr UINT kFsiLeadSignature = 0;
constexpr UINT kFsiStructSignature = 484;
constexpr UINT kFsiFreeCount = 488;
constexpr UINT kFsiNextFree = 492;
constexpr UINT kFsiTrailSignature = 508;
constexpr DWORD kFsiLeadValue = 0x41615252;
constexpr DWORD kFsiStructValue = 0x61417272;
constexpr DWORD kFsiTrailValue = 0xAA550000;

static_assert(follows(kFsiLeadSignature, 4 + 480, kFsiStructSignature) &&
              follows(kFsiStructSignature, 4, kFsiFreeCount) && follows(kFsiFreeCount, 4, kFsiNextFree) &&
              follows(kFsiNextFree, 4 + 12, kFsiTrailSignature) && follows(kFsiTrailSignature, 4, kSectorSize));

// ---------------------------------------------------------------------------
// exFAT boot region
// ---------------------------------------------------------------------------

constexpr UINT kXbsFsName = 3;  // "EXFAT   "
constexpr UINT kXbsMustBeZero = 11;
constexpr UINT kXbsPartitionOffset = 64;
constexpr UINT kXbsVolumeLength = 72;
constexpr UINT kXbsFatOffset = 80;
constexpr UINT kXbsFatLength = 84;
constexpr UINT kXbsHeapOffset = 88;
constexpr UINT kXbsClusterCount = 92;
constexpr UINT kXbsRootCluster = 96;
constexpr UINT kXbsSerial = 100;
constexpr UINT kXbsRevision = 104;
constexpr UINT kXbsVolumeFlags = 106;
constexpr UINT kXbsBytesPerSectorShift = 108;
constexpr UINT kXbsSectorsPerClusterShift = 109;
constexpr UINT kXbsNumFats = 110;
constexpr UINT kXbsDriveSelect = 111;
constexpr UINT kXbsPercentInUse = 112;
constexpr UINT kXbsBootCode = 120;
// Sectors of a boot region: boot sector, 8 extended boot sectors (with the
// signature), OEM parameters, reserved, checksum; the backup region follows.
constexpr UINT kXbrSectors = 12;
constexpr UINT kXbrFirstExtended = 1;
constexpr UINT kXbrLastExtended = 8;
constexpr UINT kXbrChecksumSector = 11;

static_assert(follows(kXbsFsName, 8, kXbsMustBeZero) && follows(kXbsMustBeZero, 53, kXbsPartitionOffset) &&
              follows(kXbsPartitionOffset, 8, kXbsVolumeLength) && follows(kXbsVolumeLength, 8, kXbsFatOffset) &&
              follows(kXbsFatOffset, 4, kXbsFatLength) && follows(kXbsFatLength, 4, kXbsHeapOffset) &&
              follows(kXbsHeapOffset, 4, kXbsClusterCount) && follows(kXbsClusterCount, 4, kXbsRootCluster) &&
              follows(kXbsRootCluster, 4, kXbsSerial) && follows(kXbsSerial, 4, kXbsRevision) &&
              follows(kXbsRevision, 2, kXbsVolumeFlags) && follows(kXbsVolumeFlags, 2, kXbsBytesPerSectorShift) &&
              follows(kXbsBytesPerSectorShift, 1, kXbsSectorsPerClusterShift) &&
              follows(kXbsSectorsPerClusterShift, 1, kXbsNumFats) && follows(kXbsNumFats, 1, kXbsDriveSelect) &&
              follows(kXbsDriveSelect, 1, kXbsPercentInUse) && follows(kXbsPercentInUse, 1 + 7, kXbsBootCode) &&
              follows(kXbsBootCode, 390, kSignature));

// ---------------------------------------------------------------------------
// FAT directory entries (32 bytes)
// ---------------------------------------------------------------------------

constexpr UINT kDirEntrySize = 32;
constexpr UINT kDirName = 0;  // 8 + 3 characters, space padded
constexpr UINT kDirNameLength = 11;
constexpr UINT kDirAttr = 11;
constexpr UINT kDirCase = 12;  // kCaseLowerBody / kCaseLowerExt
constexpr UINT kDirCreateTenths = 13;
constexpr UINT kDirCreateTime = 14;
constexpr UINT kDirCreateDate = 16;
constexpr UINT kDirAccessDate = 18;
constexpr UINT kDirClusterHigh = 20;  // FAT32
constexpr UINT kDirWriteTime = 22;
constexpr UINT kDirWriteDate = 24;
constexpr UINT kDirClusterLow = 26;
constexpr UINT kDirFileSize = 28;

constexpr BYTE kDirEnd = 0x00;       // first name byte: this and every later entry unused
constexpr BYTE kDirDeleted = 0xE5;   // first name byte: a free entry
constexpr BYTE kDirE5Escape = 0x05;  // first name byte standing for a real 0xE5
constexpr BYTE kCaseLowerBody = 0x08;
constexpr BYTE kCaseLowerExt = 0x10;

static_assert(follows(kDirName, kDirNameLength, kDirAttr) && follows(kDirAttr, 1, kDirCase) &&
              follows(kDirCase, 1, kDirCreateTenths) && follows(kDirCreateTenths, 1, kDirCreateTime) &&
              follows(kDirCreateTime, 2, kDirCreateDate) && follows(kDirCreateDate, 2, kDirAccessDate) &&
              follows(kDirAccessDate, 2, kDirClusterHigh) && follows(kDirClusterHigh, 2, kDirWriteTime) &&
              follows(kDirWriteTime, 2, kDirWriteDate) && follows(kDirWriteDate, 2, kDirClusterLow) &&
              follows(kDirClusterLow, 2, kDirFileSize) && follows(kDirFileSize, 4, kDirEntrySize));

// Long-name entry: 13 UTF-16 characters in three runs.
constexpr UINT kLfnOrder = 0;  // sequence number 1-20, kLfnLastFlag on the first entry written
constexpr UINT kLfnChars1 = 1;
constexpr UINT kLfnAttr = 11;  // always AM_LFN
constexpr UINT kLfnType = 12;
constexpr UINT kLfnChecksum = 13;  // of the short name
constexpr UINT kLfnChars2 = 14;
constexpr UINT kLfnCluster = 26;  // always 0
constexpr UINT kLfnChars3 = 28;
constexpr UINT kLfnCharsPerEntry = 13;
constexpr BYTE kLfnLastFlag = 0x40;
constexpr BYTE kLfnOrderMask = 0x3F;
// Byte offsets of the 13 characters.
constexpr BYTE kLfnCharOffsets[kLfnCharsPerEntry] = {
    kLfnChars1,     kLfnChars1 + 2, kLfnChars1 + 4, kLfnChars1 + 6,  kLfnChars1 + 8, kLfnChars2,    kLfnChars2 + 2,
    kLfnChars2 + 4, kLfnChars2 + 6, kLfnChars2 + 8, kLfnChars2 + 10, kLfnChars3,     kLfnChars3 + 2};

static_assert(follows(kLfnOrder, 1, kLfnChars1) && follows(kLfnChars1, 5 * 2, kLfnAttr) &&
              follows(kLfnAttr, 1, kLfnType) && follows(kLfnType, 1, kLfnChecksum) &&
              follows(kLfnChecksum, 1, kLfnChars2) && follows(kLfnChars2, 6 * 2, kLfnCluster) &&
              follows(kLfnCluster, 2, kLfnChars3) && follows(kLfnChars3, 2 * 2, kDirEntrySize));
static_assert(kLfnCluster == kDirClusterLow && kLfnAttr == kDirAttr);

// ---------------------------------------------------------------------------
// exFAT directory entries (32 bytes; a file is an entry set: file entry,
// stream extension entry, 1-17 name entries)
// ---------------------------------------------------------------------------

constexpr UINT kXdirType = 0;  // entry type; bit 7: in use
constexpr BYTE kXdirInUse = 0x80;
constexpr BYTE kTypeEnd = 0x00;  // end of directory: this and every later entry unused
constexpr BYTE kTypeBitmap = 0x81;
constexpr BYTE kTypeUpcase = 0x82;
constexpr BYTE kTypeLabel = 0x83;
constexpr BYTE kTypeFile = 0x85;
constexpr BYTE kTypeStream = 0xC0;
constexpr BYTE kTypeName = 0xC1;

// File entry
constexpr UINT kXfileSecondaryCount = 1;
constexpr UINT kXfileSetChecksum = 2;
constexpr UINT kXfileAttr = 4;
constexpr UINT kXfileCreate = 8;  // timestamps: FAT date-time words
constexpr UINT kXfileModify = 12;
constexpr UINT kXfileAccess = 16;
constexpr UINT kXfileTimesEnd = 20;

static_assert(follows(kXdirType, 1, kXfileSecondaryCount) && follows(kXfileSecondaryCount, 1, kXfileSetChecksum) &&
              follows(kXfileSetChecksum, 2, kXfileAttr) && follows(kXfileAttr, 2 + 2, kXfileCreate) &&
              follows(kXfileCreate, 4, kXfileModify) && follows(kXfileModify, 4, kXfileAccess) &&
              follows(kXfileAccess, 4, kXfileTimesEnd));

// Stream extension entry (and the first-cluster / length fields of the
// bitmap and up-case entries, which sit at the same offsets)
constexpr UINT kXstreamFlags = 1;  // kXstreamAllocPossible, kXstreamNoFatChain
constexpr UINT kXstreamNameLength = 3;
constexpr UINT kXstreamNameHash = 4;
constexpr UINT kXstreamValidLength = 8;
constexpr UINT kXstreamCluster = 20;
constexpr UINT kXstreamLength = 24;
constexpr BYTE kXstreamAllocPossible = 0x01;
constexpr BYTE kXstreamNoFatChain = 0x02;

static_assert(follows(kXdirType, 1, kXstreamFlags) && follows(kXstreamFlags, 1 + 1, kXstreamNameLength) &&
              follows(kXstreamNameLength, 1, kXstreamNameHash) &&
              follows(kXstreamNameHash, 2 + 2, kXstreamValidLength) &&
              follows(kXstreamValidLength, 8 + 4, kXstreamCluster) && follows(kXstreamCluster, 4, kXstreamLength) &&
              follows(kXstreamLength, 8, kDirEntrySize));

// File name entry
constexpr UINT kXnameChars = 2;
constexpr UINT kXnameCharsPerEntry = 15;
static_assert(follows(kXnameChars, kXnameCharsPerEntry * 2, kDirEntrySize));

// Allocation bitmap and up-case table entries
constexpr UINT kXbitmapCluster = kXstreamCluster;
constexpr UINT kXbitmapLength = kXstreamLength;
constexpr UINT kXupcaseChecksum = 4;
constexpr UINT kXupcaseCluster = kXstreamCluster;
constexpr UINT kXupcaseLength = kXstreamLength;
static_assert(follows(kXupcaseChecksum, 4 + 12, kXupcaseCluster));

// Volume label entry
constexpr UINT kXlabelLength = 1;  // characters, at most kXlabelMax
constexpr UINT kXlabelChars = 2;
constexpr UINT kXlabelMax = 11;
static_assert(follows(kXlabelLength, 1, kXlabelChars) && follows(kXlabelChars, kXlabelMax * 2 + 8, kDirEntrySize));

// An entry set as one buffer: the file entry, the stream entry, the names.
constexpr UINT kSetStream = kDirEntrySize;
constexpr UINT kSetNames = 2 * kDirEntrySize;
constexpr UINT kMaxSetEntries = 19;  // file + stream + 17 names (255 characters)

}  // namespace fatfs_layout

#endif  // CORVANE_FF_LAYOUT_H
