// The updater service: builds the two progress screens, starts the update
// task and keeps its thread alive in an event loop. Every report of the
// task redraws both screens.
#include "updater.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/record.h>
#include <core/string.h>
#include <gui/gui.h>
#include <gui/modules/canvas.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/label.h>
#include <storage/storage.h>
#include <toolbox/color.h>

#include <stdlib.h>

#include "update_task.h"

namespace {

constexpr const char* kTag = "Updater";

constexpr Color kColorGreen = {.b = 20, .g = 140, .r = 0};  // progress
constexpr Color kColorRed = {.b = 10, .g = 0, .r = 140};    // failure
constexpr Color kColorWhite = {.b = 255, .g = 255, .r = 255};

// The front canvas covers the whole panel.
constexpr int32_t kCanvasWidth = 72;
constexpr int32_t kCanvasHeight = 16;
// The bar: 70 pixels at 100 %, from column 1, rows 7 to 14, its corners
// cut by one pixel.
constexpr uint32_t kBarLength = 70;
constexpr int32_t kBarX = 1;
constexpr int32_t kBarY = 7;
constexpr int32_t kBarHeight = 8;
constexpr int32_t kBarSquareBelow = 3;  // shorter bars have no corners to cut
constexpr int32_t kPercentTextX = 16;
constexpr int32_t kPercentTextY = 0;

}  // namespace

// The gui and storage records stay open from updater_alloc until updater_free.
struct Updater {
    Gui* gui;
    Storage* storage;
    VornEventLoop* event_loop;
    FlexLayout* flex;
    Label* stage_label;
    Label* progress_label;
    Canvas* canvas;
    UpdateTask* update_task;
    VornString* startup_arg;  // kept, not used
    // Limits the failure log to one line per updater, since every report after an error still
    // arrives with `failed` set.
    bool error_logged;
};

namespace {

// Example: 50 % gives 50*70/100 = 35 pixels, drawn as a full-height rect 33 wide from column 2
// plus a rect 35 wide on rows 8 to 13, leaving the four corner pixels empty. 0 % and 1 % give
// width 0 and draw nothing.
void updater_draw_bar(Canvas* canvas, uint8_t percent, bool failed) {
    const Color color = failed ? kColorRed : kColorGreen;
    canvas_set_fill_color(canvas, color);
    canvas_set_line_color(canvas, color);
    canvas_set_line_width(canvas, 1);
    const int32_t width = static_cast<int32_t>(uint32_t{percent} * kBarLength / 100);
    if (width == 0) return;
    // Widths 1 and 2 are too short to cut corners from, so they are drawn as a plain rectangle.
    if (width < kBarSquareBelow) {
        canvas_draw_rect(canvas, kBarX, kBarY, width, kBarHeight, true);
        return;
    }
    canvas_draw_rect(canvas, kBarX + 1, kBarY, width - 2, kBarHeight, true);
    canvas_draw_rect(canvas, kBarX, kBarY + 1, width, kBarHeight - 2, true);
}

// The failure also goes on the log, once, on one line: the error text
// carries its stage code on a second line.
void updater_log_error(Updater* updater, const char* status, uint8_t percent) {
    if (updater->error_logged) return;
    updater->error_logged = true;
    VornString* text = vorn_string_alloc_set_str(status ? status : "Unknown error");
    // Replacing in place with one space keeps the size, so the index stays valid while the loop
    // walks the string.
    for (size_t index = 0; index < vorn_string_size(text); index++) {
        if (vorn_string_get_char(text, index) == '\n') vorn_string_replace_at(text, index, 1, " ");
    }
    VORN_LOG_I(kTag, "Error: %s, failed at %d%%", vorn_string_get_cstr(text), percent);
    vorn_string_free(text);
}

}  // namespace

// Registered as the task's observer. It holds the gui lock while both labels and the canvas
// change, and formats the percent text before taking the lock.
void updater_task_on_progress(const char* status, uint8_t percent, bool failed, void* context) {
    vorn_check(context);
    Updater* updater = static_cast<Updater*>(context);
    VornString* percent_text = vorn_string_alloc_printf("%d%%", percent);

    gui_lock(updater->gui);
    if (failed) {
        label_set_text_fmt(updater->stage_label, "Error: %s", status ? status : "Unknown error");
        label_set_text_fmt(updater->progress_label, "Failed at %d%%", percent);
    } else {
        label_set_text_fmt(updater->stage_label, "%s", status ? status : "Unknown stage");
        label_set_text_fmt(updater->progress_label, "Update progress: %d%%", percent);
    }

    Canvas* canvas = updater->canvas;
    // The whole canvas is cleared and redrawn on every report, so a shorter bar or new text leaves
    // no trace of the previous one.
    canvas_draw_begin(canvas);
    canvas_clear(canvas);
    updater_draw_bar(canvas, percent, failed);
    canvas_set_fill_color(canvas, kColorWhite);
    canvas_draw_text(canvas, kPercentTextX, kPercentTextY, vorn_string_get_cstr(percent_text));
    canvas_draw_end(canvas);
    gui_unlock(updater->gui);

    vorn_string_free(percent_text);
    // Logged after the gui lock is released; updater_log_error writes only the first failure.
    if (failed) updater_log_error(updater, status, percent);
}

Updater* updater_alloc(const char* arg) {
    Updater* updater = static_cast<Updater*>(malloc(sizeof(Updater)));
    updater->storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    updater->startup_arg = vorn_string_alloc_set_str(arg ? arg : "");
    updater->error_logged = false;
    // The task is allocated before the screens exist, but it is only started at the end, once the
    // labels and canvas its observer draws on have been created.
    updater->update_task = update_task_alloc();
    updater->gui = static_cast<Gui*>(vorn_record_open(RECORD_GUI));
    updater->event_loop = vorn_event_loop_alloc();

    gui_lock(updater->gui);
    GuiLayer* layer = gui_get_layer(updater->gui, GuiLayerIdMain);
    updater->flex = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(updater->flex);
    updater->stage_label = label_alloc(column);
    label_set_text(updater->stage_label, "Updater is starting...");
    updater->progress_label = label_alloc(column);
    label_set_text(updater->progress_label, "Waiting for update...");
    updater->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), kCanvasWidth, kCanvasHeight);
    gui_unlock(updater->gui);

    // The observer is set before the start, so the first report already reaches the screens.
    update_task_set_progress_cb(updater->update_task, updater_task_on_progress, updater);
    update_task_start(updater->update_task);
    return updater;
}

void updater_free(Updater* updater) {
    vorn_check(updater);
    // The observer is cleared first, so reports made while update_task_free joins the worker no
    // longer draw on the widgets freed below.
    update_task_set_progress_cb(updater->update_task, nullptr, nullptr);
    update_task_free(updater->update_task);

    // the labels go before the layout that holds them
    gui_lock(updater->gui);
    label_free(updater->stage_label);
    label_free(updater->progress_label);
    flex_layout_free(updater->flex);
    canvas_free(updater->canvas);
    gui_unlock(updater->gui);

    vorn_event_loop_free(updater->event_loop);
    vorn_string_free(updater->startup_arg);
    vorn_record_close(RECORD_GUI);
    vorn_record_close(RECORD_STORAGE);
    free(updater);
}

int32_t updater_srv(void* arg) {
    Updater* updater = updater_alloc(static_cast<const char*>(arg));
    // The updater is freed only once the event loop returns; on success the task's thread callback
    // resets the device.
    vorn_event_loop_run(updater->event_loop);
    updater_free(updater);
    return 0;
}
