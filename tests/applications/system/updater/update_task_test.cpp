// The update task model: the progress rule with its weights and groups, the
// error texts, and the manifest read at the start with the progress value
// each failure stops at.
#include <gtest/gtest.h>

#include <updater/update_task.h>
#include <updater/update_task_i.h>

#include "updater_test_support.h"

using namespace updater_test;

namespace {

const PackageFile kDfu = {"firmware.dfu", "dfu"};
const PackageFile kRadio = {"nwp.rps", "radio"};
const PackageFile kApp = {"m4.rps", "app"};
const PackageFile kResources = {"resources.tar", "tar"};

}  // namespace

// The text comes from the first row whose stage matches and whose range holds the percent, so the
// boundaries are probed on both sides. ReadManifest gives "Wrong Updater HW" up to 13 and
// "Manifest pointer error" from 14. 917Install and 917RadioWrite change text between 10 and 11. A
// stage with no covering row, such as Completed or Progress, gives "Unknown error".
TEST(UpdateTaskErrorText, FirstRowOfTheStageAndRangeWins) {
    const struct {
        UpdateTaskStage stage;
        uint8_t percent;
        const char* text;
    } cases[] = {
        {UpdateTaskStageReadManifest, 0, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 13, "Wrong Updater HW"},
        {UpdateTaskStageReadManifest, 14, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 20, "Manifest pointer error"},
        {UpdateTaskStageReadManifest, 30, "Manifest load error"},
        {UpdateTaskStageReadManifest, 40, "Wrong package version"},
        {UpdateTaskStageReadManifest, 50, "HW Target mismatch"},
        {UpdateTaskStageReadManifest, 60, "No DFU file"},
        {UpdateTaskStageReadManifest, 80, "No Radio file"},
        {UpdateTaskStageReadManifest, 90, "Unknown error"},
        {UpdateTaskStage917Write, 100, "917 FW write: error"},
        {UpdateTaskStage917Install, 10, "917 FW write: error"},
        {UpdateTaskStage917Install, 11, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 10, "Unknown error"},
        {UpdateTaskStage917RadioWrite, 11, "Stack install: wait failed"},
        {UpdateTaskStage917RadioInstall, 0, "Failed to start C2"},
        {UpdateTaskStageValidateDFUImage, 0, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 1, "Failed to open DFU file"},
        {UpdateTaskStageValidateDFUImage, 2, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 97, "DFU file read error"},
        {UpdateTaskStageValidateDFUImage, 98, "DFU file CRC mismatch"},
        {UpdateTaskStageFlashWrite, 45, "Flash write error"},
        {UpdateTaskStageFlashValidate, 37, "Flash compare error"},
        {UpdateTaskStageResourcesFileCleanup, 0, "SD I/O error"},
        {UpdateTaskStageResourcesDirCleanup, 100, "SD I/O error"},
        {UpdateTaskStageResourcesFileUnpack, 55, "SD I/O error"},
        {UpdateTaskStageCompleted, 0, "Unknown error"},
        {UpdateTaskStageProgress, 0, "Unknown error"},
    };
    // The stage and percent are streamed into the failure message, so a wrong row points straight
    // at its case.
    for (const auto& item : cases) {
        EXPECT_STREQ(update_task_get_error_message(item.stage, item.percent), item.text)
            << int(item.stage) << " at " << int(item.percent);
    }
}

// Misc stages are left out of the sum. What remains is the point total of a package that holds
// every group, the same 468 that parsing such a manifest yields in
// AllGroupsGiveFourHundredSixtyEightPoints.
TEST(UpdateTaskStages, WeightsGroupsAndTexts) {
    uint32_t all = 0;
    for (uint8_t stage = 0; stage < UpdateTaskStageMAX; stage++) {
        if (update_task_stage_progress[stage].group != UpdateTaskStageGroupMisc) {
            all += update_task_stage_progress[stage].weight;
        }
    }
    EXPECT_EQ(all, 468u);
    EXPECT_STREQ(update_task_stage_descr(UpdateTaskStageProgress), "...");
    EXPECT_STREQ(update_task_stage_descr(UpdateTaskStage917RadioInstall), "Installing 917 Radio FW");
    EXPECT_STREQ(update_task_stage_descr(UpdateTaskStageCompleted), "Restarting...");
    EXPECT_STREQ(update_task_stage_descr(UpdateTaskStageError), "Error");
}

// This is the shared host-board fixture with no additions. Each test's scenario runs inside run()
// with a storage on the card image.
class UpdateTaskModel : public UpdaterFixture {};

// Before the manifest gives the points every report shows 1 %; with the
// groups of a package the overall value follows the weights.
TEST_F(UpdateTaskModel, OverallProgressFollowsTheWeightsOfTheGroups) {
    // These are the reports made before the manifest is parsed, while the task has no point total
    // yet.
    std::vector<Report> before;
    std::vector<Report> reports;
    uint32_t total_prepare_firmware_resources = 0;
    run([&](Storage* storage) {
        write_package(storage, {.dfu = kDfu, .resources = kResources});
        UpdateTask* task = update_task_alloc();
        ReportRecorder recorder;
        recorder.attach(task);
        // Three reports are made with stages of different groups. Without a point total, each must
        // show an overall of 1 whatever its stage progress, as checked below.
        update_task_set_progress(task, UpdateTaskStageReadManifest, 0);
        update_task_set_progress(task, UpdateTaskStageProgress, 60);
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 30);
        before = recorder.reports();

        // A second recorder collects only what follows, so the pre-manifest reports stay out of
        // the tail checked later.
        ReportRecorder after;
        after.attach(task);
        // Parsing fills in the groups the package uses and the point total that later reports
        // divide by.
        ASSERT_TRUE(update_task_parse_manifest(task));
        total_prepare_firmware_resources = task->state.total_progress_points;
        EXPECT_EQ(task->state.groups,
                  UpdateTaskStageGroupPrepare | UpdateTaskStageGroupFirmware | UpdateTaskStageGroupResources);
        // These four calls make the last four reports examined through tail. Any report made while
        // parsing comes before them.
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 50);
        update_task_set_progress(task, UpdateTaskStageProgress, 100);
        update_task_set_progress(task, UpdateTaskStageResourcesFileUnpack, 100);
        update_task_set_progress(task, UpdateTaskStageCompleted, 100);
        reports = after.reports();
        update_task_free(task);
    });
    ASSERT_EQ(before.size(), 3u);
    for (const Report& report : before) EXPECT_EQ(report.overall, 1);
    EXPECT_EQ(before[2].stage_progress, 30);

    // Prepare, Firmware and Resources together give 78 of the 468 points.
    EXPECT_EQ(total_prepare_firmware_resources, 78u);
    ASSERT_GE(reports.size(), 4u);
    const Report* tail = &reports[reports.size() - 4];
    // FlashWrite at 50 %: (5 + 20 + 20 × 50 / 100) × 100 / 78
    EXPECT_EQ(tail[0].overall, 44);
    EXPECT_EQ(tail[0].status, "Writing flash");
    // Progress at 100 counts its whole weight of 20 on top of the 25 points before it. That gives
    // 4500 / 78 = 57 after integer division.
    EXPECT_EQ(tail[1].overall, (25 + 20) * 100 / 78);
    EXPECT_EQ(tail[2].overall, 100);
    // Completed keeps the value it had
    EXPECT_EQ(tail[3].stage, UpdateTaskStageCompleted);
    EXPECT_EQ(tail[3].overall, 100);
    EXPECT_EQ(tail[3].status, "Restarting...");
    EXPECT_FALSE(tail[3].failed);
}

// A package with all four files enables every group, so the total is the full 468.
TEST_F(UpdateTaskModel, AllGroupsGiveFourHundredSixtyEightPoints) {
    uint32_t total = 0;
    uint8_t radio_half = 0;
    run([&](Storage* storage) {
        write_package(storage, {.dfu = kDfu, .radio = kRadio, .app = kApp, .resources = kResources});
        UpdateTask* task = update_task_alloc();
        ASSERT_TRUE(update_task_parse_manifest(task));
        total = task->state.total_progress_points;
        update_task_set_progress(task, UpdateTaskStage917RadioWrite, 50);
        radio_half = task->state.overall_progress;
        update_task_free(task);
    });
    EXPECT_EQ(total, 468u);
    // At 50 %, 120 points lie before the radio write stage and half of that stage adds 50. That
    // gives 17000 / 468 = 36.
    EXPECT_EQ(radio_half, (50 + 120) * 100 / 468);
}

// The error text names the stage and the stage progress of the failure; a
// second error report changes nothing and calls nobody; the overall value
// stays.
TEST_F(UpdateTaskModel, ErrorKeepsTheFirstFailure) {
    // Only the reports after attach are recorded, so the FlashWrite report and the first Error
    // report are the two expected.
    std::vector<Report> reports;
    UpdateTaskStage stage = 0;
    std::string status;
    run([&](Storage* storage) {
        write_package(storage, {.dfu = kDfu});
        UpdateTask* task = update_task_alloc();
        ASSERT_TRUE(update_task_parse_manifest(task));
        ReportRecorder recorder;
        recorder.attach(task);
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 45);
        // The first Error report builds the status from the stage and progress reported last. The
        // second Error call must neither report again nor replace that status.
        update_task_set_progress(task, UpdateTaskStageError, 0);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        reports = recorder.reports();
        stage = task->state.stage;
        status = vorn_string_get_cstr(task->state.status);
        update_task_free(task);
    });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].status, error_status("Flash write error", UpdateTaskStageFlashWrite, 45));
    // The suffix is #[stage-percent]. FlashWrite is stage 3 and the failure came at 45.
    EXPECT_EQ(reports[1].status, "Flash write error\n#[3-45]");
    EXPECT_TRUE(reports[1].failed);
    // Error keeps the overall value of the report before it rather than recomputing it.
    EXPECT_EQ(reports[1].overall, reports[0].overall);
    EXPECT_EQ(reports[1].stage_progress, 45);
    EXPECT_EQ(stage, UpdateTaskStageError);
    EXPECT_EQ(status, reports[1].status);
}

// Every way reading the manifest can fail, with the text it leaves.
TEST_F(UpdateTaskModel, ManifestFailuresStopAtTheirProgressValue) {
    // Each case names the package variant, the error text it must end with, and the ReadManifest
    // progress at which the parse stops. For example, 70 falls in the row that reads "No Radio
    // file", not in "No DFU file" at 60.
    const struct {
        const char* what;
        Package package;
        const char* text;
        uint8_t percent;
    } cases[] = {
        {"no pointer file", {.pointer = false}, "Wrong Updater HW", 13},
        {"no manifest", {.manifest = false}, "Manifest pointer error", 20},
        {"manifest version 2", {.version = 2}, "Manifest pointer error", 20},
        {"other target", {.target = 0xEE}, "Manifest pointer error", 20},
        {"stage CRC", {.stage_crc_matches = false}, "Manifest pointer error", 20},
        {"missing DFU file", {.dfu = PackageFile{"firmware.dfu", {}}, .app = kApp}, "No DFU file", 60},
        {"missing application image", {.dfu = kDfu, .app = PackageFile{"m4.rps", {}}}, "No Radio file", 70},
        {"missing radio image", {.radio = PackageFile{"nwp.rps", {}}}, "No Radio file", 80},
        {"missing archive", {.radio = kRadio, .resources = PackageFile{"res.tar", {}}}, "No Radio file", 80},
    };
    // one scenario per process: the cases run one after the other on the
    // same card, each on a freshly written package
    std::vector<std::string> statuses;
    std::vector<bool> results;
    run([&](Storage* storage) {
        for (const auto& item : cases) {
            // The pointer file, the manifest and every package file are removed first. A file left
            // over from the previous case could otherwise satisfy a check that this case's package
            // is meant to fail.
            storage_common_remove(storage, "/ext/.sys_update.txt");
            storage_common_remove(storage, kManifestPath);
            for (const char* name : {"firmware.dfu", "m4.rps", "nwp.rps", "res.tar", "stage.bin"}) {
                storage_common_remove(storage, (std::string(kPackageDir) + "/" + name).c_str());
            }
            write_package(storage, item.package);
            UpdateTask* task = update_task_alloc();
            results.push_back(update_task_parse_manifest(task));
            // The Error report turns the stage progress the parse stopped at into the status text
            // compared below.
            update_task_set_progress(task, UpdateTaskStageError, 0);
            statuses.push_back(vorn_string_get_cstr(task->state.status));
            update_task_free(task);
        }
    });
    // If a case aborted the scenario early, fewer statuses exist. The indexed loop below would
    // then read past the vectors, so the size is asserted first.
    ASSERT_EQ(statuses.size(), std::size(cases));
    for (size_t index = 0; index < std::size(cases); index++) {
        EXPECT_FALSE(results[index]) << cases[index].what;
        EXPECT_EQ(statuses[index], error_status(cases[index].text, UpdateTaskStageReadManifest, cases[index].percent))
            << cases[index].what;
    }
}
