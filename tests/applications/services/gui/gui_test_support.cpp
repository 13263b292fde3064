// The device's services on the host board around a scenario thread.
#include <back_display/back_display.h>
#include <core/kernel.h>
#include <core/record.h>
#include <core/services.h>
#include <core/thread.h>
#include <hal/init.h>

#include <gtest/gtest.h>

#include <string>

#include "gui_i.h"
#include "gui_test_support.h"
#include "scenario.h"

namespace gui_test {

namespace {

// Several refresh periods of the toolkit.
constexpr uint32_t kRenderWaitMs = 100;
// Compared as text, since an appid is only a C string.
constexpr const char kUpdaterAppId[] = "updater";

// The thread gets the table entry's name, stack size and appid as at boot, with no argument for
// the entry point.
void start_service(const CorvaneInternalApplication& service) {
    VornThread* thread =
        vorn_thread_alloc_service(service.name, static_cast<uint32_t>(service.stack_size), service.app, nullptr);
    vorn_thread_set_appid(thread, service.appid);
    vorn_thread_start(thread);
}

bool is_updater(const CorvaneInternalApplication& service) {
    return std::string(service.appid) == kUpdaterAppId;
}

void run(const std::function<void(Gui*)>& body, bool crash) {
    // Capture begins before any initialisation, so everything the hardware and services log is
    // collected.
    capture_log();
    vorn_hal_init_early();
    auto scenario = [&] {
        vorn_hal_init();
        for (const CorvaneInternalApplication& service : CORVANE_SERVICES) {
            // Entries without an entry point are skipped, and the updater is left for
            // start_updater_service to start from the body.
            if (service.app != nullptr && !is_updater(service)) start_service(service);
        }
        Gui* gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
        body(gui);
        // The record opened for the body is closed when it returns.
        vorn_record_close(RECORD_GUI);
    };
    if (crash) {
        // The crash path keeps the log on standard error, so the death test can match the crash
        // report.
        core_test::crash_in_scenario(scenario);
    } else {
        core_test::run_scenario(scenario);
    }
}

}  // namespace

void run_device(const std::function<void(Gui*)>& body) {
    run(body, false);
}

void crash_on_device(const std::function<void(Gui*)>& body) {
    run(body, true);
}

void start_updater_service() {
    for (const CorvaneInternalApplication& service : CORVANE_SERVICES) {
        if (is_updater(service)) {
            ASSERT_NE(service.app, nullptr);
            start_service(service);
        }
    }
}

void wait_render() {
    vorn_delay_ms(kRenderWaitMs);
}

std::vector<uint8_t> frame(Gui* gui, GuiDisplayId display_id) {
    // The front frame has the GUI's fixed buffer size; the back frame is one byte per pixel.
    const size_t size =
        display_id == GuiDisplayIdFront ? GUI_FRONT_BUFFER_SIZE : back_display_get_width() * back_display_get_height();
    // Copied under the GUI lock, so the GUI thread cannot render into the buffer while it is being
    // copied.
    gui_lock(gui);
    const uint8_t* buffer = gui_display_get_frame_buffer(gui, display_id);
    std::vector<uint8_t> copy(buffer, buffer + size);
    gui_unlock(gui);
    return copy;
}

}  // namespace gui_test
