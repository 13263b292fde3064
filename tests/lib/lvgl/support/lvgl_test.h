// Test support for the graphics toolkit: the toolkit started inside a
// scenario of the core runtime (virtual time), displays whose frames the
// test can read, pictures of buffers as text, and PNG files of frames.
#pragma once

#include <lvgl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_font.h"

namespace lvgl_test {

// Runs `body` on a thread of a scenario with the toolkit initialised and its
// tick and delay on the kernel's. The body calls the toolkit directly (it is
// the only thread that does) and takes the lock only where it matters.
void run(const std::function<void()>& body);

// A display with one frame buffer in direct mode whose flushes are counted.
struct TestDisplay {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    lv_color_format_t cf = LV_COLOR_FORMAT_RGB888;
    int32_t w = 0;
    int32_t h = 0;
    int flushes = 0;
    std::vector<const uint8_t*> flushed_maps;
    lv_area_t last_area{};

    // Bytes of the pixel at (x, y).
    uint8_t l8(int32_t x, int32_t y) const;
    lv_color_t rgb(int32_t x, int32_t y) const;
};

// Creates the display (no theme). The record lives until the process ends.
TestDisplay& make_display(int32_t w, int32_t h, lv_color_format_t cf);

// Layout and drawing of everything invalid, then the flush.
void refresh(TestDisplay& d);

// Rows of a picture as text: `on` where the pixel is not black, '.' where it
// is. `area` in buffer coordinates.
std::vector<std::string> picture(const lv_draw_buf_t* buf, const lv_area_t& area, char on = '#');
std::vector<std::string> picture(const TestDisplay& d, const lv_area_t& area, char on = '#');

// Writes the frame as a PNG under the test output folder and returns its path.
std::string write_png(const TestDisplay& d, const std::string& name, uint32_t scale);

// A screen-sized flush count helper: the number of flushes `step` causes.
int flushes_during(TestDisplay& d, const std::function<void()>& step);

}  // namespace lvgl_test
