// System start-up on the "Init" thread.

#include <core/corvane.h>

#include <core/init.h>
#include <core/log.h>
#include <core/services.h>
#include <core/thread.h>

#include <hal/init.h>
#include <hal/nvm.h>
#include <hal/serial_control.h>
#include <core/version.h>
#include <hal/version.h>

#include "record_i.h"

namespace {

// Tag for start-up and version messages; service start-up messages use kServicesTag so the two can
// be filtered apart.
constexpr const char* kTag = "Corvane";
constexpr const char* kServicesTag = "SvcStartup";
// Baud rate for the USART6 logging port, applied in init_task right after the full HAL init.
constexpr uint32_t kLogBaudRate = 230400;

}  // namespace

// A null record logs one line naming the target instead of the block. The commit line shows the
// hash, then the branch number in parentheses, then " (dirty)" when the record's dirty flag is
// set.
void corvane_print_version(const char* target, const Version* version) {
    if (version) {
        VORN_LOG_I(kTag,
                   "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit "
                   "Branch:\t\t%s",
                   target, version_get_version(version), version_get_builddate(version), version_get_githash(version),
                   version_get_gitbranchnum(version), version_get_dirty_flag(version) ? " (dirty)" : "",
                   version_get_gitbranch(version));
    } else {
        VORN_LOG_I(kTag, "No build info for %s", target);
    }
}

void corvane_init_services(void) {
    VORN_LOG_I(kServicesTag, "Starting %d services", CORVANE_SERVICES_COUNT);
    // Before any service runs: the records no service of this image creates.
    for (size_t i = 0; i < CORVANE_SERVICES_COUNT; i++) {
        // Only entries with no entry point and a non-null record are marked. Entries whose service
        // is built in, and entries with no record, are left alone.
        if (CORVANE_SERVICES[i].app == nullptr && CORVANE_SERVICE_RECORDS[i] != nullptr) {
            vorn_record_set_owner_absent(CORVANE_SERVICE_RECORDS[i], CORVANE_SERVICES[i].name);
        }
    }
    for (size_t i = 0; i < CORVANE_SERVICES_COUNT; i++) {
        const CorvaneInternalApplication* service = &CORVANE_SERVICES[i];
        if (service->app == nullptr) {
            VORN_LOG_W(kServicesTag, "Service %s is not built into this image", service->name);
            continue;
        }
        VORN_LOG_D(kServicesTag, "Starting service %s", service->name);
        // Service threads take a null context, and the table's stack size is narrowed to 32 bits
        // for the allocator.
        VornThread* thread =
            vorn_thread_alloc_service(service->name, static_cast<uint32_t>(service->stack_size), service->app, nullptr);
        // The application id has to be set here, before start, because setters require a stopped
        // thread.
        vorn_thread_set_appid(thread, service->appid);
        vorn_thread_start(thread);
    }
}

void corvane_init(void) {
    corvane_print_version("Firmware", vorn_hal_version_get_firmware_version());
    VORN_LOG_I(kTag, "Boot mode %d", static_cast<int>(vorn_hal_nvm_get_boot_mode()));
    corvane_init_services();
    VORN_LOG_I(kTag, "Startup complete");
}

// Runs on the start-up stack: the core and the early HAL are set up first, then the Init thread is
// created and the kernel is run.
void corvane_main(void) {
    vorn_init();
    vorn_hal_init_early();
    VornThread* init =
        vorn_thread_alloc_ex(CORVANE_INIT_THREAD_NAME, CORVANE_INIT_THREAD_STACK_SIZE, init_task, nullptr);
    // Init priority (4) sits above Idle (0) and below Lowest (14), so start-up work yields to
    // every ordinary thread. It must be set before the start call.
    vorn_thread_set_priority(init, VornThreadPriorityInit);
    vorn_thread_start(init);
    vorn_run();
}

int32_t init_task(void* context) {
    (void)context;
    // The full HAL init runs here, on the Init thread with the kernel running, not in
    // corvane_main.
    vorn_hal_init();
    vorn_hal_serial_control_set_logging_config(VornHalSerialIdUsart6, kLogBaudRate);
    corvane_init();
    vorn_background();
    return 0;
}
