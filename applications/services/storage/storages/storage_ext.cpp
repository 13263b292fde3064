// Storage: the SD card back-end over the FAT library.
//
// Everything here runs on the storage service thread; the FAT library has no
// locking of its own, the single thread is the lock.
#include "storage_ext.h"
#include "sd_diskio.h"

#include <core/check.h>
#include <core/log.h>
#include <core/thread.h>

#include <ff.h>
#include <hal/sdmmc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Log tag for this back-end's own errors; the startup sequence at the bottom logs under the
// separate tag on the next line.
constexpr const char kTag[] = "StorageExt";
constexpr const char kTagStartup[] = "Storage";

namespace {

// Scratch buffer size handed to f_mkfs when formatting and partitioning; it holds one 512-byte
// sector.
constexpr UINT kWorkBufferSize = 512;
constexpr uint32_t kSectorSize = 512;
// Fits a drive path such as "0:/" plus its terminator; the driver registry writes the path into
// this buffer in storage_ext_init.
constexpr size_t kDrivePathSize = 4;

// The context passed to every callback is the StorageData whose data field storage_ext_init set to
// an SDData, so this cast holds only for volumes set up there.
SDData* sd_data(void* ctx) {
    return static_cast<SDData*>(static_cast<StorageData*>(ctx)->data);
}

FATFS* sd_fs(void* ctx) {
    return static_cast<FATFS*>(sd_data(ctx)->fs);
}

// A card that failed a transfer is not used again in this run: every file
// system operation then fails as not ready, without touching the card.
// (The library's own status check would report an open file or directory
// as an invalid object instead.)
template <typename Call>
FRESULT on_card(Call call) {
    return vorn_hal_sd_alive() ? call() : FR_NOT_READY;
}

// Keeps the raw result in the handle, maps it, and reports success.
bool record(File* file, FRESULT result) {
    // The raw library code is kept for diagnostics, while callers read the mapped error_id.
    file->internal_error_id = (int32_t)result;
    file->error_id = storage_ext_parse_error(result);
    return file->error_id == FSE_OK;
}

// The FIL or DIR attached by the open call is fetched back through the storage service; these two
// helpers differ only in the type they cast to.
FIL* file_object(void* ctx, File* file) {
    return static_cast<FIL*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

DIR* dir_object(void* ctx, File* file) {
    return static_cast<DIR*>(storage_get_storage_file_data(file, static_cast<StorageData*>(ctx)));
}

// ---- Files ----

BYTE open_mode_bits(FS_AccessMode access_mode, FS_OpenMode open_mode) {
    // Each flag maps one to one and combinations pass straight through, so read plus write with
    // open-always gives FA_READ | FA_WRITE | FA_OPEN_ALWAYS; which combinations are valid is left
    // to f_open.
    BYTE mode = 0;
    if (access_mode & FSAM_READ) mode |= FA_READ;
    if (access_mode & FSAM_WRITE) mode |= FA_WRITE;
    if (open_mode & FSOM_OPEN_EXISTING) mode |= FA_OPEN_EXISTING;
    if (open_mode & FSOM_OPEN_ALWAYS) mode |= FA_OPEN_ALWAYS;
    if (open_mode & FSOM_OPEN_APPEND) mode |= FA_OPEN_APPEND;
    if (open_mode & FSOM_CREATE_NEW) mode |= FA_CREATE_NEW;
    if (open_mode & FSOM_CREATE_ALWAYS) mode |= FA_CREATE_ALWAYS;
    return mode;
}

bool storage_ext_file_open(void* ctx, File* file, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    // The object is zeroed before use, so a failed open leaves a blank object for the later close
    // to release.
    FIL* fil = static_cast<FIL*>(malloc(sizeof(FIL)));
    memset(fil, 0, sizeof(FIL));
    // stays attached even when the open fails; the close releases it
    storage_set_storage_file_data(file, fil, storage);
    return record(file, on_card([&] { return f_open(fil, path, open_mode_bits(access_mode, open_mode)); }));
}

bool storage_ext_file_close(void* ctx, File* file) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    // The object is freed and detached even when f_close fails, so the handle never keeps a
    // dangling pointer; the return value still reports the close result.
    FIL* fil = file_object(ctx, file);
    bool result = record(file, on_card([&] { return f_close(fil); }));
    free(fil);
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

uint32_t storage_ext_file_read(void* ctx, File* file, void* buff, uint32_t bytes_to_read) {
    UINT bytes_read = 0;
    // The returned count may be short or zero on failure; the cause is left in the handle's error
    // fields, not in the count.
    record(file, on_card([&] { return f_read(file_object(ctx, file), buff, bytes_to_read, &bytes_read); }));
    return bytes_read;
}

uint32_t storage_ext_file_write(void* ctx, File* file, const void* buff, uint32_t bytes_to_write) {
    UINT bytes_written = 0;
    record(file, on_card([&] { return f_write(file_object(ctx, file), buff, bytes_to_write, &bytes_written); }));
    return bytes_written;
}

bool storage_ext_file_seek(void* ctx, File* file, uint32_t offset, bool from_start) {
    FIL* fil = file_object(ctx, file);
    // A relative seek is computed from the current position, for example position 100 and offset
    // 20 give 120; the offset is unsigned, so only forward relative moves are possible.
    FSIZE_t target = from_start ? (FSIZE_t)offset : (FSIZE_t)f_tell(fil) + offset;
    return record(file, on_card([&] { return f_lseek(fil, target); }));
}

uint64_t storage_ext_file_tell(void* ctx, File* file) {
    // Tell, size and eof only read fields already held in the FIL and never touch the card, so
    // they report success unconditionally.
    file->error_id = FSE_OK;
    return f_tell(file_object(ctx, file));
}

bool storage_ext_file_truncate(void* ctx, File* file) {
    return record(file, on_card([&] { return f_truncate(file_object(ctx, file)); }));
}

uint64_t storage_ext_file_size(void* ctx, File* file) {
    file->error_id = FSE_OK;
    return f_size(file_object(ctx, file));
}

bool storage_ext_file_sync(void* ctx, File* file) {
    return record(file, on_card([&] { return f_sync(file_object(ctx, file)); }));
}

bool storage_ext_file_eof(void* ctx, File* file) {
    // Unlike tell and size, eof also clears the raw code, so an earlier failure's value does not
    // linger.
    file->internal_error_id = 0;
    file->error_id = FSE_OK;
    return f_eof(file_object(ctx, file)) != 0;
}

// ---- Directories ----

bool storage_ext_dir_open(void* ctx, File* file, const char* path) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    // Same lifetime rule as file open: the DIR stays attached after a failed open until the
    // directory is closed.
    DIR* dir = static_cast<DIR*>(malloc(sizeof(DIR)));
    memset(dir, 0, sizeof(DIR));
    storage_set_storage_file_data(file, dir, storage);
    return record(file, on_card([&] { return f_opendir(dir, path); }));
}

bool storage_ext_dir_close(void* ctx, File* file) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    DIR* dir = dir_object(ctx, file);
    bool result = record(file, on_card([&] { return f_closedir(dir); }));
    free(dir);
    storage_set_storage_file_data(file, nullptr, storage);
    return result;
}

// Only size and the directory bit are copied; every other attribute is dropped.
void fill_file_info(FileInfo* fileinfo, const FILINFO& entry) {
    fileinfo->size = entry.fsize;
    fileinfo->flags = (entry.fattrib & AM_DIR) ? FSF_DIRECTORY : 0;
}

bool storage_ext_dir_read(void* ctx, File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    FILINFO entry;
    // Zeroing the entry means a failed read still leaves an empty name, so the name copy below is
    // well defined either way.
    memset(&entry, 0, sizeof(entry));
    bool result = record(file, on_card([&] { return f_readdir(dir_object(ctx, file), &entry); }));
    if (fileinfo != nullptr && result) fill_file_info(fileinfo, entry);
    // snprintf truncates to name_length - 1 characters and always terminates the buffer.
    if (name != nullptr && name_length > 0) snprintf(name, name_length, "%s", entry.fname);
    // The library reports the end of a directory as success with an empty name; this turns that
    // into FSE_NOT_EXIST so a read loop stops on a false return.
    if (result && entry.fname[0] == '\0') file->error_id = FSE_NOT_EXIST;
    return file->error_id == FSE_OK;
}

bool storage_ext_dir_rewind(void* ctx, File* file) {
    // Passing a null entry to f_readdir rewinds the directory to its first entry instead of
    // reading one.
    return record(file, on_card([&] { return f_readdir(dir_object(ctx, file), nullptr); }));
}

// ---- Common ----

FS_Error storage_ext_common_stat(void* ctx, const char* path, FileInfo* fileinfo) {
    (void)ctx;
    FILINFO entry;
    memset(&entry, 0, sizeof(entry));
    FRESULT result = on_card([&] { return f_stat(path, &entry); });
    // The caller's FileInfo is written only on success and is otherwise left untouched.
    if (fileinfo != nullptr && result == FR_OK) fill_file_info(fileinfo, entry);
    return storage_ext_parse_error(result);
}

FS_Error storage_ext_common_remove(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(on_card([&] { return f_unlink(path); }));
}

FS_Error storage_ext_common_mkdir(void* ctx, const char* path) {
    (void)ctx;
    return storage_ext_parse_error(on_card([&] { return f_mkdir(path); }));
}

FS_Error storage_ext_common_fs_info(void* ctx, const char* fs_path, uint64_t* total_space, uint64_t* free_space) {
    (void)fs_path;  // the whole volume, whatever path was asked about
    DWORD free_clusters = 0;
    FATFS* fs = nullptr;
    // The drive path is always this volume's own, so any path on the card gives the same numbers.
    FRESULT result = on_card([&] { return f_getfree(sd_data(ctx)->path, &free_clusters, &fs); });
    if (result == FR_OK) {
        if (total_space != nullptr) {
            *total_space = (uint64_t)(fs->n_fatent - 2) * fs->csize * kSectorSize;
        }
        if (free_space != nullptr) *free_space = (uint64_t)free_clusters * fs->csize * kSectorSize;
    }
    return storage_ext_parse_error(result);
}

bool storage_ext_common_equivalent_path(const char* path1, const char* path2) {
    // Comparison folds only ASCII letters, matching the FAT volume's case-insensitive names; for
    // example "/Ext/A" equals "/ext/a".
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; };
    while (*path1 != '\0' && lower(*path1) == lower(*path2)) {
        path1++;
        path2++;
    }
    // After the loop one string has ended or the characters differ, so this is true only when both
    // end together; "/ext" against "/ext/a" compares '\0' with '/' and fails.
    return lower(*path1) == lower(*path2);
}

void storage_ext_common_locate(void* ctx, const char* path, StorageEntryId* id) {
    (void)ctx;
    DWORD directory = 0;
    DWORD entry = 0;
    // On any failure, including a dead card, the id is marked unknown and both fields are zeroed
    // so stale values are never reported.
    id->known = on_card([&] { return f_locate(path, &directory, &entry); }) == FR_OK;
    id->directory = id->known ? directory : 0;
    id->entry = id->known ? entry : 0;
}

// ---- Volume ----

FS_Error storage_ext_mount_proxy(void* ctx) {
    return storage_ext_mount(static_cast<StorageData*>(ctx));
}

FS_Error storage_ext_unmount_proxy(void* ctx) {
    return storage_ext_unmount(static_cast<StorageData*>(ctx));
}

FS_Error storage_ext_format(void* ctx) {
    StorageData* storage = static_cast<StorageData*>(ctx);
    // Status steps forward with each stage below, so after a failure it names the stage that did
    // not finish: no file system after mkfs, unlabeled, or not mounted.
    SDData* sd = sd_data(ctx);

    void* work = malloc(kWorkBufferSize);
    // FM_ANY lets f_mkfs choose the FAT variant from the volume size; the work buffer is needed
    // only for this call.
    FRESULT result = on_card([&] { return f_mkfs(sd->path, FM_ANY, 0, work, kWorkBufferSize); });
    free(work);
    storage->status = StorageStatusNotAccessible;

    if (result == FR_OK) {
        storage->status = StorageStatusNoFS;
        // sizeof the label already counts its terminator, and the extra two bytes hold the drive
        // character and colon, so path "0:/" gives "0:" followed by the label.
        char label[sizeof(STORAGE_EXT_LABEL) + 2];
        snprintf(label, sizeof(label), "%c:%s", sd->path[0], STORAGE_EXT_LABEL);
        result = f_setlabel(label);
    }
    if (result == FR_OK) {
        storage->status = StorageStatusNotMounted;
        // Mount option 1 mounts at once, so a bad new volume is reported here rather than on first
        // access.
        result = f_mount(sd_fs(ctx), sd->path, 1);
    }
    if (result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

SDFsType fs_type_of(BYTE fs_type) {
    switch (fs_type) {
        case FS_FAT12: return FST_FAT12;
        case FS_FAT16: return FST_FAT16;
        case FS_FAT32: return FST_FAT32;
        case FS_EXFAT: return FST_EXFAT;
        default: return FST_UNKNOWN;
    }
}

FS_Error storage_ext_info(void* ctx, SDInfo* info) {
    SDData* sd = sd_data(ctx);
    // The whole struct is zeroed first, so fields skipped by a failed step read as zero and the
    // label stays terminated.
    memset(info, 0, sizeof(SDInfo));

    FRESULT result = on_card([&] { return f_getlabel(sd->path, info->label, nullptr); });
    if (result == FR_OK) {
        DWORD free_clusters = 0;
        FATFS* fs = nullptr;
        // Space figures are gathered only when reading the label succeeded.
        result = f_getfree(sd->path, &free_clusters, &fs);
        if (result == FR_OK) {
            const uint64_t total_sectors = (uint64_t)(fs->n_fatent - 2) * fs->csize;
            const uint64_t free_sectors = (uint64_t)free_clusters * fs->csize;
            info->fs_type = fs_type_of(fs->fs_type);
            // Sectors are 512 bytes, so dividing by 1024 and multiplying by 512 gives kilobytes;
            // for example 2048 sectors give 2 × 512 = 1024 KB.
            info->kb_total = (uint32_t)(total_sectors / 1024 * 512);
            info->kb_free = (uint32_t)(free_sectors / 1024 * 512);
            info->cluster_size = fs->csize;
            info->sector_size = kSectorSize;
        }
    }

    VornHalSdInfo card;
    // Card identity is filled even when the file system steps failed; the returned error reflects
    // only the label and space queries.
    if (vorn_hal_sdmmc_get_card_info(&card)) {
        info->manufacturer_id = card.manufacturer_id;
        memcpy(info->oem_id, card.oem_id, sizeof(info->oem_id));
        memcpy(info->product_name, card.product_name, sizeof(info->product_name));
        info->product_revision_major = card.product_revision_major;
        info->product_revision_minor = card.product_revision_minor;
        info->product_serial_number = card.product_serial_number;
        info->manufacturing_month = card.manufacturing_month;
        info->manufacturing_year = card.manufacturing_year;
    }
    return storage_ext_parse_error(result);
}

const char* storage_ext_prefix(void* ctx) {
    return sd_data(ctx)->path;
}

// storage_ext_init installs this table as the volume's fs_api, and the storage service calls the
// back-end only through it.
const FS_Api fs_api = {
    .file =
        {
            .open = storage_ext_file_open,
            .close = storage_ext_file_close,
            .read = storage_ext_file_read,
            .write = storage_ext_file_write,
            .seek = storage_ext_file_seek,
            .tell = storage_ext_file_tell,
            .truncate = storage_ext_file_truncate,
            .size = storage_ext_file_size,
            .sync = storage_ext_file_sync,
            .eof = storage_ext_file_eof,
        },
    .dir =
        {
            .open = storage_ext_dir_open,
            .close = storage_ext_dir_close,
            .read = storage_ext_dir_read,
            .rewind = storage_ext_dir_rewind,
        },
    .common =
        {
            .stat = storage_ext_common_stat,
            .remove = storage_ext_common_remove,
            .mkdir = storage_ext_common_mkdir,
            .fs_info = storage_ext_common_fs_info,
            .equivalent_path = storage_ext_common_equivalent_path,
            .locate = storage_ext_common_locate,
        },
    .storage =
        {
            .mount = storage_ext_mount_proxy,
            .unmount = storage_ext_unmount_proxy,
            .format = storage_ext_format,
            .info = storage_ext_info,
            .prefix = storage_ext_prefix,
        },
};

}  // namespace

extern "C" FS_Error storage_ext_parse_error(int fresult) {
    // Several library codes collapse into one service error: a missing file, a missing path and an
    // unformatted volume all read as not existing, and anything unlisted becomes FSE_INTERNAL.
    switch (fresult) {
        case FR_OK: return FSE_OK;
        case FR_NOT_READY: return FSE_NOT_READY;
        case FR_NO_FILE:
        case FR_NO_PATH:
        case FR_NO_FILESYSTEM: return FSE_NOT_EXIST;
        case FR_INVALID_NAME: return FSE_INVALID_NAME;
        case FR_DENIED: return FSE_DENIED;
        case FR_EXIST: return FSE_EXIST;
        case FR_INVALID_OBJECT:
        case FR_INVALID_PARAMETER: return FSE_INVALID_PARAMETER;
        default: return FSE_INTERNAL;
    }
}

extern "C" void storage_ext_init(StorageData* storage, size_t logical_unit_number) {
    // Every volume gets its own SDData, FATFS and drive path; the path is zeroed so it is
    // terminated before the registry fills it.
    SDData* sd = static_cast<SDData*>(malloc(sizeof(SDData)));
    sd->fs = malloc(sizeof(FATFS));
    memset(sd->fs, 0, sizeof(FATFS));
    sd->path = static_cast<char*>(malloc(kDrivePathSize));
    memset(sd->path, 0, kDrivePathSize);
    storage->data = sd;
    storage->fs_api = &fs_api;

    // fatfs_init: link the card's driver; the registry names the slot
    vorn_check(FATFS_LinkDriverEx(storage_ext_sd_driver(), sd->path, (BYTE)logical_unit_number) == 0);
}

extern "C" FS_Error storage_ext_init_bsp(void) {
    return vorn_hal_sdmmc_init_card() ? FSE_OK : (FS_Error)1;
}

extern "C" FS_Error storage_ext_mount(StorageData* storage) {
    SDData* sd = static_cast<SDData*>(storage->data);
    // Success sets the status to OK; a failure leaves the previous status in place.
    FRESULT result = on_card([&] { return f_mount(static_cast<FATFS*>(sd->fs), sd->path, 1); });
    if (result == FR_OK) storage->status = StorageStatusOK;
    return storage_ext_parse_error(result);
}

extern "C" FS_Error storage_ext_unmount(StorageData* storage) {
    SDData* sd = static_cast<SDData*>(storage->data);
    // A null FATFS unregisters the volume, and option 0 means no disk access, so this does not go
    // through the card-alive check and works even after the card has failed.
    FRESULT result = f_mount(nullptr, sd->path, 0);
    if (result == FR_OK) storage->status = StorageStatusNotReady;
    return storage_ext_parse_error(result);
}

extern "C" FS_Error storage_ext_mk_partititons(void) {
    LBA_t sector_count = 0;
    // Physical drive 0 is queried directly through the disk layer, since no volume needs to be
    // mounted to partition the card.
    DRESULT disk_result = disk_ioctl(0, GET_SECTOR_COUNT, &sector_count);
    if (disk_result != RES_OK) {
        VORN_LOG_E(kTag, "disk_ioctl failed: %d", (int)disk_result);
        return FSE_INTERNAL;
    }
    if (sector_count <= STORAGE_EXT_BACKUP_PARTITION_SECTORS) {
        // no room for the main partition behind the backup one
        VORN_LOG_E(kTag, "Card too small: %lu sectors", (unsigned long)sector_count);
        return FSE_INTERNAL;
    }

    // The backup partition comes first at a fixed size and the main one takes the remaining
    // sectors; the two zero entries leave the other partition slots unused.
    const LBA_t sizes[4] = {STORAGE_EXT_BACKUP_PARTITION_SECTORS, sector_count - STORAGE_EXT_BACKUP_PARTITION_SECTORS,
                            0, 0};
    void* work = malloc(kWorkBufferSize);
    FRESULT result = f_fdisk(0, sizes, work);
    if (result != FR_OK) {
        VORN_LOG_E(kTag, "f_fdisk failed: %d", (int)result);
    } else {
        static const char* const drives[] = {"0:/", "1:/"};
        for (const char* drive : drives) {
            // Both partitions are formatted as exFAT in order, and the loop stops at the first
            // failure so the returned error is that drive's.
            result = f_mkfs(drive, FM_EXFAT, 0, work, kWorkBufferSize);
            if (result != FR_OK) {
                VORN_LOG_E(kTag, "f_mkfs \"%s\" failed: %d", drive, (int)result);
                break;
            }
        }
    }
    free(work);
    return storage_ext_parse_error(result);
}

extern "C" void storage_ext_start(Storage* app) {
    StorageData* backup = &app->storage[ST_BKP];
    StorageData* main_volume = &app->storage[ST_EXT];

    // Each step below depends on the one before it: card bring-up, backup mount, backup size
    // check, then the main mount; any early failure returns and leaves the main volume unmounted.
    FS_Error error = storage_ext_init_bsp();
    if (error != FSE_OK) {
        VORN_LOG_E(kTagStartup, "Storage bsp init failed: %d", (int)error);
        return;
    }

    if (storage_ext_mount(backup) != FSE_OK) {
        VORN_LOG_E(kTagStartup, "Backup mount failed: %s", storage_data_status_text(backup));
        return;
    }

    uint64_t total_space = 0;
    // The size goes through the storage service's common fs_info path using the backup prefix and
    // the current thread id, not through this file's fs_info callback directly.
    if (storage_process_common_fs_info(app, STORAGE_BKP_PATH_PREFIX, vorn_thread_get_current_id(), &total_space,
                                       nullptr, nullptr) != FSE_OK) {
        VORN_LOG_E(kTagStartup, "Backup check failed: %s", storage_data_status_text(backup));
        storage_ext_unmount(backup);
        return;
    }

    // An oversized backup partition is treated as a wrong partition table, so it is unmounted and
    // the main volume is never mounted.
    if (total_space > STORAGE_EXT_BACKUP_MAX_BYTES) {
        VORN_LOG_E(kTagStartup, "Backup partition is too big, probably old partition table, size: %lluMiB",
                   (unsigned long long)(total_space / 1048576));
        storage_ext_unmount(backup);
        return;
    }

    // The backup is marked read-only before the main volume is mounted, and it stays read-only
    // even if that mount fails.
    backup->read_only = true;
    if (storage_ext_mount(main_volume) != FSE_OK) {
        VORN_LOG_E(kTagStartup, "External mount failed: %s", storage_data_status_text(main_volume));
    }
}
