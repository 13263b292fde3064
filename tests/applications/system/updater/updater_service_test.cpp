// The updater service and its screens, with the device's services running:
// texts on the back display, the bar and the percentage on the front
// display, redrawn on every report of the update task.
#include <gtest/gtest.h>

#include <core/kernel.h>
#include <core/record.h>
#include <gui/gui.h>
#include <gui/modules/canvas.h>
#include <gui/modules/flex_layout.h>
#include <gui/modules/label.h>
#include <host_port.h>
#include <host_power.h>
#include <models/sd_card.h>
#include <updater/updater.h>

#include <string>
#include <vector>

#include "gui_i.h"
#include "gui_test_support.h"
#include "modules/widget_i.h"
#include "updater_test_support.h"

using namespace updater_test;
using gui_test::Extent;
using gui_test::same_color;

namespace {

constexpr Color kGreen = {.b = 20, .g = 140, .r = 0};
constexpr Color kRed = {.b = 10, .g = 0, .r = 140};
constexpr Color kWhite = {.b = 255, .g = 255, .r = 255};
constexpr Color kBlack = {0, 0, 0};
// Long enough for the update task to fail on a card without a package.
constexpr uint32_t kTaskEndsMs = 5000;

lv_obj_t* main_root(Gui* gui, GuiDisplayId display) {
    return &gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display)->obj;
}

// Hides what the updater drew on the display's Main root (its only child
// there), so that a test can draw the same by hand in its place.
void hide_updater_screen(Gui* gui, GuiDisplayId display) {
    gui_lock(gui);
    lv_obj_t* root = main_root(gui, display);
    ASSERT_EQ(lv_obj_get_child_count(root), 1u);
    lv_obj_add_flag(lv_obj_get_child(root, 0), LV_OBJ_FLAG_HIDDEN);
    gui_unlock(gui);
}

// The texts of the labels in the column on the back display's Main root.
std::vector<std::string> back_texts(Gui* gui) {
    std::vector<std::string> texts;
    lv_obj_t* root = main_root(gui, GuiDisplayIdBack);
    for (uint32_t index = 0; index < lv_obj_get_child_count(root); index++) {
        lv_obj_t* column = lv_obj_get_child(root, static_cast<int32_t>(index));
        for (uint32_t row = 0; row < lv_obj_get_child_count(column); row++) {
            lv_obj_t* label = lv_obj_get_child(column, static_cast<int32_t>(row));
            texts.push_back(lv_label_get_text(lv_obj_get_child(label, 0)));
        }
    }
    return texts;
}

// The pixels of the bar as the screen draws it: w = percent x 70 / 100
// columns from column 1, rows 7 to 14, one pixel cut from each corner once
// w is above 2.
bool in_bar(uint32_t percent, int32_t x, int32_t y) {
    const int32_t width = static_cast<int32_t>(percent * 70 / 100);
    if (width == 0) return false;
    if (width <= 2) return x >= 1 && x <= width && y >= 7 && y <= 14;
    const bool long_rows = x >= 2 && x <= width - 1 && y >= 7 && y <= 14;
    const bool full_rows = x >= 1 && x <= width && y >= 8 && y <= 13;
    return long_rows || full_rows;
}

// The back frame of a column with the two given texts, drawn as the
// updater draws its own.
std::vector<uint8_t> reference_back_frame(Gui* gui, const char* stage, const char* progress) {
    gui_lock(gui);
    FlexLayout* column = flex_layout_alloc(
        gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack), FlexLayoutTypeColumn);
    Label* first = label_alloc(flex_layout_get_base(column));
    label_set_text(first, stage);
    Label* second = label_alloc(flex_layout_get_base(column));
    label_set_text(second, progress);
    gui_unlock(gui);
    gui_test::wait_render();
    std::vector<uint8_t> pixels = gui_test::frame(gui, GuiDisplayIdBack);
    gui_lock(gui);
    flex_layout_free(column);
    gui_unlock(gui);
    return pixels;
}

// A card formatted by the Debian tools (the runtime starts only with the
// device), attached for the run.
class UpdaterService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(storage_test::make_image_with_tools(dir.path("card.img"), 64 * storage_test::MiB));
        ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
    }
    void TearDown() override { host_sd_card_detach(); }

    storage_test::ScratchDir dir;
};

}  // namespace

TEST_F(UpdaterService, BarAndPercentageFollowEachReport) {
    struct Case {
        uint8_t percent;
        bool failed;
        int32_t bar_width;  // the bar's right end is at this column
    };
    const Case cases[] = {
        {0, false, 0}, {1, false, 0}, {2, false, 1}, {44, true, 30}, {100, false, 70},
    };
    gui_test::run_device([&](Gui* gui) {
        Updater* updater = updater_alloc(nullptr);
        vorn_delay_ms(kTaskEndsMs);
        for (const Case& item : cases) {
            SCOPED_TRACE(::testing::Message() << int{item.percent} << "% failed " << item.failed);
            updater_task_on_progress("Stage", item.percent, item.failed, updater);
            gui_test::wait_render();
            const std::vector<uint8_t> pixels = gui_test::frame(gui, GuiDisplayIdFront);
            const Color bar = item.failed ? kRed : kGreen;
            int32_t bar_right = 0;
            Extent text;
            for (int32_t y = 0; y < 16; y++) {
                for (int32_t x = 0; x < 72; x++) {
                    const Color pixel = gui_test::front_pixel(pixels, x, y);
                    if (!same_color(pixel, kBlack) && !same_color(pixel, bar)) {
                        // the percentage: white, from column 32 on
                        ASSERT_TRUE(same_color(pixel, kWhite)) << "pixel " << x << "," << y;
                        ASSERT_GE(x, 32) << "row " << y;
                        if (text.empty() || x < text.left) text.left = x;
                        continue;
                    }
                    ASSERT_EQ(same_color(pixel, bar), in_bar(item.percent, x, y)) << "pixel " << x << "," << y;
                    if (same_color(pixel, bar)) bar_right = std::max(bar_right, x);
                }
            }
            EXPECT_EQ(bar_right, item.bar_width);
            EXPECT_FALSE(text.empty());
        }
        // the percentage text is the one a canvas draws at (16, 0)
        updater_task_on_progress("Stage", 0, false, updater);
        gui_test::wait_render();
        const std::vector<uint8_t> drawn = gui_test::frame(gui, GuiDisplayIdFront);
        hide_updater_screen(gui, GuiDisplayIdFront);
        gui_lock(gui);
        Canvas* canvas =
            canvas_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront), 72, 16);
        canvas_draw_begin(canvas);
        canvas_set_fill_color(canvas, kWhite);
        canvas_draw_text(canvas, 16, 0, "0%");
        canvas_draw_end(canvas);
        gui_unlock(gui);
        gui_test::wait_render();
        EXPECT_EQ(gui_test::frame(gui, GuiDisplayIdFront), drawn);
    });
}

TEST_F(UpdaterService, BackDisplayShowsTheStageAndThePercentage) {
    struct Case {
        const char* status;
        uint8_t percent;
        bool failed;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"Extracting resources", 45, false, {"Extracting resources", "Update progress: 45%"}},
        {nullptr, 3, false, {"Unknown stage", "Update progress: 3%"}},
        {"SD I/O error\n#[11-40]", 44, true, {"Error: SD I/O error\n#[11-40]", "Failed at 44%"}},
        {nullptr, 44, true, {"Error: Unknown error", "Failed at 44%"}},
    };
    gui_test::run_device([&](Gui* gui) {
        Updater* updater = updater_alloc("an argument");
        gui_lock(gui);
        EXPECT_EQ(back_texts(gui), (std::vector<std::string>{"Updater is starting...", "Waiting for update..."}));
        gui_unlock(gui);
        vorn_delay_ms(kTaskEndsMs);
        std::vector<std::vector<uint8_t>> frames;
        for (const Case& item : cases) {
            updater_task_on_progress(item.status, item.percent, item.failed, updater);
            gui_lock(gui);
            EXPECT_EQ(back_texts(gui), item.texts);
            gui_unlock(gui);
            gui_test::wait_render();
            frames.push_back(gui_test::frame(gui, GuiDisplayIdBack));
        }
        hide_updater_screen(gui, GuiDisplayIdBack);
        // the frames are those of a column with exactly these texts
        for (size_t index = 0; index < std::size(cases); index++) {
            SCOPED_TRACE(cases[index].texts[0]);
            const std::vector<uint8_t> expected =
                reference_back_frame(gui, cases[index].texts[0].c_str(), cases[index].texts[1].c_str());
            EXPECT_EQ(frames[index], expected);
            EXPECT_FALSE(gui_test::back_extent(expected).empty());
        }
    });
}

// Freeing the updater frees its front canvas and its back labels.
TEST_F(UpdaterService, FreeingRemovesTheScreens) {
    gui_test::run_device([&](Gui* gui) {
        gui_lock(gui);
        const uint32_t front_children = lv_obj_get_child_count(main_root(gui, GuiDisplayIdFront));
        const uint32_t back_children = lv_obj_get_child_count(main_root(gui, GuiDisplayIdBack));
        gui_unlock(gui);
        Updater* updater = updater_alloc(nullptr);
        gui_lock(gui);
        EXPECT_EQ(lv_obj_get_child_count(main_root(gui, GuiDisplayIdFront)), front_children + 1);
        EXPECT_EQ(lv_obj_get_child_count(main_root(gui, GuiDisplayIdBack)), back_children + 1);
        gui_unlock(gui);
        vorn_delay_ms(kTaskEndsMs);
        updater_free(updater);
        gui_lock(gui);
        EXPECT_EQ(lv_obj_get_child_count(main_root(gui, GuiDisplayIdFront)), front_children);
        EXPECT_EQ(lv_obj_get_child_count(main_root(gui, GuiDisplayIdBack)), back_children);
        gui_unlock(gui);
        EXPECT_EQ(vorn_record_get_holders_count(RECORD_GUI), 1u);  // the scenario's own
    });
}

TEST_F(UpdaterService, ProgressWithoutTheUpdaterIsFatal) {
    EXPECT_EXIT(gui_test::crash_on_device([](Gui*) { updater_task_on_progress("Stage", 1, false, nullptr); }),
                ::testing::ExitedWithCode(2), "vorn_check failed");
}

// The service as the services table starts it.

namespace {

bool reset_seen;

void on_reset(void*) {
    reset_seen = true;
    host_scheduler_end(1);
}

}  // namespace

TEST_F(UpdaterService, ShowsTheLastStageAndResetsAfterSuccess) {
    const std::string archive = make_tar(dir, {{"Manifest", "V:0\n"}, {"a.txt", "a"}});
    Gui* seen_gui = nullptr;
    host_power_set_reset_handler(on_reset, nullptr);
    gui_test::run_device([&](Gui* gui) {
        seen_gui = gui;
        write_package(static_cast<Storage*>(vorn_record_open(RECORD_STORAGE)),
                      {.resources = PackageFile{"resources.tar", archive}});
        gui_test::start_updater_service();
        vorn_delay_ms(60000);
        ADD_FAILURE() << "no reset";
    });
    EXPECT_TRUE(reset_seen);
    // the scheduler has ended: nothing runs beside the test any more
    EXPECT_EQ(back_texts(seen_gui), (std::vector<std::string>{"Restarting...", "Update progress: 51%"}));
}

TEST_F(UpdaterService, KeepsTheErrorOnScreenAndInTheLog) {
    gui_test::run_device([&](Gui* gui) {
        write_package(static_cast<Storage*>(vorn_record_open(RECORD_STORAGE)), {.pointer = false});
        gui_test::start_updater_service();
        vorn_delay_ms(60000);
        gui_lock(gui);
        EXPECT_EQ(back_texts(gui), (std::vector<std::string>{"Error: Wrong Updater HW\n#[1-13]", "Failed at 1%"}));
        gui_unlock(gui);
    });
    // one line, the stage code on it
    EXPECT_NE(gui_test::log_text().find("[I][Updater] \x1b[0mError: Wrong Updater HW #[1-13], failed at 1%\r\n"),
              std::string::npos);
}
