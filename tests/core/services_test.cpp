// Start-up with every service of the table built in: each service runs on
// its own thread as soon as it is started, until it blocks, and start-up
// completes even though every service blocks on a record it opens.

#include "scenario.h"

#include <core/corvane.h>
#include <core/log.h>
#include <core/record.h>
#include <core/services.h>
#include <core/thread.h>

#include <gtest/gtest.h>

#include <corvane_kernel.h>

#include <string>

namespace {

std::string output;

void capture(const uint8_t* data, size_t size, void*) {
    output.append(reinterpret_cast<const char*>(data), size);
}

// The record each test service creates, in table order, and the one it then
// opens: the next service's (the last one opens the first one's).
const char* const RECORDS[CORVANE_SERVICES_COUNT] = {
    "l10n", "storage", "power", "back_display", "front_display", "gui", "updater_test",
};

int dummy_record;

[[noreturn]] void service_body(size_t index) {
    output += std::string(CORVANE_SERVICES[index].name) + " runs as " + pcTaskGetName(nullptr) + ", appid " +
              vorn_thread_get_appid(vorn_thread_get_current_id()) + ", priority " +
              std::to_string(uxTaskPriorityGet(nullptr)) + "\n";
    vorn_record_create(RECORDS[index], &dummy_record);
    const char* next = RECORDS[(index + 1) % CORVANE_SERVICES_COUNT];
    vorn_record_open(next);
    output += std::string(CORVANE_SERVICES[index].name) + " opened " + next + "\n";
    for (;;) vorn_thread_flags_wait(1, VornFlagWaitAny, VornWaitForever);
}

}  // namespace

extern "C" {
int32_t l10n_srv(void*) {
    service_body(0);
}
int32_t storage_srv(void*) {
    service_body(1);
}
int32_t power_srv_app(void*) {
    service_body(2);
}
int32_t back_display_srv(void*) {
    service_body(3);
}
int32_t front_display_srv(void*) {
    service_body(4);
}
int32_t gui_srv(void*) {
    service_body(5);
}
int32_t updater_srv(void*) {
    service_body(6);
}
}

namespace {

int32_t starter(void*) {
    corvane_init();
    return 0;
}

TEST(CoreServicesStartup, EachServiceRunsUntilItBlocksBeforeTheNextIsStarted) {
    core_test::run_scenario([] {
        vorn_log_add_handler({capture, nullptr});
        vorn_log_set_level(VornLogLevelDebug);
        // corvane_init runs at the "Init" thread's priority, below the
        // services.
        VornThread* thread = vorn_thread_alloc_ex("Starter", 4096, starter, nullptr);
        vorn_thread_set_priority(thread, VornThreadPriorityInit);
        vorn_thread_start(thread);
        vorn_thread_join(thread);
        vorn_thread_free(thread);
        vorn_log_remove_handler({capture, nullptr});
    });

    const std::string info = "0 \x1b[0;32m[I]";
    const std::string debug = "0 \x1b[0;34m[D][SvcStartup] \x1b[0mStarting service ";
    const std::string expected =
        info + "[Corvane] \x1b[0mBoot mode 0\r\n" + info + "[SvcStartup] \x1b[0mStarting 7 services\r\n" + debug +
        "L10nSrv\r\n" + "L10nSrv runs as L10nSrv, appid l10n, priority 16\n" + debug + "StorageSrv\r\n" +
        "StorageSrv runs as StorageSrv, appid storage, priority 16\n" + "L10nSrv opened storage\n" + debug +
        "PowerSrv\r\n" + "PowerSrv runs as PowerSrv, appid power_srv, priority 16\n" + "StorageSrv opened power\n" +
        debug + "BackDisplaySrv\r\n" + "BackDisplaySrv runs as BackDisplaySrv, appid back_display, priority 16\n" +
        "PowerSrv opened back_display\n" + debug + "FrontDisplaySrv\r\n" +
        "FrontDisplaySrv runs as FrontDisplaySrv, appid front_display, priority 16\n" +
        "BackDisplaySrv opened front_display\n" + debug + "Gui\r\n" + "Gui runs as Gui, appid gui, priority 16\n" +
        "FrontDisplaySrv opened gui\n" + debug + "UpdaterSvc\r\n" +
        "UpdaterSvc runs as UpdaterSvc, appid updater, priority 16\n" + "UpdaterSvc opened l10n\n" +
        "Gui opened updater_test\n" + info + "[Corvane] \x1b[0mStartup complete\r\n";
    // The banner comes first; everything after it is fixed.
    const size_t boot = output.find(info + "[Corvane] \x1b[0mBoot mode");
    ASSERT_NE(boot, std::string::npos) << output;
    EXPECT_EQ(output.substr(boot), expected);
    EXPECT_EQ(output.find(info + "[Corvane] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n"), 0u) << output;
}

}  // namespace
