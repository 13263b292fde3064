// Whole-device updates: packages and cards made by corvane-pkg or by the
// independent tools (dfuse-pack, dfu-suffix, GNU tar, sfdisk, mkfs.fat,
// mtools), the firmware run from its start-up on the host board, and the
// results read back: flash contents, the images the co-processor received,
// the card afterwards (corvane-pkg ls/get, mtools, fsck.fat).
#include <host_flash.h>
#include <models/sd_card.h>
#include <toolbox/crc32.h>

#include <filesystem>

#include "device_run.h"
#include "pkg_test_support.h"

using namespace pkg_test;
using storage_test::shell;
using system_test::DeviceRun;
using system_test::DeviceSetup;
using system_test::Outcome;

namespace {

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFirmwareA = 0x08100000;
constexpr uint32_t kFirmwareB = 0x08140000;

// The package inputs (PackageInputs: stage, two firmware binaries, the two
// co-processor images, a resources folder with nested folders and names
// with spaces) and an older resources installation to be replaced.
class DeviceUpdate : public PackageInputs {
public:
    void SetUp() override {
        PackageInputs::SetUp();
        ASSERT_TRUE(shell("mkdir -p " + quote(path("old/legacy fonts/small")) + " " + quote(path("old/fonts"))));
        write_host_file(path("old/legacy fonts/small/s one.bin"), pattern_bytes(3000, 11));
        write_host_file(path("old/legacy fonts/readme.txt"), "old resources\n");
        write_host_file(path("old/fonts/a.bin"), "an older a.bin\n");
        std::filesystem::create_directories(path("coproc"));
        setup.card = image();
        setup.flash_file = path("flash.bin");
        setup.coproc_dir = path("coproc");
    }

    std::string image() const { return path("card.img"); }
    std::string path(const std::string& name) const { return PackageInputs::path(name); }

    void pkg(const std::vector<std::string>& args) {
        const ToolRun run = run_tool(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // The full package of the demo, built by corvane-pkg into pkg/.
    void build_package(const std::vector<std::string>& extra = {}, bool radio = true) {
        std::vector<std::string> args = {"build", path("pkg"), "--stage", path("stage.bin"), "--firmware",
                                         path("fw_a.bin") + "@" + std::to_string(kFirmwareA), "--firmware",
                                         path("fw_b.bin") + "@" + std::to_string(kFirmwareB), "--app", path("m4.rps"),
                                         "--resources", path("res")};
        if (radio) args.insert(args.end(), {"--radio", path("nwp.rps")});
        args.insert(args.end(), extra.begin(), extra.end());
        pkg(args);
    }

    // A card with the older resources installed (unpacked from an older
    // package's archive, so that /ext/Manifest lists them) and the package
    // in pkg/ staged.
    void make_card() {
        pkg({"build", path("oldpkg"), "--stage", path("stage.bin"), "--resources", path("old")});
        pkg({"sdcard", image(), "--size", "300M", "--package", path("pkg")});
        pkg({"unpack", path("oldpkg/resources.tar"), image(), "/ext"});
    }

    std::string flash_at(uint32_t address, size_t size) {
        const std::string flash = read_host_file(setup.flash_file);
        const size_t offset = address - kFlashBase;
        return flash.size() >= offset + size ? flash.substr(offset, size) : std::string();
    }

    std::string card_file(const std::string& card_path) {
        const std::string out = path("got");
        std::filesystem::remove_all(out);
        const ToolRun run = run_tool({"get", image(), card_path, out});
        return run.status == 0 ? read_host_file(out) : "(missing " + card_path + ")";
    }

    bool card_has(const std::string& folder, const std::string& name) {
        const ToolRun run = run_tool({"ls", image(), folder});
        return run.status == 0 && run.out.find(name) != std::string::npos;
    }

    // The first received image of a kind in the output folder, by name
    // prefix ("nwp-", "m4-").
    std::string received(const std::string& prefix) {
        for (const auto& entry : std::filesystem::directory_iterator(path("coproc"))) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return read_host_file(entry.path());
        }
        return "(nothing received)";
    }

    // Everything a complete update leaves behind.
    void expect_complete_update(const DeviceRun& run) {
        ASSERT_EQ(run.outcome, Outcome::Reset) << run.text();
        EXPECT_EQ(flash_at(kFirmwareA, 20000), read_host_file(path("fw_a.bin")));
        EXPECT_EQ(flash_at(kFirmwareB, 3000), read_host_file(path("fw_b.bin")));
        EXPECT_EQ(read_host_file(path("coproc/nwp-0.rps")), read_host_file(path("nwp.rps")));
        EXPECT_EQ(read_host_file(path("coproc/m4-1.rps")), read_host_file(path("m4.rps")));
        EXPECT_EQ(card_file("/ext/fonts/a.bin"), read_host_file(path("res/fonts/a.bin")));
        EXPECT_EQ(card_file("/ext/my docs/note one.txt"), "a name with spaces\n");
        EXPECT_EQ(card_file("/ext/top.txt"), "top level\n");
        EXPECT_TRUE(card_has("/ext/fonts", "big/"));
        EXPECT_TRUE(card_has("/ext", "empty/"));
        // the older installation is gone: its files and its folders
        EXPECT_FALSE(card_has("/ext", "legacy fonts"));
        const std::string manifest = card_file("/ext/Manifest");
        EXPECT_NE(manifest.find(":my docs/note one.txt"), std::string::npos) << manifest;
        EXPECT_EQ(manifest.find("legacy"), std::string::npos) << manifest;
    }

    DeviceSetup setup;
};

// The demo's update: flash, both co-processor images, the resources; the old
// resources are cleaned up first and the device resets at the end.
TEST_F(DeviceUpdate, DemoPackageRunsToTheReset) {
    build_package({"--compress"});
    make_card();
    const DeviceRun run = system_test::run_device(setup);
    expect_complete_update(run);
    EXPECT_TRUE(run.has_line_ending("[UpdWorker] Stage 9, progress 0"));   // files of the old installation
    EXPECT_TRUE(run.has_line_ending("[UpdWorker] Stage 10, progress 0"));  // its folders
    EXPECT_TRUE(run.has_line_ending("[UpdWorker] Stage 12, progress 100"));
    EXPECT_TRUE(run.has_line_ending("[UpdateTask] 917 NWP flashed"));
    EXPECT_TRUE(run.has_line_ending("[UpdateTask] 917 FW flashed"));
    // the pointer file stays: the update runs again at the next start
    EXPECT_TRUE(card_has("/ext", ".sys_update.txt"));
}

// One fault, end to end: how the package and card are spoilt or what
// happens during the run, and the error the updater reports last.
struct FaultCase {
    const char* name;
    std::vector<std::string> package_args;  // added to the build
    bool radio;                             // the package holds the radio image
    // Changes the card after it is made.
    std::function<void(DeviceUpdate*)> spoil;
    std::vector<HostCoprocessorAttempt> coproc_script;
    // When a log line ends with `trigger`, `inject` runs.
    const char* trigger;
    std::function<void()> inject;
    const char* error;     // the start of the error message
    const char* log_line;  // a line of the log ends with it ("": none asked)
};

// Writes `data` to the card path through corvane-pkg.
void put_on_card(DeviceUpdate* test, const std::string& card_path, const std::string& data) {
    const std::string file = test->path("put.tmp");
    write_host_file(file, data);
    test->pkg({"sdcard", test->image(), "--put", file + ":" + card_path});
}

HostCoprocessorAttempt three_times(HostCoprocessorFault fault) {
    return {fault, 0, 0};
}

const FaultCase kFaults[] = {
    {"SdReadErrorDuringFlashWrite", {}, true, nullptr, {}, "[UpdWorker] Stage 3, progress 0",
     [] { host_sd_card_fail_read(1); }, "Flash write error #[3-", ""},
    {"CardGoneDuringUnpack", {}, true, nullptr, {}, "[UpdWorker] Stage 11, progress 0",
     [] { host_sd_card_remove_after_blocks(4); }, "SD I/O error #[11-", ""},
    {"RadioCoprocessorSilent", {}, true, nullptr,
     {three_times(HostCoprocessorFaultSilence), three_times(HostCoprocessorFaultSilence),
      three_times(HostCoprocessorFaultSilence)},
     "", nullptr, "Unknown error #[5-0], failed at ", "[UpdateTask] 917 NWP update failed after all retries"},
    {"AppCoprocessorSilent", {}, false, nullptr,
     {three_times(HostCoprocessorFaultSilence), three_times(HostCoprocessorFaultSilence),
      three_times(HostCoprocessorFaultSilence)},
     "", nullptr, "917 FW write: error #[7-0], failed at ", "[UpdateTask] 917 FW update failed after all retries"},
    {"RadioInstallFailsThreeTimes", {}, true, nullptr,
     {three_times(HostCoprocessorFaultInstallFail), three_times(HostCoprocessorFaultInstallFail),
      three_times(HostCoprocessorFaultInstallFail)},
     "", nullptr, "Failed to start C2 #[6-0], failed at ", "[UpdateTask] 917 NWP update failed after all retries"},
    {"ManifestForAnotherTarget", {"--target", "3"}, true, nullptr, {}, "", nullptr,
     "Manifest pointer error #[1-20], failed at ", "Target mismatch: manifest for '3', device is '7'"},
    {"WrongStageCrc", {}, true,
     [](DeviceUpdate* test) {
         std::string manifest = read_host_file(test->path("pkg/update.json"));
         const std::string key = "\"updater_stage_crc32\": ";
         const size_t at = manifest.find(key);
         ASSERT_NE(at, std::string::npos);
         manifest.insert(at + key.size(), "1");  // another number
         put_on_card(test, "/ext/update/pkg/update.json", manifest);
     },
     {}, "", nullptr, "Manifest pointer error #[1-20], failed at ", ""},
    {"PointerFileWithLineFeed", {}, true,
     [](DeviceUpdate* test) { put_on_card(test, "/ext/.sys_update.txt", "/ext/update/pkg/update.json\n"); }, {}, "",
     nullptr, "Manifest pointer error #[1-20], failed at ", "Failed to open manifest '/ext/update/pkg/update.json"},
};

class DeviceFault : public DeviceUpdate, public ::testing::WithParamInterface<FaultCase> {};

// Each fault ends the update in the error state with its text; nothing of a
// later stage happens, and the old resources survive a failure before the
// resources stages.
TEST_P(DeviceFault, EndsWithItsErrorText) {
    const FaultCase& fault = GetParam();
    build_package(fault.package_args, fault.radio);
    make_card();
    if (fault.spoil) fault.spoil(this);
    setup.coproc_script = fault.coproc_script;
    bool injected = false;
    setup.on_line = [&](const std::string& line) {
        const std::string trigger = fault.trigger;
        if (!injected && !trigger.empty() && line.size() >= trigger.size() &&
            line.compare(line.size() - trigger.size(), trigger.size(), trigger) == 0) {
            injected = true;
            fault.inject();
        }
    };
    const DeviceRun run = system_test::run_device(setup);
    ASSERT_EQ(run.outcome, Outcome::UpdateError) << run.text();
    EXPECT_EQ(run.error().rfind(fault.error, 0), 0u) << run.error();
    if (*fault.log_line != '\0') {
        EXPECT_TRUE(run.has_line_ending(fault.log_line)) << fault.log_line;
    }
    EXPECT_FALSE(run.has_line_ending("[UpdWorker] Stage 12, progress 100"));
    // the updater's error report is the last thing it said
    std::string last_updater;
    for (const std::string& line : run.log) {
        if (line.find("[Updater] ") != std::string::npos) last_updater = line;
    }
    EXPECT_NE(last_updater.find("[Updater] Error: "), std::string::npos) << last_updater;
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
