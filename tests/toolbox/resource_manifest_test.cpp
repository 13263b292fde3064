// The resources manifest reader: forward and backward walks over a file of
// a card image.
#include <gtest/gtest.h>

#include <toolbox/update_lib/resource_manifest.h>

#include <string>
#include <vector>

#include "toolbox_test_support.h"

using namespace storage_test;
using toolbox_test::StorageFixture;

namespace {

// Thirty-two hex characters make a full file-line digest. The cases below drop one character or
// replace one to build bad file lines. The field test expects these characters back as the 16
// bytes it lists.
const std::string kDigest = "00112233445566778899aabbccddeeff";

// "<type letter> <name>" of every entry of a walk, with the file size.
std::string describe(const ResourceManifestEntry* entry) {
    // The letter is picked by the entry's numeric type, so the table has to follow the order of
    // the ResourceManifestEntryType values for the expected strings below to match.
    static const char kLetters[] = "?VTDF";
    // A one-character line such as "D" gives an empty name, which shows up here as "D " with a
    // trailing space.
    std::string text = std::string(1, kLetters[entry->type]) + " " + vorn_string_get_cstr(entry->name);
    // Only file entries carry a size. A file line reads e.g. "F fonts/a.bin 1234", while every
    // other type stops after the name.
    if (entry->type == ResourceManifestEntryTypeFile) text += " " + std::to_string(entry->size);
    return text;
}

// The descriptions one walk() gathers: forward in reading order, backward in the order previous()
// returned them.
struct Walk {
    std::vector<std::string> forward;
    std::vector<std::string> backward;
};

// Writes the content over /ext/Manifest, opens a fresh reader and walks it to both ends. Each call
// allocates and frees its own reader, so cases never share a position.
Walk walk(Storage* storage, const std::string& content) {
    EXPECT_TRUE(write_file(storage, "/ext/Manifest", content));
    ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
    EXPECT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
    Walk result;
    // the worker's use: forwards until the end, then backwards to the start
    for (int guard = 0; guard < 100; guard++) {
        // The 100-step guard turns a reader that never returns nullptr into a failed comparison
        // instead of a hang. nullptr marks both a clean end and a line that stops the walk, such
        // as a size that is not a number.
        ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
        if (entry == nullptr) break;
        result.forward.push_back(describe(entry));
    }
    // The backward walk starts where the forward one stopped, so for a well-formed file it lists
    // the same entries reversed. When a bad line ended the forward walk early, it only reaches the
    // entries before that line, e.g. "size not a number" gives {"D a"} both ways.
    for (int guard = 0; guard < 100; guard++) {
        ResourceManifestEntry* entry = resource_manifest_reader_previous(reader);
        if (entry == nullptr) break;
        result.backward.push_back(describe(entry));
    }
    resource_manifest_reader_free(reader);
    return result;
}

using Lines = std::vector<std::string>;

// StorageFixture supplies run(), which hands each body a Storage for the card image.
class ResourceManifestTest : public StorageFixture {};

}  // namespace

TEST_F(ResourceManifestTest, ForwardAndBackwardWalks) {
    // A file line is "F:<digest>:<size>:<path>". The first four cases share the four-entry list
    // and its reverse; they differ only in line endings, spacing and lines the reader skips.
    const std::string file_line = "F:" + kDigest + ":1234:fonts/a.bin";
    const Lines forward = {"V 0", "T 7", "D fonts", "F fonts/a.bin 1234"};
    const Lines backward = {"F fonts/a.bin 1234", "D fonts", "T 7", "V 0"};
    // Bad file lines fall into two groups. A short digest or a missing path is skipped and the
    // walk goes on to "D b", while a size that is not a number or is negative ends the walk at
    // that line. A digest with a non-hex digit, spaces before the size and colons inside the path
    // are still read.
    struct {
        const char* name;
        std::string content;
        Lines forward;
        Lines backward;
    } cases[] = {
        {"line feed at the end", "V:0\nT:7\nD:fonts\n" + file_line + "\n", forward, backward},
        {"no line feed at the end", "V:0\nT:7\nD:fonts\n" + file_line, forward, backward},
        {"carriage returns and spaces", "V:0\r\n  T:7 \r\n\tD:fonts\r\n" + file_line + "\r\n", forward, backward},
        {"blank and unknown lines", "\n\nV:0\n\nT:7\nX:skip me\n\n  \nD:fonts\nX\n" + file_line + "\n\n\nX:end\n",
         forward, backward},
        {"31-digit digest", "D:a\nF:" + kDigest.substr(1) + ":5:short\nD:b\n", {"D a", "D b"}, {"D b", "D a"}},
        {"size not a number", "D:a\nF:" + kDigest + ":abc:x\nD:b\n", {"D a"}, {"D a"}},
        {"negative size", "D:a\nF:" + kDigest + ":-5:x\n", {"D a"}, {"D a"}},
        {"path with colons", "F:" + kDigest + ": 12:dir/a:b:c\n", {"F dir/a:b:c 12"}, {"F dir/a:b:c 12"}},
        {"no path after the size", "D:a\nF:" + kDigest + ":12\nD:b\n", {"D a", "D b"}, {"D b", "D a"}},
        {"digest with a bad digit", "F:" + std::string(31, '0') + "g:3:x\n", {"F x 3"}, {"F x 3"}},
        {"one-character lines", "D\nV\nX\nT", {"D ", "V ", "T "}, {"T ", "V ", "D "}},
        {"empty", "", {}, {}},
        {"only blank lines", "\n\n\r\n", {}, {}},
        {"long lines",
         "D:" + std::string(100, 'd') + "\nD:" + std::string(70, 'e'),
         {"D " + std::string(100, 'd'), "D " + std::string(70, 'e')},
         {"D " + std::string(70, 'e'), "D " + std::string(100, 'd')}},
    };
    // Every case rewrites the same /ext/Manifest, and SCOPED_TRACE tags failures with the case
    // name.
    run([&](Storage* storage) {
        for (const auto& item : cases) {
            SCOPED_TRACE(item.name);
            const Walk result = walk(storage, item.content);
            EXPECT_EQ(result.forward, item.forward);
            EXPECT_EQ(result.backward, item.backward);
        }
    });
}

// Checks the fields of single entries, the empty answers at either end, rewinding and the 32-bit
// limit on sizes.
TEST_F(ResourceManifestTest, EntryFieldsRewindAndSteps) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/Manifest", "V:1\nF:" + kDigest + ":4294967295:big.bin\nD:z\n"));
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        // Opening a file that does not exist fails, and that reader is freed without ever having
        // been opened.
        EXPECT_FALSE(resource_manifest_reader_open(reader, "/ext/Missing"));
        resource_manifest_reader_free(reader);

        reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        // nothing before the start
        EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr);
        ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->type, ResourceManifestEntryTypeVersion);
        EXPECT_STREQ(vorn_string_get_cstr(entry->name), "1");
        entry = resource_manifest_reader_next(reader);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->type, ResourceManifestEntryTypeFile);
        // 4294967295 is the largest 32-bit unsigned value and is still accepted; the last block
        // shows one more ending the walk.
        EXPECT_EQ(entry->size, 4294967295u);
        const uint8_t digest[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
        EXPECT_EQ(memcmp(entry->hash, digest, 16), 0);
        // one step back from the file line gives the line before it
        entry = resource_manifest_reader_previous(reader);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->type, ResourceManifestEntryTypeVersion);
        // After the step back the reader sits before the version line, so a second previous() has
        // nothing left to return.
        EXPECT_EQ(resource_manifest_reader_previous(reader), nullptr);

        // Rewinding after the backward walk puts the reader at the start again, so next() yields
        // the version line once more.
        EXPECT_TRUE(resource_manifest_rewind(reader));
        entry = resource_manifest_reader_next(reader);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->type, ResourceManifestEntryTypeVersion);
        resource_manifest_reader_free(reader);

        // a size beyond 32 bits ends the walk
        ASSERT_TRUE(write_file(storage, "/ext/Manifest", "F:" + kDigest + ":4294967296:x\nD:z\n"));
        reader = resource_manifest_reader_alloc(storage);
        ASSERT_TRUE(resource_manifest_reader_open(reader, "/ext/Manifest"));
        // The first line already holds the too-large size, so next() returns nullptr at once and
        // "D:z" is never reached.
        EXPECT_EQ(resource_manifest_reader_next(reader), nullptr);
        resource_manifest_reader_free(reader);
    });
}
