// Start-up: the version banner, the boot-mode line and the services launch
// as they appear on the log.

#include "scenario.h"

#include <core/corvane.h>
#include <core/init.h>
#include <core/log.h>
#include <core/record.h>
#include <core/services.h>

#include <hal/nvm.h>
#include <core/version.h>
#include <hal/version.h>

#include <host_nvm.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace {

// Exact prefix the log writes before an info line tagged Corvane in these runs. The tests compare
// whole lines against it byte for byte.
const std::string kInfoHeader = "0 \x1b[0;32m[I][Corvane] \x1b[0m";

// Log handler: the context is the std::string to append to. The data need not be terminated, so
// exactly size bytes are copied.
void capture(const uint8_t* data, size_t size, void* context) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
}

// Runs `body` on a thread of the running system with the log captured.
class CoreStartup : public ::testing::Test {
protected:
    // The handler is added on the scenario thread before body runs, so everything body logs lands
    // in output. output is a member and outlives the scenario for the assertions.
    void run_logged(std::function<void()> body) {
        core_test::run_scenario([&] {
            vorn_log_add_handler({capture, &output});
            body();
        });
    }
    std::string output;
};

struct BannerCase {
    const char* name;
    bool dirty;
    const char* expected_commit_line;
};

const BannerCase kBannerCases[] = {
    {"clean", false, "\tGit Commit:\t\t0123abc (0)\r\n"},
    {"dirty", true, "\tGit Commit:\t\t0123abc (0) (dirty)\r\n"},
};

class CoreStartupBanner : public CoreStartup, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(CoreStartupBanner, IsOneInfoLineInTheExactFormat) {
    const BannerCase& c = GetParam();
    // Starts from a copy of the image's own record. Fields not set below, such as the version text
    // "unknown (RAM)", keep their build values.
    Version version = *version_get();
    version.git_hash = "0123abc";
    version.git_branch = "main";
    version.build_date = "01-02-2025";
    version.build_is_dirty = c.dirty;

    run_logged([&] { corvane_print_version("Firmware", &version); });

    // The banner is one log call: a single info header, a line break, then one tab-indented line
    // per field. "(0)" after the hash is the branch number version_get_gitbranchnum gives for the
    // records in this file.
    EXPECT_EQ(output, kInfoHeader + "\r\n\tFirmware version:\tunknown (RAM)\r\n" + "\tBuild date:\t\t01-02-2025\r\n" +
                          c.expected_commit_line + "\tGit Branch:\t\tmain\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreStartupBanner, ::testing::ValuesIn(kBannerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreStartup, MissingVersionRecordGivesNoBuildInfoLine) {
    run_logged([] { corvane_print_version("Firmware", nullptr); });
    // Without a record the banner shrinks to a single info line naming the component.
    EXPECT_EQ(output, kInfoHeader + "No build info for Firmware\r\n");
}

TEST(CoreVersion, AccessorsFallBackToBuildValuesWithoutARecord) {
    const Version* own = version_get();
    EXPECT_EQ(own->magic, 0xBE40);
    EXPECT_EQ(own->major, 1);
    EXPECT_EQ(own->minor, 1);
    EXPECT_STREQ(version_get_version(own), "unknown (RAM)");
    // A null record falls back to the image's own record, so each accessor gives the same text or
    // value as reading version_get() directly.
    EXPECT_STREQ(version_get_githash(nullptr), own->git_hash);
    EXPECT_STREQ(version_get_gitbranch(nullptr), own->git_branch);
    EXPECT_STREQ(version_get_builddate(nullptr), own->build_date);
    EXPECT_EQ(version_get_target(nullptr), own->target);
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    // The branch number is "0" whether the own record or null is passed.
    EXPECT_STREQ(version_get_gitbranchnum(own), "0");
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
}

TEST(CoreVersion, AccessorsReadTheGivenRecord) {
    Version other = *version_get();
    other.git_hash = "hash";
    other.git_branch = "branch";
    other.build_date = "date";
    other.version = "text";
    other.target = 42;
    other.build_is_dirty = true;
    EXPECT_STREQ(version_get_githash(&other), "hash");
    EXPECT_STREQ(version_get_gitbranch(&other), "branch");
    EXPECT_STREQ(version_get_builddate(&other), "date");
    EXPECT_STREQ(version_get_version(&other), "text");
    EXPECT_EQ(version_get_target(&other), 42);
    EXPECT_TRUE(version_get_dirty_flag(&other));
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
}

TEST(CoreVersion, HalWrappersGiveTheImagesRecordAndItsTarget) {
    // Compared as pointers: the wrapper hands out the image's record itself, not a copy of it.
    EXPECT_EQ(vorn_hal_version_get_firmware_version(), version_get());
    EXPECT_EQ(vorn_hal_version_get_hw_target(), version_get()->target);
}

TEST(CoreServices, TableListsTheSevenServicesInLaunchOrder) {
    struct Entry {
        const char* name;
        const char* appid;
        size_t stack_size;
    };
    const Entry expected[CORVANE_SERVICES_COUNT] = {
        {"L10nSrv", "l10n", 2048},
        {"StorageSrv", "storage", 8192},
        {"PowerSrv", "power_srv", 2048},
        {"BackDisplaySrv", "back_display", 4096},
        {"FrontDisplaySrv", "front_display", 4096},
        {"Gui", "gui", 8192},
        {"UpdaterSvc", "updater", 2048},
    };
    // Checks name, app id and stack size index by index, so a reordered table fails at the first
    // index that moved. SCOPED_TRACE prints that index with each failure.
    for (size_t i = 0; i < CORVANE_SERVICES_COUNT; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(CORVANE_SERVICES[i].name, expected[i].name);
        EXPECT_STREQ(CORVANE_SERVICES[i].appid, expected[i].appid);
        EXPECT_EQ(CORVANE_SERVICES[i].stack_size, expected[i].stack_size);
        EXPECT_EQ(CORVANE_SERVICES[i].flags, CorvaneInternalApplicationFlagDefault);
    }
    // Record names per service, in table order. The power service's record is "power" although its
    // app id is "power_srv". The updater has no record, so its slot is null.
    const char* const records[CORVANE_SERVICES_COUNT] = {"l10n",          "storage", "power", "back_display",
                                                         "front_display", "gui",     nullptr};
    for (size_t i = 0; i < CORVANE_SERVICES_COUNT; i++) {
        SCOPED_TRACE(i);
        if (records[i] == nullptr) {
            EXPECT_EQ(CORVANE_SERVICE_RECORDS[i], nullptr);
        } else {
            EXPECT_STREQ(CORVANE_SERVICE_RECORDS[i], records[i]);
        }
    }
}

// A settings block file holding `boot_mode`.
std::string write_settings(uint32_t magic, uint32_t boot_mode) {
    // mkstemp replaces the six X's with a unique name and creates the file. The filled-in path is
    // returned, and the caller removes the file.
    char path[] = "/tmp/corvane-settings-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // Zero-initialised, so every field not set here is 0 in the file.
    NvmData data{};
    data.magic = magic;
    data.version = 1;
    data.boot_mode = boot_mode;
    // Writes the block's raw bytes. A short write fails the test but does not stop it.
    EXPECT_EQ(write(fd, &data, sizeof(data)), static_cast<ssize_t>(sizeof(data)));
    close(fd);
    return path;
}

struct BootModeCase {
    const char* name;
    uint32_t magic;
    uint32_t stored_boot_mode;
    const char* expected_line;
};

// Worked example: stored word 0x101 keeps its low byte 0x01 and logs "Boot mode 1". The
// wrong-magic block stores 1 yet logs "Boot mode 0".
const BootModeCase kBootModeCases[] = {
    {"normal", 0xB00B0005u, 0, "Boot mode 0"},
    {"update", 0xB00B0005u, 1, "Boot mode 1"},
    // Only the low byte of the word is the boot mode.
    {"low_byte_only", 0xB00B0005u, 0x101, "Boot mode 1"},
    // A block with another magic is reset at start-up.
    {"bad_magic_resets", 0x12345678u, 1, "Boot mode 0"},
};

class CoreStartupBootMode : public CoreStartup, public ::testing::WithParamInterface<BootModeCase> {};

TEST_P(CoreStartupBootMode, InitLogsBannerBootModeAndServices) {
    const BootModeCase& c = GetParam();
    const std::string path = write_settings(c.magic, c.stored_boot_mode);
    // The file is chosen before the scenario starts, because vorn_hal_nvm_init_early inside the
    // scenario uses it before corvane_init logs the boot mode.
    host_nvm_set_file(path.c_str());
    run_logged([] {
        vorn_hal_nvm_init_early();
        corvane_init();
    });
    // Removed as soon as the run returns, so temporary files do not pile up across cases.
    unlink(path.c_str());

    // Each part of start-up is searched for anywhere in the output. The EXPECT_LT checks below
    // then fix the order: banner, boot mode, "Starting 7 services", "Startup complete".
    const size_t banner = output.find("\tFirmware version:\tunknown (RAM)");
    const size_t boot = output.find(kInfoHeader + c.expected_line + "\r\n");
    const size_t starting = output.find("0 \x1b[0;32m[I][SvcStartup] \x1b[0mStarting 7 services\r\n");
    const size_t complete = output.find(kInfoHeader + "Startup complete\r\n");
    // A missing part stops the test here, since comparing npos positions would only give
    // meaningless order failures. The whole output is printed to show what was logged.
    ASSERT_NE(banner, std::string::npos) << output;
    ASSERT_NE(boot, std::string::npos) << output;
    ASSERT_NE(starting, std::string::npos) << output;
    ASSERT_NE(complete, std::string::npos) << output;
    EXPECT_LT(banner, boot);
    EXPECT_LT(boot, starting);
    EXPECT_LT(starting, complete);

    // No service is linked into the core tests: each one is reported, in
    // table order, and none is started.
    size_t position = starting;
    // Each search starts at the previous match, so the warnings must appear in table order. Each
    // one must also come before "Startup complete".
    for (const CorvaneInternalApplication& service : CORVANE_SERVICES) {
        const std::string line = std::string("0 \x1b[0;33m[W][SvcStartup] \x1b[0mService ") + service.name +
                                 " is not built into this image\r\n";
        const size_t found = output.find(line, position);
        ASSERT_NE(found, std::string::npos) << line;
        EXPECT_LT(found, complete);
        position = found;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreStartupBootMode, ::testing::ValuesIn(kBootModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CoreStartupDeathTest = ::testing::Test;

using core_test::crash_in_scenario;

TEST_F(CoreStartupDeathTest, InitAndRunAfterTheSchedulerStartedAreCheckFailures) {
    // The scenario thread already runs under a started scheduler, so calling vorn_init or vorn_run
    // there trips vorn_check. Each call is its own death test.
    EXPECT_EXIT(crash_in_scenario([] { vorn_init(); }), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"));
    EXPECT_EXIT(crash_in_scenario([] { vorn_run(); }), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"));
}

// No service is linked into the core tests: after start-up, opening the
// record of any of them crashes at once, naming the record and its service,
// instead of waiting for a service that is not there.
TEST_F(CoreStartupDeathTest, OpeningTheRecordOfAServiceNotBuiltInCrashesAtOnce) {
    for (size_t i = 0; i < CORVANE_SERVICES_COUNT; i++) {
        const char* record = CORVANE_SERVICE_RECORDS[i];
        // The table entry with no record has nothing to open and is skipped.
        if (record == nullptr) continue;
        SCOPED_TRACE(record);
        const std::string message = std::string("[CRASH][Test] Record \"") + record + "\" is never created: service " +
                                    CORVANE_SERVICES[i].name + " is not built into this image\r\n";
        // The open follows corvane_init, so start-up has finished when it happens. Each record is
        // tried in its own death test process.
        EXPECT_EXIT(crash_in_scenario([record] {
                        corvane_init();
                        vorn_record_open(record);
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr(message));
    }
}

// A stand-in that creates such a record (as tests do for a service) makes it
// an ordinary record again, opened before or after it is created; records
// outside the table are still waited for.
TEST_F(CoreStartup, RecordOfAServiceNotBuiltInOpensOnceAStandInCreatesIt) {
    // Static, so the addresses stay valid for the comparisons after the scenario. Only their
    // addresses serve as record data.
    static int stand_in;
    static int later;
    void* opened = nullptr;
    void* waited = nullptr;
    run_logged([&] {
        corvane_init();
        vorn_record_create("gui", &stand_in);
        opened = vorn_record_open("gui");
        // The creator starts at low priority, so the open on the next line is expected to block
        // first. The create then wakes it, and it returns &later.
        core_test::spawn_task([] { vorn_record_create("not_in_the_table", &later); }, "Creator", VornThreadPriorityLow);
        waited = vorn_record_open("not_in_the_table");
    });
    EXPECT_EQ(opened, &stand_in);
    EXPECT_EQ(waited, &later);
}

TEST_F(CoreStartupDeathTest, InitFromAnInterruptIsACheckFailure) {
    // The report names the interrupt context "ISR TestIrq" in place of a thread name.
    EXPECT_EXIT(crash_in_scenario([] { core_test::run_in_isr([] { vorn_init(); }); }), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("[CRASH][ISR TestIrq] vorn_check failed\r\n"));
}

}  // namespace
