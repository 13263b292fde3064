/*
 * Provides helpers for the FAT tests. They attach image files to the shared RAM disk and run shell
 * tools against them, saving the disk first so the tools see its current contents. They also build
 * two-partition card images with caller-given mkfs commands, extract partitions and check them
 * with fsck. The remaining helpers make repeatable byte patterns and move whole files through the
 * host and through the FAT API.
 */
#include "test_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fatfs_test {

RamDisk& disk() {
    return RamDisk::instance();
}

// detach() runs first so the previous image is unmounted and saved. If the load fails, the disk is
// ejected and reports not ready. block_size is set after the load because reset() sets it back to
// 1.
void attach(const std::string& image, uint32_t block_size) {
    detach();
    if (!disk().load(image)) disk().eject();
    disk().block_size = block_size;
}

void detach() {
    // Both logical drives are unmounted before their storage goes away.
    f_mount(nullptr, "0:", 0);
    f_mount(nullptr, "1:", 0);
    // Saving before the eject makes pending changes reach the image file.
    if (disk().present()) disk().save();
    disk().eject();
}

bool have_tool(const std::string& tool) {
    // The sbin directories are also checked because mkfs and fsck tools are often installed there.
    return sh("command -v " + tool + " || test -x /usr/sbin/" + tool + " || test -x /sbin/" + tool) == 0;
}

static std::string with_path(const std::string& cmd) {
    // A fixed locale keeps tool messages in the text that callers match, such as the fsck lines.
    return "PATH=\"$PATH:/usr/sbin:/sbin\"; export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8; " + cmd;
}

int sh(const std::string& cmd) {
    // The disk is saved first so the command reads the current image. Output is discarded, and -1
    // means the shell did not exit normally.
    if (disk().present()) disk().save();
    std::string full = with_path("( " + cmd + " ) >/dev/null 2>&1");
    int rc = std::system(full.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

int sh_out(const std::string& cmd, std::string* out) {
    if (disk().present()) disk().save();
    // stderr is merged into the captured output.
    std::string full = with_path("( " + cmd + " ) 2>&1");
    FILE* p = popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    out->clear();
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int rc = pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Single-quote shell quoting turns each ' into '\'', which closes the quote, adds an escaped quote
// and reopens. For example, it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/fatfs_test.XXXXXX";
    char* p = mkdtemp(tmpl);
    // On failure the path falls back to /tmp. The destructor deletes only paths with the mkdtemp
    // prefix, so /tmp itself is never removed.
    path = p ? p : "/tmp";
}

TempDir::~TempDir() {
    if (path.rfind("/tmp/fatfs_test.", 0) == 0) sh("rm -rf " + quote(path));
}

// build_card() sets this value, so part_offset_bytes() describes the most recently built card.
static uint32_t g_p1_sectors = 0;

uint64_t part_offset_bytes(int part) {
    // Part 1 starts at sector 2048 and any other part follows it. For example, with p1_sectors
    // 100000, part 2 starts at 102048 * 512 = 52,248,576 bytes.
    return part == 1 ? 2048ull * 512 : (2048ull + g_p1_sectors) * 512;
}

bool build_card(const std::string& image, const CardLayout& layout, std::string* err) {
    g_p1_sectors = layout.p1_sectors;
    uint64_t total = 2048ull + layout.p1_sectors + layout.p2_sectors;
    std::ostringstream cmd;
    // With set -e the script stops at the first failing step. Each filesystem is built in its own
    // file by the mkfs1 or mkfs2 command prefix. dd then copies it to its partition offset without
    // truncating the image, keeping holes.
    cmd << "set -e; rm -f " << quote(image) << "; truncate -s " << total * 512 << " " << quote(image) << "; "
        << "printf 'label: dos\\nstart=2048, size=" << layout.p1_sectors
        << ", type=c\\nstart=" << 2048 + layout.p1_sectors << ", size=" << layout.p2_sectors
        << ", type=c\\n' | sfdisk -q " << quote(image) << "; "
        << "rm -f " << quote(image + ".p1") << " " << quote(image + ".p2") << "; "
        << "truncate -s " << layout.p1_sectors * 512ull << " " << quote(image + ".p1") << "; " << layout.mkfs1 << " "
        << quote(image + ".p1") << "; "
        << "truncate -s " << layout.p2_sectors * 512ull << " " << quote(image + ".p2") << "; " << layout.mkfs2 << " "
        << quote(image + ".p2") << "; "
        << "dd if=" << quote(image + ".p1") << " of=" << quote(image) << " bs=1M oflag=seek_bytes seek=" << 2048 * 512
        << " conv=notrunc,sparse status=none; "
        << "dd if=" << quote(image + ".p2") << " of=" << quote(image)
        << " bs=1M oflag=seek_bytes seek=" << (2048ull + layout.p1_sectors) * 512
        << " conv=notrunc,sparse status=none; rm -f " << quote(image + ".p1") << " " << quote(image + ".p2");
    std::string out;
    int rc = sh_out(cmd.str(), &out);
    // err is filled only on failure, with the combined tool output.
    if (rc != 0 && err) *err = out;
    return rc == 0;
}

bool read_partitions(const std::string& image, std::vector<std::pair<uint64_t, uint64_t>>* parts) {
    std::string out;
    if (sh_out("sfdisk -d " + quote(image), &out) != 0) return false;
    parts->clear();
    std::istringstream in(out);
    std::string line;
    // Only dump lines that have both start= and size= are taken, in dump order. strtoull skips
    // spaces after the = sign.
    while (std::getline(in, line)) {
        auto s = line.find("start=");
        auto z = line.find("size=");
        if (s == std::string::npos || z == std::string::npos) continue;
        uint64_t start = std::strtoull(line.c_str() + s + 6, nullptr, 10);
        uint64_t size = std::strtoull(line.c_str() + z + 5, nullptr, 10);
        parts->push_back({start, size});
    }
    return true;
}

bool extract_partition(const std::string& image, int part, const std::string& out) {
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    if (!read_partitions(image, &parts) || static_cast<int>(parts.size()) < part) return false;
    // part is 1-based. The byte skip and count come from the sector values times 512.
    auto [start, size] = parts[part - 1];
    std::ostringstream cmd;
    cmd << "rm -f " << quote(out) << "; dd if=" << quote(image) << " of=" << quote(out)
        << " bs=1M iflag=skip_bytes,count_bytes skip=" << start * 512 << " count=" << size * 512
        << " conv=sparse status=none";
    return sh(cmd.str()) == 0;
}

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // This is xorshift32 seeded from seed, so the same seed always gives the same bytes. Each step
    // keeps the low byte.
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x);
    }
    return v;
}

bool write_host_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Empty data skips fwrite. fclose is checked because buffered write errors can show up only at
    // close.
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

bool read_host_file(const std::string& path, std::vector<uint8_t>* data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    data->clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

FRESULT write_file(const char* path, const std::vector<uint8_t>& data, BYTE mode) {
    FIL f;
    FRESULT r = f_open(&f, path, mode);
    if (r != FR_OK) return r;
    size_t done = 0;
    while (done < data.size()) {
        // 70000 is not a multiple of 512, so the writes cross sector boundaries at changing
        // offsets. A short write, such as on a full disk, becomes FR_DENIED.
        UINT chunk = static_cast<UINT>(std::min<size_t>(data.size() - done, 70000));
        UINT bw = 0;
        r = f_write(&f, data.data() + done, chunk, &bw);
        if (r != FR_OK) break;
        if (bw != chunk) {
            r = FR_DENIED;
            break;
        }
        done += bw;
    }
    FRESULT rc = f_close(&f);
    // The close is always attempted, and the first error takes priority over a close error.
    return r != FR_OK ? r : rc;
}

FRESULT read_file(const char* path, std::vector<uint8_t>* data) {
    FIL f;
    FRESULT r = f_open(&f, path, FA_READ);
    if (r != FR_OK) return r;
    data->assign(static_cast<size_t>(f_size(&f)), 0);
    size_t done = 0;
    while (done < data->size()) {
        UINT chunk = static_cast<UINT>(std::min<size_t>(data->size() - done, 50001));
        UINT br = 0;
        r = f_read(&f, data->data() + done, chunk, &br);
        if (r != FR_OK) break;
        // A zero-byte read before the expected size would loop forever, so it becomes FR_INT_ERR.
        // The result of f_close is not used.
        if (br == 0) {
            r = FR_INT_ERR;
            break;
        }
        done += br;
    }
    f_close(&f);
    return r;
}

bool fsck_clean(const std::string& image, int part, bool exfat, std::string* output) {
    std::string p = image + ".fsck";
    if (!extract_partition(image, part, p)) {
        *output = "could not extract partition";
        return false;
    }
    std::string out;
    // The -n flag makes fsck check without changing anything, and it runs on a temporary copy of
    // the partition.
    int rc = sh_out(std::string(exfat ? "fsck.exfat -n " : "fsck.fat -n ") + quote(p), &out);
    sh("rm -f " + quote(p));
    *output = out;
    if (rc != 0) return false;
    // Clean output: only the version banner and the summary line.
    std::istringstream in(out);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        lines++;
        if (exfat) {
            if (line.find("exfatprogs version") == std::string::npos && line.find(": clean") == std::string::npos)
                return false;
        } else {
            if (line.rfind("fsck.fat", 0) != 0 && line.find(" files, ") == std::string::npos) return false;
        }
    }
    // Clean means exit 0 and exactly two non-empty lines, each either the banner or the summary.
    return lines == 2;
}

bool copy_image(const std::string& from, const std::string& to) {
    // The copy keeps the image sparse.
    return sh("cp --sparse=always " + quote(from) + " " + quote(to)) == 0;
}

std::set<std::string> list_names(const char* path) {
    std::set<std::string> names;
    DIR d;
    if (f_opendir(&d, path) != FR_OK) return names;
    FILINFO fi;
    while (f_readdir(&d, &fi) == FR_OK && fi.fname[0]) names.insert(fi.fname);
    f_closedir(&d);
    return names;
}

}  // namespace fatfs_test
