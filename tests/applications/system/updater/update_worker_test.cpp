// The update worker on the host board: whole updates from a package on a
// card image, with the stages and reports they make, what they leave on the
// card, in the flash and in the co-processor, and the error text of each
// failure.
#include <gtest/gtest.h>

#include <updater/update_task.h>

#include <string>
#include <vector>

#include <core/version.h>
#include <toolbox/crc32.h>

#include <cstring>

#include <host_coprocessor.h>
#include <host_flash.h>
#include <host_version.h>

#include "models/sd_card.h"
#include "updater_test_support.h"

using namespace updater_test;

namespace {

// Each F: line in a manifest carries a 32-character hash, a size and a path. The hash content is
// not what these tests check.
const std::string kHash(32, 'a');

// The resources of an earlier update, listed by /ext/Manifest.
void write_old_resources(Storage* storage) {
    // The old installation has two folders, two files inside them and one file at the top of /ext.
    // /ext/Manifest lists all of them, so the clean-up knows what to delete.
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/old"));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/old/deep"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/old/deep/a.txt", "a"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/old/b.txt", "b"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/top.txt", "top"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/Manifest",
                                         "V:0\nT:1700000000\nD:old\nD:old/deep\nF:" + kHash + ":1:old/deep/a.txt\nF:" +
                                             kHash + ":1:old/b.txt\nF:" + kHash + ":3:top.txt\n"));
}

// This is the manifest the new archive brings. After a resources update, /ext/Manifest must equal
// it byte for byte.
const std::string kNewManifest = "V:0\nT:1800000000\nD:new\nF:" + kHash + ":5:new/c.txt\n";

// resources() builds a tar holding the new Manifest, a folder entry new/ and the five-byte file
// new/c.txt.
class UpdateWorker : public UpdaterFixture {
protected:
    std::string resources() {
        return make_tar(dir, {{"Manifest", kNewManifest}, {"new/", ""}, {"new/c.txt", "fresh"}});
    }
};

}  // namespace

// The card is inspected inside the Completed report, before the update's reset ends the scenario.
TEST_F(UpdateWorker, OnlyResourcesReplacesTheOldOnesAndResets) {
    ReportRecorder recorder;
    std::vector<bool> present;
    const std::string archive = resources();
    run([&](Storage* storage) {
        write_old_resources(storage);
        write_package(storage, {.resources = PackageFile{"resources.tar", archive}});
        recorder.on_report = [&](const Report& report) {
            if (report.stage != UpdateTaskStageCompleted) return;
            for (const char* path : {"/ext/old/deep/a.txt", "/ext/old/b.txt", "/ext/top.txt", "/ext/old/deep",
                                     "/ext/old", "/ext/new/c.txt"}) {
                FileInfo info;
                present.push_back(storage_common_stat(storage, path, &info) == FSE_OK);
            }
            EXPECT_EQ(storage_test::read_file(storage, "/ext/new/c.txt"), "fresh");
            EXPECT_EQ(storage_test::read_file(storage, "/ext/Manifest"), kNewManifest);
        };
        run_update_task(&recorder);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(recorder.stages(),
              (std::vector<UpdateTaskStage>{UpdateTaskStageReadManifest, UpdateTaskStageResourcesFileCleanup,
                                            UpdateTaskStageResourcesDirCleanup, UpdateTaskStageResourcesFileUnpack,
                                            UpdateTaskStageCompleted}));
    EXPECT_EQ(present, (std::vector<bool>{false, false, false, false, false, true}));
    // three files and two folders: counts of 4 and 3
    std::vector<uint8_t> file_steps;
    std::vector<uint8_t> dir_steps;
    for (const Report& report : recorder.reports()) {
        if (report.stage == UpdateTaskStageResourcesFileCleanup) file_steps.push_back(report.stage_progress);
        if (report.stage == UpdateTaskStageResourcesDirCleanup) dir_steps.push_back(report.stage_progress);
    }
    // Each clean-up step is deleted × 100 / count: 1 × 100 / 4 = 25 and 2 × 100 / 4 = 50 for
    // files, 1 × 100 / 3 = 33 for folders.
    EXPECT_EQ(file_steps, (std::vector<uint8_t>{0, 0, 25, 50}));
    EXPECT_EQ(dir_steps, (std::vector<uint8_t>{0, 0, 33}));
    // Completed keeps the overall value of the last unpack report
    const auto& reports = recorder.reports();
    EXPECT_EQ(recorder.last().overall, reports[reports.size() - 2].overall);
    EXPECT_FALSE(recorder.last().failed);
}

// Without /ext/Manifest there is nothing listed to remove. The worker goes from the manifest
// straight to unpacking and logs a warning.
TEST_F(UpdateWorker, WithoutAnOldManifestTheCleanupIsNotReported) {
    ReportRecorder recorder;
    const std::string archive = resources();
    run([&](Storage* storage) {
        write_package(storage, {.resources = PackageFile{"resources.tar", archive}});
        run_update_task(&recorder);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(recorder.stages(),
              (std::vector<UpdateTaskStage>{UpdateTaskStageReadManifest, UpdateTaskStageResourcesFileUnpack,
                                            UpdateTaskStageCompleted}));
    EXPECT_TRUE(log_has_line('W', "UpdateTask", "No existing manifest"));
}

namespace {

// This is the base address the DFU elements target on the host flash model, and its page size in
// bytes.
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kPage = 8192;

// These are raw bytes from the flash model. A failed read is flagged as a test failure and leaves
// zeros in the result.
std::string flash_bytes(uint32_t address, size_t size) {
    std::string data(size, '\0');
    EXPECT_TRUE(host_flash_read(address, data.data(), size));
    return data;
}

}  // namespace

// The image is written page by page and read back; an element outside the
// flash the updater may write is skipped with a warning and the update goes
// on.
TEST_F(UpdateWorker, DfuWritesItsElementsAndSkipsOneOutsideTheFlash) {
    // The first element covers three whole pages and 100 bytes of a fourth. The second starts at
    // page 8. The one at 0x09000000 lies outside the writable flash.
    const std::string first = pattern(3 * kPage + 100, 1);
    const std::string second = pattern(kPage, 2);
    const std::string outside = pattern(500, 3);
    const std::string dfu =
        make_dfu(dir, {{kFlashBase, first}, {0x09000000, outside}, {kFlashBase + 8 * kPage, second}});
    ReportRecorder recorder;
    run([&](Storage* storage) {
        write_package(storage, {.dfu = PackageFile{"firmware.dfu", dfu}});
        run_update_task(&recorder);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(recorder.stages(),
              (std::vector<UpdateTaskStage>{UpdateTaskStageReadManifest, UpdateTaskStageValidateDFUImage,
                                            UpdateTaskStageFlashWrite, UpdateTaskStageFlashValidate,
                                            UpdateTaskStageCompleted}));
    EXPECT_EQ(flash_bytes(kFlashBase, first.size()), first);
    // the rest of the last quad-word is padded with 0xFF, the page stays erased
    EXPECT_EQ(flash_bytes(kFlashBase + first.size(), kPage - 100), std::string(kPage - 100, '\xFF'));
    EXPECT_EQ(flash_bytes(kFlashBase + 8 * kPage, second.size()), second);
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "DFU targets: 1"));
    EXPECT_NE(log_text().find("element at 0x09000000, size 500, skipping"), std::string::npos);
    // Writing flash runs to 100 % for every element
    std::vector<uint8_t> write_steps;
    for (const Report& report : recorder.reports()) {
        if (report.stage == UpdateTaskStageFlashWrite) write_steps.push_back(report.stage_progress);
    }
    // The first element has 24676 bytes, and each page written reports bytes × 100 / size. So
    // 8192, 16384 and 24576 give 33, 66 and 99, then 100. The two 0-then-100 pairs that follow
    // belong to the other two elements.
    EXPECT_EQ(write_steps, (std::vector<uint8_t>{0, 0, 33, 66, 99, 100, 0, 100, 0, 100}));
}

// An element that ends exactly at the end of the writable flash is inside
// it: its last page is written.
TEST_F(UpdateWorker, DfuElementEndingAtTheFreeEndIsWritten) {
    // The flash-size register reads 1024 KiB, so writable flash ends at base + 1 MiB. The last
    // page starts 8192 bytes before that.
    host_flash_set_size_register(1024);
    const uint32_t last_page = kFlashBase + 1024 * 1024 - kPage;
    const std::string data = pattern(kPage, 4);
    const std::string dfu = make_dfu(dir, {{last_page, data}});
    ReportRecorder recorder;
    run([&](Storage* storage) {
        write_package(storage, {.dfu = PackageFile{"firmware.dfu", dfu}});
        run_update_task(&recorder);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(flash_bytes(last_page, kPage), data);
}

namespace {

// An image slot the co-processor never received yields an empty string, which differs from any
// non-empty expected image.
std::string coprocessor_image(HostCoprocessorImage image, uint8_t slot) {
    size_t size = 0;
    const uint8_t* data = host_coprocessor_image(image, slot, &size);
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

}  // namespace

// A whole update: flash, both co-processor images (network processor
// first), resources; then the reset.
TEST_F(UpdateWorker, FullUpdateRunsEveryStageInOrder) {
    // The firmware spans two pages and 10 bytes. The radio and application images have different
    // sizes and patterns, so a swapped slot shows up in the comparisons.
    const std::string firmware = pattern(2 * kPage + 10, 6);
    const std::string dfu = make_dfu(dir, {{kFlashBase, firmware}});
    const std::string radio = pattern(12000, 7);
    const std::string app = pattern(7000, 8);
    const std::string archive = resources();
    ReportRecorder recorder;
    run([&](Storage* storage) {
        write_old_resources(storage);
        write_package(storage, {.dfu = PackageFile{"firmware.dfu", dfu},
                                .radio = PackageFile{"nwp.rps", radio},
                                .app = PackageFile{"m4.rps", app},
                                .resources = PackageFile{"resources.tar", archive}});
        // The new resource is checked at Completed, while the card is still reachable.
        recorder.on_report = [&](const Report& report) {
            if (report.stage == UpdateTaskStageCompleted) {
                EXPECT_EQ(storage_test::read_file(storage, "/ext/new/c.txt"), "fresh");
            }
        };
        run_update_task(&recorder);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(recorder.stages(),
              (std::vector<UpdateTaskStage>{
                  UpdateTaskStageReadManifest, UpdateTaskStageValidateDFUImage, UpdateTaskStageFlashWrite,
                  UpdateTaskStageFlashValidate, UpdateTaskStage917RadioWrite, UpdateTaskStage917RadioInstall,
                  // a written image is reported as its write stage at 100 %
                  UpdateTaskStage917RadioWrite, UpdateTaskStage917Write, UpdateTaskStage917Install,
                  UpdateTaskStage917Write, UpdateTaskStageResourcesFileCleanup, UpdateTaskStageResourcesDirCleanup,
                  UpdateTaskStageResourcesFileUnpack, UpdateTaskStageCompleted}));
    EXPECT_EQ(flash_bytes(kFlashBase, firmware.size()), firmware);
    EXPECT_TRUE(coprocessor_image(HostCoprocessorImageNwp, 0) == radio);
    EXPECT_TRUE(coprocessor_image(HostCoprocessorImageM4, 1) == app);
    // There is one attempt per co-processor image, and each succeeds at the first speed row, '4'.
    EXPECT_EQ(host_coprocessor_attempt_count(), 2u);
    EXPECT_EQ(host_coprocessor_speed_choice(0), '4');
    EXPECT_EQ(host_coprocessor_speed_choice(1), '4');
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "Starting 917 NWP update from: /ext/update/pkg/nwp.rps"));
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "Attempt 1/3 for 917 NWP update (baud_throttle_ratio: 0)"));
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "917 NWP flashed"));
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "917 FW flashed"));
    // once the manifest gave the points, the overall value only grows
    uint8_t previous = 0;
    for (const Report& report : recorder.reports()) {
        // ReadManifest reports are skipped because they come before the point total exists and
        // show 1 regardless of progress.
        if (report.stage == UpdateTaskStageReadManifest) continue;
        EXPECT_GE(report.overall, previous);
        previous = report.overall;
        EXPECT_FALSE(report.failed);
    }
    // the co-processor ends in a normal reset
    EXPECT_EQ(lines.back(), (CoprocessorLines{true, true}));
}

// Two failed attempts, then one that works: each attempt one speed row
// lower.
TEST_F(UpdateWorker, CoprocessorRetriesAtFallingSpeeds) {
    // The first attempt is refused at data packet 2 and the second fails its install. The third
    // runs without a fault, so it must install.
    const std::string radio = pattern(10000, 3);
    ReportRecorder recorder;
    run([&](Storage* storage) {
        const HostCoprocessorAttempt script[] = {
            {HostCoprocessorFaultNak, 2, 0},
            {HostCoprocessorFaultInstallFail, 0, 0},
        };
        host_coprocessor_script(script, std::size(script));
        write_package(storage, {.radio = PackageFile{"nwp.rps", radio}});
        run_update_task(&recorder);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(host_coprocessor_attempt_count(), 3u);
    EXPECT_EQ(host_coprocessor_speed_choice(0), '4');
    EXPECT_EQ(host_coprocessor_speed_choice(1), '3');
    EXPECT_EQ(host_coprocessor_speed_choice(2), '2');
    // Attempt 1 failed at install, and attempt 2 has the installed outcome.
    EXPECT_EQ(host_coprocessor_outcome(1), HostCoprocessorOutcomeFailed);
    EXPECT_EQ(host_coprocessor_outcome(2), HostCoprocessorOutcomeInstalled);
    EXPECT_TRUE(coprocessor_image(HostCoprocessorImageNwp, 0) == radio);
    EXPECT_TRUE(log_has_line('W', "UpdateTask", "917 NWP update attempt 1 failed"));
    EXPECT_TRUE(log_has_line('W', "UpdateTask", "917 NWP update attempt 2 failed"));
    // The third attempt runs at baud throttle ratio 2, which selects menu choice '2'.
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "Attempt 3/3 for 917 NWP update (baud_throttle_ratio: 2)"));
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "917 NWP flashed"));
    EXPECT_EQ(recorder.stages(),
              (std::vector<UpdateTaskStage>{UpdateTaskStageReadManifest, UpdateTaskStage917RadioWrite,
                                            UpdateTaskStage917RadioInstall, UpdateTaskStage917RadioWrite,
                                            UpdateTaskStageCompleted}));
}

namespace {

// A co-processor that keeps talking in its first attempt without getting
// anywhere.
struct ChattyCase {
    // The name labels the gtest instance. first scripts only the first attempt; later attempts run
    // unscripted.
    const char* name;
    HostCoprocessorAttempt first;
};

const ChattyCase kChattyCases[] = {
    {"Banner", {HostCoprocessorFaultChatty, 0, 0}},
    {"Transfer", {HostCoprocessorFaultChattyTransfer, 3, 0}},
    {"Install", {HostCoprocessorFaultChattyInstall, 0, 0}},
};

// gtest uses this to print the parameter by name rather than as raw bytes.
void PrintTo(const ChattyCase& item, std::ostream* os) {
    *os << item.name;
}

class UpdateWorkerChatty : public UpdateWorker, public ::testing::WithParamInterface<ChattyCase> {};

}  // namespace

// The attempt's time limit ends the chatty attempt like a silent one, and
// the next attempt (at the next speed) updates the co-processor.
TEST_P(UpdateWorkerChatty, FirstAttemptEndsAtItsTimeLimitAndTheSecondSucceeds) {
    // Each chatty kind keeps the first attempt busy until its own time limit, which the driver
    // tests show is at least 60 s.
    const ChattyCase& item = GetParam();
    const std::string radio = pattern(20000, 4);
    ReportRecorder recorder;
    // The fixture's time_limit_s is raised to 600 before run(). The update must fit a whole
    // timed-out attempt plus a second one.
    time_limit_s = 600;
    run([&](Storage* storage) {
        host_coprocessor_script(&item.first, 1);
        write_package(storage, {.radio = PackageFile{"nwp.rps", radio}});
        run_update_task(&recorder);
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(host_coprocessor_attempt_count(), 2u);
    // The chatty attempt never reached a verdict in the model, so its outcome stays None rather
    // than Failed.
    EXPECT_EQ(host_coprocessor_outcome(0), HostCoprocessorOutcomeNone);
    EXPECT_EQ(host_coprocessor_outcome(1), HostCoprocessorOutcomeInstalled);
    // The second attempt moves one speed row down, to '3', with throttle ratio 1.
    EXPECT_EQ(host_coprocessor_speed_choice(1), '3');
    EXPECT_TRUE(coprocessor_image(HostCoprocessorImageNwp, 0) == radio);
    const std::string log = log_text();
    EXPECT_NE(log.find("[W][SlUpdater] \x1b[0mAttempt time limit of "), std::string::npos) << log;
    EXPECT_EQ(log.find("Watchdog expired"), std::string::npos);
    EXPECT_TRUE(log_has_line('W', "UpdateTask", "917 NWP update attempt 1 failed"));
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "Attempt 2/3 for 917 NWP update (baud_throttle_ratio: 1)"));
    EXPECT_TRUE(log_has_line('I', "UpdateTask", "917 NWP flashed"));
    EXPECT_EQ(recorder.stages(),
              (std::vector<UpdateTaskStage>{UpdateTaskStageReadManifest, UpdateTaskStage917RadioWrite,
                                            UpdateTaskStage917RadioInstall, UpdateTaskStage917RadioWrite,
                                            UpdateTaskStageCompleted}));
}

// Each instance is named after its ChattyCase name: Banner, Transfer or Install.
INSTANTIATE_TEST_SUITE_P(Kinds, UpdateWorkerChatty, ::testing::ValuesIn(kChattyCases),
                         [](const ::testing::TestParamInfo<ChattyCase>& info) { return info.param.name; });

// Three failed attempts end the update with the error of the stage and
// progress they left, after the co-processor's normal reset.
TEST_F(UpdateWorker, CoprocessorFailingThreeTimesEndsInError) {
    // lines_at_error snapshots the fixture's record of co-processor line states at the moment the
    // Error report arrives.
    ReportRecorder recorder;
    std::vector<CoprocessorLines> lines_at_error;
    run([&](Storage* storage) {
        const HostCoprocessorAttempt silent = {HostCoprocessorFaultSilence, 0, 0};
        // All three attempts are scripted silent, so none of them sends data.
        const HostCoprocessorAttempt script[] = {silent, silent, silent};
        host_coprocessor_script(script, std::size(script));
        write_package(storage, {.app = PackageFile{"m4.rps", pattern(3000, 1)}});
        recorder.on_report = [&](const Report& report) {
            if (report.stage == UpdateTaskStageError) lines_at_error = lines;
        };
        run_update_task(&recorder);
    });
    // A failed update ends without the reset a finished one makes.
    EXPECT_FALSE(reset);
    EXPECT_EQ(host_coprocessor_attempt_count(), 3u);
    EXPECT_TRUE(log_has_line('E', "UpdateTask", "917 FW update failed after all retries"));
    // The silent attempts moved 917Write no further than 0. So the status is the 917Write row at
    // 0, with #[stage-0] appended.
    EXPECT_EQ(recorder.last().status, error_status("917 FW write: error", UpdateTaskStage917Write, 0));
    EXPECT_TRUE(recorder.last().failed);
    // the worker's own normal reset came before the Error report
    ASSERT_GE(lines_at_error.size(), 2u);
    EXPECT_EQ(lines_at_error.back(), (CoprocessorLines{true, true}));
    // The state before the last has the first line low and the second high. The last has both
    // high.
    EXPECT_EQ(lines_at_error[lines_at_error.size() - 2], (CoprocessorLines{false, true}));
}

namespace {

// A failure of a real update and the error row it must select.
struct FailureCase {
    // name labels the gtest instance. stage and text are the stage of the failing report and the
    // error row its progress must select.
    const char* name;
    // Writes the package (and whatever else the case needs) on the card.
    std::function<void(Storage*, const storage_test::ScratchDir&)> prepare;
    // Injects the fault when the report arrives (may be empty).
    std::function<void(const Report&)> on_report;
    // This is the stage of the report just before Error, not the Error stage itself.
    UpdateTaskStage stage;
    const char* text;
    // Checks the card and the flash once the update has failed (may be
    // empty).
    std::function<void(Storage*)> after = nullptr;
};

// gtest uses this to print the case by name.
void PrintTo(const FailureCase& item, std::ostream* os) {
    *os << item.name;
}

// Byte i is (i × 131 + 7) mod 256. The multiplier is odd, so every 256 bytes run through all byte
// values in a fixed order. This gives reproducible content with no DFU or tar structure.
std::string garbage(size_t size) {
    std::string data(size, '\0');
    for (size_t index = 0; index < size; index++) data[index] = static_cast<char>(index * 131 + 7);
    return data;
}

// Each listed fault becomes one scripted attempt with its other two fields zero.
void script_attempts(std::initializer_list<HostCoprocessorFault> faults) {
    std::vector<HostCoprocessorAttempt> script;
    for (HostCoprocessorFault fault : faults) script.push_back({fault, 0, 0});
    host_coprocessor_script(script.data(), script.size());
}

// The card stops answering.
void pull_card() {
    // With a count of 0, the next block access of the card model fails. host_sd_card_clear_faults
    // in the test body makes the card usable again before the after checks.
    host_sd_card_remove_after_blocks(0);
}

// This writes value little-endian into the four bytes at `at`, which must already exist in bytes.
void put_le32(std::string& bytes, size_t at, uint32_t value) {
    for (size_t index = 0; index < 4; index++) bytes[at + index] = static_cast<char>(value >> (8 * index));
}

// The DfuSe file `make_dfu` makes of `elements`, with `patch` applied and its
// CRC made right again, so that only the layout is wrong.
std::string patched_dfu(const storage_test::ScratchDir& dir,
                        const std::vector<std::pair<uint32_t, std::string>>& elements,
                        const std::function<void(std::string&)>& patch) {
    std::string file = make_dfu(dir, elements);
    patch(file);
    // The CRC covers everything but the last four bytes, is stored complemented there
    // little-endian, and is recomputed after patch. That keeps the file past the CRC check, so the
    // layout check is what fails.
    put_le32(file, file.size() - 4, ~crc32_calc_buffer(0, file.data(), file.size() - 4));
    return file;
}

// Offsets in a file of one target: the element count and the first
// element's header.
constexpr size_t kDfuElementCount = 11 + 270;
// DfuSe puts an 11-byte file prefix before the first target. The target prefix keeps its element
// count at offset 270 and is 274 bytes long, so the first element header starts right after it.
constexpr size_t kDfuFirstElement = 11 + 274;

// A DfuSe file whose layout is wrong fails before the first page is erased.
FailureCase dfu_layout_case(const char* name, std::function<std::string(const storage_test::ScratchDir&)> make) {
    // The layout is rejected during validation with a read-error text. The after check proves the
    // flash counters never moved, so no page was erased and no byte programmed.
    return {name,
            [make](Storage* storage, const storage_test::ScratchDir& dir) {
                write_package(storage, {.dfu = PackageFile{"firmware.dfu", make(dir)}});
            },
            nullptr,
            UpdateTaskStageValidateDFUImage,
            "DFU file read error",
            [](Storage*) {
                // These counters count flash activity during the test. Zero for both means the
                // rejection came before the first erase.
                HostFlashCounters counters;
                host_flash_get_counters(&counters);
                EXPECT_EQ(counters.pages_erased, 0u);
                EXPECT_EQ(counters.bytes_programmed, 0u);
                EXPECT_TRUE(log_has_line('E', "UpdateTask", "DFU file layout is invalid"));
            }};
}

// The installation of an earlier update stays whole when the new archive
// is refused.
void expect_old_resources(Storage* storage) {
    // All three old files keep their contents and the old Manifest still lists top.txt. Nothing
    // the new archive holds, new/ or a.bin, appears on the card.
    EXPECT_EQ(storage_test::read_file(storage, "/ext/old/deep/a.txt"), "a");
    EXPECT_EQ(storage_test::read_file(storage, "/ext/old/b.txt"), "b");
    EXPECT_EQ(storage_test::read_file(storage, "/ext/top.txt"), "top");
    EXPECT_NE(storage_test::read_file(storage, "/ext/Manifest").find("F:" + kHash + ":3:top.txt"), std::string::npos);
    FileInfo info;
    EXPECT_EQ(storage_common_stat(storage, "/ext/new", &info), FSE_NOT_EXIST);
    EXPECT_EQ(storage_common_stat(storage, "/ext/a.bin", &info), FSE_NOT_EXIST);
}

// An archive that is not whole: the check refuses it before the clean-up.
FailureCase damaged_resources_case(const char* name, std::function<std::string(const std::string&)> damage) {
    // The archive holds a 4000-byte file, a folder and a 9000-byte file. Its headers lie at 0, at
    // 512 + 8 × 512 = 4608 (4000 bytes pad to 8 blocks) and at 4608 + 512 = 5120. damage alters
    // one of them.
    return {name,
            [damage](Storage* storage, const storage_test::ScratchDir& dir) {
                write_old_resources(storage);
                const std::string archive =
                    make_tar(dir, {{"a.bin", garbage(4000)}, {"new/", ""}, {"new/b.bin", garbage(9000)}});
                write_package(storage, {.resources = PackageFile{"resources.tar", damage(archive)}});
            },
            nullptr,
            UpdateTaskStageResourcesFileCleanup,
            "SD I/O error",
            [](Storage* storage) {
                expect_old_resources(storage);
                EXPECT_TRUE(log_has_line('E', "UpdateTask",
                                         "The resources archive is damaged; the installed resources are kept"));
            }};
}

// Sets the octal size field of the tar header at `header` and its checksum.
void set_tar_size(std::string& archive, size_t header, uint32_t size) {
    // The ustar size field lies at offset 124 and is 12 bytes wide: 11 octal digits and a NUL. The
    // checksum at 148 is summed over all 512 header bytes with its own 8 bytes counted as spaces.
    // It is written as 6 octal digits and a NUL, leaving the eighth byte a space.
    snprintf(&archive[header + 124], 12, "%011o", size);
    memset(&archive[header + 148], ' ', 8);
    unsigned sum = 0;
    for (size_t index = 0; index < 512; index++) sum += static_cast<uint8_t>(archive[header + index]);
    snprintf(&archive[header + 148], 8, "%06o", sum);
}

// These are built fresh on each call, because each case's lambdas capture its own data.
std::vector<FailureCase> failure_cases() {
    return {
        {"NoPointerFile",
         [](Storage* storage, const storage_test::ScratchDir&) { write_package(storage, {.pointer = false}); }, nullptr,
         UpdateTaskStageReadManifest, "Wrong Updater HW"},
        {"ManifestVersion",
         [](Storage* storage, const storage_test::ScratchDir&) { write_package(storage, {.version = 0}); }, nullptr,
         UpdateTaskStageReadManifest, "Manifest pointer error"},
        {"MissingDfuFile",
         [](Storage* storage, const storage_test::ScratchDir&) {
             // Leaving the content empty lists the file in the manifest but never writes it to the
             // card.
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", std::nullopt}});
         },
         nullptr, UpdateTaskStageReadManifest, "No DFU file"},
        {"MissingRadioImage",
         [](Storage* storage, const storage_test::ScratchDir&) {
             write_package(storage, {.radio = PackageFile{"nwp.rps", std::nullopt}});
         },
         nullptr, UpdateTaskStageReadManifest, "No Radio file"},
        {"DfuUnreadable",
         [](Storage* storage, const storage_test::ScratchDir&) {
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", garbage(64 * 1024)}});
         },
         [](const Report& report) {
             // The card goes away at the first ValidateDFU report, so opening the file fails while
             // progress is 0. That falls in the 0–1 row, "Failed to open DFU file".
             if (report.stage == UpdateTaskStageValidateDFUImage && report.stage_progress == 0) pull_card();
         },
         UpdateTaskStageValidateDFUImage, "Failed to open DFU file"},
        {"DfuReadFails",
         [](Storage* storage, const storage_test::ScratchDir&) {
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", garbage(64 * 1024)}});
         },
         [](const Report& report) {
             // Pulling the card at 10 % or later fails a read in the middle of the file. That
             // selects the 2–97 row, "DFU file read error".
             if (report.stage == UpdateTaskStageValidateDFUImage && report.stage_progress >= 10) pull_card();
         },
         UpdateTaskStageValidateDFUImage, "DFU file read error"},
        {"DfuCrc",
         [](Storage* storage, const storage_test::ScratchDir&) {
             // The whole file reads fine, but its trailing CRC does not match. Validation stops at
             // 98 or more, the CRC-mismatch row.
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", garbage(20000)}});
         },
         nullptr, UpdateTaskStageValidateDFUImage, "DFU file CRC mismatch"},
        {"WrongBoard",
         [](Storage* storage, const storage_test::ScratchDir&) {
             static Version other = *version_get();
             // The running board reports a target one higher than the version record, while the
             // package is written afterwards. Parsing then stops at the ReadManifest progress that
             // reads "Wrong Updater HW".
             other.target = static_cast<uint8_t>(version_get_target(nullptr) + 1);
             host_version_set_record(&other);
             write_package(storage, {});
         },
         nullptr, UpdateTaskStageReadManifest, "Wrong Updater HW"},
        {"FlashWriteCardGone",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             write_package(storage,
                           {.dfu = PackageFile{"firmware.dfu", make_dfu(dir, {{0x08000000, garbage(30000)}})}});
         },
         [](const Report& report) {
             // The card vanishes once 27 % of the 30000-byte element is written. Reading the rest
             // fails inside FlashWrite.
             if (report.stage == UpdateTaskStageFlashWrite && report.stage_progress >= 27) pull_card();
         },
         UpdateTaskStageFlashWrite, "Flash write error"},
        {"FlashCompareCardGone",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             write_package(storage,
                           {.dfu = PackageFile{"firmware.dfu", make_dfu(dir, {{0x08000000, garbage(30000)}})}});
         },
         [](const Report& report) {
             // The first FlashValidate report removes the card. The read-back comparison cannot
             // read the file and ends with "Flash compare error".
             if (report.stage == UpdateTaskStageFlashValidate) pull_card();
         },
         UpdateTaskStageFlashValidate, "Flash compare error"},
        dfu_layout_case("DfuMisaligned",
                        [](const storage_test::ScratchDir& dir) {
                            // The element starts 0x100 bytes into a page. That is not page-aligned
                            // with 8192-byte pages, so the layout is rejected.
                            return make_dfu(dir, {{0x08000100, garbage(3000)}});
                        }),
        dfu_layout_case(
            "DfuElementsOverlap",
            [](const storage_test::ScratchDir& dir) {
                // the second element would erase the first one's page
                return make_dfu(dir, {{0x08000000, std::string(3000, 'a')}, {0x08000000, std::string(3000, 'b')}});
            }),
        dfu_layout_case("DfuElementPastTheEnd",
                        [](const storage_test::ScratchDir& dir) {
                            // The offset skips the first element's 8-byte header (address and
                            // size) and its 3 × 8192 data bytes. It then skips the second header's
                            // 4-byte address and lands on its size. There, 50000 is claimed where
                            // only 100 bytes follow.
                            return patched_dfu(dir, {{0x08000000, garbage(3 * 8192)}, {0x08010000, garbage(100)}},
                                               [](std::string& file) {
                                                   // the second element's size
                                                   put_le32(file, kDfuFirstElement + 8 + 3 * 8192 + 4, 50000);
                                               });
                        }),
        dfu_layout_case("DfuMoreElementsThanHeld",
                        [](const storage_test::ScratchDir& dir) {
                            // The element count says 2 while the file holds a single element.
                            return patched_dfu(dir, {{0x08000000, garbage(3 * 8192)}},
                                               [](std::string& file) { put_le32(file, kDfuElementCount, 2); });
                        }),
        dfu_layout_case(
            "DfuMoreTargetsThanHeld",
            [](const storage_test::ScratchDir& dir) {
                // Byte 10, the last byte of the 11-byte DfuSe prefix, is the target count. It is
                // set to 3 while the file holds one target.
                return patched_dfu(dir, {{0x08000000, garbage(3 * 8192)}}, [](std::string& file) { file[10] = 3; });
            }),
        {"CoprocessorSilent",
         [](Storage* storage, const storage_test::ScratchDir&) {
             // All three attempts are silent, so the application write never gets past 0. That
             // selects the row that reads "917 FW write: error".
             script_attempts({HostCoprocessorFaultSilence, HostCoprocessorFaultSilence, HostCoprocessorFaultSilence});
             write_package(storage, {.app = PackageFile{"m4.rps", garbage(3000)}});
         },
         nullptr, UpdateTaskStage917Write, "917 FW write: error"},
        {"CoprocessorInstallFails",
         [](Storage* storage, const storage_test::ScratchDir&) {
             // The first attempt reaches the install and fails there. The later silent attempts
             // keep 917Install as the last stage reported, at a progress whose row also reads "917
             // FW write: error".
             script_attempts(
                 {HostCoprocessorFaultInstallFail, HostCoprocessorFaultSilence, HostCoprocessorFaultSilence});
             write_package(storage, {.app = PackageFile{"m4.rps", garbage(3000)}});
         },
         nullptr, UpdateTaskStage917Install, "917 FW write: error"},
        {"RadioRefusedMidway",
         [](Storage* storage, const storage_test::ScratchDir&) {
             // Every attempt is refused at data packet 6 of a 50000-byte image. By then RadioWrite
             // is past 10 %, the row that reads "Stack install: wait failed".
             const HostCoprocessorAttempt nak = {HostCoprocessorFaultNak, 6, 0};
             const HostCoprocessorAttempt script[] = {nak, nak, nak};
             host_coprocessor_script(script, std::size(script));
             write_package(storage, {.radio = PackageFile{"nwp.rps", garbage(50000)}});
         },
         nullptr, UpdateTaskStage917RadioWrite, "Stack install: wait failed"},
        {"RadioInstallFails",
         [](Storage* storage, const storage_test::ScratchDir&) {
             // This fails like CoprocessorInstallFails, but for the radio image. 917RadioInstall
             // at 0 selects "Failed to start C2".
             script_attempts(
                 {HostCoprocessorFaultInstallFail, HostCoprocessorFaultSilence, HostCoprocessorFaultSilence});
             write_package(storage, {.radio = PackageFile{"nwp.rps", garbage(3000)}});
         },
         nullptr, UpdateTaskStage917RadioInstall, "Failed to start C2"},
        {"ResourcesCut",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             // The cut at 6000 keeps a.bin, which with padding ends at 4608, and the start of
             // b.bin's header and data. No old manifest exists, so unpacking is the stage that
             // fails, and the after check shows not even a.bin was written.
             const std::string archive = make_tar(dir, {{"a.bin", garbage(4000)}, {"b.bin", garbage(9000)}});
             write_package(storage, {.resources = PackageFile{"resources.tar", archive.substr(0, 6000)}});
         },
         nullptr, UpdateTaskStageResourcesFileUnpack, "SD I/O error",
         [](Storage* storage) {
             // nothing of the archive was written
             FileInfo info;
             EXPECT_EQ(storage_common_stat(storage, "/ext/a.bin", &info), FSE_NOT_EXIST);
         }},
        damaged_resources_case("ResourcesCutAfterCleanupManifest",
                               [](const std::string& archive) { return archive.substr(0, 6000); }),
        damaged_resources_case("ResourcesHeaderChecksum",
                               [](const std::string& archive) {
                                   std::string bad = archive;
                                   bad[512 + 8 * 512 + 5] ^= 0x20;  // the folder's header, after a.bin
                                   return bad;
                               }),
        damaged_resources_case("ResourcesSizeBeyondTheEnd",
                               [](const std::string& archive) {
                                   std::string bad = archive;
                                   set_tar_size(bad, 512 + 8 * 512 + 512, 1 << 20);  // new/b.bin
                                   return bad;
                               }),
        damaged_resources_case("ResourcesNameLeavingExt",
                               [](const std::string& archive) {
                                   std::string bad = archive;
                                   memcpy(&bad[512 + 8 * 512 + 512], "../b.bin\0", 10);
                                   set_tar_size(bad, 512 + 8 * 512 + 512, 9000);
                                   return bad;
                               }),
        {"ResourcesDoNotFit",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             // Old resources are present, so the refusal happens in the clean-up stage and the
             // after check can show they were kept.
             write_old_resources(storage);
             // the card's main volume has about 44 MiB: the archive's copy
             // of a 24 MiB file leaves less than that free
             const std::string archive = make_tar(dir, {{"a.bin", std::string(24 << 20, 'x')}});
             write_package(storage, {.resources = PackageFile{"resources.tar", archive}});
         },
         nullptr, UpdateTaskStageResourcesFileCleanup, "SD I/O error",
         [](Storage* storage) {
             expect_old_resources(storage);
             EXPECT_NE(log_text().find("Not enough room on the card for the resources"), std::string::npos);
         }},
        // paths that name a file the update already holds open fail at once
        {"ResourcesArchiveIsTheDfuFile",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             write_old_resources(storage);
             // The name differs from the DFU file only in case and is given without content.
             // Opening it is refused while this thread still holds the DFU file open, and the
             // failure is reported under FlashValidate, the last stage reported.
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", make_dfu(dir, {{0x08000000, garbage(100)}})},
                                     .resources = PackageFile{"FIRMWARE.DFU"}});
         },
         nullptr, UpdateTaskStageFlashValidate, "Flash compare error",
         [](Storage* storage) {
             expect_old_resources(storage);
             EXPECT_TRUE(log_has_line('E', "StorageApi",
                                      "Cannot open '/ext/update/pkg/FIRMWARE.DFU': this thread already holds it open"));
             EXPECT_TRUE(
                 log_has_line('E', "UpdateTask", "Failed to open the resources archive /ext/update/pkg/FIRMWARE.DFU"));
         }},
        {"RadioImageIsTheDfuFile",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             // The radio image names the open DFU file in other letter case. Every radio attempt
             // fails at open, and RadioWrite's progress selects "Unknown error".
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", make_dfu(dir, {{0x08000000, garbage(100)}})},
                                     .radio = PackageFile{"Firmware.dfu"}});
         },
         nullptr, UpdateTaskStage917RadioWrite, "Unknown error",
         [](Storage*) {
             EXPECT_TRUE(log_has_line('E', "StorageApi",
                                      "Cannot open '/ext/update/pkg/Firmware.dfu': this thread already holds it open"));
             EXPECT_TRUE(log_has_line('E', "UpdateTask", "917 NWP update failed after all retries"));
         }},
        {"ResourcesArchiveHoldsItself",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             write_old_resources(storage);
             // The archive would unpack a file onto update/pkg/Resources.tar, a path naming the
             // archive itself. It is refused in the clean-up stage, leaving the old resources.
             const std::string archive =
                 make_tar(dir, {{"update/", ""}, {"update/pkg/", ""}, {"update/pkg/Resources.tar", "itself"}});
             write_package(storage, {.resources = PackageFile{"resources.tar", archive}});
         },
         nullptr, UpdateTaskStageResourcesFileCleanup, "SD I/O error", expect_old_resources},
        {"ResourcesArchiveIsTheManifest",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             // a package in /ext itself that names the installed manifest
             // as its archive
             const std::string archive = make_tar(dir, {{"Manifest", "V:0\n"}, {"new/", ""}});
             // The archive itself is stored as /ext/Manifest. The package then names "manifest" as
             // its resources, so unpacking would write into the file being read.
             ASSERT_TRUE(storage_test::write_file(storage, "/ext/Manifest", archive));
             write_package(storage, {.resources = PackageFile{"manifest"}});
             const std::string json = storage_test::read_file(storage, kManifestPath);
             const std::string key = "\"updater_stage\": \"";
             // The stage file named in the manifest JSON is copied from the package folder to
             // /ext. The manifest and the pointer file are placed there too, so the update runs
             // from /ext itself.
             const size_t at = json.find(key) + key.size();
             const std::string stage = json.substr(at, json.find('"', at) - at);
             ASSERT_TRUE(storage_test::write_file(
                 storage, ("/ext/" + stage).c_str(),
                 storage_test::read_file(storage, (std::string(kPackageDir) + "/" + stage).c_str())));
             ASSERT_TRUE(storage_test::write_file(storage, "/ext/update.json", json));
             ASSERT_TRUE(storage_test::write_file(storage, "/ext/.sys_update.txt", "/ext/update.json"));
         },
         nullptr, UpdateTaskStageResourcesFileUnpack, "SD I/O error",
         [](Storage* storage) {
             FileInfo info;
             EXPECT_EQ(storage_common_stat(storage, "/ext/new", &info), FSE_NOT_EXIST);
             EXPECT_TRUE(
                 log_has_line('E', "StorageApi", "Cannot open '/ext/Manifest': this thread already holds it open"));
         }},
    };
}

// Each instance gets one FailureCase through GetParam. The fixture provides dir, the recorder
// plumbing and the reset flag.
class UpdateWorkerFailure : public UpdaterFixture, public ::testing::WithParamInterface<FailureCase> {};

}  // namespace

TEST_P(UpdateWorkerFailure, EndsWithTheErrorOfItsStageAndProgress) {
    const FailureCase& item = GetParam();
    ReportRecorder recorder;
    // Copying the case's callback into the recorder injects the fault at the matching report, such
    // as pulling the card.
    recorder.on_report = item.on_report;
    run([&](Storage* storage) {
        item.prepare(storage, dir);
        run_update_task(&recorder);
        if (item.after) {
            // Faults left by pull_card are cleared before the after checks. Otherwise reading the
            // card to verify what survived would fail too.
            host_sd_card_clear_faults();
            item.after(storage);
        }
    });
    EXPECT_FALSE(reset);
    ASSERT_GE(recorder.reports().size(), 2u);
    // The report just before the final Error is the failing one. Its stage and stage progress
    // select the error row.
    const Report& failure = recorder.reports()[recorder.reports().size() - 2];
    EXPECT_EQ(failure.stage, item.stage);
    EXPECT_STREQ(update_task_get_error_message(failure.stage, failure.stage_progress), item.text);
    const Report& last = recorder.last();
    EXPECT_EQ(last.stage, UpdateTaskStageError);
    EXPECT_TRUE(last.failed);
    EXPECT_EQ(last.status, error_status(item.text, item.stage, failure.stage_progress));
    // The Error report must carry the overall value of the failing report unchanged.
    EXPECT_EQ(last.overall, failure.overall);
}

// Each instance is named after its FailureCase name, so one failing row is reported by that name.
INSTANTIATE_TEST_SUITE_P(ErrorRows, UpdateWorkerFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });
