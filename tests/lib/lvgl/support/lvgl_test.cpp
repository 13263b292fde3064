/*
 * Runs the graphics toolkit inside a core scenario, its tick and delay taken from the kernel's
 * virtual clock, and gives tests displays whose frames can be read back. Each display draws in
 * direct mode into a byte vector that the test owns; the flush callback only counts the flush,
 * records the map and the area, and acknowledges it. picture and write_png later read those same
 * vectors as text rows or PNG files. The display records sit in a deque, so the references that
 * make_display returns stay valid as more are added.
 */
#include "lvgl_test.h"

#include <core/kernel.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "png_write.h"
#include "scenario.h"

namespace lvgl_test {

namespace {

// emplace_back on a deque never moves the existing elements, so references returned earlier and
// the user-data pointers given to the toolkit stay valid; no record is ever removed.
std::deque<TestDisplay> g_displays;

uint32_t kernel_tick() {
    return vorn_get_tick();
}
void kernel_delay(uint32_t ms) {
    vorn_delay_ms(ms);
}

// The pixels are already in d.buf, since direct mode renders into that buffer;
// lv_display_flush_ready must be called, or the toolkit keeps waiting for this flush to end.
void flush(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* d = static_cast<TestDisplay*>(lv_display_get_user_data(disp));
    d->flushes++;
    d->flushed_maps.push_back(px_map);
    d->last_area = *area;
    lv_display_flush_ready(disp);
}

}  // namespace

// The tick and delay callbacks are set before the body runs, so toolkit timers and the tests' 8 ms
// steps use one virtual clock.
void run(const std::function<void()>& body) {
    core_test::run_scenario([&] {
        lv_init();
        lv_tick_set_cb(kernel_tick);
        lv_delay_set_cb(kernel_delay);
        body();
    });
}

uint8_t TestDisplay::l8(int32_t x, int32_t y) const {
    // One byte per pixel, rows of w bytes; at() throws if the coordinates fall outside the buffer.
    return buf.at(static_cast<size_t>(y * w + x));
}

lv_color_t TestDisplay::rgb(int32_t x, int32_t y) const {
    // Three bytes per pixel with rows of exactly w * 3 bytes, copied in memory order into the
    // colour's fields.
    size_t at = static_cast<size_t>((y * w + x) * 3);
    return lv_color_t{buf.at(at), buf.at(at + 1), buf.at(at + 2)};
}

TestDisplay& make_display(int32_t w, int32_t h, lv_color_format_t cf) {
    TestDisplay& d = g_displays.emplace_back();
    d.w = w;
    d.h = h;
    d.cf = cf;
    // Pixels the toolkit never draws stay 0xAA, which picture shows as lit rather than as black.
    d.buf.assign(static_cast<size_t>(w * h * lv_color_format_get_size(cf)), 0xAA);
    d.disp = lv_display_create(w, h);
    lv_display_set_user_data(d.disp, &d);
    lv_display_set_flush_cb(d.disp, flush);
    lv_display_set_color_format(d.disp, cf);
    // A single buffer the size of the whole frame, in direct mode, so the frame stays in d.buf
    // between refreshes.
    lv_display_set_buffers(d.disp, d.buf.data(), nullptr, static_cast<uint32_t>(d.buf.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    return d;
}

void refresh(TestDisplay& d) {
    lv_refr_now(d.disp);
}

// A pixel counts as lit when any of its first three bytes is non-zero; a fourth byte, as in
// formats with alpha, is ignored. Rows are found through the buffer's stride.
std::vector<std::string> picture(const lv_draw_buf_t* buf, const lv_area_t& area, char on) {
    std::vector<std::string> rows;
    uint32_t bytes = lv_color_format_get_size(static_cast<lv_color_format_t>(buf->header.cf));
    for (int32_t y = area.y1; y <= area.y2; y++) {
        std::string row;
        for (int32_t x = area.x1; x <= area.x2; x++) {
            const uint8_t* px = buf->data + y * buf->header.stride + x * bytes;
            bool lit = false;
            for (uint32_t b = 0; b < bytes && b < 3; b++) lit = lit || px[b] != 0;
            row += lit ? on : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> picture(const TestDisplay& d, const lv_area_t& area, char on) {
    lv_draw_buf_t buf;
    // A stride of 0 lets the toolkit compute the row stride from the width and the format; the
    // buffer is only read, although the call takes a non-const pointer.
    lv_draw_buf_init(&buf, static_cast<uint32_t>(d.w), static_cast<uint32_t>(d.h), d.cf, 0,
                     const_cast<uint8_t*>(d.buf.data()), static_cast<uint32_t>(d.buf.size()));
    return picture(&buf, area, on);
}

std::string write_png(const TestDisplay& d, const std::string& name, uint32_t scale) {
    const char* dir = std::getenv("CORVANE_TEST_OUTPUT");
    // CORVANE_TEST_OUTPUT chooses the folder; without it the files go under corvane-lvgl in the
    // system's temporary folder.
    std::filesystem::path folder = dir ? dir : std::filesystem::temp_directory_path() / "corvane-lvgl";
    std::filesystem::create_directories(folder);
    std::string path = (folder / (name + ".png")).string();
    std::vector<uint8_t> pixels;
    PngFormat format = PngFormat::Grey;
    // L8 frames are written as greyscale as they are; every other format goes through rgb into RGB
    // triples.
    if (d.cf == LV_COLOR_FORMAT_L8) {
        pixels = d.buf;
    } else {
        format = PngFormat::Rgb;
        for (int32_t y = 0; y < d.h; y++) {
            for (int32_t x = 0; x < d.w; x++) {
                lv_color_t c = d.rgb(x, y);
                pixels.insert(pixels.end(), {c.red, c.green, c.blue});
            }
        }
    }
    std::string error;
    // A failed write only marks the test as failed; the path is returned anyway.
    EXPECT_TRUE(
        png_write(path, pixels.data(), static_cast<uint32_t>(d.w), static_cast<uint32_t>(d.h), format, scale, &error))
        << error;
    return path;
}

int flushes_during(TestDisplay& d, const std::function<void()>& step) {
    int before = d.flushes;
    step();
    return d.flushes - before;
}

}  // namespace lvgl_test
