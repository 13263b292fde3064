/*
 * Drives the firmware's FAT library against an SD card image file on the host. attach links the
 * image into the card model and the FAT driver, and detach undoes both. CardImage::create wraps
 * them around the device's own partitioning, and a CardImage object pairs them over its lifetime
 * while keeping both volumes mounted. Card paths such as "/ext/update" become drive paths through
 * card_drive_path, and the writing, reading and listing operations first use require_mounted to
 * check the path's volume. Copies in either direction first total the bytes for a Progress
 * display, then recurse through folders in 64 KiB chunks.
 */
#include "card_image.h"

#include <core/init.h>
#include <hal/sdmmc.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli.h"
#include "models/sd_card.h"
#include "progress.h"
#include "storages/sd_diskio.h"
#include "storages/storage_ext.h"

namespace corvane_pkg {

namespace fs = std::filesystem;

namespace {

constexpr size_t kCopyChunk = 64 * 1024;
constexpr UINT kWorkBufferSize = 512;
// Index 0 is the backup volume and index 1 the main one, in kDrives, kPrefixes, volumes_ and
// mounted_ alike.
constexpr const char* kDrives[2] = {"0:/", "1:/"};
constexpr const char* kPrefixes[2] = {"/bkp", "/ext"};

// Maps an FRESULT to text by its numeric value, so the table order must match the enum; a value
// past the end reads "unknown error".
const char* fresult_text(FRESULT result) {
    static constexpr const char* kTexts[] = {
        "ok",
        "disk error",
        "internal error of the file system",
        "card not ready",
        "no such file",
        "no such folder",
        "invalid name",
        "access denied (a folder that is not empty, or a read-only entry)",
        "the name exists already",
        "invalid object",
        "write protected",
        "invalid drive",
        "volume not mounted",
        "no FAT or exFAT file system",
        "formatting aborted (the volume is too small)",
        "timeout",
        "locked",
        "not enough memory",
        "too many open files",
        "invalid parameter",
    };
    const auto index = static_cast<size_t>(result);
    return index < sizeof(kTexts) / sizeof(kTexts[0]) ? kTexts[index] : "unknown error";
}

[[noreturn]] void fail(const std::string& what, FRESULT result) {
    throw Failure(what + ": " + fresult_text(result));
}

// The volume index of a card path (0 "/bkp", 1 "/ext").
int card_volume(const std::string& path) {
    for (int volume = 0; volume < 2; volume++) {
        const std::string prefix = kPrefixes[volume];
        // The prefix must end the path or be followed by a slash, so "/extra" matches no volume
        // and reaches the usage error.
        if (path.compare(0, 4, prefix) == 0 && (path.size() == 4 || path[4] == '/')) return volume;
    }
    throw UsageError("card paths begin with /ext or /bkp, got '" + path + "'");
}

// True when only slashes follow the first four characters; the prefix itself is not checked here.
bool is_volume_root(const std::string& path) {
    return path.find_first_not_of('/', 4) == std::string::npos;
}

// Links the card model's disk driver (slot 0, physical drive 0).
void attach(const fs::path& image, char drive[4]) {
    // Started here so the runtime is up before the card model and HAL are used.
    firmware_runtime_start();
    if (!host_sd_card_attach_image(image.c_str())) {
        throw Failure("cannot open the image " + image.string() + " (missing, unreadable or smaller than a block)");
    }
    // If a step fails after the image is attached, the image is detached again so the slot is free
    // for the next attach.
    if (!vorn_hal_sdmmc_init_card() || FATFS_LinkDriver(storage_ext_sd_driver(), drive) != 0) {
        host_sd_card_detach();
        throw Failure("cannot use the image " + image.string() + " as a card");
    }
}

void detach(char drive[4]) {
    FATFS_UnLinkDriver(drive);
    host_sd_card_detach();
}

// After the device's partitioning: both volumes formatted again as FAT32.
void reformat_fat32() {
    uint8_t work[kWorkBufferSize];
    for (const char* drive : kDrives) {
        // A cluster size of 0 lets f_mkfs choose. The 512-byte work buffer is reused for each
        // volume in turn.
        const FRESULT result = f_mkfs(drive, FM_FAT32, 0, work, kWorkBufferSize);
        if (result != FR_OK) fail(std::string("cannot format volume ") + drive + " with FAT32", result);
    }
}

}  // namespace

// The static flag makes every call after the first return at once, so create and the constructor
// can both reach it through attach.
void firmware_runtime_start() {
    static bool started = false;
    if (started) return;
    started = true;
    vorn_init();
    log_capture_start();
}

std::string card_drive_path(const std::string& path) {
    const int volume = card_volume(path);
    // Replaces the four-character volume prefix with the volume's drive string and keeps the rest
    // of the path.
    return std::string(kDrives[volume]) + path.substr(4);
}

std::string card_join(const std::string& folder, const std::string& name) {
    std::string joined = folder;
    while (joined.size() > 4 && joined.back() == '/') joined.pop_back();
    return joined + "/" + name;
}

void CardImage::create(const fs::path& image, uint64_t size, CardFilesystem filesystem) {
    // O_EXCL makes creation fail on an existing file, so an existing image is never overwritten
    // here.
    const int fd = open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure("cannot create the image " + image.string() + ": " + std::strerror(errno));
    // ftruncate extends the empty file to `size` bytes without writing them. Its result is judged
    // inside the try, so a failure also removes the file.
    const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
    close(fd);
    try {
        if (!sized) throw Failure("cannot size the image " + image.string() + ": " + std::strerror(errno));
        char drive[4] = {};
        attach(image, drive);
        // The inner handler detaches before rethrowing and the outer one deletes the file, so a
        // failure at any step undoes both.
        try {
            // the device's own partitioning (exFAT on both volumes)
            if (storage_ext_mk_partititons() != FSE_OK) {
                throw Failure("cannot partition and format the image:\n" + log_captured());
            }
            // The device's partitioning formats both volumes as exFAT, so FAT32 is laid over them
            // afterwards.
            if (filesystem == CardFilesystem::Fat32) reformat_fat32();
            FATFS main_volume = {};
            // Mounted at once (option 1) only to set the label, then unmounted whether or not
            // labelling worked, before the result is judged.
            FRESULT result = f_mount(&main_volume, kDrives[1], 1);
            if (result == FR_OK) result = f_setlabel((std::string("1:") + STORAGE_EXT_LABEL).c_str());
            f_mount(nullptr, kDrives[1], 0);
            if (result != FR_OK) fail("cannot label the main volume", result);
        } catch (...) {
            detach(drive);
            throw;
        }
        detach(drive);
    } catch (...) {
        // no half-made image stays behind
        std::error_code ignored;
        fs::remove(image, ignored);
        throw;
    }
}

// A volume that fails to mount is only recorded in mounted_, so an image with one good volume
// still opens.
CardImage::CardImage(const fs::path& image) : image_(image.string()) {
    attach(image, drive_);
    for (int volume = 0; volume < 2; volume++) {
        mounted_[volume] = f_mount(&volumes_[volume], kDrives[volume], 1) == FR_OK;
    }
}

CardImage::~CardImage() {
    // Unmounts before the driver is unlinked and the card is removed.
    for (int volume = 0; volume < 2; volume++) f_mount(nullptr, kDrives[volume], 0);
    detach(drive_);
}

void CardImage::require_mounted(const std::string& path) const {
    const int volume = card_volume(path);
    if (!mounted_[volume]) {
        throw Failure(std::string("the ") + kPrefixes[volume] + " volume of " + image_ +
                      " does not mount (no partition table or no FAT or exFAT file system)");
    }
}

bool CardImage::exists(const std::string& path) {
    // A volume root is never passed to f_stat; it exists, and counts as a folder, exactly when its
    // volume mounted.
    if (is_volume_root(path)) return mounted_[card_volume(path)];
    FILINFO info;
    return f_stat(card_drive_path(path).c_str(), &info) == FR_OK;
}

bool CardImage::is_directory(const std::string& path) {
    if (is_volume_root(path)) return mounted_[card_volume(path)];
    FILINFO info;
    return f_stat(card_drive_path(path).c_str(), &info) == FR_OK && (info.fattrib & AM_DIR) != 0;
}

void CardImage::make_directories(const std::string& path) {
    require_mounted(path);
    std::string current = kPrefixes[card_volume(path)];
    size_t start = 4;
    // Walks the path one name at a time after the prefix: "/ext/update/pkg" makes "/ext/update"
    // and then "/ext/update/pkg". Empty names from doubled slashes are skipped.
    while (start < path.size()) {
        const size_t end = std::min(path.find('/', start + 1), path.size());
        const std::string name = path.substr(start + 1, end - start - 1);
        start = end;
        if (name.empty()) continue;
        current = card_join(current, name);
        const FRESULT result = f_mkdir(card_drive_path(current).c_str());
        // An existing folder is accepted, so the call can be repeated. An existing file with that
        // name is a failure.
        if (result == FR_EXIST && is_directory(current)) continue;
        if (result == FR_EXIST) throw Failure("cannot create the folder " + current + ": a file has that name");
        if (result != FR_OK) fail("cannot create the folder " + current, result);
    }
}

void CardImage::write(const std::string& path, const std::string& data) {
    require_mounted(path);
    FIL file;
    FRESULT result = f_open(&file, card_drive_path(path).c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if (result != FR_OK) fail("cannot create " + path, result);
    UINT written = 0;
    result = f_write(&file, data.data(), static_cast<UINT>(data.size()), &written);
    const FRESULT closed = f_close(&file);
    // A short write with no error means the volume is full, and the partial file is deleted after
    // closing.
    if (result == FR_OK && written != data.size()) {
        f_unlink(card_drive_path(path).c_str());
        throw Failure("cannot write " + path + ": the volume is full");
    }
    // Write errors are reported before close errors.
    if (result != FR_OK) fail("cannot write " + path, result);
    if (closed != FR_OK) fail("cannot write " + path, closed);
}

void CardImage::put(const fs::path& source, const std::string& path) {
    require_mounted(path);
    // The host total is used only for the progress display. Errors while summing are not checked
    // here; copy_in reports unreadable sources.
    uint64_t total = 0;
    std::error_code error;
    if (fs::is_directory(source, error)) {
        for (const auto& entry : fs::recursive_directory_iterator(source, error)) {
            if (entry.is_regular_file(error)) total += entry.file_size(error);
        }
    } else {
        total = fs::file_size(source, error);
    }
    Progress progress("Copying " + source.filename().string(), total);
    copy_in(source, path, &progress);
    progress.finish();
}

void CardImage::copy_in(const fs::path& source, const std::string& path, Progress* progress) {
    std::error_code error;
    if (fs::is_directory(source, error)) {
        make_directories(path);
        for (const auto& entry : fs::directory_iterator(source, error)) {
            // Each entry is copied recursively to a card path with the same name.
            copy_in(entry.path(), card_join(path, entry.path().filename().string()), progress);
        }
        // Listing errors are checked only after the loop, because the iterator reports them
        // through `error`.
        if (error) throw Failure("cannot list " + source.string() + ": " + error.message());
        return;
    }
    if (!fs::is_regular_file(source, error)) throw Failure(source.string() + " is neither a file nor a folder");
    std::ifstream in(source, std::ios::binary);
    if (!in) throw Failure("cannot read " + source.string() + ": " + std::strerror(errno));
    FIL file;
    FRESULT result = f_open(&file, card_drive_path(path).c_str(), FA_WRITE | FA_CREATE_ALWAYS);
    if (result != FR_OK) fail("cannot create " + path, result);
    std::vector<char> buffer(kCopyChunk);
    // Stops on a write error, an empty read or a failed stream. A final partial chunk is still
    // written, because gcount holds its size.
    while (result == FR_OK && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<UINT>(in.gcount());
        if (count == 0) break;
        UINT written = 0;
        result = f_write(&file, buffer.data(), count, &written);
        if (result == FR_OK && written != count) {
            // no truncated copy stays behind
            f_close(&file);
            f_unlink(card_drive_path(path).c_str());
            throw Failure("cannot write " + path + ": the volume is full");
        }
        progress->advance(count);
    }
    const FRESULT closed = f_close(&file);
    if (result != FR_OK) fail("cannot write " + path, result);
    if (closed != FR_OK) fail("cannot write " + path, closed);
    // Reaching the end of the file also sets failbit, so only badbit marks a real read error.
    if (in.bad()) throw Failure("cannot read " + source.string());
}

std::string CardImage::read(const std::string& path) {
    require_mounted(path);
    FIL file;
    FRESULT result = f_open(&file, card_drive_path(path).c_str(), FA_READ);
    if (result != FR_OK) fail("cannot open " + path, result);
    // The buffer is sized to the file, then trimmed to the bytes f_read actually delivered.
    std::string data(f_size(&file), '\0');
    UINT count = 0;
    result = f_read(&file, data.data(), static_cast<UINT>(data.size()), &count);
    f_close(&file);
    if (result != FR_OK) fail("cannot read " + path, result);
    data.resize(count);
    return data;
}

std::vector<CardEntry> CardImage::list(const std::string& path) {
    require_mounted(path);
    std::vector<CardEntry> entries;
    FILINFO info;
    // A file path yields one entry for that file. A folder path, or a volume root (never passed to
    // f_stat), is read in full.
    if (!is_volume_root(path)) {
        const FRESULT result = f_stat(card_drive_path(path).c_str(), &info);
        if (result != FR_OK) fail("cannot find " + path, result);
        if (!(info.fattrib & AM_DIR)) {
            entries.push_back({info.fname, false, info.fsize});
            return entries;
        }
    }
    DIR dir;
    FRESULT result = f_opendir(&dir, card_drive_path(path).c_str());
    if (result != FR_OK) fail("cannot open the folder " + path, result);
    // An empty name marks the end of the folder.
    while ((result = f_readdir(&dir, &info)) == FR_OK && info.fname[0] != '\0') {
        const bool directory = (info.fattrib & AM_DIR) != 0;
        // Folders are listed with size 0, whatever f_readdir reports.
        entries.push_back({info.fname, directory, directory ? 0 : info.fsize});
    }
    f_closedir(&dir);
    if (result != FR_OK) fail("cannot read the folder " + path, result);
    return entries;
}

uint64_t CardImage::card_tree_size(const std::string& path) {
    // A file that cannot be stat'ed counts as 0 bytes; folders add up their contents recursively.
    if (!is_directory(path)) {
        FILINFO info;
        return f_stat(card_drive_path(path).c_str(), &info) == FR_OK ? info.fsize : 0;
    }
    uint64_t total = 0;
    for (const CardEntry& entry : list(path)) {
        total += entry.directory ? card_tree_size(card_join(path, entry.name)) : entry.size;
    }
    return total;
}

void CardImage::get(const std::string& path, const fs::path& destination) {
    require_mounted(path);
    // Existence is checked before any host file or folder is created.
    if (!exists(path)) throw Failure(path + " does not exist on " + image_);
    Progress progress("Copying " + path, card_tree_size(path));
    copy_out(path, destination, &progress);
    progress.finish();
}

void CardImage::copy_out(const std::string& path, const fs::path& destination, Progress* progress) {
    std::error_code error;
    if (is_directory(path)) {
        // The create error is ignored and the folder test that follows decides, so an existing
        // host folder is accepted.
        fs::create_directories(destination, error);
        if (!fs::is_directory(destination)) throw Failure("cannot create the folder " + destination.string());
        for (const CardEntry& entry : list(path)) {
            copy_out(card_join(path, entry.name), destination / entry.name, progress);
        }
        return;
    }
    FIL file;
    FRESULT result = f_open(&file, card_drive_path(path).c_str(), FA_READ);
    if (result != FR_OK) fail("cannot open " + path, result);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) {
        f_close(&file);
        throw Failure("cannot create " + destination.string() + ": " + std::strerror(errno));
    }
    std::vector<char> buffer(kCopyChunk);
    UINT count = 0;
    // Reads until an error, or until a zero-byte read at the end of the file.
    while ((result = f_read(&file, buffer.data(), static_cast<UINT>(buffer.size()), &count)) == FR_OK && count > 0) {
        out.write(buffer.data(), count);
        progress->advance(count);
    }
    f_close(&file);
    if (result != FR_OK) fail("cannot read " + path, result);
    out.close();
    // Closing flushes the stream, so some write errors only show up after close.
    if (!out) throw Failure("cannot write " + destination.string());
}

}  // namespace corvane_pkg
