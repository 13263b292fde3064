/*
 * Builds update packages on the card image and runs update scenarios on the simulated device.
 * write_package lays out the pointer file, a JSON manifest, a stage file with its CRC and
 * whichever payload files the Package names. UpdaterFixture::run starts an Init thread and a
 * scenario thread, then runs the scheduler until the scenario returns, a reset arrives or the time
 * limit fires. File-scope pointers carry the fixture's body, reset flag and lines vector into the
 * plain callbacks, so they are valid only while run is on the stack. ReportRecorder keeps each
 * progress report with the task's stage state; the other helpers build tar and DfuSe files with
 * host tools and format lines the way the log and the task write them.
 */
#include "updater_test_support.h"

#include <core/init.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/gpio.h>
#include <hal/serial_control.h>
#include <hal/version.h>
#include <toolbox/crc32.h>

#include <host_port.h>
#include <host_coprocessor.h>
#include <host_power.h>

#include <updater/update_task_i.h>

#include "models/sd_card.h"

#include <fstream>
#include <iterator>

namespace updater_test {

namespace {

// The stage file's name and bytes; write_package puts the CRC of exactly these bytes in the
// manifest.
constexpr const char* kStageName = "stage.bin";
constexpr const char* kStageData = "updater stage image";

// Set by run before the scenario thread starts, because scenario_thread dereferences it
// unconditionally.
const std::function<void(Storage*)>* scenario_body;
// Appended to by collect_log for every log write and read by log_text and log_has_line.
std::string collected_log;

void collect_log(const uint8_t* data, size_t size, void*) {
    collected_log.append(reinterpret_cast<const char*>(data), size);
}
bool* scenario_reset;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_host_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes value little-endian, e.g. 0x0000011A gives the bytes 1A 01 00 00; offset + 4 must not
// exceed the size, since operator[] is unchecked.
void put_le32(std::string& data, size_t offset, uint32_t value) {
    for (size_t index = 0; index < 4; index++) data[offset + index] = static_cast<char>(value >> (8 * index));
}

// Body of the Init thread that run starts at init priority; it hands that thread to
// vorn_background.
int32_t reaper_thread(void*) {
    vorn_background();
}

std::vector<CoprocessorLines>* lines_seen;

// Every level change of the co-processor's lines reaches the model and the
// record.
void on_lines(bool reset_high, bool boot_high, void* context) {
    // Records the levels before forwarding them, so the co-processor model still sees every
    // change.
    lines_seen->push_back({reset_high, boot_high});
    host_coprocessor_lines(reset_high, boot_high, context);
}

int32_t scenario_thread(void*) {
    // The collector is added first, so log lines from the serial control and storage start-up are
    // captured too.
    vorn_log_add_handler(VornLogHandler{collect_log, nullptr});
    vorn_hal_serial_control_init();
    (*scenario_body)(storage_test::start_storage_service());
    vorn_record_close(RECORD_STORAGE);
    // Result 0 marks a scenario that returned, as distinct from 1 for a reset and 2 for the time
    // limit.
    host_scheduler_end(0);
    return 0;
}

void on_reset(void*) {
    *scenario_reset = true;
    // Ending with result 1 makes vorn_run in run return, and the fixture's reset flag tells the
    // test that a reset ended the scenario.
    host_scheduler_end(1);
}

// Differs from the results 0 and 1 that the scenario and the reset handler give, so run can tell
// that the limit fired.
constexpr int kTimeLimitResult = 2;

void on_time_limit(void*) {
    host_scheduler_end(kTimeLimitResult);
}

// E.g. "stage.bin" gives "/ext/update/pkg/stage.bin".
std::string path_in_package(const std::string& name) {
    return std::string(kPackageDir) + "/" + name;
}

void write_named(Storage* storage, const std::optional<PackageFile>& file) {
    // A file with a name but no data is named in the manifest yet never written, so the card lacks
    // it.
    if (file && file->data) {
        ASSERT_TRUE(storage_test::write_file(storage, path_in_package(file->name).c_str(), *file->data));
    }
}

std::string json_name(const char* key, const std::optional<PackageFile>& file) {
    // E.g. key "updater_dfu" and name "f.dfu" give `, "updater_dfu": "f.dfu"`; without a file the
    // key is left out of the manifest.
    return file ? std::string(", \"") + key + "\": \"" + file->name + "\"" : "";
}

}  // namespace

void write_package(Storage* storage, const Package& package) {
    // The parent folder comes first; each ASSERT_TRUE returns from this function on failure,
    // leaving the package incomplete.
    ASSERT_TRUE(storage_simply_mkdir(storage, "/ext/update"));
    ASSERT_TRUE(storage_simply_mkdir(storage, kPackageDir));
    if (package.pointer) {
        // The pointer file's content is the manifest's path.
        ASSERT_TRUE(storage_test::write_file(storage, "/ext/.sys_update.txt", kManifestPath));
    }
    const std::string stage = kStageData;
    uint32_t crc = crc32_calc_buffer(0, stage.data(), stage.size());
    // Flipping the lowest bit makes the manifest's CRC differ from the stage's by exactly one bit.
    if (!package.stage_crc_matches) crc ^= 1;
    ASSERT_TRUE(storage_test::write_file(storage, path_in_package(kStageName).c_str(), stage));
    const unsigned target = package.target ? *package.target : vorn_hal_version_get_hw_target();
    // E.g. version 1 with only resources gives {"version": 1, "target": T, "updater_stage":
    // "stage.bin", "updater_stage_crc32": C, "updater_resources": "...", "update_name": "test"}.
    const std::string json = "{\"version\": " + std::to_string(package.version) +
                             ", \"target\": " + std::to_string(target) + ", \"updater_stage\": \"" + kStageName +
                             "\", \"updater_stage_crc32\": " + std::to_string(crc) +
                             json_name("updater_dfu", package.dfu) + json_name("updater_sil_radio_fw", package.radio) +
                             json_name("updater_sil_fw", package.app) +
                             json_name("updater_resources", package.resources) + ", \"update_name\": \"test\"}";
    // Without a manifest, the pointer, stage and payload files are still written.
    if (package.manifest) {
        ASSERT_TRUE(storage_test::write_file(storage, kManifestPath, json));
    }
    write_named(storage, package.dfu);
    write_named(storage, package.radio);
    write_named(storage, package.app);
    write_named(storage, package.resources);
}

void UpdaterFixture::SetUp() {
    ASSERT_TRUE(storage_test::make_image_with_backend(dir.path("card.img"), 300 * storage_test::MiB));
    ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
}

void UpdaterFixture::TearDown() {
    host_sd_card_detach();
}

void UpdaterFixture::run(const std::function<void(Storage*)>& body) {
    storage_test::init_runtime();
    // The pins' clocks, as start-up turns them on.
    vorn_hal_resources_init_early();
    // All three pointers and both sinks are set before any thread starts, since the callbacks read
    // them from then on.
    scenario_body = &body;
    scenario_reset = &reset;
    host_power_set_reset_handler(on_reset, nullptr);
    lines_seen = &lines;
    host_power_set_coprocessor_lines_sink(on_lines, nullptr);
    // The Init thread runs at init priority; the scenario thread gets the app id "tests" and a
    // 16384-byte stack.
    VornThread* init = vorn_thread_alloc_ex("Init", 4096, reaper_thread, nullptr);
    vorn_thread_set_priority(init, VornThreadPriorityInit);
    vorn_thread_start(init);
    VornThread* scenario = vorn_thread_alloc_ex("Scenario", 16384, scenario_thread, nullptr);
    vorn_thread_set_appid(scenario, "tests");
    vorn_thread_start(scenario);
    // E.g. the default 3600 s schedules the limit 3.6e12 ns after the current simulated time.
    const uint32_t limit =
        host_event_schedule(host_time_now_ns() + uint64_t{time_limit_s} * 1000000000ull, on_time_limit, nullptr);
    // Returns once one of scenario_thread, on_reset or on_time_limit calls host_scheduler_end.
    vorn_run();
    // Cancelled so the limit event cannot fire in a later run.
    host_event_cancel(limit);
    EXPECT_NE(host_scheduler_result(), kTimeLimitResult)
        << "the scenario was still running after " << time_limit_s << " simulated seconds";
}

void ReportRecorder::attach(UpdateTask* task) {
    task_ = task;
    update_task_set_progress_cb(task, callback, this);
}

// The task's state is read while the report is made, so stage and stage_progress belong to that
// moment; on_report is called after the push, so it sees the report as reports_.back().
void ReportRecorder::callback(const char* status, uint8_t progress, bool failed, void* context) {
    auto* recorder = static_cast<ReportRecorder*>(context);
    const UpdateTaskState* state = update_task_get_state(recorder->task_);
    recorder->reports_.push_back({state->stage, state->stage_progress, progress, failed, status});
    if (recorder->on_report) recorder->on_report(recorder->reports_.back());
}

std::vector<UpdateTaskStage> ReportRecorder::stages() const {
    std::vector<UpdateTaskStage> stages;
    for (const Report& report : reports_) {
        // Folds only adjacent repeats: A, A, B, A gives A, B, A.
        if (stages.empty() || stages.back() != report.stage) stages.push_back(report.stage);
    }
    return stages;
}

void run_update_task(ReportRecorder* recorder) {
    UpdateTask* task = update_task_alloc();
    recorder->attach(task);
    update_task_start(task);
    vorn_thread_join(task->thread);
    // Return code 0 is success; the reset it causes ends the scheduler during the delay, so the
    // failure below is reached only when no reset came. The free is therefore reached only after a
    // failure or a missing reset.
    if (vorn_thread_get_return_code(task->thread) == 0) {
        // the thread's state callback resets the device, which ends the
        // scenario
        vorn_delay_ms(1000);
        ADD_FAILURE() << "no reset after a successful update";
    }
    update_task_free(task);
}

std::string make_tar(const storage_test::ScratchDir& dir,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string root = dir.path("tar-root");
    std::string names;
    // The staging folder is emptied first, so files from an earlier call do not get in.
    EXPECT_TRUE(storage_test::shell("rm -rf '" + root + "' && mkdir -p '" + root + "'"));
    for (const auto& [name, data] : files) {
        if (name.back() == '/') {
            EXPECT_TRUE(storage_test::shell("mkdir -p '" + root + "/" + name + "'"));
        } else {
            std::ofstream(root + "/" + name, std::ios::binary) << data;
        }
        names += " '" + name + "'";
    }
    const std::string archive = dir.path("resources.tar");
    // --no-recursion archives a folder entry without its contents, so the archive holds exactly
    // the listed names in list order.
    EXPECT_TRUE(
        storage_test::shell("tar --format=ustar --no-recursion -C '" + root + "' -cf '" + archive + "'" + names));
    std::ifstream in(archive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string make_dfu(const storage_test::ScratchDir& dir,
                     const std::vector<std::pair<uint32_t, std::string>>& elements) {
    constexpr size_t kSuffixSize = 16;
    std::string command = "dfuse-pack";
    for (size_t index = 0; index < elements.size(); index++) {
        const std::string bin = dir.path("element" + std::to_string(index) + ".bin");
        std::ofstream(bin, std::ios::binary) << elements[index].second;
        char address[16];
        // E.g. 0x8000000 is formatted as 0x08000000 for the -b option.
        snprintf(address, sizeof(address), "0x%08X", elements[index].first);
        command += std::string(" -b ") + address + ":'" + bin + "'";
    }
    const std::string out = dir.path("firmware.dfu");
    EXPECT_TRUE(storage_test::shell(command + " -D 0x0483:0xdf11 '" + out + "'"));
    std::string packed = read_host_file(out);
    EXPECT_GT(packed.size(), kSuffixSize);
    // this device wants the image size without the suffix and device 0xFFFF
    packed.resize(packed.size() - kSuffixSize);
    put_le32(packed, 6, static_cast<uint32_t>(packed.size()));
    std::ofstream(out, std::ios::binary | std::ios::trunc) << packed;
    EXPECT_TRUE(storage_test::shell("dfu-suffix -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a -a '" + out + "'"));
    return read_host_file(out);
}

std::string pattern(size_t size, uint8_t seed) {
    std::string data(size, '\0');
    // Byte i is (i × 131 + seed × 17 + 7) mod 256; for seed 0 the bytes start 7, 138, 13.
    for (size_t index = 0; index < size; index++) data[index] = static_cast<char>(index * 131 + seed * 17 + 7);
    return data;
}

std::string log_text() {
    return collected_log;
}

bool log_has_line(char level, const std::string& tag, const std::string& message) {
    // Matching the whole line, with the colour reset and the trailing \r\n, keeps a message from
    // matching as a prefix of a longer one.
    const std::string line = std::string("[") + level + "][" + tag + "] \x1b[0m" + message + "\r\n";
    return collected_log.find(line) != std::string::npos;
}

std::string error_status(const char* text, UpdateTaskStage stage, uint8_t percent) {
    // E.g. ("SD I/O error", stage 11, 40) gives "SD I/O error\n#[11-40]".
    return std::string(text) + "\n#[" + std::to_string(stage) + "-" + std::to_string(percent) + "]";
}

}  // namespace updater_test
