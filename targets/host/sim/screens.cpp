// corvane-sim: pictures of the panels (screens.h).
//
// A panel model reports each change of its picture; the pictures are then
// taken a little later in simulated time (kFlushDelayNs), so that a burst of
// writes to a panel costs one picture. PNG files are replaced whole (written
// under another name, then renamed), so a viewer never reads half a file.
//
// The live view sits below the log on the terminal: before the log port
// writes, the view is erased (cursor up over its lines, clear to the end of
// the screen); once the log stands at the start of a line, the view is drawn
// again. Only relative cursor moves are used, so the terminal is left as it
// was whatever ends the run.
#include "screens.h"

#include <host_back_panel.h>
#include <host_front_panel.h>
#include <host_port.h>
#include <png_write.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sim {

namespace {

// Pictures are taken this long after the first change of a burst.
constexpr uint64_t kFlushDelayNs = 40'000'000;
// PNG files are replaced at most this often (simulated time).
constexpr uint64_t kPngIntervalNs = 100'000'000;
// After a log line the live view comes back at most this often (wall
// clock), so that a fast run does not flood the terminal.
constexpr auto kLiveRedrawInterval = std::chrono::milliseconds(40);
constexpr uint32_t kBackPngScale = 4;
// The front panel's LEDs are drawn as round dots on a black board.
constexpr uint32_t kFrontPngScale = 8;
constexpr uint32_t kMaxShrink = 4;
// Rows of the terminal kept for the log under the view.
constexpr int kMinLogRows = 8;
constexpr const char kUpperHalfBlock[] = "\u2580";

struct Panel {
    const char* name;  // file name without ".png"
    uint32_t png_scale;
    bool dots;  // each pixel a round dot (LEDs) instead of a square
    PanelPicture (*take)();
    uint32_t (*changes)();
    uint32_t written_changes;  // change count of the last PNG written
    uint32_t shrink;           // live view: pixels per cell side
};

Panel panels[] = {
    {"back", kBackPngScale, false, back_panel_picture, host_back_panel_change_count, UINT32_MAX, 1},
    {"front", kFrontPngScale, true, front_panel_picture, host_front_panel_change_count, UINT32_MAX, 1},
};

struct Screens {
    std::string dir;
    bool png = false;
    bool live = false;
    bool flush_scheduled = false;
    bool png_pending = false;
    uint64_t last_png_ns = 0;
    bool have_png = false;

    // live view
    std::string view;  // the rendered view
    int view_lines = 0;
    bool shown = false;
    bool at_line_start = true;
    bool view_pending = false;
    std::chrono::steady_clock::time_point last_draw{};
};

Screens screens;

std::string screens_path(const char* name) {
    return screens.dir + "/" + name + ".png";
}

void write_pngs() {
    for (Panel& panel : panels) {
        const uint32_t changes = panel.changes();
        if (changes == panel.written_changes) continue;
        PanelPicture picture = panel.take();
        uint32_t scale = panel.png_scale;
        if (panel.dots) {
            picture = led_dots(picture, scale);
            scale = 1;
        }
        const std::string path = screens_path(panel.name);
        const std::string temporary = screens.dir + "/." + panel.name + ".png.part";
        std::string error;
        if (!png_write(temporary, picture.rgb.data(), picture.width, picture.height, PngFormat::Rgb, scale, &error) ||
            rename(temporary.c_str(), path.c_str()) != 0) {
            fprintf(stderr, "corvane-sim: cannot write %s: %s\n", path.c_str(),
                    error.empty() ? strerror(errno) : error.c_str());
            continue;
        }
        panel.written_changes = changes;
    }
    screens.png_pending = false;
    screens.have_png = true;
    screens.last_png_ns = host_time_now_ns();
}

void render_view() {
    screens.view.clear();
    screens.view_lines = 0;
    for (const Panel& panel : panels) {
        const PanelPicture picture = panel.take();
        screens.view += render_half_blocks(picture, panel.shrink);
        screens.view_lines += static_cast<int>((picture.height / panel.shrink + 1) / 2);
    }
}

void hide_view() {
    if (!screens.shown) return;
    // to the first column of the view's first line, and clear from there
    printf("\033[%dF\033[J", screens.view_lines);
    screens.shown = false;
}

void show_view() {
    fwrite(screens.view.data(), 1, screens.view.size(), stdout);
    fflush(stdout);
    screens.shown = true;
    screens.view_pending = false;
    screens.last_draw = std::chrono::steady_clock::now();
}

void redraw_view() {
    if (!screens.at_line_start) {
        screens.view_pending = true;  // drawn when the log's line is complete
        return;
    }
    hide_view();
    show_view();
}

void flush(void* context) {
    (void)context;
    screens.flush_scheduled = false;
    if (screens.png) {
        const uint64_t now = host_time_now_ns();
        if (!screens.have_png || now - screens.last_png_ns >= kPngIntervalNs) {
            write_pngs();
        } else {
            screens.png_pending = true;
            screens.flush_scheduled = true;
            host_event_schedule(screens.last_png_ns + kPngIntervalNs, flush, nullptr);
        }
    }
    if (screens.live) {
        render_view();
        redraw_view();
    }
}

void panel_changed(void* context) {
    (void)context;
    if (screens.flush_scheduled) return;
    screens.flush_scheduled = true;
    host_event_schedule(host_time_now_ns() + kFlushDelayNs, flush, nullptr);
}

void front_panel_changed(uint32_t change_count, void* context) {
    (void)change_count;
    panel_changed(context);
}

// Chooses how far each panel is shrunk to fit the terminal's width, and
// whether the view leaves enough rows for the log.
bool fit_terminal() {
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return false;
    int rows = 0;
    for (Panel& panel : panels) {
        const PanelPicture picture = panel.take();
        panel.shrink = 1;
        while (picture.width / panel.shrink > size.ws_col && panel.shrink < kMaxShrink) panel.shrink *= 2;
        if (picture.width / panel.shrink > size.ws_col) return false;
        rows += static_cast<int>((picture.height / panel.shrink + 1) / 2);
    }
    // a panel taller than the room left is shrunk further
    for (Panel& panel : panels) {
        while (rows + kMinLogRows > size.ws_row && panel.shrink < kMaxShrink) {
            const PanelPicture picture = panel.take();
            rows -= static_cast<int>((picture.height / panel.shrink + 1) / 2);
            panel.shrink *= 2;
            rows += static_cast<int>((picture.height / panel.shrink + 1) / 2);
        }
    }
    return rows + kMinLogRows <= size.ws_row;
}

}  // namespace

PanelPicture front_panel_picture() {
    PanelPicture picture;
    picture.width = HOST_FRONT_PANEL_WIDTH;
    picture.height = HOST_FRONT_PANEL_HEIGHT;
    picture.rgb.resize(HOST_FRONT_PANEL_IMAGE_SIZE);
    host_front_panel_snapshot(picture.rgb.data());
    return picture;
}

PanelPicture led_dots(const PanelPicture& picture, uint32_t scale) {
    PanelPicture out;
    out.width = picture.width * scale;
    out.height = picture.height * scale;
    out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
    // a dot fills a circle half a pixel inside its cell (distances in half
    // pixels: the cell's inscribed circle has a radius of `scale` of them)
    const uint32_t limit = (scale - 1) * (scale - 1);
    for (uint32_t y = 0; y < out.height; y++) {
        for (uint32_t x = 0; x < out.width; x++) {
            // twice the distance from the cell's centre, in half pixels
            const int32_t dx = static_cast<int32_t>(2 * (x % scale) + 1) - static_cast<int32_t>(scale);
            const int32_t dy = static_cast<int32_t>(2 * (y % scale) + 1) - static_cast<int32_t>(scale);
            if (static_cast<uint32_t>(dx * dx + dy * dy) > limit) continue;
            const size_t from = (static_cast<size_t>(y / scale) * picture.width + x / scale) * 3;
            const size_t to = (static_cast<size_t>(y) * out.width + x) * 3;
            for (int channel = 0; channel < 3; channel++) out.rgb[to + channel] = picture.rgb[from + channel];
        }
    }
    return out;
}

PanelPicture back_panel_picture() {
    static HostBackPanelPicture snapshot;
    host_back_panel_snapshot(&snapshot);
    PanelPicture picture;
    picture.width = HOST_BACK_PANEL_WIDTH;
    picture.height = HOST_BACK_PANEL_HEIGHT;
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    size_t at = 0;
    for (uint32_t y = 0; y < picture.height; y++) {
        for (uint32_t x = 0; x < picture.width; x++) {
            const uint8_t grey = snapshot.grey[y][x];
            picture.rgb[at++] = grey;
            picture.rgb[at++] = grey;
            picture.rgb[at++] = grey;
        }
    }
    return picture;
}

std::string render_half_blocks(const PanelPicture& picture, uint32_t shrink) {
    if (shrink == 0) shrink = 1;
    const uint32_t width = picture.width / shrink;
    const uint32_t height = picture.height / shrink;
    // the average colour of a shrink × shrink square
    auto colour = [&](uint32_t x, uint32_t y, uint32_t channel) -> uint32_t {
        if (y >= height) return 0;
        uint32_t sum = 0;
        for (uint32_t dy = 0; dy < shrink; dy++) {
            for (uint32_t dx = 0; dx < shrink; dx++) {
                const size_t pixel = static_cast<size_t>(y * shrink + dy) * picture.width + x * shrink + dx;
                sum += picture.rgb[pixel * 3 + channel];
            }
        }
        return sum / (shrink * shrink);
    };
    std::string out;
    char cell[64];
    for (uint32_t y = 0; y < height; y += 2) {
        uint32_t previous[6] = {UINT32_MAX, 0, 0, 0, 0, 0};
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t now[6] = {colour(x, y, 0),     colour(x, y, 1),     colour(x, y, 2),
                                     colour(x, y + 1, 0), colour(x, y + 1, 1), colour(x, y + 1, 2)};
            if (memcmp(now, previous, sizeof(now)) != 0) {
                // upper pixel as the foreground, lower as the background
                snprintf(cell, sizeof(cell), "\033[38;2;%u;%u;%u;48;2;%u;%u;%um", now[0], now[1], now[2], now[3],
                         now[4], now[5]);
                out += cell;
                memcpy(previous, now, sizeof(now));
            }
            out += kUpperHalfBlock;
        }
        out += "\033[0m\n";
    }
    return out;
}

bool live_view_possible() {
    if (!isatty(STDOUT_FILENO)) return false;
    const char* term = getenv("TERM");
    if (term == nullptr || strcmp(term, "dumb") == 0) return false;
    const char* colour = getenv("COLORTERM");
    return colour != nullptr && (strcmp(colour, "truecolor") == 0 || strcmp(colour, "24bit") == 0);
}

void screens_start(const char* program, const char* dir, bool live) {
    if (dir != nullptr) {
        screens.dir = dir;
        while (screens.dir.size() > 1 && screens.dir.back() == '/') screens.dir.pop_back();
        screens.png = true;
    }
    if (live && !fit_terminal()) {
        fprintf(stderr, "%s: the terminal is too small for the live view of the panels\n", program);
        live = false;
    }
    screens.live = live;
    if (!screens.png && !screens.live) return;
    host_back_panel_set_change_callback(panel_changed, nullptr);
    host_front_panel_set_change_callback(front_panel_changed, nullptr);
    // the panels as they are before the firmware runs (dark)
    if (screens.png) write_pngs();
    if (screens.live) {
        render_view();
        show_view();
    }
}

void screens_before_log() {
    if (screens.live) hide_view();
}

void screens_after_log(const uint8_t* data, size_t size) {
    if (!screens.live || size == 0) return;
    screens.at_line_start = data[size - 1] == '\n';
    if (!screens.at_line_start) return;
    if (std::chrono::steady_clock::now() - screens.last_draw >= kLiveRedrawInterval) {
        show_view();
        return;
    }
    // back with the next picture (or the next log line)
    screens.view_pending = true;
    if (!screens.flush_scheduled) {
        screens.flush_scheduled = true;
        host_event_schedule(host_time_now_ns() + kFlushDelayNs, flush, nullptr);
    }
}

void screens_finish() {
    if (screens.png) write_pngs();
    if (screens.live) {
        render_view();
        if (!screens.at_line_start) {
            fputc('\n', stdout);
            screens.at_line_start = true;
        }
        redraw_view();
    }
    host_back_panel_set_change_callback(nullptr, nullptr);
    host_front_panel_set_change_callback(nullptr, nullptr);
}

}  // namespace sim
