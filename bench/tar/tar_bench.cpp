// bench_tar: unpacking a tar archive of 500 files (8 MiB in 20 folders)
// onto the main volume of a card image through the storage service, against
// `mcopy -s` of the same unpacked tree into an image of the same size and
// file system (FAT32 made by mkfs.fat on a 512 MiB main partition).
//
// Our side runs the firmware on the host board: the archive is written to
// the card first (not timed), then tar_archive_unpack_to to "/ext/res" is
// timed by the wall clock, from the archive's first read to the last file's
// close, so it includes reading the archive back from the card. The mtools
// side copies the tree from the host file system (page cache) into the
// image file. A kernel starts once per process, so each round of our side
// runs in a child process. Each figure is the best of several rounds (5 by
// default, or the count given as the first argument). Printed: milliseconds,
// MiB/s and the ratio mcopy time / our time (above 1: ours is faster).
//
//   build/host-release/bench/tar/bench_tar [ROUNDS]
#include <sys/stat.h>
#include <unistd.h>

#include <toolbox/tar/tar_archive.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "models/sd_card.h"
#include "storage_test_support.h"

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 25;
constexpr size_t kFileSize = 8u * 1024 * 1024 / (kFolders * kFilesPerFolder);
constexpr uint64_t kMainSize = 512 * storage_test::MiB;
constexpr uint64_t kMainOffset = 257 * storage_test::MiB;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void die(const char* what) {
    std::fprintf(stderr, "bench_tar: %s\n", what);
    std::exit(1);
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

// The tree: 20 folders of 25 files of 16777 bytes of mixed content.
void make_tree(const std::string& root) {
    uint32_t x = 12345;
    for (int d = 0; d < kFolders; d++) {
        const std::string dir = root + "/dir" + std::to_string(d);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < kFilesPerFolder; f++) {
            std::string data(kFileSize, '\0');
            for (size_t i = 0; i < data.size(); i++) {
                x = x * 1103515245u + 12345u;
                data[i] = (i / 64) % 2 ? static_cast<char>(x >> 24) : static_cast<char>('a' + i % 26);
            }
            std::ofstream(dir + "/file" + std::to_string(f) + ".bin", std::ios::binary) << data;
        }
    }
}

// One round of our side in this process: prints the milliseconds.
int our_round(const std::string& work) {
    const std::string image = work + "/ours.img";
    if (!storage_test::make_image_with_tools(image, kMainSize, "mkfs.fat -F 32")) die("image");
    if (!host_sd_card_attach_image(image.c_str())) die("attach");
    const std::string tar = read_all(work + "/res.tar");
    double ms = -1;
    storage_test::run_scenario([&] {
        Storage* storage = storage_test::start_storage_service();
        if (!storage_test::write_file(storage, "/ext/res.tar", tar)) die("archive onto the card");
        if (!storage_simply_mkdir(storage, "/ext/res")) die("mkdir");
        TarArchive* archive = tar_archive_alloc(storage);
        const double start = now_ms();
        const bool ok = tar_archive_open(archive, "/ext/res.tar", TarOpenModeRead) &&
                        tar_archive_unpack_to(archive, "/ext/res", nullptr);
        ms = now_ms() - start;
        tar_archive_free(archive);
        if (!ok) die("unpack failed");
        if (storage_test::read_file(storage, "/ext/res/dir19/file24.bin").size() != kFileSize) die("unpacked tree");
    });
    host_sd_card_detach();
    std::printf("%.3f\n", ms);
    return 0;
}

double mcopy_round(const std::string& work) {
    const std::string image = work + "/mtools.img";
    if (!storage_test::make_image_with_tools(image, kMainSize, "mkfs.fat -F 32")) die("image");
    const std::string command = "MTOOLS_SKIP_CHECK=1 mmd -i '" + image + "@@" + std::to_string(kMainOffset) +
                                "' ::/res && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image + "@@" +
                                std::to_string(kMainOffset) + "' '" + work + "/tree/'* ::/res/";
    const double start = now_ms();
    if (!storage_test::shell(command)) die("mcopy");
    return now_ms() - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--our-round") return our_round(argv[2]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    char pattern[] = "/tmp/bench_tar.XXXXXX";
    if (mkdtemp(pattern) == nullptr) die("scratch folder");
    const std::string work = pattern;
    make_tree(work + "/tree");
    // members named without a leading "./" (the unpack refuses "." components)
    std::string members;
    for (int d = 0; d < kFolders; d++) members += " dir" + std::to_string(d);
    if (!storage_test::shell("tar --format=ustar -cf '" + work + "/res.tar' -C '" + work + "/tree'" + members)) {
        die("tar");
    }
    const double archive_mib = static_cast<double>(std::filesystem::file_size(work + "/res.tar")) / (1 << 20);

    double ours = 1e300, theirs = 1e300;
    for (int r = 0; r < rounds; r++) {
        std::string output;
        if (!storage_test::shell("'" + std::string(argv[0]) + "' --our-round '" + work + "'", &output)) die("round");
        ours = std::min(ours, std::atof(output.substr(output.find_last_of('\n', output.size() - 2) + 1).c_str()));
        theirs = std::min(theirs, mcopy_round(work));
    }
    std::filesystem::remove_all(work);

    const double data_mib = static_cast<double>(kFileSize) * kFolders * kFilesPerFolder / (1 << 20);
    std::printf("tar unpack: %d files, %.2f MiB of data, archive %.2f MiB, FAT32 main volume of %llu MiB\n",
                kFolders * kFilesPerFolder, data_mib, archive_mib,
                static_cast<unsigned long long>(kMainSize / storage_test::MiB));
    std::printf("  ours (storage service, host board)  %9.1f ms  %7.1f MiB/s\n", ours, data_mib * 1000 / ours);
    std::printf("  mcopy -s                           %9.1f ms  %7.1f MiB/s\n", theirs, data_mib * 1000 / theirs);
    std::printf("  ratio mcopy / ours                  %9.2f\n", theirs / ours);
    return 0;
}
