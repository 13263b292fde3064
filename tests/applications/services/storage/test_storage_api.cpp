// Storage client API on a card partitioned and formatted by the storage
// back-end, in simulated time.
#include <gtest/gtest.h>

#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/pubsub.h>
#include <core/string.h>

#include <hal/image.h>

#include <cstdio>

#include "models/sd_card.h"
#include "storage_test_support.h"

using namespace storage_test;

namespace {

// Each test gets a fresh 300 MiB card image made by the storage back-end in its own scratch
// directory, attached before the body runs and detached afterwards, so no test sees files left by
// another.
class StorageApi : public ::testing::Test {
protected:
    void SetUp() override {
        // The image must exist before the attach below reads it; a failed ASSERT here stops the
        // test before its body runs.
        ASSERT_TRUE(make_image_with_backend(dir.path("card.img"), 300 * MiB));
        ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
    }
    // Detach runs even after a failed assertion, so the next test's SetUp can attach its own
    // image.
    void TearDown() override { host_sd_card_detach(); }

    // Runs `body` with the storage service started on the card.
    void run(const std::function<void(Storage*)>& body, const char* appid = "tests") {
        // The body gets the Storage pointer from start_storage_service inside the scenario. appid
        // goes to run_scenario; the alias tests below show it names the folder that "/data" maps
        // to, "tests" by default.
        run_scenario([&] { body(start_storage_service()); }, appid);
    }

    // Owns the directory holding card.img for the fixture's lifetime.
    ScratchDir dir;
};

// One handle is taken through open, size, seek, read, truncate, write and close, and the bytes on
// the card are then checked through read_file.
TEST_F(StorageApi, FileOperations) {
    run([](Storage* storage) {
        // "hello world" is 11 bytes, hence the size of 11 below.
        ASSERT_TRUE(write_file(storage, "/ext/a.txt", "hello world"));
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_is_open(file));
        ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING));
        EXPECT_TRUE(storage_file_is_open(file));
        EXPECT_FALSE(storage_file_is_dir(file));
        EXPECT_EQ(storage_file_size(file), 11u);
        EXPECT_EQ(storage_file_tell(file), 0u);
        // An absolute seek (true) to 6 lands on the "w" of "world". The 5-byte read then ends
        // exactly at the end of the file, which is why eof is true afterwards.
        EXPECT_TRUE(storage_file_seek(file, 6, true));
        // Eight zeroed bytes: five are read and a terminator is already present, so STREQ works
        // without adding one.
        char text[8] = {};
        EXPECT_EQ(storage_file_read(file, text, 5), 5u);
        EXPECT_STREQ(text, "world");
        EXPECT_TRUE(storage_file_eof(file));
        // reading at the end gives a short count and no error
        EXPECT_EQ(storage_file_read(file, text, 5), 0u);
        // The short read leaves the error at FSE_OK, so a count of 0 alone does not signal a
        // failure.
        EXPECT_EQ(storage_file_get_error(file), FSE_OK);

        // Absolute seek to 1, then a relative seek by 2, gives position 3. Truncate cuts the file
        // there to "hel", and writing "p!" at position 3 makes "help!".
        EXPECT_TRUE(storage_file_seek(file, 1, true));
        EXPECT_TRUE(storage_file_seek(file, 2, false));  // forward from the position
        EXPECT_EQ(storage_file_tell(file), 3u);
        EXPECT_TRUE(storage_file_truncate(file));
        EXPECT_EQ(storage_file_size(file), 3u);
        EXPECT_EQ(storage_file_write(file, "p!", 2), 2u);
        // A zero-length read returns 0 and changes nothing.
        EXPECT_EQ(storage_file_read(file, text, 0), 0u);
        EXPECT_TRUE(storage_file_close(file));
        EXPECT_FALSE(storage_file_is_open(file));
        storage_file_free(file);
        EXPECT_EQ(read_file(storage, "/ext/a.txt"), "help!");

        // open modes reach the file system
        File* other = storage_file_alloc(storage);
        // The refused handle is freed and a fresh one allocated before the next open. A failed
        // open still holds the path until free (FailedOpenHoldsThePathUntilFreed), and this thread
        // reopening a held path fails at once, so the append open would otherwise fail.
        EXPECT_FALSE(storage_file_open(other, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_NEW));
        EXPECT_EQ(storage_file_get_error(other), FSE_EXIST);
        storage_file_free(other);
        other = storage_file_alloc(storage);
        // OPEN_APPEND writes after the existing bytes, so "?" follows "help!". Freeing the handle
        // closes it before read_file opens the same path.
        ASSERT_TRUE(storage_file_open(other, "/ext/a.txt", FSAM_WRITE, FSOM_OPEN_APPEND));
        EXPECT_EQ(storage_file_write(other, "?", 1), 1u);
        storage_file_free(other);
        EXPECT_EQ(read_file(storage, "/ext/a.txt"), "help!?");
    });
}

// Access and open modes as the file system applies them, on "/ext/m.txt"
// holding "abc" (or missing).
TEST_F(StorageApi, OpenModes) {
    // In each row, "exists" says whether "abc" is present before the open. "existing overwrites"
    // writes at offset 0 and gives "xbc", and OPEN_ALWAYS keeps the old bytes the same way.
    // CREATE_ALWAYS and OPEN_ALWAYS on a missing file leave only "x".
    run([](Storage* storage) {
        const struct {
            const char* name;
            bool exists;
            uint8_t access;
            uint8_t open;
            FS_Error open_result;
            // Only whether it is null matters. The loop always writes "x" and expects 1 byte when
            // this is set, or 0 bytes with FSE_DENIED when it is null.
            const char* written;  // "x" written after the open; nullptr: refused
            const char* after;    // the file afterwards; nullptr: missing
        } cases[] = {
            {"existing, missing", false, FSAM_READ, FSOM_OPEN_EXISTING, FSE_NOT_EXIST, nullptr, nullptr},
            {"read only refuses writes", true, FSAM_READ, FSOM_OPEN_EXISTING, FSE_OK, nullptr, "abc"},
            {"existing overwrites", true, FSAM_WRITE, FSOM_OPEN_EXISTING, FSE_OK, "x", "xbc"},
            {"always creates", false, FSAM_WRITE, FSOM_OPEN_ALWAYS, FSE_OK, "x", "x"},
            {"always keeps", true, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS, FSE_OK, "x", "xbc"},
            {"append", true, FSAM_WRITE, FSOM_OPEN_APPEND, FSE_OK, "x", "abcx"},
            {"create new, existing", true, FSAM_WRITE, FSOM_CREATE_NEW, FSE_EXIST, nullptr, "abc"},
            {"create new", false, FSAM_WRITE, FSOM_CREATE_NEW, FSE_OK, "x", "x"},
            {"create always truncates", true, FSAM_WRITE, FSOM_CREATE_ALWAYS, FSE_OK, "x", "x"},
        };
        // Each row starts from a known state: the old file is removed, then "abc" is written only
        // if the row asks for it.
        for (const auto& item : cases) {
            SCOPED_TRACE(item.name);
            // The result is ignored because the file may be missing already, in which case remove
            // reports FSE_NOT_EXIST.
            storage_common_remove(storage, "/ext/m.txt");
            if (item.exists) {
                ASSERT_TRUE(write_file(storage, "/ext/m.txt", "abc"));
            }
            File* file = storage_file_alloc(storage);
            // The open must return true exactly when the row expects FSE_OK. The casts turn the
            // uint8_t table fields back into the enum types.
            EXPECT_EQ(storage_file_open(file, "/ext/m.txt", (FS_AccessMode)item.access, (FS_OpenMode)item.open),
                      item.open_result == FSE_OK);
            EXPECT_EQ(storage_file_get_error(file), item.open_result);
            // A write is tried only after a successful open. In the read-only row it returns 0 and
            // leaves FSE_DENIED on the handle, so the file stays "abc".
            if (item.open_result == FSE_OK) {
                EXPECT_EQ(storage_file_write(file, "x", 1), item.written ? 1u : 0u);
                if (!item.written) {
                    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
                }
            }
            // The handle is freed before the content check because read_file opens the same path
            // on this thread. That open would fail while this handle, even after a failed open,
            // still holds the path.
            storage_file_free(file);
            if (item.after) {
                EXPECT_EQ(read_file(storage, "/ext/m.txt"), item.after);
            } else {
                // A null info pointer asks only for the status. FSE_NOT_EXIST here shows that the
                // failed open created nothing.
                EXPECT_EQ(storage_common_stat(storage, "/ext/m.txt", nullptr), FSE_NOT_EXIST);
            }
        }
    });
}

TEST_F(StorageApi, DirectoryListing) {
    run([](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/d/sub"), FSE_OK);
        // The 9-character name "resources" is longer than the 8-byte name buffer below, which
        // shows the cut. Its 10 bytes give a size of 10.
        ASSERT_TRUE(write_file(storage, "/ext/d/resources", "0123456789"));

        File* dir_handle = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir_handle, "/ext/d"));
        EXPECT_TRUE(storage_file_is_dir(dir_handle));
        std::map<std::string, FileInfo> entries;
        // Eight bytes hold up to 7 characters plus the terminator, so "resources" comes back as
        // "resourc".
        char name[8];
        FileInfo info;
        while (storage_dir_read(dir_handle, &info, name, sizeof(name))) entries[name] = info;
        // The end of the listing leaves FSE_NOT_EXIST on the handle.
        EXPECT_EQ(storage_file_get_error(dir_handle), FSE_NOT_EXIST);
        // Exactly two entries means the listing holds "sub" and the file and nothing else: no "."
        // or ".." entries.
        ASSERT_EQ(entries.size(), 2u);
        // names are cut to name_length - 1 characters
        ASSERT_EQ(entries.count("resourc"), 1u);
        EXPECT_FALSE(file_info_is_dir(&entries["resourc"]));
        EXPECT_EQ(entries["resourc"].size, 10u);
        EXPECT_TRUE(file_info_is_dir(&entries["sub"]));

        // a rewound directory lists again; reading without outputs works
        SAData data = {};
        // The rewind is sent as a raw request: the handle goes in data.file.file and the result
        // comes back in ret.bool_value.
        data.file.file = dir_handle;
        SAReturn ret = {};
        send_request(storage, StorageCommandDirRewind, &data, &ret);
        EXPECT_TRUE(ret.bool_value);
        // After the rewind, both entries are read again and a third read returns false. Null
        // outputs with a length of 0 are accepted.
        EXPECT_TRUE(storage_dir_read(dir_handle, nullptr, nullptr, 0));
        EXPECT_TRUE(storage_dir_read(dir_handle, nullptr, nullptr, 0));
        EXPECT_FALSE(storage_dir_read(dir_handle, nullptr, nullptr, 0));
        EXPECT_TRUE(storage_dir_close(dir_handle));
        storage_file_free(dir_handle);

        // "/ext" is the root of the main volume
        dir_handle = storage_file_alloc(storage);
        // Only the first entry read from the root is checked; "d" is the only folder this test
        // created on the fresh card.
        ASSERT_TRUE(storage_dir_open(dir_handle, "/ext"));
        EXPECT_TRUE(storage_dir_read(dir_handle, &info, name, sizeof(name)));
        EXPECT_STREQ(name, "d");
        storage_file_free(dir_handle);
    });
}

// Volume prefixes are matched exactly and with case. Below the prefix the card ignores case.
TEST_F(StorageApi, PathResults) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/file.txt", "x"));
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/full"), FSE_OK);
        ASSERT_TRUE(write_file(storage, "/ext/full/inner", "y"));

        // "/extra", "/ex", "", "/EXT/file.txt" and "/int/x" are refused as names before the card
        // is searched. "/ext/FILE.TXT" finds file.txt. A missing parent, as in "/ext/none/x",
        // gives FSE_NOT_EXIST rather than an invalid name.
        const struct {
            const char* path;
            FS_Error stat;
        } stats[] = {
            {"/extra", FSE_INVALID_NAME}, {"/ex", FSE_INVALID_NAME},           {"", FSE_INVALID_NAME},
            {"/int/x", FSE_INVALID_NAME}, {"/EXT/file.txt", FSE_INVALID_NAME}, {"/ext/file.txt", FSE_OK},
            {"/ext/FILE.TXT", FSE_OK},    {"/ext/none", FSE_NOT_EXIST},        {"/ext/none/x", FSE_NOT_EXIST},
        };
        for (const auto& item : stats) {
            // The path is streamed so that a failing row can be identified.
            EXPECT_EQ(storage_common_stat(storage, item.path, nullptr), item.stat) << item.path;
        }

        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage, "/ext/full", &info), FSE_OK);
        EXPECT_TRUE(file_info_is_dir(&info));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/file.txt"));
        // storage_file_exists is true for files only: a directory returns false, just as a missing
        // path does.
        EXPECT_FALSE(storage_file_exists(storage, "/ext/full"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/none"));

        // A raw mkdir of an existing directory reports FSE_EXIST, while storage_simply_mkdir
        // counts that as success. It still fails when the parent "/ext/a" is missing.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/full"), FSE_EXIST);
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/full"));
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/new"));
        EXPECT_FALSE(storage_simply_mkdir(storage, "/ext/a/b"));

        EXPECT_EQ(storage_common_remove(storage, "/ext/none"), FSE_NOT_EXIST);
        // A directory that still holds an entry cannot be removed (FSE_DENIED); once "inner" is
        // gone, the same remove succeeds.
        EXPECT_EQ(storage_common_remove(storage, "/ext/full"), FSE_DENIED);
        EXPECT_EQ(storage_common_remove(storage, "/ext/full/inner"), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/full"), FSE_OK);
        EXPECT_EQ(storage_common_stat(storage, "/ext/full", nullptr), FSE_NOT_EXIST);
    });
}

// A failed open still leaves the handle registered: is_open is true, and a remove of the path
// reports FSE_ALREADY_OPEN. Only after free does the remove reach the card and find the file
// missing.
TEST_F(StorageApi, FailedOpenHoldsThePathUntilFreed) {
    run([](Storage* storage) {
        File* file = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_file_is_open(file));
        EXPECT_EQ(storage_common_remove(storage, "/ext/missing.txt"), FSE_ALREADY_OPEN);
        storage_file_free(file);
        EXPECT_EQ(storage_common_remove(storage, "/ext/missing.txt"), FSE_NOT_EXIST);
    });
}

// Two threads open the same path: the second waits for the first's close.
TEST_F(StorageApi, SecondOpenerWaitsForClose) {
    // This is another thread opening the path; compare OpenOfWhatTheThreadHoldsFailsAtOnce, where
    // the holding thread itself is refused at once.
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/shared.txt", "shared"));
        File* first = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(first, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));

        // Written by both threads. Its order proves that the second open returned only after the
        // first handle was freed.
        std::vector<std::string> events;
        bool second_opened = false;
        // Runs on the new thread. Its storage_file_open blocks until the first handle closes, then
        // the open succeeds and the event is recorded.
        std::function<void()> second_body = [&] {
            File* second = storage_file_alloc(storage);
            second_opened = storage_file_open(second, "/ext/shared.txt", FSAM_READ_WRITE, FSOM_OPEN_EXISTING);
            events.push_back("second opened");
            storage_file_free(second);
        };
        // start_thread receives a pointer to second_body, so the std::function must outlive the
        // thread; join_thread below waits for it.
        VornThread* second = start_thread("Second", "tests", &second_body);

        // the second opener is refused, then waits; other closes wake it,
        // it tries again and waits again
        vorn_delay_ms(100);
        EXPECT_TRUE(events.empty());
        // While "first" is open, this thread cannot remove the path either.
        EXPECT_EQ(storage_common_remove(storage, "/ext/shared.txt"), FSE_ALREADY_OPEN);
        // Opening and freeing an unrelated directory produces a close, which wakes the waiting
        // opener. It finds the path still held and waits again, so the list is still empty after
        // another 100 ms.
        File* unrelated = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(unrelated, "/ext"));
        storage_file_free(unrelated);
        vorn_delay_ms(100);
        EXPECT_TRUE(events.empty());

        // Pushed before the free: if the second open returned before the close, "second opened"
        // would come first and the final comparison would fail.
        events.push_back("first closing");
        storage_file_free(first);
        // The join comes before second_opened is read, because that flag is written on the second
        // thread.
        join_thread(second);
        EXPECT_TRUE(second_opened);
        EXPECT_EQ(events, (std::vector<std::string>{"first closing", "second opened"}));
    });
}

// A thread that opens what it holds open itself would wait for its own
// close: the open fails at once instead, under any spelling, for files and
// folders alike. Another thread still waits (above).
TEST_F(StorageApi, OpenOfWhatTheThreadHoldsFailsAtOnce) {
    // The file is held, and so is its folder, through a separate directory handle.
    run([](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/Dir"));
        ASSERT_TRUE(write_file(storage, "/ext/Dir/A.txt", "A"));
        File* held = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(held, "/ext/Dir/A.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        File* folder = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(folder, "/ext/Dir"));

        // One handle is reused for every refused attempt. Each attempt is closed again because a
        // failed open still holds its path.
        File* again = storage_file_alloc(storage);
        // The three spellings differ in case and in doubled separators, and each is tried for both
        // reading and writing.
        for (const char* other : {"/ext/Dir/A.txt", "/ext/dir/a.TXT", "/ext//DIR/A.txt"}) {
            for (FS_AccessMode access : {FSAM_READ, FSAM_WRITE}) {
                EXPECT_FALSE(storage_file_open(again, other, access, FSOM_OPEN_EXISTING)) << other;
                EXPECT_EQ(storage_file_get_error(again), FSE_ALREADY_OPEN) << other;
                storage_file_close(again);
            }
            // For each spelling, an error line quoting the path as it was given is expected in the
            // log.
            EXPECT_TRUE(log_has_line('E', "StorageApi",
                                     std::string("Cannot open '") + other + "': this thread already holds it open"));
        }
        // Directory opens are refused the same way: "/ext/dir" names the held folder "/ext/Dir" in
        // another case.
        EXPECT_FALSE(storage_dir_open(again, "/ext/dir"));
        EXPECT_EQ(storage_file_get_error(again), FSE_ALREADY_OPEN);
        storage_dir_close(again);

        // once closed, the path opens as before
        storage_file_free(held);
        EXPECT_TRUE(storage_file_open(again, "/ext/dir/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        storage_file_free(again);
        storage_file_free(folder);
    });
}

// The card ignores case and repeated separators, so every spelling of an
// open file is held: a remove or a second opener under another spelling
// must not reach the file while a handle uses it.
TEST_F(StorageApi, OpenTrackingHoldsEverySpellingOfAFile) {
    run([](Storage* storage) {
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/Dir"));
        ASSERT_TRUE(write_file(storage, "/ext/Dir/A.txt", "A"));
        File* upper = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(upper, "/ext/Dir/A.txt", FSAM_WRITE, FSOM_OPEN_EXISTING));
        // Every spelling, the original included, is refused while upper has the file open for
        // writing.
        for (const char* other : {"/ext/Dir/A.txt", "/ext/dir/a.txt", "/ext//DIR///a.TXT"}) {
            EXPECT_EQ(storage_common_remove(storage, other), FSE_ALREADY_OPEN) << other;
        }
        // different names are not held
        ASSERT_TRUE(write_file(storage, "/ext/Dir/B.txt", "B"));
        EXPECT_EQ(storage_common_remove(storage, "/ext/Dir/B.txt"), FSE_OK);
        storage_file_free(upper);
        // After the free, the lowercase spelling removes the file.
        EXPECT_EQ(storage_common_remove(storage, "/ext/dir/a.txt"), FSE_OK);
    });
}

// Every name of one entry is the same open file: its spellings, trailing
// separators, dots and spaces, and on FAT its short name. A second writer
// or a remove under another name would cost the first handle its clusters.
struct EntryCard {
    // Used both as the instance name and as the PrintTo output.
    const char* name;
    // Builds the card image at the given path; false means the test cannot start.
    std::function<bool(const std::string& image)> make;
    // The check command handed to fsck_partition for this card's file system.
    const char* fsck;
    // Set for FAT cards, where the short name "DATAFI~1.BIN" is added to the spellings under test.
    bool short_names;
};

// Lets gtest print the parameter by its name instead of the raw bytes of a struct holding a
// std::function.
void PrintTo(const EntryCard& card, std::ostream* out) {
    *out << card.name;
}

// Each instance builds and attaches its own card in the test body, not in SetUp.
class StorageOpenEntry : public ::testing::TestWithParam<EntryCard> {};

// An open request sent without waiting: FSE_ALREADY_OPEN comes back at once.
// Files are opened for writing, emptied first. The handle is marked open
// when the service recorded it, so that freeing it closes it.
File* open_without_waiting(Storage* storage, const char* path, bool dir, FS_Error* error) {
    File* file = storage_file_alloc(storage);
    SAData request = {};
    if (dir) {
        // The current thread id goes with the request, as in the service's other requests that
        // carry one.
        request.dopen = {file, path, vorn_thread_get_current_id(), nullptr};
    } else {
        // Opened to write with CREATE_ALWAYS. If a refusal ever failed, this handle would empty
        // the file, and the content and fsck checks would show it.
        request.fopen = {file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS, vorn_thread_get_current_id(), nullptr};
    }
    SAReturn ret = {};
    send_request(storage, dir ? StorageCommandDirOpen : StorageCommandFileOpen, &request, &ret);
    *error = ret.bool_value ? FSE_OK : (FS_Error)file->error_id;
    // Failures other than FSE_ALREADY_OPEN, such as FSE_NOT_EXIST, still leave the path held by
    // the service, so the handle is marked open to make the free send a close.
    if (*error != FSE_ALREADY_OPEN) file->type = dir ? FileTypeOpenDir : FileTypeOpenFile;
    return file;
}

// Returns the open's result after the handle is freed, so no path stays held whatever happened.
FS_Error open_and_close(Storage* storage, const char* path, bool dir) {
    FS_Error error;
    storage_file_free(open_without_waiting(storage, path, dir, &error));
    return error;
}

TEST_P(StorageOpenEntry, EveryNameOfAnOpenEntryIsHeld) {
    ScratchDir dir;
    const std::string image = dir.path("card.img");
    ASSERT_TRUE(GetParam().make(image));
    ASSERT_TRUE(host_sd_card_attach_image(image.c_str()));
    // The file starts as 5000 bytes of 'a'. expected gains 3000 bytes of 'b' only for writes
    // through the legitimate writer.
    const std::string first(5000, 'a');
    const std::string second(3000, 'b');
    std::string expected = first;

    run_scenario([&] {
        Storage* storage = start_storage_service();
        ASSERT_TRUE(write_file(storage, "/ext/Data File.bin", first));
        ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/Folder"));
        ASSERT_TRUE(write_file(storage, "/ext/Folder/x.bin", "x"));

        // The spellings cover case, trailing and doubled separators, and trailing dots and spaces.
        std::vector<const char*> names = {"/ext/Data File.bin",  "/ext/DATA FILE.BIN/", "/ext//data file.bin//",
                                          "/ext/Data File.bin.", "/ext/Data File.bin ", "/ext/Data File.bin. ."};
        if (GetParam().short_names) names.push_back("/ext/DATAFI~1.BIN");

        // a second writer under another name is refused, and the volume
        // stays sound
        File* writer = storage_file_alloc(storage);
        // With append, each 3000-byte write lands at the end. After six names the file holds 5000
        // + 6 * 3000 = 23000 bytes, or 26000 with the short name.
        ASSERT_TRUE(storage_file_open(writer, "/ext/Data File.bin", FSAM_WRITE, FSOM_OPEN_APPEND));
        for (const char* name : names) {
            FS_Error error;
            File* other = open_without_waiting(storage, name, false, &error);
            EXPECT_EQ(error, FSE_ALREADY_OPEN) << name;
            // If a refusal failed, the rogue write still happens, so the damage shows in the
            // content and fsck checks and not only as a wrong error.
            if (error == FSE_OK) storage_file_write(other, second.data(), second.size());
            EXPECT_EQ(storage_file_write(writer, second.data(), second.size()), second.size());
            expected += second;
            storage_file_free(other);
        }
        storage_file_free(writer);
        // Compared with == inside EXPECT_TRUE so that a mismatch does not print tens of thousands
        // of characters.
        EXPECT_TRUE(read_file(storage, "/ext/Data File.bin") == expected);
        std::string report;
        // Runs this card's check command on the partition in the image; report carries its output
        // into the failure message.
        EXPECT_TRUE(fsck_partition(image, 2, GetParam().fsck, &report)) << report;

        // so is a remove
        ASSERT_TRUE(storage_file_open(writer = storage_file_alloc(storage), "/ext/data file.bin", FSAM_READ,
                                      FSOM_OPEN_EXISTING));
        for (const char* name : names) {
            EXPECT_EQ(storage_common_remove(storage, name), FSE_ALREADY_OPEN) << name;
        }
        storage_file_free(writer);
        // The content is unchanged, so none of the removes reached the file.
        EXPECT_TRUE(read_file(storage, "/ext/Data File.bin") == expected);

        // other entries are not held
        EXPECT_EQ(open_and_close(storage, "/ext/Data File.bin2", false), FSE_OK);
        EXPECT_EQ(storage_common_remove(storage, "/ext/Data File.bin2"), FSE_OK);

        // directories, the volume's root included
        File* folder = storage_file_alloc(storage);
        // The folder is held, and every spelling of it is refused for both opening and removing.
        ASSERT_TRUE(storage_dir_open(folder, "/ext/Folder"));
        for (const char* name : {"/ext/folder/", "/ext/FOLDER.", "/ext//Folder//"}) {
            EXPECT_EQ(open_and_close(storage, name, true), FSE_ALREADY_OPEN) << name;
            EXPECT_EQ(storage_common_remove(storage, name), FSE_ALREADY_OPEN) << name;
        }
        // A file inside the held folder still opens.
        EXPECT_EQ(open_and_close(storage, "/ext/Folder/x.bin", false), FSE_OK);
        storage_file_free(folder);
        File* root = storage_file_alloc(storage);
        // The volume root is held like any folder: "/ext/" and "/ext//" are refused until the
        // handle is freed.
        ASSERT_TRUE(storage_dir_open(root, "/ext"));
        EXPECT_EQ(open_and_close(storage, "/ext/", true), FSE_ALREADY_OPEN);
        EXPECT_EQ(open_and_close(storage, "/ext//", true), FSE_ALREADY_OPEN);
        storage_file_free(root);
        EXPECT_EQ(open_and_close(storage, "/ext/", true), FSE_OK);
    });
    // Detached before the final check, so the service writes nothing more to the image.
    host_sd_card_detach();

    std::string report;
    EXPECT_TRUE(fsck_partition(image, 2, GetParam().fsck, &report)) << report;
}

// Builds the same back-end card as the StorageApi fixture.
bool backend_card(const std::string& image) {
    return make_image_with_backend(image, 300 * MiB);
}

// One exFAT card from the back-end, plus FAT32 and FAT16 cards from mkfs.fat; only the FAT cards
// test short names. The last lambda names each instance after its card.
INSTANTIATE_TEST_SUITE_P(
    StorageCards, StorageOpenEntry,
    ::testing::Values(
        EntryCard{"Exfat", backend_card, "fsck.exfat -n", false},
        EntryCard{"Fat32",
                  [](const std::string& image) { return make_image_with_tools(image, 64 * MiB, "mkfs.fat -F 32"); },
                  "fsck.fat -n", true},
        EntryCard{"Fat16",
                  [](const std::string& image) { return make_image_with_tools(image, 64 * MiB, "mkfs.fat -F 16"); },
                  "fsck.fat -n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageApi, DataAliasCreatesTheApplicationFolder) {
    // Runs as "updater", so "/data" maps to "/ext/apps_data/updater".
    run(
        [](Storage* storage) {
            // A fresh card has no apps_data folder.
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data", nullptr), FSE_NOT_EXIST);
            // A write under "/data" creates the application folder and then the file. Both
            // spellings read back the same bytes.
            ASSERT_TRUE(write_file(storage, "/data/cfg.json", "{}"));
            FileInfo info;
            ASSERT_EQ(storage_common_stat(storage, "/ext/apps_data/updater", &info), FSE_OK);
            EXPECT_TRUE(file_info_is_dir(&info));
            EXPECT_EQ(read_file(storage, "/ext/apps_data/updater/cfg.json"), "{}");
            EXPECT_EQ(read_file(storage, "/data/cfg.json"), "{}");

            // a plain prefix test: "/database" is "/data" + "base"
            ASSERT_TRUE(write_file(storage, "/database", "b"));
            EXPECT_EQ(read_file(storage, "/ext/apps_data/updaterbase"), "b");

            // "/assets" is aliased but creates nothing
            File* file = storage_file_alloc(storage);
            EXPECT_FALSE(storage_file_open(file, "/assets/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
            storage_file_free(file);
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_assets", nullptr), FSE_NOT_EXIST);

            // the service's own view of a path
            VornString* path = vorn_string_alloc_set_str("/data/x");
            SAData data = {};
            data.cresolvepath.path = path;
            data.cresolvepath.thread_id = vorn_thread_get_current_id();
            SAReturn ret = {};
            send_request(storage, StorageCommandCommonResolvePath, &data, &ret);
            EXPECT_STREQ(vorn_string_get_cstr(path), "/ext/apps_data/updater/x");
            // The same request is reused with only the path changed.
            vorn_string_set_str(path, "/assets/y");
            send_request(storage, StorageCommandCommonResolvePath, &data, &ret);
            EXPECT_STREQ(vorn_string_get_cstr(path), "/ext/apps_assets/updater/y");
            vorn_string_free(path);
        },
        "updater");
}

TEST_F(StorageApi, DataFolderIsCreatedByMkdirToo) {
    run(
        [](Storage* storage) {
            // mkdir under "/data" creates the "power" application folder along the way, as a write
            // does.
            EXPECT_EQ(storage_common_mkdir(storage, "/data/logs"), FSE_OK);
            EXPECT_EQ(storage_common_stat(storage, "/ext/apps_data/power/logs", nullptr), FSE_OK);
            // stat does not create
            EXPECT_EQ(storage_common_stat(storage, "/assets", nullptr), FSE_NOT_EXIST);
        },
        "power");
}

TEST_F(StorageApi, EquivalentPath) {
    run([](Storage* storage) {
        // The volume prefix is compared with case and the rest without, and trailing separators
        // are ignored. With check_subdir set, path2 may be path1 or lie below it, but "/ext/ab" is
        // not below "/ext/a". "/data/x" is resolved for the appid "tests". Paths on different
        // volumes, or on no volume, never match, not even "/foo" with itself.
        const struct {
            const char* path1;
            const char* path2;
            bool check_subdir;
            bool equivalent;
        } cases[] = {
            {"/ext/a/", "/EXT/A", false, false},  // the prefix test is case-sensitive
            {"/ext/a/", "/ext/A", false, true},
            {"/ext/a", "/ext/a/b", true, true},
            {"/ext/a", "/ext/a", true, true},
            {"/ext/ab", "/ext/a", true, false},
            {"/ext/a", "/ext/ab", true, false},
            {"/ext/a", "/ext/a/b", false, false},
            {"/ext//", "/ext", false, true},
            {"/bkp/a", "/ext/a", false, false},
            {"/data/x", "/ext/apps_data/tests/X", false, true},
            {"/foo", "/foo", false, false},  // no volume
        };
        for (const auto& item : cases) {
            EXPECT_EQ(equivalent_path(storage, item.path1, item.path2, item.check_subdir), item.equivalent)
                << item.path1 << " " << item.path2 << " " << item.check_subdir;
        }
    });
}

TEST_F(StorageApi, ReadsAndWritesInChunks) {
    std::vector<SeenRequest> seen;
    run_scenario([&] {
        // This service records each request's command and byte count in seen.
        Storage* storage = start_recording_storage_service(&seen);
        std::string data(100000, '\0');
        // Bytes vary with position, so a chunk landing at the wrong offset would change the data
        // read back.
        for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 7 + i / 256);

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ_WRITE, FSOM_CREATE_ALWAYS));
        // Cleared after the open, so only the transfers and the final close are compared.
        seen.clear();
        EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size());
        EXPECT_TRUE(storage_file_seek(file, 0, true));
        std::string back(data.size(), '\0');
        // A zero-length read sends no request; the expected list has no zero-byte read.
        EXPECT_EQ(storage_file_read(file, back.data(), 0), 0u);
        EXPECT_EQ(storage_file_read(file, back.data(), back.size()), back.size());
        EXPECT_EQ(back, data);
        // a read past the end stops at the short chunk
        EXPECT_TRUE(storage_file_seek(file, 99990, true));
        // The first chunk asks for 65535 bytes and gets 10. A short chunk ends the loop, so 10 is
        // returned and no second read is sent.
        EXPECT_EQ(storage_file_read(file, back.data(), 70000), 10u);
        storage_file_free(file);

        // 100000 = 65535 + 34465, so each whole-file transfer is split into two requests. The
        // seeks carry 0 bytes, and the free at the end sends one close.
        const std::vector<std::pair<StorageCommand, uint32_t>> expected = {
            {StorageCommandFileWrite, 65535}, {StorageCommandFileWrite, 34465}, {StorageCommandFileSeek, 0},
            {StorageCommandFileRead, 65535},  {StorageCommandFileRead, 34465},  {StorageCommandFileSeek, 0},
            {StorageCommandFileRead, 65535},  {StorageCommandFileClose, 0},
        };
        std::vector<std::pair<StorageCommand, uint32_t>> got;
        for (const SeenRequest& request : seen) got.emplace_back(request.command, request.bytes);
        EXPECT_EQ(got, expected);
    });
}

TEST_F(StorageApi, NextFreeFileName) {
    run([](Storage* storage) {
        ASSERT_EQ(storage_common_mkdir(storage, "/ext/d"), FSE_OK);
        VornString* name = vorn_string_alloc();
        // With no match on the card, the base name comes back without a number. The extension is
        // used in the search but is not part of the result.
        storage_get_next_filename(storage, "/ext/d", "log", ".txt", name, 8);
        EXPECT_STREQ(vorn_string_get_cstr(name), "log");

        ASSERT_TRUE(write_file(storage, "/ext/d/log.txt", ""));
        ASSERT_TRUE(write_file(storage, "/ext/d/log1.txt", ""));
        // "log.txt" and "log1.txt" are taken, so the next free name is "log2".
        storage_get_next_filename(storage, "/ext/d", "log", ".txt", name, 8);
        EXPECT_STREQ(vorn_string_get_cstr(name), "log2");
        // no room for a number: the name itself
        storage_get_next_filename(storage, "/ext/d", "log", ".txt", name, 3);
        EXPECT_STREQ(vorn_string_get_cstr(name), "log");
        vorn_string_free(name);
    });
}

TEST_F(StorageApi, CloseIsPublishedEvenWhenItFails) {
    run([](Storage* storage) {
        std::vector<uint8_t> events;
        // A lambda without captures converts to the plain callback pointer; the events vector
        // comes back through context.
        auto callback = [](const void* message, void* context) {
            static_cast<std::vector<uint8_t>*>(context)->push_back(static_cast<const StorageEvent*>(message)->type);
        };
        VornPubSubSubscription* subscription = vorn_pubsub_subscribe(storage_get_pubsub(storage), callback, &events);

        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/w.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, "pending", 7), 7u);
        // The close has to flush the pending bytes. With that write failing, the close returns
        // false with FSE_INTERNAL, yet the handle is closed and one close event is published.
        host_sd_card_fail_write(1);  // the close's flush fails
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INTERNAL);
        EXPECT_FALSE(storage_file_is_open(file));
        // a close of a handle the service does not know publishes nothing
        EXPECT_FALSE(storage_file_close(file));
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        storage_file_free(file);

        // Unsubscribed before the comparison, while events is still in scope.
        vorn_pubsub_unsubscribe(storage_get_pubsub(storage), subscription);
        EXPECT_EQ(events, std::vector<uint8_t>{StorageEventTypeFileClose});
    });
}

// After a failed transfer the card is not alive: every later request on
// either volume finds the file system not ready.
TEST_F(StorageApi, FailedTransferMakesTheCardNotReady) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_file(storage, "/ext/a.txt", std::string(4096, 'a')));
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // The next card read fails. From then on, requests on "/ext" and on "/bkp" all report
        // FSE_NOT_READY.
        host_sd_card_fail_read(1);
        char buffer[4096];
        EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 0u);
        EXPECT_NE(storage_file_get_error(file), FSE_OK);

        EXPECT_EQ(storage_common_stat(storage, "/ext/a.txt", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_stat(storage, "/bkp/x", nullptr), FSE_NOT_READY);
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/new"), FSE_NOT_READY);
        File* other = storage_file_alloc(storage);
        EXPECT_FALSE(storage_file_open(other, "/ext/b.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(other), FSE_NOT_READY);
        storage_file_free(other);
        // The failed handle is freed last.
        storage_file_free(file);
    });
}

// A handle used with a command of the other kind would make the back-end
// take its directory object for a file or the other way round: a fatal check
// stops the system instead.
using StorageApiDeathTest = StorageApi;

// Each misuse runs in its own EXPECT_EXIT child, which must exit with code 2 and print "vorn_check
// failed".
TEST_F(StorageApiDeathTest, HandleOfTheOtherKindIsFatal) {
    const std::function<void(Storage*, File*)> misuses[] = {
        [](Storage*, File* dir) {
            char buffer[16];
            storage_file_read(dir, buffer, sizeof(buffer));
        },
        [](Storage*, File* dir) { storage_file_close(dir); },
        [](Storage* storage, File* dir) {
            // The third misuse closes the directory handle, reopens it as a file, then reads it as
            // a directory.
            storage_dir_close(dir);
            ASSERT_TRUE(storage_file_open(dir, "/ext/f.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
            storage_dir_read(dir, nullptr, nullptr, 0);
        },
    };
    for (const auto& misuse : misuses) {
        EXPECT_EXIT(run([&](Storage* storage) {
                        // Copies log output to stderr, where EXPECT_EXIT looks for the check
                        // message.
                        vorn_log_add_handler(VornLogHandler{
                            [](const uint8_t* data, size_t size, void*) { fwrite(data, 1, size, stderr); }, nullptr});
                        File* dir = storage_file_alloc(storage);
                        ASSERT_TRUE(storage_dir_open(dir, "/ext"));
                        misuse(storage, dir);
                    }),
                    ::testing::ExitedWithCode(2), "vorn_check failed");
    }
}

TEST_F(StorageApi, ErrorDescriptions) {
    const std::pair<int, const char*> texts[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {255, "unknown error"},
    };
    for (const auto& [value, text] : texts) {
        // Values past the known codes, such as 10 and 255, give "unknown error".
        EXPECT_STREQ(storage_error_get_desc((FS_Error)value), text) << value;
    }
}

TEST_F(StorageApi, TraceLinesShowDistancesFromTheImageBase) {
    run([](Storage* storage) {
        // Trace level is on only around the handle operations, then set back to Info.
        vorn_log_set_level(VornLogLevelTrace);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/t.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // file_id is read while the file is open, before the close.
        const uint32_t file_id = file->file_id;
        storage_file_close(file);
        // The same handle is reused for the directory after the file is closed.
        ASSERT_TRUE(storage_dir_open(file, "/ext"));
        const uint32_t dir_id = file->file_id;
        storage_file_free(file);
        vorn_log_set_level(VornLogLevelInfo);

        auto pointer = [](uintptr_t value) {
            char text[32];
            std::snprintf(text, sizeof(text), "%p", (void*)value);
            return std::string(text);
        };
        // The trace lines print the handle address and the file_id as distances from the image
        // base. The test computes the same values: the pointer minus the base, and the 32-bit id
        // minus the low 32 bits of the base, both formatted with %p.
        const uintptr_t base = vorn_hal_image_base();
        const std::string handle = pointer((uintptr_t)file - base);
        const std::string entry = pointer((uint32_t)(file_id - (uint32_t)base));
        const std::string dir_entry = pointer((uint32_t)(dir_id - (uint32_t)base));
        EXPECT_TRUE(log_has_line('T', "StorageApi", "File/Dir " + handle + " alloc"));
        EXPECT_TRUE(log_has_line('T', "StorageApi", "File " + handle + " - " + entry + " open (/ext/t.txt)"));
        EXPECT_TRUE(log_has_line('T', "StorageApi", "File " + handle + " - " + entry + " closed"));
        EXPECT_TRUE(log_has_line('T', "StorageApi", "Dir " + handle + " - " + dir_entry + " open (/ext)"));
        EXPECT_TRUE(log_has_line('T', "StorageApi", "Dir " + handle + " - " + dir_entry + " closed"));
        // On failure, the whole log is printed.
        EXPECT_TRUE(log_has_line('T', "StorageApi", "File/Dir " + handle + " free")) << log_text();
    });
}

}  // namespace
