// The GUI service: layers and their roots on both displays, input dispatch
// across layers and widgets, the frame hand-off and the toolkit's log.
#include <gtest/gtest.h>

#include <core/kernel.h>
#include <core/message_queue.h>
#include <gui/gui.h>
#include <gui/modules/widget.h>

#include <string>
#include <vector>

#include "gui_i.h"
#include "gui_test_support.h"
#include "modules/widget_i.h"

using namespace gui_test;

namespace {

// White at full opacity, so every pixel the widget covers shows up as lit in the back frame.
constexpr Color kWhite = {255, 255, 255};

lv_obj_t* root_obj(Gui* gui, GuiLayerId layer, GuiDisplayId display) {
    // The root widget handle is cast to the toolkit object, so roots can be compared directly with
    // the toolkit's display layers.
    return reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(gui_get_layer(gui, layer), display));
}

}  // namespace

TEST(GuiService, LayerRootsAreTheDisplaysLayers) {
    run_device([](Gui* gui) {
        gui_lock(gui);
        for (uint32_t id = 0; id < GuiDisplayIdMax; id++) {
            const GuiDisplayId display_id = static_cast<GuiDisplayId>(id);
            lv_display_t* display = gui->displays[id].lv_display;
            // System, Top and Bottom reuse the toolkit's per-display layers; only Main gets its
            // own root.
            EXPECT_EQ(root_obj(gui, GuiLayerIdSystem, display_id), lv_display_get_layer_sys(display));
            EXPECT_EQ(root_obj(gui, GuiLayerIdTop, display_id), lv_display_get_layer_top(display));
            EXPECT_EQ(root_obj(gui, GuiLayerIdBottom, display_id), lv_display_get_layer_bottom(display));
            for (uint32_t layer = 0; layer < GuiLayerIdMax; layer++) {
                EXPECT_FALSE(
                    lv_obj_has_flag(root_obj(gui, static_cast<GuiLayerId>(layer), display_id), LV_OBJ_FLAG_SCROLLABLE))
                    << "layer " << layer << " display " << id;
            }
        }
        // the front Main root is the screen itself; the back one a child
        // of the screen that leaves the right-most 12 columns free
        EXPECT_EQ(root_obj(gui, GuiLayerIdMain, GuiDisplayIdFront),
                  lv_display_get_screen_active(gui->displays[GuiDisplayIdFront].lv_display));
        // The back display is 160 columns wide, so leaving 12 free gives the 148 checked below.
        lv_obj_t* back_main = root_obj(gui, GuiLayerIdMain, GuiDisplayIdBack);
        EXPECT_EQ(lv_obj_get_parent(back_main),
                  lv_display_get_screen_active(gui->displays[GuiDisplayIdBack].lv_display));
        // Coordinates are only correct after a layout pass, because sizes set on the object are
        // applied lazily.
        lv_obj_update_layout(back_main);
        lv_area_t area;
        lv_obj_get_coords(back_main, &area);
        EXPECT_EQ(area.x1, 0);
        EXPECT_EQ(area.y1, 0);
        EXPECT_EQ(lv_area_get_width(&area), 148);
        EXPECT_EQ(lv_area_get_height(&area), 80);
        gui_unlock(gui);
    });
}

TEST(GuiService, BackMainWidgetsNeverCoverTheRightColumns) {
    run_device([](Gui* gui) {
        gui_lock(gui);
        Widget* widget = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack));
        widget_set_background_color(widget, kWhite, 1.0f);
        // Unlocked before waiting, so that the GUI thread can take the lock and render.
        gui_unlock(gui);
        wait_render();
        // Columns 0..147 lit and 148..159 black: the widget fills the Main root and stops at its
        // edge.
        const Extent lit = back_extent(frame(gui, GuiDisplayIdBack));
        EXPECT_EQ(lit.left, 0);
        EXPECT_EQ(lit.right, 147);
        EXPECT_EQ(lit.top, 0);
        EXPECT_EQ(lit.bottom, 79);
    });
}

TEST(GuiService, FramesHaveThePanelsSizesAndFormats) {
    run_device([](Gui* gui) {
        gui_lock(gui);
        lv_display_t* front = gui->displays[GuiDisplayIdFront].lv_display;
        lv_display_t* back = gui->displays[GuiDisplayIdBack].lv_display;
        EXPECT_EQ(lv_display_get_horizontal_resolution(front), 72);
        EXPECT_EQ(lv_display_get_vertical_resolution(front), 16);
        EXPECT_EQ(lv_display_get_color_format(front), LV_COLOR_FORMAT_RGB888);
        EXPECT_EQ(lv_display_get_horizontal_resolution(back), 160);
        EXPECT_EQ(lv_display_get_vertical_resolution(back), 80);
        // L8 is one byte per pixel, which is why the back frame copy is width times height bytes.
        EXPECT_EQ(lv_display_get_color_format(back), LV_COLOR_FORMAT_L8);
        // The user data links each toolkit display back to its entry in gui->displays.
        EXPECT_EQ(lv_display_get_user_data(front), &gui->displays[GuiDisplayIdFront]);
        EXPECT_EQ(lv_display_get_user_data(back), &gui->displays[GuiDisplayIdBack]);
        EXPECT_EQ(vorn_message_queue_get_capacity(gui->input_queue), 16u);
        gui_unlock(gui);
    });
}

// Input dispatch: every widget and callback records what it saw.

namespace {

struct Trace {
    std::vector<std::string> seen;
};

// Points at the current case's Trace on the scenario thread's stack; set anew before each case
// posts its event.
Trace* trace;

// Per widget: its name and whether it consumes.
struct FeedSetup {
    const char* name;
    bool consumes;
};

std::vector<std::pair<Widget*, FeedSetup>> feeds;

// Looks the widget up among the registered feeds; an unregistered widget records nothing and does
// not consume.
bool recording_feed(Widget* widget, const InputEvent* event) {
    (void)event;
    for (auto& [owner, setup] : feeds) {
        if (owner == widget) {
            trace->seen.push_back(setup.name);
            return setup.consumes;
        }
    }
    return false;
}

Widget* recording_widget(Widget* parent, const char* name, bool consumes) {
    Widget* widget = widget_alloc(parent);
    widget_set_input_feed_callback(widget, recording_feed);
    // The pair stays in feeds until the next case clears the list, after its widgets have been
    // freed.
    feeds.push_back({widget, {name, consumes}});
    return widget;
}

struct CallbackSetup {
    const char* name;
    bool consumes;
};

bool recording_callback(const InputEvent* event, void* context) {
    (void)event;
    // The context is the CallbackSetup passed at registration, so one function serves every
    // callback under its own name.
    const CallbackSetup* setup = static_cast<const CallbackSetup*>(context);
    trace->seen.push_back(setup->name);
    return setup->consumes;
}

void post(Gui* gui, InputEvent event) {
    // A timeout of 0 makes the put fail at once when the queue is full instead of blocking; the
    // failed assertion then ends only this helper.
    ASSERT_EQ(vorn_message_queue_put(gui->input_queue, &event, 0), VornStatusOk);
    // the GUI thread dispatches while this one waits
    vorn_delay_ms(1);
}

}  // namespace

// Each case changes who consumes; "hidden" always consumes, so if a hidden widget were offered the
// event, Main's dispatch would stop there and main-back would go missing.
TEST(GuiService, InputGoesLayerByLayerUntilConsumed) {
    // On each layer: widgets on the front root, then on the back root, then
    // the layer's callbacks; a layer that consumes ends the dispatch.
    struct Case {
        const char* what;
        bool system_front_consumes;
        bool system_callback_consumes;
        bool main_back_consumes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nobody consumes",
         false,
         false,
         false,
         {"system-front", "system-back", "system-callback-1", "system-callback-2", "top-callback", "main-front",
          "main-back", "main-child", "bottom-front"}},
        {"a System widget consumes; the other System widget still sees the event",
         true,
         false,
         false,
         {"system-front", "system-back"}},
        {"a System callback consumes; the other callback still runs",
         false,
         true,
         false,
         {"system-front", "system-back", "system-callback-1", "system-callback-2"}},
        {"a Main widget consumes: its child is not offered the event",
         false,
         false,
         true,
         {"system-front", "system-back", "system-callback-1", "system-callback-2", "top-callback", "main-front",
          "main-back"}},
    };
    run_device([&](Gui* gui) {
        GuiLayer* system = gui_get_layer(gui, GuiLayerIdSystem);
        GuiLayer* top = gui_get_layer(gui, GuiLayerIdTop);
        GuiLayer* main_layer = gui_get_layer(gui, GuiLayerIdMain);
        GuiLayer* bottom = gui_get_layer(gui, GuiLayerIdBottom);
        for (const Case& item : cases) {
            SCOPED_TRACE(item.what);
            Trace seen;
            trace = &seen;
            // The previous case's widgets are freed, and a new widget could reuse a freed address,
            // so stale entries must not match.
            feeds.clear();
            const CallbackSetup system_1 = {"system-callback-1", item.system_callback_consumes};
            const CallbackSetup system_2 = {"system-callback-2", false};
            const CallbackSetup top_setup = {"top-callback", false};
            gui_lock(gui);
            // The order fixes the indices used below: 3 is "hidden", 4 is "main-back".
            std::vector<Widget*> widgets = {
                recording_widget(gui_layer_get_root_widget(system, GuiDisplayIdFront), "system-front",
                                 item.system_front_consumes),
                recording_widget(gui_layer_get_root_widget(system, GuiDisplayIdBack), "system-back", false),
                recording_widget(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront), "main-front", false),
                // a hidden widget sees nothing
                recording_widget(gui_layer_get_root_widget(main_layer, GuiDisplayIdFront), "hidden", true),
                recording_widget(gui_layer_get_root_widget(main_layer, GuiDisplayIdBack), "main-back",
                                 item.main_back_consumes),
                recording_widget(gui_layer_get_root_widget(bottom, GuiDisplayIdFront), "bottom-front", false),
            };
            widget_set_visible(widgets[3], false);
            // A child of main-back, so it shows whether consuming in a parent keeps its children
            // from being offered the event.
            recording_widget(widgets[4], "main-child", false);
            // The setups are const locals that outlive the post below; const_cast only matches the
            // void* context parameter.
            gui_layer_add_input_callback(system, recording_callback, const_cast<CallbackSetup*>(&system_1));
            gui_layer_add_input_callback(system, recording_callback, const_cast<CallbackSetup*>(&system_2));
            gui_layer_add_input_callback(top, recording_callback, const_cast<CallbackSetup*>(&top_setup));
            gui_unlock(gui);

            post(gui, {InputKeyOk, InputTypeShort, 0, 1});
            EXPECT_EQ(seen.seen, item.expected);

            gui_lock(gui);
            for (Widget* widget : widgets) widget_free(widget);
            // The same callback was added twice to System, so it is removed once per registration.
            gui_layer_remove_input_callback(system, recording_callback);
            gui_layer_remove_input_callback(system, recording_callback);
            gui_layer_remove_input_callback(top, recording_callback);
            gui_unlock(gui);
        }
    });
}

// With heights 16 and 80, a step is 16 / 8 = 2 on the front and 80 / 8 = 10 on the back. Long
// presses, Ok and scrollbar mode Off are not consumed and leave scroll_y at 0.
TEST(GuiService, DefaultFeedScrollsScrollableWidgetsOnShortUpAndDown) {
    // The step is an eighth of the display's height: 2 pixels on the front
    // display, 10 on the back. Up scrolls by minus a step, Down by a step,
    // as the toolkit counts (a negative step moves the content up, showing
    // what lies below); both are bounded, so Down at the top moves nothing
    // but is still consumed.
    struct Case {
        GuiDisplayId display;
        WidgetScrollBarMode mode;
        InputKey key;
        InputType type;
        bool consumed;
        int32_t scroll_y;
    };
    const Case cases[] = {
        {GuiDisplayIdBack, WidgetScrollBarModeOff, InputKeyUp, InputTypeShort, false, 0},
        {GuiDisplayIdBack, WidgetScrollBarModeOn, InputKeyUp, InputTypeShort, true, 10},
        {GuiDisplayIdBack, WidgetScrollBarModeOn, InputKeyDown, InputTypeShort, true, 0},
        {GuiDisplayIdBack, WidgetScrollBarModeAuto, InputKeyUp, InputTypeLong, false, 0},
        {GuiDisplayIdBack, WidgetScrollBarModeOn, InputKeyOk, InputTypeShort, false, 0},
        {GuiDisplayIdFront, WidgetScrollBarModeActive, InputKeyUp, InputTypeShort, true, 2},
        {GuiDisplayIdFront, WidgetScrollBarModeOff, InputKeyDown, InputTypeShort, false, 0},
    };
    run_device([&](Gui* gui) {
        for (const Case& item : cases) {
            SCOPED_TRACE(::testing::Message() << "display " << item.display << " mode " << item.mode << " key "
                                              << item.key << " type " << item.type);
            gui_lock(gui);
            Widget* widget = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), item.display));
            widget_set_size(widget, 20, 8);
            // content taller than the widget, so that it can scroll
            Widget* content = widget_alloc(widget);
            // A 200-pixel-tall child in an 8-pixel-tall widget gives 192 pixels of scroll range.
            widget_set_size(content, 20, 200);
            widget_set_scrollbar_mode(widget, item.mode);
            // The layout pass gives the toolkit the sizes it needs to know the scroll bounds
            // before the input is fed.
            lv_obj_update_layout(&widget->obj);
            const InputEvent event = {item.key, item.type, 0, 1};
            EXPECT_EQ(widget_input(widget, &event), item.consumed);
            EXPECT_EQ(lv_obj_get_scroll_y(&widget->obj), item.scroll_y);
            // Freed within the lock so each case starts from a widget at scroll position 0.
            widget_free(widget);
            gui_unlock(gui);
        }
    });
}

TEST(GuiService, FlushOfAForeignBufferIsFatal) {
    // Static and as large as the GUI's front buffer, so it is a valid buffer for the toolkit that
    // simply is not the GUI's own.
    static uint8_t foreign[GUI_FRONT_BUFFER_SIZE];
    EXPECT_EXIT(crash_on_device([](Gui* gui) {
                    gui_lock(gui);
                    lv_display_t* front = gui->displays[GuiDisplayIdFront].lv_display;
                    lv_display_set_buffers(front, foreign, nullptr, sizeof(foreign), LV_DISPLAY_RENDER_MODE_DIRECT);
                    // Invalidating the screen forces a render, so the flush sees the foreign
                    // buffer and the check fires.
                    lv_obj_invalidate(lv_display_get_screen_active(front));
                    gui_unlock(gui);
                    wait_render();
                }),
                ::testing::ExitedWithCode(2), "vorn_check failed");
}

TEST(GuiService, MisuseIsFatal) {
    struct Case {
        const char* what;
        void (*misuse)(Gui* gui);
    };
    const Case cases[] = {
        {"a layer id out of range", [](Gui* gui) { gui_get_layer(gui, GuiLayerIdMax); }},
        {"a display id out of range",
         [](Gui* gui) { gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdMax); }},
        {"a null GUI for the lock", [](Gui*) { gui_lock(nullptr); }},
        {"a layer root given as a widget",
         [](Gui* gui) {
             const InputEvent event = {InputKeyOk, InputTypeShort, 0, 0};
             gui_lock(gui);
             // The Top layer's root is the toolkit's display layer, not a widget the module
             // allocated, so widget_input must reject it.
             widget_input(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), GuiDisplayIdFront), &event);
         }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        // Each misuse runs in its own death test, which must exit with code 2 and print the check
        // failure.
        EXPECT_EXIT(crash_on_device(item.misuse), ::testing::ExitedWithCode(2), "vorn_check failed");
    }
}

TEST(GuiService, ToolkitMessagesGoToTheLogWithoutTheirLineFeed) {
    run_device([](Gui* gui) {
        gui_lock(gui);
        // The toolkit passes each message with a trailing line feed; the expected lines below end
        // in one \r\n, with that line feed dropped.
        lv_log_add(LV_LOG_LEVEL_WARN, "flush", "slow frame %d", 3);
        lv_log_add(LV_LOG_LEVEL_ERROR, "draw", "out of memory");
        gui_unlock(gui);
    });
    // Read after run_device has returned, so the messages logged on the scenario thread are
    // already in the captured log.
    const std::string log = log_text();
    EXPECT_NE(log.find("[W][Gui] \x1b[0m[Warn] flush: slow frame 3\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[E][Gui] \x1b[0m[Error] draw: out of memory\r\n"), std::string::npos) << log;
}
