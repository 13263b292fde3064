// corvane-sim: the panels as their models show them, as PNG files in a
// folder (--screens DIR) and as a live view in the terminal (true-colour
// half blocks below the log).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// One panel's picture: RGB, 3 bytes per pixel, row-major from the top-left.
struct PanelPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// The panel pictures as the models show them now.
PanelPicture back_panel_picture();
PanelPicture front_panel_picture();

// The picture `scale` times larger with every pixel a round dot on black,
// as the front panel's LEDs look.
PanelPicture led_dots(const PanelPicture& picture, uint32_t scale);

// The picture in half blocks: each character cell shows two pixel rows
// (upper half the foreground colour, lower half the background), after
// averaging `shrink` × `shrink` pixels into one. Every line ends with the
// colour reset and "\n".
std::string render_half_blocks(const PanelPicture& picture, uint32_t shrink);

// Whether the live view can be shown on standard output: a terminal whose
// COLORTERM says it takes 24-bit colour.
bool live_view_possible();

// Starts watching the panels. The folder `dir` (may be null) receives
// back.png and front.png whenever a picture changes, at most ten times a
// simulated second, and at the end of the run. `live` draws the live view
// (left out, with a note on standard error, when the terminal is too small).
void screens_start(const char* program, const char* dir, bool live);

// The log port is about to write `size` bytes to standard output / has
// written them (the live view steps out of the way and comes back below).
void screens_before_log();
void screens_after_log(const uint8_t* data, size_t size);

// The run is over: the last pictures are written and the live view is left
// below the log.
void screens_finish();

}  // namespace sim
