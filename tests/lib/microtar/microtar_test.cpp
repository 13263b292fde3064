// The ustar reader against archives made by GNU tar at test time, and
// against damaged archives: checksums, truncation, numeric fields, failing
// stream operations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mem_stream.h"
#include "microtar.h"

using namespace tar_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// What one visit saw: the header's fields, the data that was read, and whether one more read after
// the end returned 0.
struct Entry {
    std::string name;
    unsigned type;
    unsigned size;
    unsigned mode;
    std::string linkname;
    Bytes data;
    bool eof_after_read;
};

// The entries in visit order and the value mtar_foreach returned.
struct Walk {
    std::vector<Entry> entries;
    int result = 0;
};

// Tests build these in field order, as {chunk, read_data, stop_after}.
struct WalkOptions {
    unsigned chunk = 100;   // bytes per mtar_read_data call
    bool read_data = true;  // read each entry's data during the visit
    int stop_after = -1;    // visit that returns a non-zero result
};

// param points to a pair holding the walk and its options. With read_data set, the data is read in
// chunks until mtar_eof_data; a negative read result is returned as it is and ends the walk with
// that error. A read of 0 before the end becomes -100, so a stalled reader ends the walk instead
// of looping forever.
int visit(mtar_t* tar, const mtar_header_t* h, void* param) {
    auto* ctx = static_cast<std::pair<Walk*, const WalkOptions*>*>(param);
    Walk& walk = *ctx->first;
    const WalkOptions& opt = *ctx->second;
    Entry e{h->name, h->type, h->size, h->mode, h->linkname, {}, false};
    if (opt.read_data) {
        std::vector<uint8_t> buf(opt.chunk);
        while (!mtar_eof_data(tar)) {
            int n = mtar_read_data(tar, buf.data(), opt.chunk);
            if (n <= 0) return n < 0 ? n : -100;
            e.data.insert(e.data.end(), buf.begin(), buf.begin() + n);
        }
        // Once the data is used up, a further read must return 0, not an error or stale bytes.
        e.eof_after_read = mtar_read_data(tar, buf.data(), opt.chunk) == 0;
    }
    walk.entries.push_back(e);
    // With stop_after at -1 this never matches, since the entry count is at least 1 here.
    if (static_cast<int>(walk.entries.size()) == opt.stop_after) return 42;
    return 0;
}

// Opens the stream for reading, walks it and closes it; close must succeed even after a walk that
// failed.
Walk walk_archive(MemStream& stream, const WalkOptions& opt = {}) {
    mtar_t tar;
    EXPECT_EQ(mtar_init(&tar, MTAR_ACCESS_READ, &MemStream::kOps, &stream), MTAR_ESUCCESS);
    Walk walk;
    std::pair<Walk*, const WalkOptions*> ctx{&walk, &opt};
    walk.result = mtar_foreach(&tar, visit, &ctx);
    EXPECT_EQ(mtar_close(&tar), 0);
    return walk;
}

Walk walk_bytes(const Bytes& archive, const WalkOptions& opt = {}) {
    MemStream s;
    s.data = archive;
    return walk_archive(s, opt);
}

Bytes read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Each byte is seed + 7i + i / 512, truncated to 8 bits, so records differ from one another and
// files with other seeds differ too; i = 512 adds 1 to the 7i term.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

void write_bytes(const fs::path& p, const Bytes& data) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Each test gets its own folder, named after the process id and the test name, cleared before the
// test and removed after it.
class TarFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The archives come from the system's tar, which must be on the path.
        ASSERT_EQ(std::system("tar --version >/dev/null 2>&1"), 0) << "GNU tar is missing (scripts/setup.sh)";
        dir_ = fs::temp_directory_path() / ("mtar_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "src");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs tar in the source folder; the archive's bytes.
    Bytes tar(const std::string& args) {
        // Fixed owner, group and mtime and sorted names make the archive depend only on the files.
        // Every call writes to out.tar, and -r appends to the one already there.
        std::string cmd = "cd '" + (dir_ / "src").string() + "' && tar --owner=0 --group=0 --numeric-owner " +
                          "--mtime=2026-01-01 --sort=name " + args + " -f '" + (dir_ / "out.tar").string() +
                          "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return read_file(dir_ / "out.tar");
    }

    fs::path src() const { return dir_ / "src"; }

    fs::path dir_;
};

// Sets a header field at `offset` and rewrites the header's checksum.
void patch_header(Bytes& archive, size_t header, size_t offset, const std::string& text, size_t field_size) {
    // Writes the text padded with zero bytes to field_size, then recomputes the checksum: the sum
    // of all 512 header bytes, with the 8-byte checksum field counted as spaces. The sum is at
    // most 512 * 255 = 130560, octal 377000, so six digits, a NUL and a space always fill the
    // field.
    for (size_t i = 0; i < field_size; i++) archive[header + offset + i] = i < text.size() ? text[i] : 0;
    unsigned sum = 0;
    for (size_t i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : archive[header + i];
    char chk[8];
    std::snprintf(chk, sizeof chk, "%06o", sum);
    std::memcpy(&archive[header + 148], chk, 7);
    archive[header + 155] = ' ';
}

TEST_F(TarFolder, ReadsWhatGnuTarWritesInUstarFormat) {
    fs::create_directories(src() / "dir" / "sub");
    const std::vector<std::pair<std::string, size_t>> kFiles = {
        {"dir/empty", 0},      {"dir/one", 1},        {"dir/sub/r511", 511},
        {"dir/sub/r512", 512}, {"dir/sub/r513", 513}, {"dir/big", 70000},
    };
    uint8_t seed = 1;
    // Each file gets its own seed, 1 to 6, so a mix-up between files changes the data.
    for (const auto& [name, size] : kFiles) write_bytes(src() / name, pattern(size, seed++));
    fs::create_symlink("one", src() / "dir" / "link");
    const std::string kLong100(100 - 4, 'n');  // "dir/" + 96: exactly 100 bytes
    write_bytes(src() / "dir" / kLong100, pattern(3, 9));
    for (const auto& p : fs::recursive_directory_iterator(src())) {
        // Fixed modes keep the expected values free of the umask; symlinks are skipped because
        // chmod would act on their targets.
        if (!fs::is_symlink(p)) ::chmod(p.path().c_str(), fs::is_directory(p) ? 0755 : 0644);
    }
    // The root entry "/" first, then the folder.
    tar("--format=ustar -cP --no-recursion /");
    // Appends the folder to the archive that already holds the root entry.
    Bytes archive = tar("--format=ustar -r dir");

    struct Expected {
        std::string name;
        unsigned type;
        size_t size;
        unsigned mode;
    };
    // A mode of 0 means the mode is not checked, as for the root folder and the symlink.
    std::vector<Expected> expected = {
        {"/", MTAR_TDIR, 0, 0},
        {"dir/", MTAR_TDIR, 0, 0755},
        {"dir/big", MTAR_TREG, 70000, 0644},
        {"dir/empty", MTAR_TREG, 0, 0644},
        {"dir/link", MTAR_TSYM, 0, 0},
        {"dir/" + kLong100, MTAR_TREG, 3, 0644},
        {"dir/one", MTAR_TREG, 1, 0644},
        {"dir/sub/", MTAR_TDIR, 0, 0755},
        {"dir/sub/r511", MTAR_TREG, 511, 0644},
        {"dir/sub/r512", MTAR_TREG, 512, 0644},
        {"dir/sub/r513", MTAR_TREG, 513, 0644},
    };
    // Chunks range from a single byte to many records per call, and the data must come out the
    // same each time.
    for (unsigned chunk : {1u, 100u, 512u, 16384u}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        Walk w = walk_bytes(archive, {chunk, true, -1});
        EXPECT_EQ(w.result, MTAR_ESUCCESS) << mtar_strerror(w.result);
        ASSERT_EQ(w.entries.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            const Entry& e = w.entries[i];
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(e.name, expected[i].name);
            EXPECT_EQ(e.type, expected[i].type);
            EXPECT_EQ(e.size, expected[i].size);
            if (expected[i].mode != 0) {
                EXPECT_EQ(e.mode & 07777, expected[i].mode);
            }
            EXPECT_TRUE(e.eof_after_read);
            if (e.type == MTAR_TREG) {
                // Regular files must match the bytes on disk.
                EXPECT_TRUE(e.data == read_file(src() / e.name));
            }
            if (e.type == MTAR_TSYM) {
                EXPECT_EQ(e.linkname, "one");
            }
        }
    }
    // Visits that read nothing, or only part of the data, do not disturb the walk.
    Walk skipped = walk_bytes(archive, {1, false, -1});
    // A visit that reads no data still leaves the reader able to find every following header.
    EXPECT_EQ(skipped.result, MTAR_ESUCCESS);
    EXPECT_EQ(skipped.entries.size(), expected.size());
}

TEST_F(TarFolder, LongNamesOfOtherFormatsShowUpAsTheirOwnTypes) {
    // A 152-byte name does not fit the 100-byte name field, so GNU and pax formats both add extra
    // header entries.
    const std::string kName = "x/" + std::string(150, 'a');
    fs::create_directories(src() / "x");
    write_bytes(src() / kName, pattern(600, 3));
    struct Case {
        const char* format;
        std::vector<unsigned> types;
    };
    const Case kCases[] = {
        {"gnu", {MTAR_TDIR, MTAR_TGNU_LONGNAME, MTAR_TREG}},
        {"pax", {MTAR_TPAX_NEXT, MTAR_TDIR, MTAR_TPAX_NEXT, MTAR_TREG}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        Walk w = walk_bytes(tar(std::string("--format=") + c.format + " -c x"));
        EXPECT_EQ(w.result, MTAR_ESUCCESS);
        ASSERT_EQ(w.entries.size(), c.types.size());
        // The reader reports those extra headers as entries of their own instead of merging them
        // with the file.
        for (size_t i = 0; i < c.types.size(); i++) EXPECT_EQ(w.entries[i].type, c.types[i]) << i;
        // The file's own header: its name field holds at most 100 bytes.
        const Entry& file = w.entries.back();
        EXPECT_LE(file.name.size(), 100u);
        // The stored name is a leading part of the full path.
        EXPECT_EQ(kName.compare(0, file.name.size(), file.name), 0) << file.name;
        EXPECT_TRUE(file.data == pattern(600, 3));
    }
}

TEST_F(TarFolder, UstarPrefixFieldIsNotPartOfTheName) {
    // The 120-character folder does not fit the name field, so tar puts it in the prefix field and
    // leaves "leaf.txt" in the name field.
    const std::string kFolder(120, 'p');
    fs::create_directories(src() / kFolder);
    write_bytes(src() / kFolder / "leaf.txt", pattern(5, 1));
    Walk w = walk_bytes(tar("--format=ustar -c " + kFolder + "/leaf.txt"));
    EXPECT_EQ(w.result, MTAR_ESUCCESS);
    ASSERT_EQ(w.entries.size(), 1u);
    EXPECT_EQ(w.entries[0].name, "leaf.txt");
}

// A small archive made by hand: two files and the end records.
Bytes two_file_archive() {
    // Six records: a header at 0, its data at 512, a header at 1024, its data at 1536, then zero
    // records at 2048 and 2560.
    Bytes a(512 * 6, 0);
    // Every patch_header call rewrites the checksum, so after the last field the header's checksum
    // is correct. The fields are name at 0, mode at 100, uid at 108, gid at 116, size at 124,
    // mtime at 136, type at 156 and the magic at 257.
    auto header = [&](size_t at, const std::string& name, const std::string& size) {
        patch_header(a, at, 0, name, 100);
        patch_header(a, at, 100, "0000644", 8);
        patch_header(a, at, 108, "0000000", 8);
        patch_header(a, at, 116, "0000000", 8);
        patch_header(a, at, 124, size, 12);
        patch_header(a, at, 136, "15000000000", 12);
        patch_header(a, at, 156, "0", 1);
        patch_header(a, at, 257, "ustar", 6);
    };
    header(0, "a.txt", "00000000005");
    std::memcpy(&a[512], "hello", 5);
    header(1024, "b.txt", "00000000003");
    std::memcpy(&a[1536], "abc", 3);
    return a;  // two null records follow
}

TEST(Microtar, HandMadeArchiveWalks) {
    Walk w = walk_bytes(two_file_archive());
    EXPECT_EQ(w.result, MTAR_ESUCCESS);
    ASSERT_EQ(w.entries.size(), 2u);
    EXPECT_EQ(std::string(w.entries[0].data.begin(), w.entries[0].data.end()), "hello");
    EXPECT_EQ(std::string(w.entries[1].data.begin(), w.entries[1].data.end()), "abc");
    EXPECT_EQ(w.entries[1].mode, 0644u);
}

TEST(Microtar, DamagedHeaderChecksumIsAnError) {
    struct Case {
        size_t offset;  // byte changed without fixing the checksum
        size_t entries_before;
    };
    // Offset 5 is in the first header's name, so no entry is visited; the others hit the second
    // header's mode, its checksum field and its last byte, which also counts toward the sum.
    const Case kCases[] = {{5, 0}, {1024 + 100, 1}, {1024 + 148, 1}, {1024 + 511, 1}};
    for (const auto& c : kCases) {
        Bytes a = two_file_archive();
        a[c.offset] ^= 0x01;
        Walk w = walk_bytes(a);
        EXPECT_EQ(w.result, MTAR_EBADCHKSUM) << c.offset;
        EXPECT_EQ(w.entries.size(), c.entries_before) << c.offset;
    }
    // A checksum field that is not a number.
    Bytes a = two_file_archive();
    // Eight bytes replace the whole checksum field.
    std::memcpy(&a[148], "zzzzzz\0 ", 8);
    EXPECT_EQ(walk_bytes(a).result, MTAR_EBADCHKSUM);
    // Data bytes carry no checksum.
    Bytes data_changed = two_file_archive();
    // A changed data byte still walks without error.
    data_changed[512] = 'j';
    EXPECT_EQ(walk_bytes(data_changed).result, MTAR_ESUCCESS);
}

// Each case patches a field of the first header and fixes the checksum, so only the parsing of the
// number decides the result.
TEST(Microtar, NumericFieldsMustBeOctal) {
    struct Case {
        size_t offset;
        size_t field_size;
        std::string text;
        int result;
    };
    const Case kCases[] = {
        {124, 12, "00000000008", MTAR_EBADNUMBER},  // not an octal digit
        {124, 12, "0000000000x", MTAR_EBADNUMBER},
        {124, 12, "", MTAR_EBADNUMBER},             // no digits
        {124, 12, "           ", MTAR_EBADNUMBER},  // spaces only
        {124, 12, "5 x", MTAR_EBADNUMBER},          // garbage after the number
        {124, 12, "77777777777", MTAR_EBADNUMBER},  // 8 GiB: beyond 32-bit offsets
        {124, 12, "37777777777", MTAR_EBADNUMBER},  // 4 GiB - 1: the next header would not fit
        {124, 12, "\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10\x00", MTAR_EBADNUMBER},  // base-256
        {100, 8, "0000x44", MTAR_EBADNUMBER},                                            // mode
        {136, 12, "-1", MTAR_EBADNUMBER},                                                // mtime
        {124, 12, "   5", MTAR_ESUCCESS},                                                // leading spaces
        {124, 12, "5 ", MTAR_ESUCCESS},                                                  // space-terminated
        {124, 12, "000000000005", MTAR_ESUCCESS},                                        // twelve digits, no terminator
    };
    for (const auto& c : kCases) {
        Bytes a = two_file_archive();
        // patch_header pads with zero bytes, so a short text ends at its last character.
        patch_header(a, 0, c.offset, c.text, c.field_size);
        Walk w = walk_bytes(a);
        EXPECT_EQ(w.result, c.result) << c.offset << " '" << c.text << "' " << mtar_strerror(w.result);
        if (c.result == MTAR_ESUCCESS) {
            // Accepted forms must not change what the walk finds.
            EXPECT_EQ(w.entries.size(), 2u);
        }
    }
}

TEST(Microtar, TruncatedArchiveEndsWithAnError) {
    const Bytes full = two_file_archive();
    // Every cut before the end record: inside headers, data, padding, and
    // exactly at record boundaries.
    for (size_t cut = 0; cut < 2048 + 512; cut += (cut % 512 == 0 ? 1 : 37)) {
        Bytes a(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
        // Reading past the end fails; so does seeking past it, in this stream.
        Walk w = walk_bytes(a);
        EXPECT_TRUE(w.result == MTAR_EREADFAIL || w.result == MTAR_ESEEKFAIL) << "cut at " << cut << ": " << w.result;
    }
    // Cut after the first null record: the walk has already ended.
    Bytes a(full.begin(), full.begin() + 2048 + 512);
    // 2560 bytes hold the whole first zero record, and the walk is expected to end without error
    // there, with no second zero record.
    EXPECT_EQ(walk_bytes(a).result, MTAR_ESUCCESS);
}

TEST(Microtar, StreamOperationFailuresEndTheWalk) {
    {
        MemStream s;
        s.data = two_file_archive();
        // Seek index 0 is the first seek of the walk.
        s.fail_seek_at = 0;  // the rewind
        EXPECT_EQ(walk_archive(s).result, MTAR_ESEEKFAIL);
    }
    {
        MemStream s;
        s.data = two_file_archive();
        // With 512-byte chunks, read 0 is the first header and read 1 the first entry's data.
        s.fail_read_at = 1;  // the first entry's data
        Walk w = walk_archive(s, {512, true, -1});
        EXPECT_EQ(w.result, MTAR_EREADFAIL);
    }
    {
        MemStream s;
        s.data = two_file_archive();
        s.fail_seek_at = 1;  // skipping to the second header
        // Without data reads, seek 1 is the move past the first entry.
        EXPECT_EQ(walk_archive(s, {512, false, -1}).result, MTAR_ESEEKFAIL);
    }
    {
        // A read op that claims more bytes than it was asked for.
        MemStream s;
        s.data = two_file_archive();
        s.extra_read = 1;
        // Every read then returns one byte more than asked, and the walk must end with a read
        // failure.
        EXPECT_EQ(walk_archive(s).result, MTAR_EREADFAIL);
    }
    {
        // The visit's own result ends the walk.
        MemStream s;
        s.data = two_file_archive();
        // stop_after 1 makes the first visit return 42, which ends the walk as its result.
        Walk w = walk_archive(s, {100, true, 1});
        EXPECT_EQ(w.result, 42);
        EXPECT_EQ(w.entries.size(), 1u);
    }
}

TEST(Microtar, StateAndModes) {
    MemStream s;
    s.data = two_file_archive();
    mtar_t tar;
    // 'x' is no access mode, so init fails.
    EXPECT_EQ(mtar_init(&tar, 'x', &MemStream::kOps, &s), MTAR_EFAILURE);
    EXPECT_FALSE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_init(nullptr, 'r', &MemStream::kOps, &s), MTAR_EFAILURE);
    EXPECT_EQ(mtar_init(&tar, 'r', nullptr, &s), MTAR_EFAILURE);

    ASSERT_EQ(mtar_init(&tar, MTAR_ACCESS_WRITE, &MemStream::kOps, &s), MTAR_ESUCCESS);
    EXPECT_TRUE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_access_mode(&tar), 'w');
    // A handle opened for writing cannot be walked.
    EXPECT_EQ(mtar_foreach(&tar, visit, nullptr), MTAR_EFAILURE);  // read access only
    EXPECT_EQ(mtar_close(&tar), 0);
    EXPECT_EQ(s.closes, 1);
    EXPECT_EQ(mtar_close(&tar), MTAR_EFAILURE);  // the stream is closed once
    EXPECT_EQ(s.closes, 1);
    EXPECT_FALSE(mtar_is_open(&tar));
    EXPECT_EQ(mtar_access_mode(&tar), 0);

    ASSERT_EQ(mtar_init(&tar, MTAR_ACCESS_READ, &MemStream::kOps, &s), MTAR_ESUCCESS);
    EXPECT_EQ(mtar_access_mode(&tar), 'r');
    uint8_t buf[8];
    // No current entry outside a walk.
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), 0);
    EXPECT_TRUE(mtar_eof_data(&tar));
    // A walk without a visit callback fails.
    EXPECT_EQ(mtar_foreach(&tar, nullptr, nullptr), MTAR_EFAILURE);
    // A second walk starts from the beginning again.
    for (int round = 0; round < 2; round++) {
        Walk walk;
        WalkOptions opt;
        std::pair<Walk*, const WalkOptions*> ctx{&walk, &opt};
        EXPECT_EQ(mtar_foreach(&tar, visit, &ctx), MTAR_ESUCCESS);
        // The same open handle walks the two-file archive again from the first header.
        EXPECT_EQ(walk.entries.size(), 2u);
    }
    // After a walk there is again no current entry.
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), 0);
    mtar_close(&tar);
    // A closed handle makes data reads fail.
    EXPECT_EQ(mtar_read_data(&tar, buf, sizeof buf), MTAR_EFAILURE);
    EXPECT_STREQ(mtar_strerror(MTAR_EBADCHKSUM), "bad header checksum");
}

}  // namespace
