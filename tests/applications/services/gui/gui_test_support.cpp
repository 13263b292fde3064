#include "gui_test_support.h"

#include <core/record.h>
#include <core/services.h>
#include <core/thread.h>
#include <core/kernel.h>
#include <hal/init.h>

#include <gtest/gtest.h>

#include <memory>

#include "gui_i.h"
#include "scenario.h"

namespace gui_test {

namespace {

// Several refresh periods of the toolkit.
constexpr uint32_t kRenderWaitMs = 100;
constexpr const char kUpdaterAppId[] = "updater";

std::unique_ptr<core_test::LogCapture> capture;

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
    core_test::runtime_init();
    capture = std::make_unique<core_test::LogCapture>();
    vorn_hal_init_early();
    auto scenario = [&] {
        vorn_hal_init();
        for (const CorvaneInternalApplication& service : CORVANE_SERVICES) {
            if (service.app != nullptr && !is_updater(service)) start_service(service);
        }
        Gui* gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
        body(gui);
        vorn_record_close(RECORD_GUI);
    };
    if (crash) {
        core_test::crash_in_scenario(scenario);
    } else {
        core_test::run_scenario(scenario);
    }
}

Extent extent(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint32_t bytes) {
    Extent result;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            bool lit = false;
            for (uint32_t byte = 0; byte < bytes; byte++) lit |= frame[(y * width + x) * bytes + byte] != 0;
            if (!lit) continue;
            const int32_t column = static_cast<int32_t>(x);
            const int32_t row = static_cast<int32_t>(y);
            if (result.empty()) result = {column, row, column, row};
            result.left = std::min(result.left, column);
            result.right = std::max(result.right, column);
            result.top = std::min(result.top, row);
            result.bottom = std::max(result.bottom, row);
        }
    }
    return result;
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
    const size_t size =
        display_id == GuiDisplayIdFront
            ? GUI_FRONT_BUFFER_SIZE
            : static_cast<size_t>(lv_display_get_horizontal_resolution(gui->displays[GuiDisplayIdBack].lv_display) *
                                  lv_display_get_vertical_resolution(gui->displays[GuiDisplayIdBack].lv_display));
    gui_lock(gui);
    const uint8_t* buffer = gui_display_get_frame_buffer(gui, display_id);
    std::vector<uint8_t> copy(buffer, buffer + size);
    gui_unlock(gui);
    return copy;
}

Color front_pixel(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
    const size_t at = (y * GUI_FRONT_WIDTH + x) * 3;
    return Color{frame[at], frame[at + 1], frame[at + 2]};
}

bool same_color(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

uint8_t back_pixel(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
    return frame[y * (frame.size() / 80) + x];
}

Extent front_extent(const std::vector<uint8_t>& frame) {
    return extent(frame, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, 3);
}

Extent back_extent(const std::vector<uint8_t>& frame) {
    const uint32_t height = 80;
    return extent(frame, static_cast<uint32_t>(frame.size() / height), height, 1);
}

std::string log_text() {
    return capture ? capture->text() : std::string();
}

}  // namespace gui_test
