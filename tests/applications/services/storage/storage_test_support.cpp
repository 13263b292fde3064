/*
 * Test helpers for the storage service on the host kernel, grouped in three parts. The first
 * builds SD card images, either with system tools run through `shell` or with the storage
 * back-end's own partitioning, and checks one partition by copying it out by its MBR entry. The
 * second starts the core runtime once per process and runs a scenario thread whose log lines
 * collect in a process-wide string; `run_scenario` blocks in `vorn_run` until the scenario ends
 * the scheduler. The third starts the storage service, plain or recording each request, and sends
 * requests the way clients do, each waiting on an API lock the service releases.
 */
#include "storage_test_support.h"

#include <core/api_lock.h>
#include <core/init.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/message_queue.h>
#include <core/record.h>
#include <core/string.h>

#include <host_port.h>
#include <hal/sdmmc.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "models/sd_card.h"
#include "storages/sd_diskio.h"
#include "storages/storage_ext.h"

namespace storage_test {

namespace {

// Filled by `collect_log` once `scenario_main` installs it and never cleared, so it holds every
// line logged since then.
std::string collected_log;
// Set before `vorn_init` runs, so repeated calls from image builders and scenarios initialise only
// once.
bool runtime_ready = false;

void collect_log(const uint8_t* data, size_t size, void*) {
    collected_log.append(reinterpret_cast<const char*>(data), size);
}

}  // namespace

void init_runtime() {
    if (runtime_ready) return;
    runtime_ready = true;
    vorn_init();
}

namespace {

// `context` must point to a `std::function` that stays alive until the thread has finished running
// it.
int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Installs the log handler before the body so the body's own log lines are collected; ending the
// scheduler afterwards stops the `vorn_run` that `run_scenario` is blocked in.
int32_t scenario_main(void* context) {
    vorn_log_add_handler(VornLogHandler{collect_log, nullptr});
    (*static_cast<const std::function<void()>*>(context))();
    host_scheduler_end(0);
    return 0;
}

}  // namespace

// `mkdtemp` fills the XXXXXX in place; when it fails the object falls back to plain /tmp.
ScratchDir::ScratchDir() {
    char templ[] = "/tmp/corvane-storage-XXXXXX";
    const char* made = mkdtemp(templ);
    dir_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
    // The /tmp fallback is never removed, so only a folder this object made is deleted.
    if (dir_ != "/tmp") shell("rm -rf '" + dir_ + "'");
}

std::string ScratchDir::path(const std::string& name) const {
    return dir_ + "/" + name;
}

// The command runs in a subshell with standard error merged into the pipe, so `output` and the
// failure message hold both streams; MTOOLS_SKIP_CHECK is exported for the mtools commands.
bool shell(const std::string& command, std::string* output) {
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; export MTOOLS_SKIP_CHECK=1; ( " + command + " ) 2>&1";
    std::string text;
    FILE* pipe = popen(full.c_str(), "r");
    if (pipe == nullptr) {
        std::fprintf(stderr, "cannot run: %s\n", command.c_str());
        return false;
    }
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, count);
    const int status = pclose(pipe);
    // A command killed by a signal counts as failure and prints status -1.
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) {
        std::fprintf(stderr, "command failed (status %d): %s\n%s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     command.c_str(), text.c_str());
    }
    // `output` is filled on failure too, so a caller can read a failing checker's report.
    if (output != nullptr) *output = text;
    return ok;
}

void make_blank_image(const std::string& image, uint64_t size) {
    // Removing first makes truncate start from a new, all-zero sparse file instead of resizing old
    // contents.
    shell("rm -f '" + image + "' && truncate -s " + std::to_string(size) + " '" + image + "'");
}

// Steps run in this order: a blank image, attach it as the card, bring the card up, link the FAT
// driver and partition. After partitioning, the driver is unlinked and the card detached whatever
// the result was.
bool make_image_with_backend(const std::string& image, uint64_t size) {
    init_runtime();
    make_blank_image(image, size);
    if (!host_sd_card_attach_image(image.c_str())) return false;
    if (!vorn_hal_sdmmc_init_card()) return false;
    char drive[4] = {};
    if (FATFS_LinkDriver(storage_ext_sd_driver(), drive) != 0) return false;
    FS_Error result = storage_ext_mk_partititons();
    FATFS_UnLinkDriver(drive);
    host_sd_card_detach();
    return result == FSE_OK;
}

bool sfdisk(const std::string& image, const std::string& layout) {
    // `layout` is a printf format, so its \n sequences become the line breaks sfdisk reads.
    return shell("printf '" + layout + "' | sfdisk '" + image + "'");
}

// The partition is formatted in a separate file and then written into the image at `offset` in 64
// KiB blocks, so `offset` must be a multiple of 64 KiB. For example, 257 MiB gives seek=4112.
// notrunc keeps the rest of the image and sparse skips zero blocks.
bool mkfs_partition(const std::string& image, uint64_t offset, uint64_t size, const std::string& mkfs) {
    const std::string part = image + ".part";
    bool ok = shell("rm -f '" + part + "' && truncate -s " + std::to_string(size) + " '" + part + "'") &&
              shell(mkfs + " '" + part + "'") &&
              shell("dd if='" + part + "' of='" + image + "' bs=64K seek=" + std::to_string(offset / 65536) +
                    " conv=notrunc,sparse status=none");
    // The temporary file is removed whether or not the steps succeeded.
    shell("rm -f '" + part + "'");
    return ok;
}

bool mcopy(const std::string& image, uint64_t offset, const std::string& source, const std::string& target) {
    // The image@@offset form points mtools at the partition starting at that byte, and :: names a
    // path inside it.
    return shell("mcopy -i '" + image + "@@" + std::to_string(offset) + "' '" + source + "' '::" + target + "'");
}

// The size covers 1 MiB before the first partition plus the 256 MiB backup partition. In 512-byte
// sectors, 2048 is 1 MiB, 524288 is 256 MiB, and 526336 = 2048 + 524288 starts the main partition
// at 257 MiB, running to the image's end.
bool make_image_with_tools(const std::string& image, uint64_t main_size, const std::string& main_mkfs) {
    make_blank_image(image, 257 * MiB + main_size);
    return sfdisk(image, "label: dos\\nstart=2048, size=524288, type=c\\nstart=526336, type=7\\n") &&
           mkfs_partition(image, 1 * MiB, 256 * MiB, "mkfs.fat -F 32") &&
           mkfs_partition(image, 257 * MiB, main_size, main_mkfs);
}

bool fsck_partition(const std::string& image, int index, const std::string& fsck, std::string* report) {
    std::ifstream in(image, std::ios::binary);
    unsigned char mbr[512] = {};
    in.read(reinterpret_cast<char*>(mbr), sizeof(mbr));
    // Partition entries start at byte 446 of the MBR, 16 bytes each, so index 2 reads from byte
    // 462; the start sector is at entry byte 8 and the sector count at byte 12.
    const unsigned char* entry = mbr + 446 + 16 * (index - 1);
    // The top byte is widened to 32 bits before its 24-bit shift so a high bit does not shift into
    // the sign of an int.
    auto le32 = [](const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; };
    const std::string part = image + ".fsck";
    const bool ok = shell("dd if='" + image + "' of='" + part + "' bs=512 skip=" + std::to_string(le32(entry + 8)) +
                          " count=" + std::to_string(le32(entry + 12)) + " conv=sparse status=none") &&
                    shell(fsck + " '" + part + "'", report);
    shell("rm -f '" + part + "'");
    return ok;
}

std::string log_text() {
    return collected_log;
}

bool log_has_line(char level, const std::string& tag, const std::string& message) {
    // For example, level 'E', tag "Storage" and message "x" match only the whole line
    // "[E][Storage] \x1b[0mx\r\n".
    const std::string line = std::string("[") + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
    return collected_log.find(line) != std::string::npos;
}

void run_scenario(const std::function<void()>& body, const char* appid) {
    init_runtime();
    // The const_cast only fits `body` into the void* context; `scenario_main` treats it as const
    // again, and `body` outlives the thread because `vorn_run` blocks until the scenario ends.
    VornThread* thread =
        vorn_thread_alloc_ex("Scenario", 16384, scenario_main, const_cast<std::function<void()>*>(&body));
    vorn_thread_set_appid(thread, appid);
    vorn_thread_start(thread);
    vorn_run();
}

Storage* start_storage_service() {
    VornThread* thread = vorn_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    vorn_thread_set_appid(thread, "storage");
    vorn_thread_start(thread);
    return static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
}

namespace {

// Publishes its own storage app as the record, then loops forever on the queue, retrying a failed
// get. Each request is recorded before it is processed, so `seen` lists requests in arrival order
// with the byte count the client asked for.
int32_t recording_service(void* context) {
    auto* seen = static_cast<std::vector<SeenRequest>*>(context);
    Storage* app = storage_app_alloc();
    vorn_record_create(RECORD_STORAGE, app);
    StorageMessage message;
    while (true) {
        if (vorn_message_queue_get(app->message_queue, &message, VornWaitForever) != VornStatusOk) {
            continue;
        }
        uint32_t bytes = 0;
        if (message.command == StorageCommandFileRead) bytes = message.data->fread.bytes_to_read;
        if (message.command == StorageCommandFileWrite) bytes = message.data->fwrite.bytes_to_write;
        seen->push_back({message.command, bytes});
        storage_process_message(app, &message);
    }
    return 0;
}

}  // namespace

Storage* start_recording_storage_service(std::vector<SeenRequest>* seen) {
    VornThread* thread = vorn_thread_alloc_service("StorageSrv", 8192, recording_service, seen);
    vorn_thread_set_appid(thread, "storage");
    vorn_thread_start(thread);
    return static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
}

// `body` must stay valid until `join_thread` returns.
VornThread* start_thread(const char* name, const char* appid, std::function<void()>* body) {
    VornThread* thread = vorn_thread_alloc_ex(name, 16384, run_function, body);
    vorn_thread_set_appid(thread, appid);
    vorn_thread_start(thread);
    return thread;
}

void join_thread(VornThread* thread) {
    // no reaper runs in a scenario: wait until the thread has finished its
    // body and handed itself over
    while (vorn_thread_get_state(thread) == VornThreadStateRunning ||
           vorn_thread_get_state(thread) == VornThreadStateStarting) {
        // Polls once per tick while the thread is starting or running; the thread object is not
        // freed here.
        vorn_delay_tick(1);
    }
}

void send_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    // The lock starts locked and travels in the message; this call blocks until the service's
    // processing releases it, then frees it.
    VornApiLock lock = vorn_api_lock_alloc_locked();
    StorageMessage message = {lock, command, data, ret};
    vorn_message_queue_put(storage->message_queue, &message, VornWaitForever);
    vorn_api_lock_wait_unlock_and_free(lock);
}

FS_Error send_path_command(Storage* storage, StorageCommand command, const char* path) {
    SAData data;
    // Zeroing leaves every field the command does not use at zero; the caller's thread id goes
    // along with the path.
    std::memset(&data, 0, sizeof(data));
    data.path.path = path;
    data.path.thread_id = vorn_thread_get_current_id();
    SAReturn ret = {};
    send_request(storage, command, &data, &ret);
    return ret.error_value;
}

bool equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir) {
    SAData data;
    std::memset(&data, 0, sizeof(data));
    data.cequivpath.path1 = path1;
    data.cequivpath.path2 = path2;
    data.cequivpath.check_subdir = check_subdir;
    data.cequivpath.thread_id = vorn_thread_get_current_id();
    SAReturn ret = {};
    send_request(storage, StorageCommandCommonEquivalentPath, &data, &ret);
    return ret.bool_value;
}

bool write_file(Storage* storage, const char* path, const std::string& data) {
    File* file = storage_file_alloc(storage);
    // CREATE_ALWAYS replaces an existing file, and success needs every byte written; the file is
    // freed on either outcome.
    bool ok = storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, data.data(), data.size()) == data.size();
    storage_file_free(file);
    return ok;
}

std::string read_file(Storage* storage, const char* path) {
    std::string data;
    File* file = storage_file_alloc(storage);
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.resize(storage_file_size(file));
        // The buffer is sized to the file, then cut to the count actually read, so a short read
        // returns only what arrived.
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    return data;
}

}  // namespace storage_test
