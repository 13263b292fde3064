// Streams on files of a card image: file stream, buffered file stream and
// the generic operations.
#include <gtest/gtest.h>

#include <toolbox/stream/buffered_file_stream.h>
#include <toolbox/stream/file_stream.h>
#include <toolbox/stream/stream.h>

#include <random>
#include <string>
#include <vector>

#include "toolbox_test_support.h"

using namespace storage_test;
using toolbox_test::StorageFixture;

namespace {

// Tests that loop over both kinds expect the plain and the buffered stream to give the same
// results.
enum class Kind { File, Buffered };

// Defaults to read-write on an existing file. A failed open is reported through EXPECT_TRUE, but
// the stream is still returned, so the test goes on and fails at its next check.
Stream* open_stream(Storage* storage, Kind kind, const char* path, FS_AccessMode access = FSAM_READ_WRITE,
                    FS_OpenMode mode = FSOM_OPEN_EXISTING) {
    Stream* stream = kind == Kind::File ? file_stream_alloc(storage) : buffered_file_stream_alloc(storage);
    const bool opened = kind == Kind::File ? file_stream_open(stream, path, access, mode)
                                           : buffered_file_stream_open(stream, path, access, mode);
    EXPECT_TRUE(opened) << path;
    return stream;
}

// Reads up to `size` bytes and shrinks the string to the count stream_read reports. A read near
// the end therefore returns fewer characters, e.g. asking for 10 with 3 left gives a 3-character
// string.
std::string read_all(Stream* stream, size_t size) {
    std::string data(size, '\0');
    data.resize(stream_read(stream, reinterpret_cast<uint8_t*>(data.data()), size));
    return data;
}

// Returns the count stream_write reports, so callers can compare it with the text length.
size_t write_text(Stream* stream, const std::string& text) {
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Deterministic letters whose prefixes agree: pattern(512) is the first 512 bytes of pattern(550).
// The i / 26 term shifts each run of 26 so the text does not repeat every 26 bytes. For example, i
// = 0 gives 'a', i = 1 gives 'h' and i = 26 gives (182 + 1) % 26 = 1, 'b'.
std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return data;
}

class StreamTest : public StorageFixture {};

}  // namespace

// stream_read_line drops the carriage return but keeps the line feed, and the cursor ends after
// the line feed, at 3 for "a\r\n". A last line without a line feed comes back as it is. A read at
// the end returns false and leaves the string empty.
TEST_F(StreamTest, ReadLineDropsCarriageReturnsAndKeepsLineFeeds) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/lines.txt", std::string("a\r\nb")));
        for (Kind kind : {Kind::File, Kind::Buffered}) {
            Stream* stream = open_stream(storage, kind, "/ext/lines.txt");
            VornString* line = vorn_string_alloc();
            EXPECT_TRUE(stream_read_line(stream, line));
            EXPECT_STREQ(vorn_string_get_cstr(line), "a\n");
            EXPECT_EQ(stream_tell(stream), 3u);
            EXPECT_TRUE(stream_read_line(stream, line));
            EXPECT_STREQ(vorn_string_get_cstr(line), "b");
            EXPECT_FALSE(stream_read_line(stream, line));
            EXPECT_TRUE(vorn_string_empty(line));
            vorn_string_free(line);
            stream_free(stream);
        }
        // lines longer than a search chunk, an empty line
        const std::string long_line = pattern(70);
        // The 70-byte lines need more than one search chunk to find their line feed, and the
        // "\n\n" in the middle yields a line holding only "\n".
        ASSERT_TRUE(write_file(storage, "/ext/long.txt", long_line + "\n\n" + long_line));
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/long.txt");
        VornString* line = vorn_string_alloc();
        EXPECT_TRUE(stream_read_line(stream, line));
        EXPECT_EQ(std::string(vorn_string_get_cstr(line)), long_line + "\n");
        EXPECT_TRUE(stream_read_line(stream, line));
        EXPECT_STREQ(vorn_string_get_cstr(line), "\n");
        EXPECT_TRUE(stream_read_line(stream, line));
        EXPECT_EQ(std::string(vorn_string_get_cstr(line)), long_line);
        EXPECT_FALSE(stream_read_line(stream, line));
        vorn_string_free(line);
        stream_free(stream);
    });
}

// Each case first seeks to `from` from the start, then tries the listed seek. A refused seek still
// moves the cursor: to the size when the target lies past the end, and to 0 when it lies before
// the start or the kind is unknown.
TEST_F(StreamTest, FileStreamSeekTargets) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/ten.bin", "0123456789"));
        struct {
            const char* name;
            size_t from;
            int32_t offset;
            StreamOffset kind;
            bool result;
            size_t position;
        } cases[] = {
            {"start", 7, 3, StreamOffsetFromStart, true, 3},
            {"start at size", 0, 10, StreamOffsetFromStart, true, 10},
            {"start beyond size", 2, 11, StreamOffsetFromStart, false, 10},
            {"start negative", 5, -1, StreamOffsetFromStart, false, 0},
            {"end", 0, -4, StreamOffsetFromEnd, true, 6},
            {"end beyond", 0, 1, StreamOffsetFromEnd, false, 10},
            {"end before start", 4, -11, StreamOffsetFromEnd, false, 0},
            {"current forward", 4, 3, StreamOffsetFromCurrent, true, 7},
            {"current backward", 4, -3, StreamOffsetFromCurrent, true, 1},
            {"current before start", 4, -5, StreamOffsetFromCurrent, false, 0},
            {"current beyond", 4, 7, StreamOffsetFromCurrent, false, 10},
            {"unknown kind", 4, 1, static_cast<StreamOffset>(3), false, 0},
        };
        for (Kind kind : {Kind::File, Kind::Buffered}) {
            Stream* stream = open_stream(storage, kind, "/ext/ten.bin");
            for (const auto& item : cases) {
                SCOPED_TRACE(item.name);
                // Resets the cursor so each case starts from its own `from`, whatever the previous
                // case left behind.
                ASSERT_TRUE(stream_seek(stream, static_cast<int32_t>(item.from), StreamOffsetFromStart));
                EXPECT_EQ(stream_seek(stream, item.offset, item.kind), item.result);
                EXPECT_EQ(stream_tell(stream), item.position);
            }
            // None of the refused seeks past the end grows the file.
            EXPECT_EQ(stream_size(stream), 10u);
            stream_free(stream);
        }
    });
}

// The first read of 100 bytes loads a cache, which the check below takes to be the first 1024
// bytes. The seeks go 100 → 40 → 940 → 940 and the read ends at 964, all inside that range, so the
// recorded request count must not change.
TEST_F(StreamTest, RelativeSeekInsideTheCacheSendsNoRequest) {
    std::vector<SeenRequest> seen;
    run_scenario([&] {
        Storage* storage = start_recording_storage_service(&seen);
        ASSERT_TRUE(write_file(storage, "/ext/data.bin", pattern(3000)));
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/data.bin");
        EXPECT_EQ(read_all(stream, 100), pattern(3000).substr(0, 100));
        const size_t before = seen.size();
        EXPECT_TRUE(stream_seek(stream, -60, StreamOffsetFromCurrent));
        EXPECT_TRUE(stream_seek(stream, 900, StreamOffsetFromCurrent));
        EXPECT_TRUE(stream_seek(stream, 0, StreamOffsetFromCurrent));
        EXPECT_EQ(seen.size(), before);
        EXPECT_EQ(read_all(stream, 24), pattern(3000).substr(940, 24));
        EXPECT_EQ(seen.size(), before);  // still inside the 1024 cached bytes
        stream_free(stream);
    });
}

// With a '#' under the cursor at 0, the first forward search still moves on to 5. A search that
// finds nothing returns false and leaves the cursor where it was, in both directions.
TEST_F(StreamTest, SeekToCharInBothDirections) {
    run([](Storage* storage) {
        // '#' at 0, 5, 40 and 100 in 120 bytes
        std::string data(120, '.');
        for (size_t at : {0, 5, 40, 100}) data[at] = '#';
        ASSERT_TRUE(write_file(storage, "/ext/marks.txt", data));
        for (Kind kind : {Kind::File, Kind::Buffered}) {
            Stream* stream = open_stream(storage, kind, "/ext/marks.txt");
            // forward: the character under the cursor is not a hit
            EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionForward));
            EXPECT_EQ(stream_tell(stream), 5u);
            EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionForward));
            EXPECT_EQ(stream_tell(stream), 40u);
            EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionForward));
            EXPECT_EQ(stream_tell(stream), 100u);
            EXPECT_FALSE(stream_seek_to_char(stream, '#', StreamDirectionForward));
            EXPECT_EQ(stream_tell(stream), 100u);
            EXPECT_FALSE(stream_seek_to_char(stream, '!', StreamDirectionForward));
            EXPECT_EQ(stream_tell(stream), 100u);

            // backward: the character under the cursor is not a hit either
            EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(stream), 40u);
            // Starting one byte after a mark shows the backward search does look at the byte just
            // before the cursor.
            EXPECT_TRUE(stream_seek(stream, 41, StreamOffsetFromStart));
            EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(stream), 40u);
            EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(stream), 5u);
            EXPECT_TRUE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(stream), 0u);
            EXPECT_FALSE(stream_seek_to_char(stream, '#', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(stream), 0u);
            EXPECT_TRUE(stream_seek(stream, 110, StreamOffsetFromStart));
            EXPECT_FALSE(stream_seek_to_char(stream, '!', StreamDirectionBackward));
            EXPECT_EQ(stream_tell(stream), 110u);
            // An unknown direction value is refused without moving the cursor.
            EXPECT_FALSE(stream_seek_to_char(stream, '#', static_cast<StreamDirection>(2)));
            EXPECT_EQ(stream_tell(stream), 110u);
            stream_free(stream);
        }
    });
}

// Asked for 600 bytes from a 550-byte file, stream_copy returns 512 and writes only that much, so
// the last, short chunk is dropped. The second copy of 38 bytes from the rewound source lands
// after those 512, because `to` keeps its cursor.
TEST_F(StreamTest, CopyCountsWholeChunksOnly) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/src.bin", pattern(550)));
        Stream* from = open_stream(storage, Kind::File, "/ext/src.bin");
        Stream* to = open_stream(storage, Kind::File, "/ext/dst.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS);
        EXPECT_EQ(stream_copy(from, to, 600), 512u);
        EXPECT_EQ(stream_size(to), 512u);
        EXPECT_TRUE(stream_rewind(from));
        EXPECT_EQ(stream_copy(from, to, 38), 38u);
        // A zero-byte copy returns 0 and adds nothing, as the final file content shows.
        EXPECT_EQ(stream_copy(from, to, 0), 0u);
        stream_free(from);
        stream_free(to);
        EXPECT_EQ(read_file(storage, "/ext/dst.bin"), pattern(512) + pattern(38));
    });
}

// Writes, reads and seeks of every kind against a model of the bytes: the
// buffered stream must behave like the plain file in both cache modes.
TEST_F(StreamTest, BufferedStreamFollowsTheModel) {
    run([](Storage* storage) {
        std::string model = pattern(2500);
        ASSERT_TRUE(write_file(storage, "/ext/model.bin", model));
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/model.bin");
        size_t position = 0;
        // The fixed seed makes the 400 steps the same on every run.
        std::mt19937 random(2026);
        for (int step = 0; step < 400; step++) {
            SCOPED_TRACE(step);
            // Op 0 writes and op 1 reads, each up to 1499 bytes. Ops 2 to 5 seek, so about two
            // thirds of the steps are seeks.
            const int op = static_cast<int>(random() % 6);
            if (op == 0) {
                const size_t size = random() % 1500;
                std::string data(size, '\0');
                for (auto& c : data) c = static_cast<char>('A' + random() % 26);
                ASSERT_EQ(write_text(stream, data), size);
                // A write running past the end grows the file, so the model grows first and
                // replace then overwrites from the cursor.
                if (position + size > model.size()) model.resize(position + size);
                model.replace(position, size, data);
                position += size;
            } else if (op == 1) {
                const size_t size = random() % 1500;
                // substr stops at the model's end, and the cursor moves by what was really there,
                // matching the short read read_all allows.
                const std::string expected = model.substr(position, size);
                ASSERT_EQ(read_all(stream, size), expected);
                position += expected.size();
            } else {
                // Values 0 to 2 cover the three offset kinds; the seek-target test treats 3 as
                // unknown.
                const StreamOffset kind = static_cast<StreamOffset>(random() % 3);
                // Offsets from -1600 to 1599, enough to reach past either end from many cursors in
                // a file of 2500 bytes or more.
                const int32_t offset = static_cast<int32_t>(random() % 3200) - 1600;
                // The target is worked out in 64 bits so a negative offset plus the cursor or size
                // cannot wrap. For example, FromCurrent -1600 at cursor 100 gives -1500, which is
                // invalid.
                int64_t target = offset;
                if (kind == StreamOffsetFromCurrent) target += static_cast<int64_t>(position);
                if (kind == StreamOffsetFromEnd) target += static_cast<int64_t>(model.size());
                const bool valid = target >= 0 && target <= static_cast<int64_t>(model.size());
                ASSERT_EQ(stream_seek(stream, offset, kind), valid) << offset << " kind " << kind;
                // A refused seek clamps the cursor to 0 or to the size, as the seek-target test
                // shows.
                position = target < 0 ? 0 : std::min<size_t>(static_cast<size_t>(target), model.size());
            }
            ASSERT_EQ(stream_tell(stream), position);
            ASSERT_EQ(stream_size(stream), model.size());
            // eof must be true exactly at the end of the file and nowhere else.
            ASSERT_EQ(stream_eof(stream), position == model.size());
        }
        // Closing writes any pending bytes, so the file read back afterwards must equal the model.
        EXPECT_TRUE(buffered_file_stream_close(stream));
        stream_free(stream);
        EXPECT_EQ(read_file(storage, "/ext/model.bin"), model);
    });
}

// The seek back out of the cache while writes are pending lands on the
// logical target, not on the target less the cached bytes.
TEST_F(StreamTest, BackwardSeekOutOfTheCacheWithPendingWrites) {
    // The 10-byte write at 2000 is still pending when the cursor goes back 1500 to 510. The read
    // there must see the old bytes, and the close must still write the X's at 2000.
    run([](Storage* storage) {
        std::string model = pattern(3000);
        ASSERT_TRUE(write_file(storage, "/ext/w.bin", model));
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/w.bin");
        ASSERT_TRUE(stream_seek(stream, 2000, StreamOffsetFromStart));
        ASSERT_EQ(write_text(stream, "XXXXXXXXXX"), 10u);
        EXPECT_EQ(stream_tell(stream), 2010u);
        ASSERT_TRUE(stream_seek(stream, -1500, StreamOffsetFromCurrent));
        EXPECT_EQ(stream_tell(stream), 510u);
        EXPECT_EQ(read_all(stream, 5), model.substr(510, 5));
        EXPECT_TRUE(buffered_file_stream_close(stream));
        stream_free(stream);
        model.replace(2000, 10, "XXXXXXXXXX");
        EXPECT_EQ(read_file(storage, "/ext/w.bin"), model);
    });
}

// From "0123456789", seeking 2 back from the end and writing "abcde" overwrites "89" and grows the
// file to 13 bytes, "01234567abcde", with the cursor at the end.
TEST_F(StreamTest, BufferedWritesPastTheEndAndSync) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/grow.txt", "0123456789"));
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/grow.txt");
        ASSERT_TRUE(stream_seek(stream, -2, StreamOffsetFromEnd));
        EXPECT_EQ(write_text(stream, "abcde"), 5u);
        EXPECT_EQ(stream_size(stream), 13u);
        EXPECT_TRUE(stream_eof(stream));
        // Three back is offset 10, so a request for 10 bytes returns only the 3 left, "cde".
        EXPECT_TRUE(stream_seek(stream, -3, StreamOffsetFromCurrent));
        EXPECT_FALSE(stream_eof(stream));
        EXPECT_EQ(read_all(stream, 10), "cde");
        // A second sync with nothing pending still succeeds, and the size stays 13.
        EXPECT_TRUE(buffered_file_stream_sync(stream));
        EXPECT_TRUE(buffered_file_stream_sync(stream));
        EXPECT_EQ(stream_size(stream), 13u);
        // free writes what is pending
        EXPECT_EQ(write_text(stream, "!"), 1u);
        // The "!" lands at offset 13 because the read left the cursor at the end.
        stream_free(stream);
        EXPECT_EQ(read_file(storage, "/ext/grow.txt"), "01234567abcde!");

        stream = open_stream(storage, Kind::Buffered, "/ext/grow.txt");
        EXPECT_EQ(write_text(stream, "zz"), 2u);
        // stream_clean empties the file and drops the pending "zz" with it, so the file reads back
        // empty rather than "zz".
        stream_clean(stream);
        EXPECT_EQ(stream_size(stream), 0u);
        EXPECT_TRUE(stream_eof(stream));
        stream_free(stream);
        EXPECT_EQ(read_file(storage, "/ext/grow.txt"), "");
    });
}

// Each case seeks to `cursor`, removes `delete_size` bytes there and inserts what the callback
// writes. Afterwards the cursor sits just past the inserted text and /ext/.scratch.pad must be
// gone. A delete running past the end stops at the end, e.g. 100 bytes at 6 leaves "hello ".
TEST_F(StreamTest, DeleteAndInsertThroughTheScratchFile) {
    run([](Storage* storage) {
        struct {
            const char* name;
            Kind kind;
            size_t cursor;
            size_t delete_size;
            const char* insert;  // nullptr: no callback
            const char* result;
        } cases[] = {
            {"replace", Kind::File, 6, 5, "there!", "hello there!"},
            {"insert only", Kind::File, 5, 0, ",", "hello, world"},
            {"delete only", Kind::File, 5, 6, nullptr, "hello"},
            {"delete beyond the end", Kind::File, 6, 100, "you", "hello you"},
            {"at the start", Kind::File, 0, 1, "J", "Jello world"},
            {"buffered", Kind::Buffered, 6, 5, "there!", "hello there!"},
        };
        for (const auto& item : cases) {
            SCOPED_TRACE(item.name);
            ASSERT_TRUE(write_file(storage, "/ext/edit.txt", "hello world"));
            Stream* stream = open_stream(storage, item.kind, "/ext/edit.txt");
            ASSERT_TRUE(stream_seek(stream, static_cast<int32_t>(item.cursor), StreamOffsetFromStart));
            // With no insert text the size is 0, so the cursor check below expects the cursor not
            // to move.
            StreamWriteData data = {reinterpret_cast<const uint8_t*>(item.insert),
                                    item.insert ? strlen(item.insert) : 0};
            EXPECT_TRUE(stream_delete_and_insert(stream, item.delete_size, item.insert ? stream_write_data_cb : nullptr,
                                                 &data));
            EXPECT_EQ(stream_tell(stream), item.cursor + data.size);
            stream_free(stream);
            EXPECT_EQ(read_file(storage, "/ext/edit.txt"), item.result);
            EXPECT_EQ(storage_common_stat(storage, "/ext/.scratch.pad", nullptr), FSE_NOT_EXIST);
        }

        // pending writes of a buffered stream go in before the edit
        ASSERT_TRUE(write_file(storage, "/ext/edit.txt", "hello world"));
        // The pending "J" replaces the "h" at 0 and leaves the cursor at 1, so the edit removes
        // "ell" and inserts "ELL" there.
        Stream* stream = open_stream(storage, Kind::Buffered, "/ext/edit.txt");
        EXPECT_EQ(write_text(stream, "J"), 1u);
        StreamWriteData data = {reinterpret_cast<const uint8_t*>("ELL"), 3};
        EXPECT_TRUE(stream_delete_and_insert(stream, 3, stream_write_data_cb, &data));
        stream_free(stream);
        EXPECT_EQ(read_file(storage, "/ext/edit.txt"), "JELLo world");

        // a failing callback leaves the file as it was
        ASSERT_TRUE(write_file(storage, "/ext/edit.txt", "hello world"));
        stream = open_stream(storage, Kind::File, "/ext/edit.txt");
        // The callback reports failure without writing. The call returns false, the file keeps its
        // text and the scratch file is still removed.
        EXPECT_FALSE(stream_delete_and_insert(
            stream, 3, [](Stream*, const void*) { return false; }, nullptr));
        stream_free(stream);
        EXPECT_EQ(read_file(storage, "/ext/edit.txt"), "hello world");
        EXPECT_EQ(storage_common_stat(storage, "/ext/.scratch.pad", nullptr), FSE_NOT_EXIST);
    });
}

// Both bodies run in a child process that must end with exit code 2: a null stream given to
// stream_tell, and a buffered stream given to the plain file open.
TEST(StreamDeathTest, WrongStreamKindOrNullIsACheckFailure) {
    EXPECT_EXIT(stream_tell(nullptr), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(
        {
            Stream* buffered = buffered_file_stream_alloc(reinterpret_cast<Storage*>(8));
            file_stream_open(buffered, "/ext/x", FSAM_READ, FSOM_OPEN_EXISTING);
        },
        ::testing::ExitedWithCode(2), "");
}
