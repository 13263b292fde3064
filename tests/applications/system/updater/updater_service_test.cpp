// The updater service: it starts the update task on its own thread and logs
// every report of the task; the device resets after a successful update and
// stays with the error after a failed one.
#include <gtest/gtest.h>

#include <core/kernel.h>
#include <core/thread.h>
#include <updater/updater.h>

#include "updater_test_support.h"

using namespace updater_test;

namespace {

class UpdaterService : public UpdaterFixture {
protected:
    void start_service() {
        VornThread* thread = vorn_thread_alloc_service("UpdaterSvc", 2048, updater_srv, nullptr);
        vorn_thread_set_appid(thread, "updater");
        vorn_thread_start(thread);
    }
};

}  // namespace

TEST_F(UpdaterService, LogsEveryReportAndResetsAfterSuccess) {
    const std::string archive = make_tar(dir, {{"Manifest", "V:0\n"}, {"a.txt", "a"}});
    run([&](Storage* storage) {
        write_package(storage, {.resources = PackageFile{"resources.tar", archive}});
        start_service();
        vorn_delay_ms(60000);
        ADD_FAILURE() << "no reset";
    });
    EXPECT_TRUE(reset);
    EXPECT_TRUE(log_has_line('I', "Updater", "Loading update manifest, update progress: 1%"));
    EXPECT_TRUE(log_has_line('I', "Updater", "Extracting resources, update progress: 45%"));
    EXPECT_TRUE(log_has_line('I', "Updater", "Restarting..., update progress: 51%"));
}

TEST_F(UpdaterService, KeepsTheErrorAfterAFailure) {
    run([&](Storage* storage) {
        write_package(storage, {.pointer = false});
        start_service();
        vorn_delay_ms(60000);
    });
    EXPECT_FALSE(reset);
    // the error's stage code goes on the same log line
    EXPECT_TRUE(log_has_line('I', "Updater", "Error: Wrong Updater HW #[1-13], failed at 1%"));
}
