// GUI tests: the device's services started as at boot on the host board, a
// scenario thread beside them, and the frames the GUI renders; or the
// toolkit alone with the panels' displays, for the widget modules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gui/gui.h>
#include <lvgl.h>
#include <toolbox/color.h>

namespace gui_test {

// Runs `body` on a scenario thread once the hardware is set up and the
// services of the services table but the updater are started as the
// "Init" thread starts them; returns when the body has returned or the
// scheduler was ended.
void run_device(const std::function<void(Gui*)>& body);
// Starts the updater service as the "Init" thread does (call from the
// body).
void start_updater_service();
// The same with the log on standard error: the statement of a death test
// that matches the crash report.
void crash_on_device(const std::function<void(Gui*)>& body);

// The toolkit alone, with two displays set up as the GUI sets up the
// panels (sizes, colour formats, one direct-mode buffer, themes) whose
// frames stay in their buffers: for the widget modules on their own.
struct Panels {
    lv_display_t* front;
    lv_display_t* back;
};
void run_toolkit(const std::function<void(const Panels&)>& body);
// The same with the log on standard error (death tests).
void crash_with_toolkit(const std::function<void(const Panels&)>& body);
// Renders what changed on the display (under the toolkit lock) and returns
// a copy of its frame.
std::vector<uint8_t> render(lv_display_t* display);

// Gives the GUI thread time to render and hand over a frame.
void wait_render();

// A copy of the frame the GUI rendered last for the display (taken under
// the GUI lock).
std::vector<uint8_t> frame(Gui* gui, GuiDisplayId display_id);

// Pixels of the front frame (RGB888, blue byte first, as Color keeps them).
Color front_pixel(const std::vector<uint8_t>& frame, uint32_t x, uint32_t y);
bool same_color(Color a, Color b);

// Columns and rows of the lit (non-black) pixels of a front frame.
struct Extent {
    int32_t left = -1, top = -1, right = -1, bottom = -1;
    bool empty() const { return left < 0; }
};
Extent front_extent(const std::vector<uint8_t>& frame);
Extent back_extent(const std::vector<uint8_t>& frame);

// Collects the log from now on (the run functions call it).
void capture_log();
// The log since the scenario started.
std::string log_text();

}  // namespace gui_test
