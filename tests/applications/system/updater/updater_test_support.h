// Updater tests: a card image with an update package on it, the runtime
// with its thread reaper and the storage service, and a recorder of the
// update task's reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <storage/storage.h>
#include <updater/update_task.h>

#include "storage_test_support.h"

namespace updater_test {

// The package's folder and manifest on the card.
constexpr const char* kPackageDir = "/ext/update/pkg";
constexpr const char* kManifestPath = "/ext/update/pkg/update.json";

// One file the manifest names: with no data it is named but missing.
struct PackageFile {
    std::string name;
    std::optional<std::string> data = std::nullopt;
};

struct Package {
    std::optional<PackageFile> dfu = std::nullopt;
    std::optional<PackageFile> radio = std::nullopt;  // network-processor image
    std::optional<PackageFile> app = std::nullopt;    // application image
    std::optional<PackageFile> resources = std::nullopt;
    uint32_t version = 1;
    std::optional<unsigned> target = std::nullopt;  // the device's own when not given
    bool stage_crc_matches = true;
    bool pointer = true;   // the pointer file exists
    bool manifest = true;  // the manifest exists
};

// Writes the pointer file, the manifest, the stage file and the named files.
void write_package(Storage* storage, const Package& package);

// Levels of the co-processor's reset and boot-select lines after a change.
struct CoprocessorLines {
    bool reset_high;
    bool boot_high;
    bool operator==(const CoprocessorLines&) const = default;
};

// Makes a card image (before the scenario) and attaches it; the scenario
// runs with the serial control and the co-processor model on its lines.
class UpdaterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `body` on a scenario thread with the thread reaper and the storage
    // service running; returns when the body has returned or the device was
    // reset. `reset` tells which. A scenario still running after
    // `time_limit_s` simulated seconds is ended there and fails the test.
    void run(const std::function<void(Storage*)>& body);

    std::string host_path(const std::string& name) const { return dir.path(name); }

    storage_test::ScratchDir dir;
    bool reset = false;
    std::vector<CoprocessorLines> lines;
    uint32_t time_limit_s = 3600;
};

// A report of the update task as its observer saw it.
struct Report {
    UpdateTaskStage stage;
    uint8_t stage_progress;
    uint8_t overall;
    bool failed;
    std::string status;
};

class ReportRecorder {
public:
    // Called after each report is recorded (on the worker thread): a test
    // injects a fault at the moment it wants.
    std::function<void(const Report&)> on_report;

    // Observes `task`.
    void attach(UpdateTask* task);
    const std::vector<Report>& reports() const { return reports_; }
    // Stages in the order they were entered (repeats folded).
    std::vector<UpdateTaskStage> stages() const;
    const Report& last() const { return reports_.back(); }

private:
    static void callback(const char* status, uint8_t progress, bool failed, void* context);
    UpdateTask* task_ = nullptr;
    std::vector<Report> reports_;
};

// Runs the update task to its end on the scenario thread: returns when the
// worker has stopped after a failure (the task is freed then); after a
// success the device resets, which ends the scenario.
void run_update_task(ReportRecorder* recorder);

// Bytes of a GNU tar (ustar) archive of `files` (name, contents; a name
// ending in "/" is a folder), in the given order.
std::string make_tar(const storage_test::ScratchDir& dir,
                     const std::vector<std::pair<std::string, std::string>>& files);

// Bytes of a DfuSe file of one target holding `elements` (flash address,
// data), made by dfuse-pack and given this device's image size, device
// number and suffix with dfu-suffix.
std::string make_dfu(const storage_test::ScratchDir& dir,
                     const std::vector<std::pair<uint32_t, std::string>>& elements);

// Deterministic bytes that are no text.
std::string pattern(size_t size, uint8_t seed);

// The log of the scenario.
std::string log_text();
// The line "[<level>][<tag>] \e[0m<message>" is in the log.
bool log_has_line(char level, const std::string& tag, const std::string& message);

// The error status text as the task composes it.
std::string error_status(const char* text, UpdateTaskStage stage, uint8_t percent);

}  // namespace updater_test
