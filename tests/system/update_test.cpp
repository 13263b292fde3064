// Whole-device updates: packages and cards made by corvane-pkg or by the
// independent tools (dfuse-pack, dfu-suffix, GNU tar, sfdisk, mkfs.fat,
// mtools), the firmware run from its start-up on the host board, and the
// results read back: flash contents, the images the co-processor received,
// the card afterwards (corvane-pkg ls/get, mtools, fsck.fat).
#include <host_flash.h>
#include <host_front_panel.h>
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

// The co-processor images a package holds.
enum class Images { None, App, Both };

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
    void build_package(const std::vector<std::string>& extra, Images images) {
        std::vector<std::string> args = {"build",       path("pkg"),
                                         "--stage",     path("stage.bin"),
                                         "--firmware",  path("fw_a.bin") + "@" + std::to_string(kFirmwareA),
                                         "--firmware",  path("fw_b.bin") + "@" + std::to_string(kFirmwareB),
                                         "--resources", path("res")};
        if (images != Images::None) args.insert(args.end(), {"--app", path("m4.rps")});
        if (images == Images::Both) args.insert(args.end(), {"--radio", path("nwp.rps")});
        args.insert(args.end(), extra.begin(), extra.end());
        pkg(args);
    }

    // A card with the older resources installed (unpacked from an older
    // package's archive, so that /ext/Manifest lists them) and the package
    // in pkg/ staged.
    void make_card(const std::string& package = "pkg") {
        pkg({"build", path("oldpkg"), "--stage", path("stage.bin"), "--resources", path("old")});
        pkg({"sdcard", image(), "--size", "300M", "--package", path(package)});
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

    // What a complete update of the flash and the resources leaves behind.
    void expect_complete_update(const DeviceRun& run) {
        ASSERT_EQ(run.outcome, Outcome::Reset) << run.text();
        EXPECT_EQ(flash_at(kFirmwareA, 20000), read_host_file(path("fw_a.bin")));
        EXPECT_EQ(flash_at(kFirmwareB, 3000), read_host_file(path("fw_b.bin")));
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

// The front bar grew with the progress, a picture at a time, in green.
void expect_bar_grew(const DeviceRun& run) {
    ASSERT_GE(run.front_bars.size(), 5u) << "the front panel showed too few pictures";
    for (size_t index = 0; index < run.front_bars.size(); index++) {
        EXPECT_FALSE(run.front_bars[index].red) << "picture " << index;
    }
    EXPECT_GT(run.front_bars.back().length, run.front_bars.front().length);
}

// At the end the front panel shows the percentage from column 32 on and,
// once the bar has a length, a red bar; the back panel shows text, all of
// it left of the 12 free columns.
void expect_screens_show_error(const DeviceRun& run) {
    ASSERT_FALSE(run.front_bars.empty());
    if (run.front_bars.back().length > 0) {
        EXPECT_TRUE(run.front_bars.back().red);
    }
    int text = 0;
    for (uint32_t y = 0; y < HOST_FRONT_PANEL_HEIGHT; y++) {
        for (uint32_t x = 0; x < HOST_FRONT_PANEL_WIDTH; x++) {
            const uint8_t* pixel = &run.front_at_end[(y * HOST_FRONT_PANEL_WIDTH + x) * 3];
            const bool white = pixel[0] > 0 && pixel[0] == pixel[1] && pixel[1] == pixel[2];
            if (!white) continue;
            text++;
            EXPECT_GE(x, 32u) << "row " << y;
        }
    }
    EXPECT_GT(text, 0);
    EXPECT_TRUE(run.back_at_end.lit);
    int lit = 0;
    for (uint32_t y = 0; y < HOST_BACK_PANEL_HEIGHT; y++) {
        for (uint32_t x = 0; x < HOST_BACK_PANEL_WIDTH; x++) {
            if (run.back_at_end.grey[y][x] == 0) continue;
            lit++;
            EXPECT_LT(x, HOST_BACK_PANEL_WIDTH - 12) << "row " << y;
        }
    }
    EXPECT_GT(lit, 0);
}

// The demo's update: flash, both co-processor images, the resources; the old
// resources are cleaned up first and the device resets at the end.
TEST_F(DeviceUpdate, DemoPackageRunsToTheReset) {
    build_package({}, Images::Both);
    make_card();
    const DeviceRun run = system_test::run_device(setup);
    expect_complete_update(run);
    expect_bar_grew(run);
    EXPECT_EQ(read_host_file(path("coproc/nwp-0.rps")), read_host_file(path("nwp.rps")));
    EXPECT_EQ(read_host_file(path("coproc/m4-1.rps")), read_host_file(path("m4.rps")));
    EXPECT_TRUE(run.has_line_ending("[UpdateTask] 917 NWP flashed"));
    EXPECT_TRUE(run.has_line_ending("[UpdateTask] 917 FW flashed"));
    EXPECT_TRUE(run.has_line_ending("[UpdWorker] Stage 9, progress 0"));   // files of the old installation
    EXPECT_TRUE(run.has_line_ending("[UpdWorker] Stage 10, progress 0"));  // its folders
    EXPECT_TRUE(run.has_line_ending("[UpdWorker] Stage 12, progress 100"));
    // the pointer file stays: the update runs again at the next start
    EXPECT_TRUE(card_has("/ext", ".sys_update.txt"));
}

// A package made without our tool: the DfuSe file by dfuse-pack (its image
// size and device fields adjusted to what the device accepts, the suffix
// made again by dfu-suffix), the resources archive by GNU tar, the manifest
// by hand.
TEST_F(DeviceUpdate, PackageMadeByThePeersRunsToTheReset) {
    const std::string peer = path("peer");
    const std::string dfu = peer + "/firmware.dfu";
    std::filesystem::create_directories(peer);
    ASSERT_TRUE(shell("dfuse-pack -b 0x08100000:" + quote(path("fw_a.bin")) +
                      " -b 0x08140000:" + quote(path("fw_b.bin")) + " -D 0x0483:0xdf11 " + quote(dfu)));
    std::string file = read_host_file(dfu);
    file.resize(file.size() - 16);  // the suffix
    const uint32_t image_size = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; i++) file[6 + i] = static_cast<char>(image_size >> (8 * i));
    write_host_file(dfu, file);
    ASSERT_TRUE(shell("dfu-suffix -v 0x0483 -p 0xdf11 -d 0xffff -S 0x011a -a " + quote(dfu)));
    ASSERT_TRUE(shell("cd " + quote(path("res")) + " && tar --format=ustar -cf " + quote(peer + "/resources.tar") +
                      " top.txt fonts 'my docs' empty"));
    const std::string stage = read_host_file(path("stage.bin"));
    write_host_file(peer + "/stage.bin", stage);
    write_host_file(peer + "/update.json",
                    "{\"version\": 1, \"target\": 7, \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
                        std::to_string(crc32_calc_buffer(0, stage.data(), stage.size())) +
                        ", \"updater_dfu\": \"firmware.dfu\", \"updater_resources\": \"resources.tar\", "
                        "\"update_name\": \"peer\"}\n");
    make_card("peer");

    const DeviceRun run = system_test::run_device(setup);
    ASSERT_EQ(run.outcome, Outcome::Reset) << run.text();
    EXPECT_EQ(flash_at(kFirmwareA, 20000), read_host_file(path("fw_a.bin")));
    EXPECT_EQ(flash_at(kFirmwareB, 3000), read_host_file(path("fw_b.bin")));
    EXPECT_EQ(card_file("/ext/fonts/a.bin"), read_host_file(path("res/fonts/a.bin")));
    EXPECT_EQ(card_file("/ext/my docs/note one.txt"), "a name with spaces\n");
    EXPECT_TRUE(card_has("/ext", "empty/"));
    EXPECT_FALSE(card_has("/ext", "legacy fonts"));  // cleaned up by the old Manifest
}

// A card made by sfdisk and mkfs.fat -F 32 and filled with mtools (package,
// pointer file, an older installation with its Manifest): after the update
// fsck.fat finds both volumes clean and mtools reads the new resources.
TEST_F(DeviceUpdate, Fat32CardMadeByThePeersIsCleanAfterTheUpdate) {
    build_package({}, Images::None);
    pkg({"build", path("oldpkg"), "--stage", path("stage.bin"), "--resources", path("old")});
    ASSERT_TRUE(storage_test::make_image_with_tools(image(), 300 * storage_test::MiB, "mkfs.fat -F 32"));
    const std::string volume = quote(image() + "@@" + std::to_string(partition_offset(image(), 2)));
    const auto mtools = [&](const std::string& command, std::string* output = nullptr) {
        return shell("MTOOLS_SKIP_CHECK=1 " + command, output);
    };
    std::filesystem::create_directories(path("oldroot"));
    ASSERT_TRUE(shell("tar -xf " + quote(path("oldpkg/resources.tar")) + " -C " + quote(path("oldroot"))));
    write_host_file(path("pointer.txt"), "/ext/update/pkg/update.json");
    ASSERT_TRUE(mtools("mmd -i " + volume + " ::/update"));
    ASSERT_TRUE(mtools("mcopy -s -i " + volume + " " + quote(path("pkg")) + " ::/update/"));
    ASSERT_TRUE(mtools("mcopy -i " + volume + " " + quote(path("pointer.txt")) + " ::/.sys_update.txt"));
    ASSERT_TRUE(mtools("cd " + quote(path("oldroot")) + " && mcopy -s -i " + volume + " * ::/"));

    const DeviceRun run = system_test::run_device(setup);
    ASSERT_EQ(run.outcome, Outcome::Reset) << run.text();
    EXPECT_EQ(flash_at(kFirmwareA, 20000), read_host_file(path("fw_a.bin")));
    for (int index : {1, 2}) {
        std::string report;
        EXPECT_TRUE(storage_test::fsck_partition(image(), index, "fsck.fat -n", &report)) << report;
    }
    std::string out;
    ASSERT_TRUE(mtools("mtype -i " + volume + " '::/my docs/note one.txt'", &out));
    EXPECT_EQ(out, "a name with spaces\n");
    ASSERT_TRUE(mtools("mcopy -i " + volume + " ::/fonts/a.bin " + quote(path("a.bin")), nullptr));
    EXPECT_EQ(read_host_file(path("a.bin")), read_host_file(path("res/fonts/a.bin")));
    ASSERT_TRUE(mtools("mdir -i " + volume + " -b ::/", &out));
    EXPECT_EQ(out.find("legacy"), std::string::npos) << out;
    EXPECT_NE(out.find("::/Manifest"), std::string::npos) << out;
}

// One fault, end to end: how the package and card are spoilt or what
// happens during the run, and the error the updater reports last.
struct FaultCase {
    const char* name;
    std::vector<std::string> package_args;  // added to the build
    Images images;                          // co-processor images in the package
    // Changes the card after it is made.
    std::function<void(DeviceUpdate*)> spoil;
    std::vector<HostCoprocessorAttempt> coproc_script;
    // When a log line ends with `trigger`, `inject` runs.
    const char* trigger;
    std::function<void()> inject;
    const char* error;     // the start of the error message
    const char* log_line;  // a line of the log ends with it ("": none asked)
};

void PrintTo(const FaultCase& item, std::ostream* os) {
    *os << item.name;
}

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
    {"SdReadErrorDuringFlashWrite",
     {},
     Images::Both,
     nullptr,
     {},
     "[UpdWorker] Stage 3, progress 0",
     [] { host_sd_card_fail_read(1); },
     "Flash write error #[3-",
     ""},
    {"CardGoneDuringUnpack",
     {},
     Images::None,
     nullptr,
     {},
     "[UpdWorker] Stage 11, progress 0",
     [] { host_sd_card_remove_after_blocks(4); },
     "SD I/O error #[11-",
     ""},
    // the device opens the resources archive as a plain tar: the check
    // refuses it before the previous installation is cleaned up
    {"CompressedResourcesArchive",
     {"--compress"},
     Images::None,
     nullptr,
     {},
     "",
     nullptr,
     "SD I/O error #[9-0], failed at ",
     "[TarArch] Archive is damaged near byte 512 of its tar stream: bad header checksum"},
    {"RadioCoprocessorSilent",
     {},
     Images::Both,
     nullptr,
     {three_times(HostCoprocessorFaultSilence), three_times(HostCoprocessorFaultSilence),
      three_times(HostCoprocessorFaultSilence)},
     "",
     nullptr,
     "Unknown error #[5-0], failed at ",
     "[UpdateTask] 917 NWP update failed after all retries"},
    {"AppCoprocessorSilent",
     {},
     Images::App,
     nullptr,
     {three_times(HostCoprocessorFaultSilence), three_times(HostCoprocessorFaultSilence),
      three_times(HostCoprocessorFaultSilence)},
     "",
     nullptr,
     "917 FW write: error #[7-0], failed at ",
     "[UpdateTask] 917 FW update failed after all retries"},
    // a loader that keeps talking without getting anywhere fails each
    // attempt at its time limit, not never
    {"AppCoprocessorChatty",
     {},
     Images::App,
     nullptr,
     {three_times(HostCoprocessorFaultChatty), three_times(HostCoprocessorFaultChatty),
      three_times(HostCoprocessorFaultChatty)},
     "",
     nullptr,
     "917 FW write: error #[7-0], failed at ",
     "[UpdateTask] 917 FW update failed after all retries"},
    {"RadioInstallFailsThreeTimes",
     {},
     Images::Both,
     nullptr,
     {three_times(HostCoprocessorFaultInstallFail), three_times(HostCoprocessorFaultInstallFail),
      three_times(HostCoprocessorFaultInstallFail)},
     "",
     nullptr,
     // the retries' upload progress is reported in the install stage, which
     // the task keeps: no row of the error table covers it
     "Unknown error #[6-99], failed at ",
     "[UpdateTask] 917 NWP update failed after all retries"},
    {"ManifestForAnotherTarget",
     {"--target", "3"},
     Images::Both,
     nullptr,
     {},
     "",
     nullptr,
     "Manifest pointer error #[1-20], failed at ",
     "Target mismatch: manifest for '3', device is '7'"},
    {"WrongStageCrc",
     {},
     Images::Both,
     [](DeviceUpdate* test) {
         std::string manifest = read_host_file(test->path("pkg/update.json"));
         const std::string key = "\"updater_stage_crc32\": ";
         const size_t at = manifest.find(key);
         ASSERT_NE(at, std::string::npos);
         manifest.insert(at + key.size(), "1");  // another number
         put_on_card(test, "/ext/update/pkg/update.json", manifest);
     },
     {},
     "",
     nullptr,
     "Manifest pointer error #[1-20], failed at ",
     ""},
    // the manifest path keeps the line feed, and no file has that name
    {"PointerFileWithTrailingLineFeed",
     {},
     Images::Both,
     [](DeviceUpdate* test) { put_on_card(test, "/ext/.sys_update.txt", "/ext/update/pkg/update.json\n"); },
     {},
     "",
     nullptr,
     "Manifest pointer error #[1-20], failed at ",
     ""},
};

class DeviceFault : public DeviceUpdate, public ::testing::WithParamInterface<FaultCase> {};

// Each fault ends the update in the error state with its text; nothing of a
// later stage happens, and the old resources survive a failure before the
// resources stages.
TEST_P(DeviceFault, EndsWithItsErrorText) {
    const FaultCase& fault = GetParam();
    build_package(fault.package_args, fault.images);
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
    EXPECT_EQ(run.error().rfind(fault.error, 0), 0u) << run.text();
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
    expect_screens_show_error(run);
    // a failure before the resources stages (9 and on) leaves the older
    // installation as it was
    const std::string error = run.error();
    const size_t stage_at = error.find("#[");
    ASSERT_NE(stage_at, std::string::npos) << error;
    if (std::stoi(error.substr(stage_at + 2)) < 9) {
        EXPECT_EQ(card_file("/ext/legacy fonts/readme.txt"), "old resources\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DeviceFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
