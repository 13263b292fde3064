// The toolkit alone with the panels' two displays, pixel helpers and the
// log of a scenario.
#include <core/kernel.h>
#include <lv_theme_back.h>
#include <lv_theme_front.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "gui_i.h"
#include "gui_test_support.h"
#include "scenario.h"

namespace gui_test {

namespace {

// The back panel is 160 x 80 at one byte per pixel (its display uses L8), so back_buffer holds one
// whole frame; the widget tests expect 160 and 80 as the back screen's width and height.
constexpr uint32_t kBackWidth = 160;
constexpr uint32_t kBackHeight = 80;

// Made anew by each capture_log call, which destroys the previous capture; log_text gives an empty
// string while none exists.
std::unique_ptr<core_test::LogCapture> capture;

// The panels' frames for run_toolkit.
uint8_t front_buffer[GUI_FRONT_BUFFER_SIZE];
uint8_t back_buffer[kBackWidth * kBackHeight];

// The displays render straight into their buffers (direct mode), so there is nothing to copy here;
// the flush is only reported as done so the toolkit can finish the refresh.
void keep_frame(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    (void)px_map;
    lv_display_flush_ready(display);
}

// A single buffer of `size` bytes in direct render mode, so after a refresh the buffer holds the
// display's full current frame, which render copies.
lv_display_t* make_display(uint32_t width, uint32_t height, lv_color_format_t format, uint8_t* buffer, uint32_t size) {
    lv_display_t* display = lv_display_create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    lv_display_set_flush_cb(display, keep_frame);
    lv_display_set_color_format(display, format);
    lv_display_set_buffers(display, buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    return display;
}

// The toolkit's tick source is the kernel tick, so toolkit timing follows the scenario's clock.
uint32_t toolkit_tick() {
    return vorn_get_tick();
}

// The log capture starts before the scenario, and toolkit setup runs inside it, so all of it
// happens in the scenario's context; `crash` picks crash_in_scenario for tests that expect the
// process to die.
void run_panels(const std::function<void(const Panels&)>& body, bool crash) {
    capture_log();
    auto scenario = [&] {
        lv_init();
        lv_tick_set_cb(toolkit_tick);
        Panels panels;
        panels.front =
            make_display(GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, LV_COLOR_FORMAT_RGB888, front_buffer, sizeof(front_buffer));
        // Each theme is set right after its display is created, so widgets created later on that
        // display get that panel's styles.
        lv_display_set_theme(panels.front, lv_theme_front_alloc(panels.front));
        panels.back = make_display(kBackWidth, kBackHeight, LV_COLOR_FORMAT_L8, back_buffer, sizeof(back_buffer));
        lv_display_set_theme(panels.back, lv_theme_back_alloc(panels.back));
        body(panels);
    };
    if (crash) {
        core_test::crash_in_scenario(scenario);
    } else {
        core_test::run_scenario(scenario);
    }
}

// Finds the bounding box of every pixel with any nonzero byte in a row-major frame of width*height
// pixels of `bytes` bytes each; it stays empty when all bytes are zero. Example: only (3,2) and
// (5,4) lit gives left 3, top 2, right 5, bottom 4.
Extent extent(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint32_t bytes) {
    Extent result;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            bool lit = false;
            for (uint32_t byte = 0; byte < bytes; byte++) lit |= frame[(y * width + x) * bytes + byte] != 0;
            if (!lit) continue;
            const int32_t column = static_cast<int32_t>(x);
            const int32_t row = static_cast<int32_t>(y);
            // The first lit pixel seeds the box, and the min/max steps below leave it unchanged
            // for that pixel.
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

void capture_log() {
    core_test::runtime_init();
    capture = std::make_unique<core_test::LogCapture>();
}

std::string log_text() {
    return capture ? capture->text() : std::string();
}

void run_toolkit(const std::function<void(const Panels&)>& body) {
    run_panels(body, false);
}

void crash_with_toolkit(const std::function<void(const Panels&)>& body) {
    run_panels(body, true);
}

// The refresh runs under the lock so the buffer holds the current frame. The buffer is chosen by
// colour format (RGB888 is the front), and the copy is taken before unlocking so later toolkit
// work cannot change it.
std::vector<uint8_t> render(lv_display_t* display) {
    lv_lock();
    lv_refr_now(display);
    const bool front = lv_display_get_color_format(display) == LV_COLOR_FORMAT_RGB888;
    const std::vector<uint8_t> copy = front ? std::vector<uint8_t>(std::begin(front_buffer), std::end(front_buffer))
                                            : std::vector<uint8_t>(std::begin(back_buffer), std::end(back_buffer));
    lv_unlock();
    return copy;
}

Color front_pixel(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y) {
    // Three bytes per front pixel, row-major with the front width; there is no check that x and y
    // are in range.
    const size_t at = (y * GUI_FRONT_WIDTH + x) * 3;
    // The bytes fill Color's fields in their declared order, which the widget tests' designated
    // initialisers show is b, g, r.
    return Color{frame[at], frame[at + 1], frame[at + 2]};
}

bool same_color(Color a, Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// The front frame has three bytes per pixel and the back frame one.
Extent front_extent(const std::vector<uint8_t>& frame) {
    return extent(frame, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, 3);
}

Extent back_extent(const std::vector<uint8_t>& frame) {
    return extent(frame, kBackWidth, kBackHeight, 1);
}

}  // namespace gui_test
