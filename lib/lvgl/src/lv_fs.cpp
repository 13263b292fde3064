// File-system drivers by drive letter.

#include "lv_private.h"

#include <core/check.h>

#include <cstring>

namespace {

constexpr size_t kMaxDrivers = 8;
lv_fs_drv_t* g_drivers[kMaxDrivers];

// The driver of "X:..." and the path after the colon.
lv_fs_res_t resolve(const char* path, lv_fs_drv_t** drv, const char** rest) {
    // A path must start with a drive letter and a colon; a null, empty or one-character path fails
    // here. Checking `path[0]` first keeps `path[1]` from reading past the terminator of an empty
    // string.
    if (!path || !path[0] || path[1] != ':') return LV_FS_RES_INV_PARAM;
    *drv = lv_fs_get_drv(path[0]);
    if (!*drv) {
        LV_LOG_WARN("no driver for the letter %c", path[0]);
        return LV_FS_RES_NOT_EX;
    }
    // A driver without `ready_cb` counts as always ready. On success `rest` points just past the
    // colon, so "S:" alone yields an empty path for the driver.
    if ((*drv)->ready_cb && !(*drv)->ready_cb(*drv)) return LV_FS_RES_HW_ERR;
    *rest = path + 2;
    return LV_FS_RES_OK;
}

}  // namespace

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    vorn_assert(drv);
    // Zeroing leaves every callback null, and the wrappers below turn an unset callback into
    // `LV_FS_RES_NOT_IMP`.
    memset(drv, 0, sizeof(*drv));
}

void lv_fs_drv_register(lv_fs_drv_t* drv) {
    vorn_assert(drv);
    for (lv_fs_drv_t*& slot : g_drivers) {
        // Slots fill front to back and are never cleared, so a free slot ends the scan. A driver
        // with a letter already present replaces the old pointer instead of taking a second slot.
        // Only the pointer is stored, so the driver struct must outlive its registration.
        if (slot == nullptr || slot->letter == drv->letter) {
            slot = drv;
            return;
        }
    }
    // Reached only when all eight slots hold drivers for other letters.
    vorn_crash("lv_fs: too many drivers");
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    for (lv_fs_drv_t* drv : g_drivers) {
        if (drv && drv->letter == letter) return drv;
    }
    return nullptr;
}

bool lv_fs_is_ready(char letter) {
    lv_fs_drv_t* drv = lv_fs_get_drv(letter);
    // Follows the same readiness rule as `resolve`, without the warning for a missing letter.
    return drv && (!drv->ready_cb || drv->ready_cb(drv));
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    vorn_assert(file_p);
    // The handle is cleared before any check, so after a failed open `lv_fs_close`, `lv_fs_read`
    // and the others reject it with `LV_FS_RES_INV_PARAM`.
    file_p->drv = nullptr;
    file_p->file_d = nullptr;
    lv_fs_drv_t* drv;
    const char* rest;
    lv_fs_res_t res = resolve(path, &drv, &rest);
    if (res != LV_FS_RES_OK) return res;
    if (!drv->open_cb) return LV_FS_RES_NOT_IMP;
    void* file_d = drv->open_cb(drv, rest, mode);
    // A null descriptor from the driver is reported as `LV_FS_RES_UNKNOWN`, and the handle stays
    // cleared.
    if (!file_d) return LV_FS_RES_UNKNOWN;
    file_p->drv = drv;
    file_p->file_d = file_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    vorn_assert(file_p);
    if (!file_p->drv) return LV_FS_RES_INV_PARAM;
    // The handle is cleared even when the driver has no `close_cb` or its close fails, so a second
    // close returns `LV_FS_RES_INV_PARAM`.
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    file_p->drv = nullptr;
    file_p->file_d = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    vorn_assert(file_p);
    uint32_t dummy;
    // `br` is optional. With the dummy, the count can be zeroed before any check, so callers see 0
    // bytes read on every failure path.
    if (!br) br = &dummy;
    *br = 0;
    if (!file_p->drv) return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->read_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    vorn_assert(file_p);
    uint32_t dummy;
    // Same rule as in `lv_fs_read`: `bw` is optional and reads 0 on every failure path.
    if (!bw) bw = &dummy;
    *bw = 0;
    if (!file_p->drv) return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->write_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    vorn_assert(file_p);
    if (!file_p->drv) return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->seek_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    vorn_assert(file_p);
    // Unlike the byte counts, `pos` is required; it reads 0 unless the driver sets it.
    vorn_assert(pos);
    *pos = 0;
    if (!file_p->drv) return LV_FS_RES_INV_PARAM;
    if (!file_p->drv->tell_cb) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    vorn_assert(rddir_p);
    rddir_p->drv = nullptr;
    rddir_p->dir_d = nullptr;
    lv_fs_drv_t* drv;
    const char* rest;
    lv_fs_res_t res = resolve(path, &drv, &rest);
    if (res != LV_FS_RES_OK) return res;
    if (!drv->dir_open_cb) return LV_FS_RES_NOT_IMP;
    void* dir_d = drv->dir_open_cb(drv, rest);
    if (!dir_d) return LV_FS_RES_UNKNOWN;
    rddir_p->drv = drv;
    rddir_p->dir_d = dir_d;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    vorn_assert(rddir_p);
    vorn_assert(fn);
    // The name is cleared only when the buffer has room, so callers see an empty name if the
    // driver fails.
    if (fn_len) fn[0] = '\0';
    if (!rddir_p->drv) return LV_FS_RES_INV_PARAM;
    if (!rddir_p->drv->dir_read_cb) return LV_FS_RES_NOT_IMP;
    return rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
}

lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    vorn_assert(rddir_p);
    if (!rddir_p->drv) return LV_FS_RES_INV_PARAM;
    // Same rule as `lv_fs_close`: the directory handle is cleared whatever the driver returns.
    lv_fs_res_t res =
        rddir_p->drv->dir_close_cb ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d) : LV_FS_RES_NOT_IMP;
    rddir_p->drv = nullptr;
    rddir_p->dir_d = nullptr;
    return res;
}

}  // extern "C"
