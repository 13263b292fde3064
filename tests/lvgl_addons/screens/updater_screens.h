// The updater's two screens built by direct toolkit calls, the way the GUI
// and the updater service build them: on the back display a column of two
// labels (stage, progress) in the 148-pixel main root; on the front display
// a 72 × 16 canvas with the progress bar and the percentage. Both displays
// carry their themes and fonts. Shared by the picture test and the
// rendering benchmark; runs inside lvgl_test::run.
#pragma once

#include <lvgl.h>

#include <cstdint>

#include "lvgl_test.h"

namespace updater_screens {

struct Screens {
    lvgl_test::TestDisplay* front = nullptr;  // 72 × 16, RGB888
    lvgl_test::TestDisplay* back = nullptr;   // 160 × 80, L8
    lv_obj_t* flex = nullptr;
    lv_obj_t* stage_label = nullptr;  // the inner toolkit labels
    lv_obj_t* progress_label = nullptr;
    lv_obj_t* canvas = nullptr;
    lv_draw_buf_t* canvas_buf = nullptr;
};

// Both displays with their themes, and the widgets with their first texts.
Screens build();

// One progress report: both labels and the front canvas redrawn.
void show_progress(Screens& screens, const char* status, uint8_t percent, bool failed);

// Marks both displays wholly invalid and draws and flushes them now.
void render_full_frame(Screens& screens);

}  // namespace updater_screens
