// Tar archives made by GNU tar at test time (and crafted ones for the
// cases tar will not make), plain and compressed by our LZSS encoder,
// unpacked through the storage service on a card image and read back.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <toolbox/tar/compress.h>
#include <toolbox/tar/tar_archive.h>

#include <core/kernel.h>
#include <core/log.h>
#include <heatshrink_encode.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "models/sd_card.h"
#include "toolbox_test_support.h"

using namespace storage_test;
using toolbox_test::read_host_file;
using toolbox_test::StorageFixture;
using toolbox_test::write_host_file;

namespace {

// The tag the archive code's log lines carry, as the log checks expect.
constexpr const char kTag[] = "TarArch";
// Stands in a Tree for a folder, in place of file content.
constexpr const char kDirMark[] = "<dir>";

using Tree = std::map<std::string, std::string>;

// Deterministic bytes that wrap modulo 256. The seed keeps files apart, and the i / 253 term keeps
// the sequence from repeating with a short period.
std::string data_of(size_t size, uint8_t seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(seed + i * 7 + i / 253);
    return data;
}

// Every entry below `dir` on the card: relative path -> content, or
// kDirMark for a folder.
void list_card(Storage* storage, const std::string& dir, const std::string& prefix, Tree* tree) {
    // The folder's entries are collected and its handle freed before recursing, so only one folder
    // handle is held at a time. A folder that cannot be opened adds nothing.
    File* handle = storage_file_alloc(storage);
    std::vector<std::pair<std::string, bool>> entries;
    if (storage_dir_open(handle, dir.c_str())) {
        FileInfo info;
        char name[256];
        while (storage_dir_read(handle, &info, name, sizeof(name))) entries.emplace_back(name, file_info_is_dir(&info));
    }
    storage_file_free(handle);
    for (const auto& [name, is_dir] : entries) {
        const std::string path = dir + "/" + name;
        if (is_dir) {
            (*tree)[prefix + name] = kDirMark;
            // Entries in a sub-folder carry their parent's path, e.g. "fonts/sub/big.bin".
            list_card(storage, path, prefix + name + "/", tree);
        } else {
            (*tree)[prefix + name] = read_file(storage, path.c_str());
        }
    }
}

Tree card_tree(Storage* storage, const std::string& dir) {
    Tree tree;
    list_card(storage, dir, "", &tree);
    return tree;
}

// The host folder a GNU tar archive is made from, and the tree it should
// unpack to.
struct SourceTree {
    // Relative name -> content or kDirMark, filled in as the host folder is built.
    Tree expected;

    void dir(const std::string& root, const std::string& name) {
        std::filesystem::create_directories(root + "/" + name);
        expected[name] = kDirMark;
    }
    void file(const std::string& root, const std::string& name, const std::string& data) {
        write_host_file(root + "/" + name, data);
        expected[name] = data;
    }
};

// Folders, files of 0 bytes, of a few bytes and larger than the copy buffer,
// and a symbolic link.
SourceTree make_source(const std::string& root) {
    SourceTree source;
    std::filesystem::create_directories(root);
    source.dir(root, "fonts");
    source.dir(root, "fonts/sub");
    source.file(root, "fonts/a.txt", "alpha\n");
    source.file(root, "fonts/empty", "");
    source.file(root, "fonts/sub/big.bin", data_of(40000, 3));
    source.file(root, "fonts/sub/exact.bin", data_of(16384, 9));
    source.file(root, "top.txt", "top level\n");
    // The link is left out of `expected`, since the unpack skips it as an unsupported type.
    std::filesystem::create_symlink("a.txt", root + "/fonts/link");
    return source;
}

// A ustar archive of `root` by GNU tar, led by a root entry "/".
std::string gnu_tar_with_root(const std::string& work, const std::string& root) {
    std::filesystem::create_directories(work);
    const std::string archive = work + "/gnu.tar";
    // The first call writes an archive holding only the entry "/": -P keeps the leading slash, and
    // --no-recursion stops tar from descending. The second call appends fonts and top.txt with
    // sorted names and owner and group 0, so member order and ownership are fixed: "/", "fonts/",
    // "fonts/a.txt" and so on.
    EXPECT_TRUE(shell("tar --format=ustar -P --no-recursion -cf " + archive + " /"));
    EXPECT_TRUE(
        shell("tar --format=ustar --sort=name --owner=0 --group=0 -rf " + archive + " -C " + root + " fonts top.txt"));
    return read_host_file(archive);
}

// Builds the compressed file: the letters "HSDS", a byte 1, the window and look-ahead bytes, then
// the encoded data. That 7-byte header is why read progress starts at 7 and the decoder tests drop
// the first 7 bytes.
std::string compress(const std::string& tar, uint8_t window, uint8_t lookahead) {
    std::vector<uint8_t> out(heatshrink_encode_bound(tar.size()) + 1);
    size_t out_size = 0;
    EXPECT_TRUE(heatshrink_encode(reinterpret_cast<const uint8_t*>(tar.data()), tar.size(), window, lookahead,
                                  out.data(), out.size(), &out_size));
    std::string file = "HSDS";
    file += static_cast<char>(1);
    file += static_cast<char>(window);
    file += static_cast<char>(lookahead);
    file.append(reinterpret_cast<const char*>(out.data()), out_size);
    return file;
}

// One crafted ustar entry (header with its checksum, data padded).
std::string ustar_entry(const std::string& name, char type, const std::string& data) {
    // Lays out a ustar header: the name in the first 100 bytes (longer names are cut), then octal
    // mode, owner, group, size and time fields, the type at 156 and the magic at 257.
    std::string header(512, '\0');
    memcpy(&header[0], name.data(), std::min<size_t>(name.size(), 100));
    snprintf(&header[100], 8, "%07o", 0644);
    snprintf(&header[108], 8, "%07o", 0);
    snprintf(&header[116], 8, "%07o", 0);
    snprintf(&header[124], 12, "%011o", static_cast<unsigned>(data.size()));
    snprintf(&header[136], 12, "%011o", 0);
    header[156] = type;
    // "\000" is an octal escape for the NUL after "ustar", so the 8 bytes are "ustar", NUL and the
    // version "00".
    memcpy(&header[257], "ustar\00000", 8);
    // The checksum is the sum of all header bytes with its own field counted as spaces. "%06o"
    // then writes six digits and a NUL, leaving the eighth byte a space.
    memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    snprintf(&header[148], 8, "%06o", sum);
    std::string entry = header + data;
    // Pads to whole 512-byte records, e.g. 4 bytes of data give 512 + 512 = 1024 bytes.
    entry.resize((entry.size() + 511) / 512 * 512, '\0');
    return entry;
}

// Two zero records end the archive.
std::string end_records() {
    return std::string(1024, '\0');
}

// Offsets of the header records of `tar`, in order, up to the null record.
std::vector<uint32_t> header_offsets(const std::string& tar) {
    std::vector<uint32_t> offsets;
    size_t at = 0;
    // Steps from header to header using the octal size field rounded up to whole records, and
    // stops at the first all-zero record. That record's offset is pushed last, so a single 4-byte
    // entry gives {0, 1024}.
    while (at + 512 <= tar.size() && tar.compare(at, 512, std::string(512, '\0')) != 0) {
        offsets.push_back(static_cast<uint32_t>(at));
        const size_t size = std::stoul(tar.substr(at + 124, 12), nullptr, 8);
        at += 512 + (size + 511) / 512 * 512;
    }
    offsets.push_back(static_cast<uint32_t>(at));
    return offsets;
}

bool unpack(Storage* storage, const char* archive_path, TarOpenMode mode, const char* destination,
            TarArchiveNameConverter converter = nullptr) {
    TarArchive* archive = tar_archive_alloc(storage);
    // The unpack runs only if the open succeeds, and the archive is freed either way.
    bool ok = tar_archive_open(archive, archive_path, mode) && tar_archive_unpack_to(archive, destination, converter);
    tar_archive_free(archive);
    return ok;
}

// The archive file is not held open: removing it works.
bool released(Storage* storage, const char* path) {
    // A remove that fails shows the archive code still holds the file.
    return storage_common_remove(storage, path) == FSE_OK;
}

// SetUp builds the host source folder and the GNU tar archive before every test. run_scenario is
// public so the free function unpack_with_fault can run a body on the fixture.
class TarArchiveTest : public StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        source = make_source(host_path("src"));
        gnu = gnu_tar_with_root(host_path("work"), host_path("src"));
    }

public:
    void run_scenario(const std::function<void(Storage*)>& body) { run(body); }

protected:
    SourceTree source;
    std::string gnu;
};

TEST_F(TarArchiveTest, GnuUstarArchiveUnpacksToTheExpectedTree) {
    // The archive must really contain the link for the warning check to mean anything. The debug
    // level lets the 'D' extraction line be logged.
    ASSERT_NE(gnu.find("fonts/link"), std::string::npos);
    run([&](Storage* storage) {
        vorn_log_set_level(VornLogLevelDebug);
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", gnu));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        EXPECT_TRUE(unpack(storage, "/ext/res.tar", TarOpenModeRead, "/ext/out"));
        EXPECT_EQ(card_tree(storage, "/ext/out"), source.expected);
        EXPECT_TRUE(log_has_line('I', kTag, "Restoring '/ext/out'"));
        EXPECT_TRUE(log_has_line('D', kTag, "Extracting 40000 bytes to 'fonts/sub/big.bin'"));
        EXPECT_TRUE(log_has_line('W', kTag, "not extracting unsupported type \"fonts/link\""));
        EXPECT_TRUE(released(storage, "/ext/res.tar"));
    });
}

// `tar -C dir .` names every member "./...": the "." is the destination.
TEST_F(TarArchiveTest, GnuArchiveOfAFolderWithDotNamesUnpacks) {
    const std::string archive = host_path("dot.tar");
    // tar run on "." names every member "./...", so the archive starts with "./".
    ASSERT_TRUE(shell("tar --format=ustar --sort=name -cf " + archive + " -C " + host_path("src") + " ."));
    std::ifstream in(archive, std::ios::binary);
    const std::string dot((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(dot.substr(0, 2), std::string("./"));
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/dot.tar", dot));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        EXPECT_TRUE(unpack(storage, "/ext/dot.tar", TarOpenModeRead, "/ext/out"));
        EXPECT_EQ(card_tree(storage, "/ext/out"), source.expected);
    });
}

TEST_F(TarArchiveTest, RootEntryIsIgnoredWhenUnpackingToTheVolumeRoot) {
    // The archive starts with the name "/" followed by a NUL. Unpacking at the volume root must
    // skip that entry, and res.tar itself stays beside the extracted tree.
    ASSERT_EQ(gnu.substr(0, 2), std::string("/\0", 2));
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", gnu));
        EXPECT_TRUE(unpack(storage, "/ext/res.tar", TarOpenModeRead, "/ext"));
        Tree expected = source.expected;
        expected["res.tar"] = gnu;
        Tree tree = card_tree(storage, "/ext");
        EXPECT_EQ(tree, expected);
    });
}

// GNU long names: the long-name entry is an unsupported type; the file
// behind it is extracted under the 100 bytes of its name field.
TEST_F(TarArchiveTest, GnuLongNameEntriesAreSkippedAsUnsupported) {
    // 120 characters is past the 100 bytes of a ustar name, so the GNU format writes a long-name
    // entry first.
    const std::string long_name(120, 'n');
    std::filesystem::create_directories(host_path("long"));
    write_host_file(host_path("long/" + long_name), "long body");
    ASSERT_TRUE(shell("tar --format=gnu -cf " + host_path("long.tar") + " -C " + host_path("long") + " " + long_name));
    const std::string tar = read_host_file(host_path("long.tar"));
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/long.tar", tar));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        EXPECT_TRUE(unpack(storage, "/ext/long.tar", TarOpenModeRead, "/ext/out"));
        EXPECT_TRUE(log_has_line('W', kTag, "not extracting unsupported type \"././@LongLink\""));
        // Only the first 100 characters of the name survive.
        EXPECT_EQ(card_tree(storage, "/ext/out"), (Tree{{long_name.substr(0, 100), "long body"}}));
    });
}

// Shared with the callbacks through their context pointer: the names and folder flags they saw,
// the read progress at each call, and the archive so a callback can query it.
struct FilterLog {
    std::vector<std::pair<std::string, bool>> seen;
    std::vector<int32_t> progress;
    TarArchive* archive;
};

// A callback returning false skips every entry, yet the unpack succeeds. The 9 calls are "/",
// "fonts/", "fonts/a.txt", "fonts/empty", "fonts/link", "fonts/sub/", the two files under it and
// "top.txt": the root and the link are offered too, and folder names end in "/".
TEST_F(TarArchiveTest, FilterRefusingEverythingWritesNothingAndSucceeds) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", gnu));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        TarArchive* archive = tar_archive_alloc(storage);
        FilterLog filter{{}, {}, archive};
        tar_archive_set_file_callback(
            archive,
            [](const char* name, bool is_directory, void* context) {
                static_cast<FilterLog*>(context)->seen.emplace_back(name, is_directory);
                return false;
            },
            &filter);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/res.tar", TarOpenModeRead));
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/out", nullptr));
        tar_archive_free(archive);
        EXPECT_TRUE(card_tree(storage, "/ext/out").empty());
        ASSERT_EQ(filter.seen.size(), 9u);
        EXPECT_EQ(filter.seen[0], std::make_pair(std::string("/"), true));
        EXPECT_EQ(filter.seen[1], std::make_pair(std::string("fonts/"), true));
        EXPECT_EQ(filter.seen[2], std::make_pair(std::string("fonts/a.txt"), false));
        EXPECT_TRUE(log_has_line('W', kTag, "filter: skipping entry \"fonts/sub/big.bin\""));
        EXPECT_TRUE(log_has_line('W', kTag, "filter: skipping entry \"/\""));
    });
}

// The converter appends ".new" to each name it gets. Folders keep their names in the result, so it
// is applied to files only.
TEST_F(TarArchiveTest, ConverterRenamesFilesOnly) {
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", gnu));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        EXPECT_TRUE(unpack(storage, "/ext/res.tar", TarOpenModeRead, "/ext/out",
                           [](VornString* name) { vorn_string_cat_str(name, ".new"); }));
        Tree expected;
        for (const auto& [name, data] : source.expected) expected[data == kDirMark ? name : name + ".new"] = data;
        EXPECT_EQ(card_tree(storage, "/ext/out"), expected);
    });
}

// While the callback for an entry runs, processed is that header's offset plus 512. After the
// unpack it is the null record's offset plus 512, the end of the record that stopped the walk.
TEST_F(TarArchiveTest, ReadProgressFollowsTheArchiveFile) {
    const std::vector<uint32_t> offsets = header_offsets(gnu);
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", gnu));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        TarArchive* archive = tar_archive_alloc(storage);
        int32_t processed = -1;
        int32_t total = -1;
        EXPECT_FALSE(tar_archive_get_read_progress(archive, &processed, &total));  // not open

        ASSERT_TRUE(tar_archive_open(archive, "/ext/res.tar", TarOpenModeRead));
        ASSERT_TRUE(tar_archive_get_read_progress(archive, &processed, &total));
        EXPECT_EQ(processed, 0);
        EXPECT_EQ(total, static_cast<int32_t>(gnu.size()));
        EXPECT_TRUE(tar_archive_get_read_progress(archive, nullptr, nullptr));
        EXPECT_FALSE(tar_archive_open(archive, "/ext/res.tar", TarOpenModeRead));  // open already

        FilterLog filter{{}, {}, archive};
        tar_archive_set_file_callback(
            archive,
            [](const char*, bool, void* context) {
                FilterLog* log = static_cast<FilterLog*>(context);
                int32_t at = -1;
                EXPECT_TRUE(tar_archive_get_read_progress(log->archive, &at, nullptr));
                log->progress.push_back(at);
                return true;
            },
            &filter);
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/out", nullptr));
        // while an entry is visited its header has been read
        ASSERT_EQ(filter.progress.size() + 1, offsets.size());
        // The offsets end with the null record, which gets no callback, hence one more offset than
        // calls.
        for (size_t i = 0; i < filter.progress.size(); i++) {
            EXPECT_EQ(filter.progress[i], static_cast<int32_t>(offsets[i] + 512)) << i;
        }
        ASSERT_TRUE(tar_archive_get_read_progress(archive, &processed, nullptr));
        EXPECT_EQ(processed, static_cast<int32_t>(offsets.back() + 512));
        tar_archive_free(archive);

        // write mode: no progress
        archive = tar_archive_alloc(storage);
        // Opening for writing creates the file but reports no read progress.
        ASSERT_TRUE(tar_archive_open(archive, "/ext/new.tar", TarOpenModeWrite));
        EXPECT_FALSE(tar_archive_get_read_progress(archive, &processed, &total));
        tar_archive_free(archive);
        EXPECT_TRUE(storage_file_exists(storage, "/ext/new.tar"));

        // compressed mode counts compressed bytes, from behind the header
        const std::string packed = compress(gnu, 10, 5);
        // Progress counts compressed bytes and starts at 7, just past the header compress()
        // writes.
        ASSERT_TRUE(write_file(storage, "/ext/res.tar.hsds", packed));
        archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/res.tar.hsds", TarOpenModeReadHeatshrink));
        ASSERT_TRUE(tar_archive_get_read_progress(archive, &processed, &total));
        EXPECT_EQ(processed, 7);
        EXPECT_EQ(total, static_cast<int32_t>(packed.size()));
        EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext/out", nullptr));
        ASSERT_TRUE(tar_archive_get_read_progress(archive, &processed, &total));
        EXPECT_EQ(processed, total);  // smaller than one input buffer: read whole
        tar_archive_free(archive);
    });
}

TEST_F(TarArchiveTest, CompressedArchivesFromOurEncoderUnpack) {
    // Window and look-ahead pairs from small to large. Each is written into the header by
    // compress() and unpacked into its own folder, /ext/outN.
    const std::pair<uint8_t, uint8_t> params[] = {{4, 3}, {8, 4}, {10, 5}, {13, 4}, {15, 14}};
    run([&](Storage* storage) {
        for (const auto& [window, lookahead] : params) {
            SCOPED_TRACE(testing::Message() << "window " << int(window) << " look-ahead " << int(lookahead));
            ASSERT_TRUE(write_file(storage, "/ext/res.hsds", compress(gnu, window, lookahead)));
            const std::string out = "/ext/out" + std::to_string(window);
            ASSERT_TRUE(storage_simply_mkdir(storage, out.c_str()));
            EXPECT_TRUE(unpack(storage, "/ext/res.hsds", TarOpenModeReadHeatshrink, out.c_str()));
            EXPECT_EQ(card_tree(storage, out), source.expected);
            EXPECT_TRUE(released(storage, "/ext/res.hsds"));
        }
    });
}

TEST_F(TarArchiveTest, FixtureCompressedArchiveUnpacksLikeItsPlainTwin) {
    // A plain archive and its compressed form, both read from the fixture folder. The two unpacks
    // must give the same tree, and it must hold fonts/a.txt and ui/r.bin.
    const std::string plain = read_host_file(TAR_FIXTURE_DIR "/archive.tar");
    const std::string packed = read_host_file(TAR_FIXTURE_DIR "/archive.w10l5.tar.hsds");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(packed.empty());
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/a.tar", plain));
        ASSERT_TRUE(write_file(storage, "/ext/a.hsds", packed));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/plain"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/packed"));
        EXPECT_TRUE(unpack(storage, "/ext/a.tar", TarOpenModeRead, "/ext/plain"));
        EXPECT_TRUE(unpack(storage, "/ext/a.hsds", TarOpenModeReadHeatshrink, "/ext/packed"));
        const Tree tree = card_tree(storage, "/ext/plain");
        EXPECT_TRUE(tree.count("fonts/a.txt") == 1 && tree.count("ui/r.bin") == 1);
        EXPECT_EQ(card_tree(storage, "/ext/packed"), tree);
    });
}

TEST_F(TarArchiveTest, CompressedOpenRefusesBadHeadersAndLeavesNoOpenFile) {
    struct Case {
        const char* name;
        std::string file;
    };
    // In the header compress() writes, byte 3 is the last magic letter, byte 5 the window and byte
    // 6 the look-ahead. A window of 16, and a look-ahead of 10 with a window of 10, must both be
    // refused.
    std::string wrong_magic = compress(gnu, 10, 5);
    wrong_magic[3] = 'X';
    std::string bad_window = compress(gnu, 10, 5);
    bad_window[5] = 16;
    std::string bad_lookahead = compress(gnu, 10, 5);
    bad_lookahead[6] = 10;
    // "HSDS\1\12" is six bytes: the magic, 1 and a window of 10 ("\12" is octal), with no
    // look-ahead byte.
    const Case cases[] = {
        {"plain tar", gnu}, {"wrong magic", wrong_magic},        {"header cut short", std::string("HSDS\1\12", 6)},
        {"empty file", ""}, {"window out of range", bad_window}, {"look-ahead not below the window", bad_lookahead},
    };
    run([&](Storage* storage) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(write_file(storage, "/ext/bad.hsds", c.file));
            TarArchive* archive = tar_archive_alloc(storage);
            // After a refused open, no progress is reported and the file can be removed, so
            // nothing is left open.
            EXPECT_FALSE(tar_archive_open(archive, "/ext/bad.hsds", TarOpenModeReadHeatshrink));
            EXPECT_FALSE(tar_archive_get_read_progress(archive, nullptr, nullptr));
            EXPECT_TRUE(released(storage, "/ext/bad.hsds"));
            tar_archive_free(archive);
        }
        // a missing file, an unknown mode
        TarArchive* archive = tar_archive_alloc(storage);
        // A missing file fails in both read modes.
        EXPECT_FALSE(tar_archive_open(archive, "/ext/none.hsds", TarOpenModeReadHeatshrink));
        EXPECT_FALSE(tar_archive_open(archive, "/ext/none.tar", TarOpenModeRead));
        // the failed opens hold nothing: the path can be created and removed
        EXPECT_TRUE(write_file(storage, "/ext/none.tar", "x"));
        EXPECT_TRUE(released(storage, "/ext/none.tar"));
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", gnu));
        // An unknown mode value is refused, and the existing archive stays removable.
        EXPECT_FALSE(tar_archive_open(archive, "/ext/res.tar", static_cast<TarOpenMode>('x')));
        EXPECT_TRUE(released(storage, "/ext/res.tar"));
        tar_archive_free(archive);
    });
}

TEST_F(TarArchiveTest, ArchiveCutShortFailsTheUnpack) {
    const std::string packed = compress(gnu, 10, 5);
    const size_t last_header = header_offsets(gnu).back();
    run([&](Storage* storage) {
        // The cuts: only the 7-byte header, a third and two thirds of the compressed file, half
        // the plain archive, and the plain archive cut just before its null record. A missing end
        // of archive therefore fails too.
        const std::pair<std::string, TarOpenMode> cases[] = {
            {packed.substr(0, 7), TarOpenModeReadHeatshrink},
            {packed.substr(0, packed.size() / 3), TarOpenModeReadHeatshrink},
            {packed.substr(0, packed.size() * 2 / 3), TarOpenModeReadHeatshrink},
            {gnu.substr(0, gnu.size() / 2), TarOpenModeRead},
            {gnu.substr(0, last_header), TarOpenModeRead},
        };
        int i = 0;
        for (const auto& [file, mode] : cases) {
            SCOPED_TRACE(i++);
            ASSERT_TRUE(write_file(storage, "/ext/cut", file));
            // Each cut archive fails and stays removable. The log check after the loop needs at
            // least one read error.
            EXPECT_FALSE(unpack(storage, "/ext/cut", mode, "/ext"));
            EXPECT_TRUE(released(storage, "/ext/cut"));
        }
        EXPECT_TRUE(log_has_line('E', kTag, "Failed to read archive: could not read"));
    });
}

TEST_F(TarArchiveTest, EntriesLeavingTheDestinationAreRefused) {
    // Backslash and "./" forms are refused like "../", and so are a bare ".." and "fonts/..".
    const std::string names[] = {
        "../evil.txt", "fonts/../../evil.txt", "/../evil.txt", "..", "..\\evil.txt", "fonts/..", "./../evil.txt",
    };
    run([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out/fonts"));
        // Each name is tried as a file ('0') and as a folder ('5'), between two good entries.
        // ok.txt is written, the unpack fails at the bad entry, and after.txt never appears, in
        // out or anywhere else under /ext.
        for (const std::string& name : names) {
            for (char type : {'0', '5'}) {
                SCOPED_TRACE(name + " type " + type);
                const std::string tar = ustar_entry("ok.txt", '0', "fine") + ustar_entry(name, type, "bad") +
                                        ustar_entry("after.txt", '0', "late") + end_records();
                ASSERT_TRUE(write_file(storage, "/ext/evil.tar", tar));
                EXPECT_FALSE(unpack(storage, "/ext/evil.tar", TarOpenModeRead, "/ext/out"));
                EXPECT_TRUE(log_has_line('E', kTag, "refusing entry \"" + name + "\": '..' in its path"));
                EXPECT_EQ(card_tree(storage, "/ext/out"), (Tree{{"ok.txt", "fine"}, {"fonts", kDirMark}}));
                EXPECT_EQ(
                    card_tree(storage, "/ext"),
                    (Tree{{"evil.tar", tar}, {"out", kDirMark}, {"out/ok.txt", "fine"}, {"out/fonts", kDirMark}}));
            }
        }
        // a converter cannot lead out either
        const std::string tar = ustar_entry("x.txt", '0', "bad") + end_records();
        ASSERT_TRUE(write_file(storage, "/ext/evil.tar", tar));
        // The converter's "../x.txt" is checked like a name from the archive: the unpack fails and
        // nothing lands in /ext.
        EXPECT_FALSE(unpack(storage, "/ext/evil.tar", TarOpenModeRead, "/ext/out",
                            [](VornString* name) { vorn_string_set_str(name, "../x.txt"); }));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/x.txt"));
        // names that only look alike stay allowed; "." components stay inside
        const std::string fine = ustar_entry("..a/", '5', "") + ustar_entry("..a/b..", '0', "ok") +
                                 ustar_entry("/abs.txt", '0', "abs") + ustar_entry("./", '5', "") +
                                 ustar_entry("./dot.txt", '0', "dot") + ustar_entry("fonts/./dot.txt", '0', "f") +
                                 end_records();
        // "..a" and "b.." are plain names. A leading "/" is dropped, so /abs.txt lands in out, and
        // "./" components resolve to the folder they are in.
        ASSERT_TRUE(write_file(storage, "/ext/fine.tar", fine));
        EXPECT_TRUE(unpack(storage, "/ext/fine.tar", TarOpenModeRead, "/ext/out"));
        EXPECT_EQ(read_file(storage, "/ext/out/..a/b.."), "ok");
        EXPECT_EQ(read_file(storage, "/ext/out/abs.txt"), "abs");
        EXPECT_EQ(read_file(storage, "/ext/out/dot.txt"), "dot");
        EXPECT_EQ(read_file(storage, "/ext/out/fonts/dot.txt"), "f");
    });
}

TEST_F(TarArchiveTest, TargetThatCannotBeOpenedIsRetriedTenTimes) {
    const std::string tar = ustar_entry("a.txt", '0', "data") + end_records();
    run([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", tar));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        // A folder already holding the name makes every open of the file fail.
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out/a.txt"));  // a folder holds the name
        const uint32_t before = vorn_get_tick();
        // The failed opens are retried. The log counts the tries left from 9 down to 0, and the
        // elapsed time must reach 10 × 25 = 250 ticks.
        EXPECT_FALSE(unpack(storage, "/ext/res.tar", TarOpenModeRead, "/ext/out"));
        EXPECT_GE(vorn_get_tick() - before, 10u * 25u);
        for (int left = 9; left >= 0; left--) {
            EXPECT_TRUE(log_has_line('W', kTag, "Failed to open '/ext/out/a.txt', reties: " + std::to_string(left)));
        }
        // The first logged count is 9, never 10.
        EXPECT_FALSE(log_has_line('W', kTag, "Failed to open '/ext/out/a.txt', reties: 10"));
        // The folder is still there and removable once the unpack gives up.
        EXPECT_TRUE(released(storage, "/ext/out/a.txt"));
    });
}

// Unpacks a 100000-byte file with a card fault injected once the archive
// is open; `after` runs once the unpack has failed.
void unpack_with_fault(TarArchiveTest* test, void (*inject)(), void (*after)(Storage*) = nullptr) {
    // A single 100000-byte entry, so the injected fault strikes partway through the file's data.
    const std::string tar = ustar_entry("big.bin", '0', data_of(100000, 1)) + end_records();
    test->run_scenario([&](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/res.tar", tar));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        TarArchive* archive = tar_archive_alloc(storage);
        ASSERT_TRUE(tar_archive_open(archive, "/ext/res.tar", TarOpenModeRead));
        // The fault comes after the open succeeded, so it hits the unpack itself, not the open.
        inject();
        EXPECT_FALSE(tar_archive_unpack_to(archive, "/ext/out", nullptr));
        tar_archive_free(archive);
        if (after != nullptr) after(storage);
    });
}

// The cut file is removed: no manifest would ever list it.
TEST_F(TarArchiveTest, FailingWriteFailsTheUnpack) {
    // One write fails during the unpack. The partial big.bin is removed, leaving out empty.
    unpack_with_fault(
        this, [] { host_sd_card_fail_write(1); },
        [](Storage* storage) {
            EXPECT_FALSE(storage_file_exists(storage, "/ext/out/big.bin"));
            EXPECT_EQ(card_tree(storage, "/ext/out"), Tree{});
        });
}

TEST_F(TarArchiveTest, CardGoneDuringTheUnpackFailsIt) {
    // The card disappears partway through, and only the failed unpack is checked.
    unpack_with_fault(this, [] { host_sd_card_remove_after_blocks(20); });
}

// A full card stores only part of the last piece of a file: the unpack
// must not report the cut file as extracted.
TEST_F(TarArchiveTest, FileCutByAFullVolumeFailsTheUnpack) {
    run([&](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/out"));
        // room for the archive (compressed, it takes less than 64 KiB)
        ASSERT_TRUE(write_file(storage, "/ext/res.hsds", std::string(64 * 1024, 'r')));
        // the free space, found by filling the volume
        File* filler = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(filler, "/ext/filler", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        const std::string big(64 * MiB, '\0');
        // The write stops when the volume is full, so the count written is the free space.
        const size_t free_space = storage_file_write(filler, big.data(), big.size());
        storage_file_free(filler);
        ASSERT_LT(free_space, big.size());
        ASSERT_EQ(storage_common_remove(storage, "/ext/filler"), FSE_OK);

        // one byte more than fits
        const std::string tar = ustar_entry("full.bin", '0', std::string(free_space + 1, '\0')) + end_records();
        // One entry of free_space + 1 zero bytes; the next assert checks the compressed archive
        // fits within the placeholder.
        std::string packed = compress(tar, 15, 14);
        ASSERT_LE(packed.size(), 64u * 1024);
        packed.resize(64 * 1024, '\0');  // as large as before: the free space stays
        ASSERT_TRUE(write_file(storage, "/ext/res.hsds", packed));
        EXPECT_FALSE(unpack(storage, "/ext/res.hsds", TarOpenModeReadHeatshrink, "/ext/out"));
        // the cause, not the file system's "OK", and no cut file left
        EXPECT_TRUE(log_has_line('E', kTag, "Failed to write '/ext/out/full.bin': no room left on the card"));
        // Beyond the logged cause, the partly written file must be gone.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/out/full.bin"));
    });
}

// The check reads the whole archive and writes nothing: what it finds, and
// every kind of damage it refuses.
TEST_F(TarArchiveTest, CheckFindsWholeArchivesAndRefusesDamagedOnes) {
    // A folder, a 5000-byte file, a 3-byte file and a symbolic link ('2'). The link counts neither
    // as a file nor as a folder.
    const std::string crafted = ustar_entry("d/", '5', "") + ustar_entry("d/one.bin", '0', data_of(5000, 1)) +
                                ustar_entry("two.txt", '0', "two") + ustar_entry("lnk", '2', "") + end_records();
    std::string bad_sum = crafted;
    // The flipped bit leaves the stored checksum wrong for the header.
    bad_sum[512 + 3] ^= 1;  // the name of d/one.bin
    std::string long_size = crafted;
    // Sets the size to 1 MiB and recomputes the checksum as ustar_entry does, so only the size is
    // wrong and the data would run past the end of the file.
    snprintf(&long_size[512 + 124], 12, "%011o", 1u << 20);
    memset(&long_size[512 + 148], ' ', 8);
    unsigned sum = 0;
    for (size_t i = 512; i < 1024; i++) sum += static_cast<unsigned char>(long_size[i]);
    snprintf(&long_size[512 + 148], 8, "%06o", sum);
    const std::string packed = compress(crafted, 10, 5);

    // In "cut in a file's data", the cut at 512 + 2048 falls inside one.bin's data, which runs
    // from 1024 to 6024. "Res.TAR" differs from the archive's own name only in letter case and is
    // refused.
    struct {
        const char* name;
        std::string file;
        TarOpenMode mode;
        bool whole;
    } cases[] = {
        {"whole", crafted, TarOpenModeRead, true},
        {"whole, compressed", packed, TarOpenModeReadHeatshrink, true},
        {"header checksum", bad_sum, TarOpenModeRead, false},
        {"size beyond the end", long_size, TarOpenModeRead, false},
        {"cut in a file's data", crafted.substr(0, 512 + 2048), TarOpenModeRead, false},
        {"cut before the end record", crafted.substr(0, crafted.size() - 1024), TarOpenModeRead, false},
        {"compressed stream ending early", packed.substr(0, packed.size() * 2 / 3), TarOpenModeReadHeatshrink, false},
        {"name leaving the destination", ustar_entry("../x.txt", '0', "x") + end_records(), TarOpenModeRead, false},
        {"file without a name", ustar_entry("/", '0', "x") + end_records(), TarOpenModeRead, false},
        {"entry overwriting the archive", ustar_entry("Res.TAR", '0', "x") + end_records(), TarOpenModeRead, false},
    };
    run([&](Storage* storage) {
        for (const auto& item : cases) {
            SCOPED_TRACE(item.name);
            ASSERT_TRUE(write_file(storage, "/ext/res.tar", item.file));
            TarArchive* archive = tar_archive_alloc(storage);
            ASSERT_TRUE(tar_archive_open(archive, "/ext/res.tar", item.mode));
            TarArchiveCheck check;
            // Checked with /ext as the destination and 4096-byte clusters. needed_bytes rounds
            // each file up to whole clusters: 5000 → 8192 and 3 → 4096.
            EXPECT_EQ(tar_archive_check(archive, "/ext", 4096, &check), item.whole);
            if (item.whole) {
                EXPECT_EQ(check.files, 2u);
                EXPECT_EQ(check.directories, 1u);
                EXPECT_EQ(check.file_bytes, 5003u);
                // two files of 8 KiB and 4 KiB, the folder's cluster, one
                // cluster of directory entries
                EXPECT_EQ(check.needed_bytes, 8192u + 4096u + 4096u + 4096u);
                // the unpack still works after the check
                EXPECT_TRUE(tar_archive_unpack_to(archive, "/ext", nullptr));
                EXPECT_EQ(read_file(storage, "/ext/two.txt"), "two");
            }
            tar_archive_free(archive);
            EXPECT_TRUE(released(storage, "/ext/res.tar"));
            if (!item.whole) {
                // A refused archive writes nothing, so once res.tar is removed the volume is
                // empty.
                EXPECT_EQ(card_tree(storage, "/ext"), Tree{});
            }
            // a clean card for the next case
            for (const char* path : {"/ext/d/one.bin", "/ext/d", "/ext/two.txt"}) storage_common_remove(storage, path);
        }
    });
}

// Compressed stream over memory, without the storage.
struct MemorySource {
    std::string data;
    // Read position in `data`, moved forward by memory_read.
    size_t at;
};

// Copies up to `size` bytes from the current position and returns the count, 0 once the data is
// used up. It cannot go back, so callers reset `at` themselves before a rewind.
int32_t memory_read(void* context, uint8_t* buffer, size_t size) {
    MemorySource* source = static_cast<MemorySource*>(context);
    const size_t n = std::min(size, source->data.size() - source->at);
    memcpy(buffer, source->data.data() + source->at, n);
    source->at += n;
    return static_cast<int32_t>(n);
}

TEST(CompressStreamDecoderTest, ReadsSeeksForwardAndRewinds) {
    const std::string plain = data_of(50000, 5) + std::string(3000, 'z');
    // substr(7) drops the header compress() adds; here the decoder takes window and look-ahead
    // from the config.
    MemorySource source{compress(plain, 11, 4).substr(7), 0};
    // Window 11 and look-ahead 4 match the compress() call above.
    const CompressConfigHeatshrink config = {11, 4, 512};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, &source);
    ASSERT_NE(decoder, nullptr);
    std::string out(100, '\0');
    ASSERT_TRUE(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    EXPECT_EQ(out, plain.substr(0, 100));
    ASSERT_TRUE(compress_stream_decoder_seek(decoder, 100));  // where it is already
    // The forward seek decodes up to 40000, tell then reports that position, and the next read
    // starts there.
    ASSERT_TRUE(compress_stream_decoder_seek(decoder, 40000));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 40000u);
    ASSERT_TRUE(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    EXPECT_EQ(out, plain.substr(40000, 100));

    // The source is reset by hand before the decoder's rewind, as memory_read has no way to seek.
    source.at = 0;
    ASSERT_TRUE(compress_stream_decoder_rewind(decoder));
    EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
    std::string all(plain.size(), '\0');
    ASSERT_TRUE(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(all.data()), all.size()));
    EXPECT_EQ(all, plain);
    // past the end of the stream
    EXPECT_FALSE(compress_stream_decoder_read(decoder, reinterpret_cast<uint8_t*>(out.data()), 1));
    // A seek past the decoded size fails too.
    EXPECT_FALSE(compress_stream_decoder_seek(decoder, static_cast<uint32_t>(plain.size()) + 10000));
    compress_stream_decoder_free(decoder);

    // A window of 16 is refused when the decoder is allocated.
    const CompressConfigHeatshrink bad = {16, 4, 512};
    EXPECT_EQ(compress_stream_decoder_alloc(CompressTypeHeatshrink, &bad, memory_read, &source), nullptr);
}

// Sends the log text to stderr, where the death test's regex matches the crash line.
void log_to_stderr(const uint8_t* data, size_t size, void*) {
    fwrite(data, 1, size, stderr);
}

// A seek to 500 followed by one to 499 must end the child with exit code 2 and the crash line.
TEST(CompressStreamDecoderDeathTest, SeekingBackwardIsACheckFailure) {
    EXPECT_EXIT(
        {
            init_runtime();
            vorn_log_add_handler(VornLogHandler{log_to_stderr, nullptr});
            run_scenario([] {
                const std::string plain = data_of(1000, 5);
                MemorySource source{compress(plain, 8, 4).substr(7), 0};
                const CompressConfigHeatshrink config = {8, 4, 64};
                CompressStreamDecoder* decoder =
                    compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, memory_read, &source);
                compress_stream_decoder_seek(decoder, 500);
                compress_stream_decoder_seek(decoder, 499);
            });
        },
        ::testing::ExitedWithCode(2), ::testing::ContainsRegex("\\[CRASH\\]\\[[A-Za-z]+\\] vorn_check failed\r\n"));
}

// Each null argument must end the child with exit code 2.
TEST(TarArchiveDeathTest, NullArgumentsAreCheckFailures) {
    EXPECT_EXIT(tar_archive_alloc(nullptr), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(tar_archive_unpack_to(nullptr, "/ext", nullptr), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(tar_archive_get_read_progress(nullptr, nullptr, nullptr), ::testing::ExitedWithCode(2), "");
}

}  // namespace
