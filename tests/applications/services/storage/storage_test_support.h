// Storage tests: card images, the core runtime on the host kernel in
// simulated time, the storage service on its own thread, and the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <core/thread.h>

#include "storage_i.h"

namespace storage_test {

constexpr uint64_t MiB = 1024 * 1024;

// A scratch folder for one test process, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const;

private:
    std::string dir_;
};

// Runs a shell command with the system tools' folders on its path (Debian
// keeps sfdisk, mkfs.* and fsck.* in /usr/sbin, which an ordinary user's
// PATH lacks); true on exit status 0. The command's output (standard output
// and error) goes to `output` when given; a failing command prints itself
// and its output on standard error.
bool shell(const std::string& command, std::string* output = nullptr);

// Card images.
// A sparse empty file of `size` bytes.
void make_blank_image(const std::string& image, uint64_t size);
// Partitioned and formatted by the storage back-end itself (backup
// partition of 524288 sectors and exFAT on both volumes), made before the
// scheduler starts.
bool make_image_with_backend(const std::string& image, uint64_t size);
// Partition table written by sfdisk: `layout` is sfdisk's input.
bool sfdisk(const std::string& image, const std::string& layout);
// Formats the partition starting at byte `offset` (length `size`) with the
// given mkfs command ("mkfs.fat -F 32", "mkfs.exfat", ...).
bool mkfs_partition(const std::string& image, uint64_t offset, uint64_t size, const std::string& mkfs);
// Copies a host file onto a FAT partition of the image (mtools).
bool mcopy(const std::string& image, uint64_t offset, const std::string& source, const std::string& target);
// The device's layout made by the Debian tools: backup 256 MiB FAT32 at
// 1 MiB, main volume behind it, `main_size` bytes, made by `main_mkfs`.
bool make_image_with_tools(const std::string& image, uint64_t main_size, const std::string& main_mkfs = "mkfs.exfat");
// Checks partition `index` (1..4, as the MBR places it) with the given
// checker ("fsck.fat -n", "fsck.exfat -n") without changing it; its report
// goes to `report`.
bool fsck_partition(const std::string& image, int index, const std::string& fsck, std::string* report);

// Initialises the core runtime once per process (the scheduler is not
// started).
void init_runtime();

// Log output collected since the scenario started.
std::string log_text();
// The exact line "[<level>][<tag>] \e[0m<message>\r\n" occurs in the log.
bool log_has_line(char level, const std::string& tag, const std::string& message);

// Runs `body` on a thread of the given application id on the host kernel
// (after vorn_init) and returns when it has finished. A kernel starts once
// per process, so a test runs one scenario.
void run_scenario(const std::function<void()>& body, const char* appid = "tests");

// Starts the storage service thread ("StorageSrv", app id "storage") and
// opens its record.
Storage* start_storage_service();

// A request as the service saw it: the command and, for reads and writes,
// the byte count.
struct SeenRequest {
    StorageCommand command;
    uint32_t bytes;
};
// Starts a service thread that records every request before carrying it out
// (storage_app_alloc, the record, storage_process_message).
Storage* start_recording_storage_service(std::vector<SeenRequest>* seen);

// Starts a thread running `body` with the given app id; join it with
// join_thread.
VornThread* start_thread(const char* name, const char* appid, std::function<void()>* body);
void join_thread(VornThread* thread);

// Sends one request the way the client API does and waits for it.
void send_request(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret);
FS_Error send_path_command(Storage* storage, StorageCommand command, const char* path);
bool equivalent_path(Storage* storage, const char* path1, const char* path2, bool check_subdir);

// Writes `data` into a new file on the storage.
bool write_file(Storage* storage, const char* path, const std::string& data);
// The whole file, or nothing when it cannot be read.
std::string read_file(Storage* storage, const char* path);

}  // namespace storage_test
