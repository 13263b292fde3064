// corvane-pkg unpack: a resources archive unpacked into a folder of a card
// image by the firmware's own archive code (TarArchive over the storage
// client API), with the storage service running on the host board in
// simulated time, as the updater does it on the device.
#include <core/record.h>
#include <core/thread.h>
#include <core/init.h>
#include <host_port.h>
#include <toolbox/tar/compress.h>
#include <toolbox/tar/tar_archive.h>

#include <cstring>
#include <fstream>
#include <iostream>

#include "card_image.h"
#include "commands.h"
#include "models/sd_card.h"
#include "progress.h"
#include "storage_i.h"

namespace corvane_pkg {

namespace fs = std::filesystem;

namespace {

// Printed by run_unpack when help is asked for.
constexpr char kUnpackHelp[] =
    "Usage: corvane-pkg unpack ARCHIVE IMAGE DEST\n"
    "Unpacks the resources archive ARCHIVE (a ustar tar, or its compressed form,\n"
    "told apart by the compressed form's header) into the folder DEST (on /ext,\n"
    "created when missing) of the card image IMAGE. The firmware's own archive\n"
    "code does the work through the storage service, as the updater would.\n"
    "\n"
    "Exit status: 0 done, 1 failure, 2 bad command line.\n";

// Where the archive waits on the card while it is unpacked.
constexpr char kStagedArchiveName[] = ".corvane-pkg-unpack";
// The host file is copied to the card 32 KiB per read and write.
constexpr size_t kCopyChunk = 32 * 1024;
// Stack of the firmware thread running unpack_main; the next constant sizes the storage service
// thread it starts.
constexpr uint32_t kThreadStackSize = 65536;
constexpr uint32_t kServiceStackSize = 8192;

// Filled on the host side by run_unpack, then handed to the firmware thread. `error` is the only
// result passed back, read after vorn_run returns.
struct UnpackJob {
    fs::path archive;
    std::string destination;
    bool compressed = false;
    uint64_t archive_size = 0;
    std::string error;  // empty when the unpack succeeded
};

// `shown` is the read offset last passed to the bar, so each callback advances only by the growth
// since then.
struct UnpackProgress {
    TarArchive* archive;
    Progress* progress;
    int32_t shown;
};

// Runs for each archive entry, ignoring its name and kind. It advances the bar only when the
// reported offset grew, so a repeated or failed query moves nothing. It always returns true.
bool on_entry(const char* name, bool is_directory, void* context) {
    auto* state = static_cast<UnpackProgress*>(context);
    int32_t processed = 0;
    if (tar_archive_get_read_progress(state->archive, &processed, nullptr) && processed > state->shown) {
        state->progress->advance(static_cast<uint64_t>(processed - state->shown));
        state->shown = processed;
    }
    return true;
}

// Creates each '/'-separated prefix of the path in turn. For "/ext/a/b" it makes "/ext/a", then
// "/ext/a/b". "/ext" alone makes nothing, since prefixes of four characters or fewer are skipped.
// Prefixes ending in '/', as in "/ext//a", are skipped too. The mkdir result is ignored; the stat
// decides success.
bool make_card_directories(Storage* storage, const std::string& path, std::string* error) {
    for (size_t end = path.find('/', 5);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (folder.size() > 4 && folder.back() != '/') {
            // an existing folder counts as made; a file of that name does not
            storage_simply_mkdir(storage, folder.c_str());
            FileInfo info;
            if (storage_common_stat(storage, folder.c_str(), &info) != FSE_OK || !file_info_is_dir(&info)) {
                *error = "cannot create the folder " + folder;
                return false;
            }
        }
        if (end == std::string::npos) return true;
    }
}

// Copies the host archive to the card file `staged`. A failed write stops the copy and leaves the
// message in job->error; the bar is completed only on success.
bool stage_archive(Storage* storage, UnpackJob* job, const std::string& staged) {
    std::ifstream in(job->archive, std::ios::binary);
    File* file = storage_file_alloc(storage);
    bool ok = in && storage_file_open(file, staged.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS);
    if (!ok) {
        job->error = "cannot create " + staged + ": " + storage_error_get_desc(storage_file_get_error(file));
    }
    Progress progress("Copying archive", job->archive_size);
    std::vector<char> buffer(kCopyChunk);
    while (ok && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<size_t>(in.gcount());
        // A read returning no bytes marks the end of the host file.
        if (count == 0) break;
        if (storage_file_write(file, buffer.data(), count) != count) {
            job->error = "cannot write " + staged + ": " + storage_error_get_desc(storage_file_get_error(file));
            ok = false;
        }
        progress.advance(count);
    }
    storage_file_free(file);
    if (ok) progress.finish();
    return ok;
}

// Order: check that /ext opens as a folder, create the destination, stage the archive, unpack from
// the staged copy. The staged copy is removed on every path after staging begins.
void unpack_on_card(Storage* storage, UnpackJob* job) {
    File* root = storage_file_alloc(storage);
    const bool usable = storage_dir_open(root, "/ext");
    // Read before the free, because the error belongs to the file object.
    const FS_Error root_error = storage_file_get_error(root);
    storage_file_free(root);
    if (!usable) {
        job->error = std::string("the image's /ext volume is not usable: ") + storage_error_get_desc(root_error);
        return;
    }
    if (!make_card_directories(storage, job->destination, &job->error)) return;
    const std::string staged = std::string("/ext/") + kStagedArchiveName;
    if (!stage_archive(storage, job, staged)) {
        storage_common_remove(storage, staged.c_str());
        return;
    }

    TarArchive* archive = tar_archive_alloc(storage);
    Progress progress("Unpacking", job->archive_size);
    UnpackProgress state = {archive, &progress, 0};
    tar_archive_set_file_callback(archive, on_entry, &state);
    // The compressed flag was settled on the host by starts_with_stream_magic.
    if (!tar_archive_open(archive, staged.c_str(), job->compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead)) {
        job->error = "cannot open the archive";
    } else if (!tar_archive_unpack_to(archive, job->destination.c_str(), nullptr)) {
        job->error = "unpacking failed";
    } else {
        progress.finish();
    }
    tar_archive_free(archive);
    storage_common_remove(storage, staged.c_str());
}

// Runs on the firmware thread: it starts the storage service, then works through the storage
// record. host_scheduler_end lets vorn_run in run_unpack return; the outcome travels in
// job->error, not the return value.
int32_t unpack_main(void* context) {
    auto* job = static_cast<UnpackJob*>(context);
    VornThread* service = vorn_thread_alloc_service("StorageSrv", kServiceStackSize, storage_srv, nullptr);
    vorn_thread_set_appid(service, "storage");
    vorn_thread_start(service);
    auto* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    unpack_on_card(storage, job);
    vorn_record_close(RECORD_STORAGE);
    host_scheduler_end(0);
    return 0;
}

// The first four bytes are read as a little-endian word. A file shorter than four bytes fails the
// gcount test and counts as a plain tar. Byte 3 is widened before the shift so that shifting by 24
// stays unsigned.
bool starts_with_stream_magic(const fs::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    uint8_t magic[4] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof(magic));
    // Example: bytes 0x01 0x02 0x03 0x04 give 0x04030201.
    const uint32_t value = magic[0] | magic[1] << 8 | magic[2] << 16 | static_cast<uint32_t>(magic[3]) << 24;
    return in.gcount() == sizeof(magic) && value == HEATSHRINK_STREAM_MAGIC;
}

}  // namespace

// Takes exactly three positional values; an option-like value or a fourth value goes to
// args.unknown. Trailing slashes are trimmed down to no fewer than four characters, so "/ext/"
// becomes "/ext". Everything read from the host happens before the runtime starts; vorn_run then
// blocks until unpack_main ends the scheduler.
void run_unpack(Arguments& args) {
    if (args.asks_help()) {
        std::cout << kUnpackHelp;
        return;
    }
    std::vector<std::string> values;
    while (!args.done()) {
        const std::string arg = args.take();
        if ((!arg.empty() && arg[0] == '-') || values.size() == 3) args.unknown(arg);
        values.push_back(arg);
    }
    if (values.size() != 3) throw UsageError("usage: corvane-pkg unpack ARCHIVE IMAGE DEST");
    UnpackJob job;
    job.archive = values[0];
    job.destination = values[2];
    while (job.destination.size() > 4 && job.destination.back() == '/') job.destination.pop_back();
    card_drive_path(job.destination);
    if (job.destination.compare(0, 4, "/ext") != 0) {
        throw UsageError("unpack writes to the main volume: DEST must be /ext or a folder below it");
    }
    require_file(job.archive, "archive");
    require_file(values[1], "image");
    job.compressed = starts_with_stream_magic(job.archive);
    job.archive_size = fs::file_size(job.archive);

    firmware_runtime_start();
    if (!host_sd_card_attach_image(values[1].c_str())) throw Failure("cannot open the image " + values[1]);
    VornThread* thread = vorn_thread_alloc_ex("Unpack", kThreadStackSize, unpack_main, &job);
    vorn_thread_set_appid(thread, "corvane-pkg");
    vorn_thread_start(thread);
    vorn_run();
    host_sd_card_detach();
    // The captured firmware log is appended so that the failing storage step can be seen.
    if (!job.error.empty()) throw Failure(job.error + "\nfirmware log:\n" + log_captured());
}

}  // namespace corvane_pkg
