// The update worker on the host board: whole updates from a package on a
// card image, with the stages and reports they make, what they leave on the
// card, in the flash and in the co-processor, and the error text of each
// failure.
#include <gtest/gtest.h>

#include <updater/update_task.h>

#include <string>
#include <vector>

#include "models/sd_card.h"
#include "updater_test_support.h"

using namespace updater_test;

namespace {

const std::string kHash(32, 'a');

// The resources of an earlier update, listed by /ext/Manifest.
void write_old_resources(Storage* storage) {
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/old"));
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/old/deep"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/old/deep/a.txt", "a"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/old/b.txt", "b"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/top.txt", "top"));
    ASSERT_TRUE(storage_test::write_file(storage, "/ext/Manifest",
                                         "V:0\nT:1700000000\nD:old\nD:old/deep\nF:" + kHash + ":1:old/deep/a.txt\nF:" +
                                             kHash + ":1:old/b.txt\nF:" + kHash + ":3:top.txt\n"));
}

const std::string kNewManifest = "V:0\nT:1800000000\nD:new\nF:" + kHash + ":5:new/c.txt\n";

class UpdateWorker : public UpdaterFixture {
protected:
    std::string resources() {
        return make_tar(dir, {{"Manifest", kNewManifest}, {"new/", ""}, {"new/c.txt", "fresh"}});
    }
};

}  // namespace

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
    EXPECT_EQ(file_steps, (std::vector<uint8_t>{0, 0, 25, 50}));
    EXPECT_EQ(dir_steps, (std::vector<uint8_t>{0, 0, 33}));
    // Completed keeps the overall value of the last unpack report
    const auto& reports = recorder.reports();
    EXPECT_EQ(recorder.last().overall, reports[reports.size() - 2].overall);
    EXPECT_FALSE(recorder.last().failed);
}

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

// A failure of a real update and the error row it must select.
struct FailureCase {
    const char* name;
    // Writes the package (and whatever else the case needs) on the card.
    std::function<void(Storage*, const storage_test::ScratchDir&)> prepare;
    // Injects the fault when the report arrives (may be empty).
    std::function<void(const Report&)> on_report;
    UpdateTaskStage stage;
    const char* text;
};

void PrintTo(const FailureCase& item, std::ostream* os) {
    *os << item.name;
}

std::string garbage(size_t size) {
    std::string data(size, '\0');
    for (size_t index = 0; index < size; index++) data[index] = static_cast<char>(index * 131 + 7);
    return data;
}

// The card stops answering.
void pull_card() {
    host_sd_card_remove_after_blocks(0);
}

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
             if (report.stage == UpdateTaskStageValidateDFUImage && report.stage_progress == 0) pull_card();
         },
         UpdateTaskStageValidateDFUImage, "Failed to open DFU file"},
        {"DfuReadFails",
         [](Storage* storage, const storage_test::ScratchDir&) {
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", garbage(64 * 1024)}});
         },
         [](const Report& report) {
             if (report.stage == UpdateTaskStageValidateDFUImage && report.stage_progress >= 10) pull_card();
         },
         UpdateTaskStageValidateDFUImage, "DFU file read error"},
        {"DfuCrc",
         [](Storage* storage, const storage_test::ScratchDir&) {
             write_package(storage, {.dfu = PackageFile{"firmware.dfu", garbage(20000)}});
         },
         nullptr, UpdateTaskStageValidateDFUImage, "DFU file CRC mismatch"},
        {"ResourcesCut",
         [](Storage* storage, const storage_test::ScratchDir& dir) {
             const std::string archive = make_tar(dir, {{"a.bin", garbage(4000)}, {"b.bin", garbage(9000)}});
             write_package(storage, {.resources = PackageFile{"resources.tar", archive.substr(0, 6000)}});
         },
         nullptr, UpdateTaskStageResourcesFileUnpack, "SD I/O error"},
    };
}

class UpdateWorkerFailure : public UpdaterFixture, public ::testing::WithParamInterface<FailureCase> {};

}  // namespace

TEST_P(UpdateWorkerFailure, EndsWithTheErrorOfItsStageAndProgress) {
    const FailureCase& item = GetParam();
    ReportRecorder recorder;
    recorder.on_report = item.on_report;
    run([&](Storage* storage) {
        item.prepare(storage, dir);
        run_update_task(&recorder);
    });
    EXPECT_FALSE(reset);
    ASSERT_GE(recorder.reports().size(), 2u);
    const Report& failure = recorder.reports()[recorder.reports().size() - 2];
    EXPECT_EQ(failure.stage, item.stage);
    EXPECT_STREQ(update_task_get_error_message(failure.stage, failure.stage_progress), item.text);
    const Report& last = recorder.last();
    EXPECT_EQ(last.stage, UpdateTaskStageError);
    EXPECT_TRUE(last.failed);
    EXPECT_EQ(last.status, error_status(item.text, item.stage, failure.stage_progress));
    EXPECT_EQ(last.overall, failure.overall);
}

INSTANTIATE_TEST_SUITE_P(ErrorRows, UpdateWorkerFailure, ::testing::ValuesIn(failure_cases()),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });
