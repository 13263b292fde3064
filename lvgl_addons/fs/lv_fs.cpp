// Each toolkit file or directory is a storage `File` handle; results map
// storage success to the toolkit's OK and any failure to its hardware error.
#include <core/record.h>
#include <lv_fs_storage.h>
#include <lvgl.h>
#include <storage/storage.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr char kLetter = 'C';

lv_fs_drv_t driver;

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t result(bool success) {
    return success ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void* file_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    const FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if (!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t file_close(lv_fs_drv_t* drv, void* file_p) {
    File* file = static_cast<File*>(file_p);
    const bool closed = storage_file_close(file);
    storage_file_free(file);
    return result(closed);
}

// The byte count is reported as it came; a read or write that the storage
// ended with an error is a failure, so that a card fault is not taken for
// the end of the file.
lv_fs_res_t file_read(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    File* file = static_cast<File*>(file_p);
    const size_t count = storage_file_read(file, buf, btr);
    if (br != nullptr) *br = static_cast<uint32_t>(count);
    return result(storage_file_get_error(file) == FSE_OK);
}

lv_fs_res_t file_write(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    File* file = static_cast<File*>(file_p);
    const size_t count = storage_file_write(file, buf, btw);
    if (bw != nullptr) *bw = static_cast<uint32_t>(count);
    return result(storage_file_get_error(file) == FSE_OK);
}

lv_fs_res_t file_seek(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    File* file = static_cast<File*>(file_p);
    uint64_t target = pos;
    if (whence == LV_FS_SEEK_CUR) {
        target = storage_file_tell(file) + pos;
    } else if (whence == LV_FS_SEEK_END) {
        const uint64_t size = storage_file_size(file);
        target = pos <= size ? size - pos : 0;
    }
    // The storage seeks to 32-bit positions: one beyond them is not reached
    // by cutting it short.
    if (target > std::numeric_limits<uint32_t>::max()) return LV_FS_RES_HW_ERR;
    return result(storage_file_seek(file, static_cast<uint32_t>(target), true));
}

lv_fs_res_t file_tell(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p) {
    *pos_p = static_cast<uint32_t>(storage_file_tell(static_cast<File*>(file_p)));
    return LV_FS_RES_OK;
}

void* dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if (!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

// The entry's name only; after the last entry (or on an error) the result
// is a failure and the name empty.
lv_fs_res_t dir_read(lv_fs_drv_t* drv, void* dir_p, char* fn, uint32_t fn_len) {
    if (fn_len == 0) return LV_FS_RES_HW_ERR;
    const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(fn_len, std::numeric_limits<uint16_t>::max()));
    const bool read = storage_dir_read(static_cast<File*>(dir_p), nullptr, fn, length);
    if (!read) fn[0] = '\0';
    return result(read);
}

lv_fs_res_t dir_close(lv_fs_drv_t* drv, void* dir_p) {
    File* dir = static_cast<File*>(dir_p);
    const bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return result(closed);
}

}  // namespace

extern "C" void lv_storage_driver_init(void) {
    lv_fs_drv_init(&driver);
    driver.letter = kLetter;
    driver.cache_size = 0;
    driver.ready_cb = nullptr;
    driver.open_cb = file_open;
    driver.close_cb = file_close;
    driver.read_cb = file_read;
    driver.write_cb = file_write;
    driver.seek_cb = file_seek;
    driver.tell_cb = file_tell;
    driver.dir_open_cb = dir_open;
    driver.dir_read_cb = dir_read;
    driver.dir_close_cb = dir_close;
    driver.user_data = vorn_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&driver);
}
