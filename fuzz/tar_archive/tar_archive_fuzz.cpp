// Fuzz harness for the tar archive: the first input byte chooses the mode
// (even: plain, odd: compressed), the rest is the archive file, unpacked to
// /ext/out on an in-memory storage. A crash, a sanitizer report, a leaked
// handle, a folder made outside /ext/out, a file name with a "." or ".."
// component reaching the converter, or an archive the whole-archive check
// accepts and the unpack then fails on aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <heatshrink_encode.h>
#include <toolbox/tar/tar_archive.h>

#include "fuzz_seeds.h"
#include "ram_storage.h"

namespace {

// Folders the in-memory storage was asked to make during the current input; cleared at the start
// of each run because it outlives runs.
std::set<std::string> made_dirs;

// Splits on both '/' and '\\' and tests every component, including the empty one after a trailing
// separator. So "a/..", "a\\.\\b" and "x/." count, while "a..b" and "/x//y" do not, since empty
// parts are not dot components.
bool has_dot_component(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

// Passed to the unpack as the name converter, so every name the archive code hands over is tested
// before it is used.
void check_name(VornString* name) {
    if (has_dot_component(vorn_string_get_cstr(name))) std::abort();
}

// File callback of the archive: aborts on a null name and counts the others in the unsigned that
// the context points to.
bool count_entries(const char* name, bool, void* context) {
    if (name == nullptr) std::abort();
    ++*static_cast<unsigned*>(context);
    return true;
}

}  // namespace

// The in-memory storage has no folders: they are recorded here.
bool storage_simply_mkdir(Storage* storage, const char* path) {
    // rfind at position 0 is a prefix test. A folder that is not below "/ext/out/", or that has a
    // dot component, aborts the run.
    if (storage == nullptr || path == nullptr) std::abort();
    const std::string dir(path);
    if (dir.rfind("/ext/out/", 0) != 0 || has_dot_component(dir)) std::abort();
    made_dirs.insert(dir);
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte selects the mode, so an empty input has nothing to test.
    if (size == 0) return 0;
    // The storage files and the folder record are globals that outlive a run; clearing them keeps
    // one input from seeing another input's files.
    ram_storage::reset();
    made_dirs.clear();
    ram_storage::put_file("/ext/in.tar", std::vector<uint8_t>(data + 1, data + size));
    const TarOpenMode mode = (data[0] & 1) ? TarOpenModeReadHeatshrink : TarOpenModeRead;

    TarArchive* archive = tar_archive_alloc(ram_storage::storage());
    unsigned entries = 0;
    tar_archive_set_file_callback(archive, count_entries, &entries);
    if (tar_archive_open(archive, "/ext/in.tar", mode)) {
        // an archive the check finds whole unpacks whole
        TarArchiveCheck check;
        const bool whole = tar_archive_check(archive, "/ext/out", 4096, &check);
        if (whole && check.needed_bytes < check.file_bytes) std::abort();
        const bool unpacked = tar_archive_unpack_to(archive, "/ext/out", check_name);
        if (whole && !unpacked) std::abort();
        // Both start at -1, so a getter that returns true without writing them still fails the
        // range check below.
        int32_t processed = -1;
        int32_t total = -1;
        if (!tar_archive_get_read_progress(archive, &processed, &total)) std::abort();
        // The archive file is the input minus its mode byte, so total must be size - 1. For
        // example, a 2561-byte input must report a total of 2560.
        if (processed < 0 || processed > total || total != static_cast<int32_t>(size - 1)) std::abort();
    }
    // The archive is freed before the handle count, so a file it left unfreed shows up as a live
    // handle.
    tar_archive_free(archive);
    if (ram_storage::live_handles() != 0) std::abort();
    return 0;
}

namespace {

// Writes width - 1 octal digits, most significant first, and leaves the field's last byte to the
// zeroed header; higher digits are dropped. For example, octal(1500, 12) gives "00000002734".
std::string octal(unsigned value, size_t width) {
    std::string text(width - 1, '0');
    for (size_t i = width - 1; i-- > 0; value >>= 3) text[i] = static_cast<char>('0' + (value & 7));
    return text;
}

void entry(std::vector<uint8_t>& tar, const std::string& name, char type, const std::string& body) {
    std::vector<uint8_t> header(512, 0);
    memcpy(header.data(), name.data(), name.size());
    // Mode, uid and gid take 8 bytes each, size and mtime 12 each. at advances by each field's
    // full width, from 100 to 148, the checksum field.
    const std::string fields[] = {octal(0644, 8), octal(0, 8), octal(0, 8), octal(body.size(), 12), octal(0, 12)};
    size_t at = 100;
    for (const std::string& field : fields) {
        memcpy(&header[at], field.data(), field.size());
        at += field.size() + 1;
    }
    header[156] = static_cast<uint8_t>(type);
    memcpy(&header[257], "ustar\00000", 8);
    // The checksum is the byte sum taken with its own field as eight spaces. It is stored as six
    // octal digits and a zero, and the eighth byte stays a space.
    memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t c : header) sum += c;
    const std::string check = octal(sum, 7);
    memcpy(&header[148], check.data(), check.size());
    header[154] = 0;
    tar.insert(tar.end(), header.begin(), header.end());
    tar.insert(tar.end(), body.begin(), body.end());
    // Pads the body to the next 512-byte block: a 6-byte body takes one block, a 1500-byte body
    // takes three.
    tar.resize((tar.size() + 511) / 512 * 512, 0);
}

// Covers a root folder entry, a nested folder, an empty file, a link and a body of more than two
// blocks; the optional "ui/../x" entry carries a ".." component.
std::vector<uint8_t> sample_tar(bool with_climbing_entry) {
    std::vector<uint8_t> tar;
    entry(tar, "/", '5', "");
    entry(tar, "fonts/", '5', "");
    entry(tar, "fonts/a.txt", '0', "alpha\n");
    entry(tar, "fonts/empty", '0', "");
    entry(tar, "fonts/link", '2', "");
    if (with_climbing_entry) entry(tar, "ui/../x", '0', "x");
    entry(tar, "top.bin", '0', std::string(1500, 'q'));
    // The two zero blocks end the archive.
    tar.resize(tar.size() + 1024, 0);
    return tar;
}

std::vector<uint8_t> with_mode(uint8_t mode, const std::vector<uint8_t>& file) {
    std::vector<uint8_t> input = {mode};
    input.insert(input.end(), file.begin(), file.end());
    return input;
}

std::vector<uint8_t> compressed(const std::vector<uint8_t>& tar, uint8_t window, uint8_t lookahead) {
    std::vector<uint8_t> out(heatshrink_encode_bound(tar.size()) + 1);
    size_t out_size = 0;
    if (!heatshrink_encode(tar.data(), tar.size(), window, lookahead, out.data(), out.size(), &out_size)) std::abort();
    // The encoded stream follows a fixed header that records the window and lookahead sizes used.
    std::vector<uint8_t> file = {'H', 'S', 'D', 'S', 1, window, lookahead};
    file.insert(file.end(), out.begin(), out.begin() + static_cast<long>(out_size));
    return file;
}

}  // namespace

// The compressed seeds use several window and lookahead pairs, so the decoder starts from more
// than one parameter set.
std::vector<std::vector<uint8_t>> fuzz_seeds() {
    const std::vector<uint8_t> tar = sample_tar(false);
    return {
        with_mode(0, tar),
        with_mode(0, sample_tar(true)),
        with_mode(1, compressed(sample_tar(true), 10, 5)),
        with_mode(1, compressed(tar, 8, 4)),
        with_mode(1, compressed(tar, 4, 3)),
        with_mode(1, compressed(tar, 11, 5)),
    };
}
