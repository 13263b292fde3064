// The GUI service: the toolkit, both displays with their layers, the 8 ms
// render tick and the input dispatch, on the service's own thread.
#include "gui_i.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/string.h>
#include <back_display/back_display.h>
#include <front_display/front_display.h>
#include <lv_fs_storage.h>
#include <lv_theme_back.h>
#include <lv_theme_front.h>

#include <stdlib.h>

#include "modules/widget_i.h"

// Every front flush passes the whole draw buffer to front_display_draw, so the toolkit's front
// frame (72 x 16 x 3 = 3456 bytes) must be exactly the size the front display service takes.
static_assert(GUI_FRONT_BUFFER_SIZE == FRONT_DISPLAY_FRAME_BUFFER_SIZE);

namespace {

constexpr const char kTag[] = "Gui";
// The name under which gui_alloc opens the service's localisation context.
constexpr const char kAppId[] = "gui";

// Runs on the event loop's GUI_TICK_MS tick, on the same thread as gui_input, so rendering and
// input dispatch never run at the same time.
void gui_tick(void* context) {
    (void)context;
    // renders and flushes when a refresh is due, under the toolkit's lock
    lv_timer_periodic_handler();
}

// The toolkit's tick and delay come from the kernel, so its timers and animations follow the
// system tick.
uint32_t gui_toolkit_tick(void) {
    return vorn_get_tick();
}

void gui_toolkit_delay(uint32_t ms) {
    vorn_delay_ms(ms);
}

// vorn_string_left keeps all but the last character, so "Ready\n" (6 characters) is logged as
// "Ready" (5); the empty check keeps size - 1 from going below zero.
void gui_toolkit_log(lv_log_level_t level, const char* text) {
    // the toolkit ends its text with a line feed; the log adds its own
    VornString* line = vorn_string_alloc_set_str(text);
    if (!vorn_string_empty(line)) vorn_string_left(line, vorn_string_size(line) - 1);
    // Levels other than info, warn and error (such as trace and user) are logged as debug.
    VornLogLevel log_level = VornLogLevelDebug;
    if (level == LV_LOG_LEVEL_INFO) log_level = VornLogLevelInfo;
    if (level == LV_LOG_LEVEL_WARN) log_level = VornLogLevelWarn;
    if (level == LV_LOG_LEVEL_ERROR) log_level = VornLogLevelError;
    vorn_log_print_format(log_level, kTag, "%s", vorn_string_get_cstr(line));
    vorn_string_free(line);
}

// The toolkit always renders into the display's one buffer: anything else
// means the display was set up behind the service's back.
GuiDisplay* gui_display_checked(lv_display_t* display, uint8_t* px_map) {
    // The user data is the GuiDisplay that gui_display_setup attached to this toolkit display.
    GuiDisplay* gui_display = static_cast<GuiDisplay*>(lv_display_get_user_data(display));
    vorn_check(gui_display);
    vorn_check(px_map == gui_display->draw_buffer);
    return gui_display;
}

void gui_front_flush(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;  // every flush sends the whole frame
    GuiDisplay* gui_display = gui_display_checked(display, px_map);
    // Direct render mode keeps the full frame in the buffer, so the dirty area is ignored;
    // flush_ready is signalled as soon as the call returns, letting the toolkit render the next
    // frame into the same buffer.
    front_display_draw(static_cast<FrontDisplaySrv*>(gui_display->driver), gui_display->draw_buffer);
    lv_display_flush_ready(display);
}

void gui_back_flush(lv_display_t* display, const lv_area_t* area, uint8_t* px_map) {
    (void)area;
    GuiDisplay* gui_display = gui_display_checked(display, px_map);
    // Same path as the front flush, for the back panel's one-byte-per-pixel buffer and its own
    // display service.
    back_display_draw(static_cast<BackDisplaySrv*>(gui_display->driver), gui_display->draw_buffer);
    lv_display_flush_ready(display);
}

// Offers the event to the widgets directly under the layer's roots, front
// display first; every one of them sees it.
bool gui_layer_input_widgets(GuiLayer* layer, const InputEvent* event) {
    // Answers are ORed, so every widget gets the event even after one has consumed it; only the
    // caller's decision to try further layers depends on the result.
    bool consumed = false;
    for (lv_obj_t* root : layer->root_objs) {
        const uint32_t count = lv_obj_get_child_count(root);
        for (uint32_t index = 0; index < count; index++) {
            lv_obj_t* child = lv_obj_get_child(root, static_cast<int32_t>(index));
            if (lv_obj_has_class(child, &widget_class)) {
                consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
            }
        }
    }
    return consumed;
}

bool gui_layer_input_callbacks(GuiLayer* layer, const InputEvent* event) {
    bool consumed = false;
    // Every callback runs, in list order; a true from any one of them makes the result true.
    for (GuiInputItem* item = layer->input_list; item != nullptr; item = item->next) {
        consumed |= item->callback(event, item->context);
    }
    return consumed;
}

// Drains every queued event under the toolkit lock, so widgets and callbacks run with the lock
// already held. Layers are tried from System to Bottom; within a layer widgets come before
// callbacks, and the first layer where either consumes ends dispatch. Example: a System callback
// returning true keeps the event from the Top layer, though the System widgets still saw it.
void gui_input(VornEventLoopObject* object, void* context) {
    (void)object;
    Gui* gui = static_cast<Gui*>(context);
    lv_lock();
    InputEvent event;
    while (vorn_message_queue_get_count(gui->input_queue) > 0) {
        // The count was checked just before, so a zero timeout should always find an event; an
        // empty read stops at the check.
        vorn_check(vorn_message_queue_get(gui->input_queue, &event, 0) == VornStatusOk);
        for (GuiLayer& layer : gui->layers) {
            if (gui_layer_input_widgets(&layer, &event)) break;
            if (gui_layer_input_callbacks(&layer, &event)) break;
        }
    }
    lv_unlock();
}

// The roots are the toolkit's system, top and bottom layers and the active screen; only the back
// display's Main root is a new child of the screen, narrowed by GUI_BACK_MAIN_RIGHT_MARGIN.
// Example: a back display 160 columns wide gets a Main root 148 wide.
lv_obj_t* gui_layer_root_create(GuiDisplay* display, GuiLayerId layer_id, GuiDisplayId display_id) {
    lv_display_t* lv_display = display->lv_display;
    switch (layer_id) {
        case GuiLayerIdSystem: return lv_display_get_layer_sys(lv_display);
        case GuiLayerIdTop: return lv_display_get_layer_top(lv_display);
        case GuiLayerIdMain: {
            lv_obj_t* screen = lv_display_get_screen_active(lv_display);
            if (display_id != GuiDisplayIdBack) return screen;
            // the right-most columns of the back panel stay free
            lv_obj_t* root = lv_obj_create(screen);
            lv_obj_set_size(root, lv_display_get_horizontal_resolution(lv_display) - GUI_BACK_MAIN_RIGHT_MARGIN,
                            lv_display_get_vertical_resolution(lv_display));
            return root;
        }
        case GuiLayerIdBottom: return lv_display_get_layer_bottom(lv_display);
        default: vorn_crash("Unknown layer");
    }
}

void gui_display_setup(Gui* gui, GuiDisplayId id, uint32_t width, uint32_t height, lv_color_format_t format,
                       uint32_t bytes_per_pixel, const char* record, lv_display_flush_cb_t flush) {
    GuiDisplay* display = &gui->displays[id];
    // For the front display 72 x 16 x 3 = 3456 bytes; calloc starts the buffer zeroed, and with no
    // second buffer in direct mode the toolkit renders every frame in place.
    const uint32_t size = width * height * bytes_per_pixel;
    display->draw_buffer = static_cast<uint8_t*>(calloc(1, size));
    display->lv_display = lv_display_create(static_cast<int32_t>(width), static_cast<int32_t>(height));
    // The record and the flush callback must belong to the same panel: each flush casts the driver
    // to that panel's service type.
    display->driver = vorn_record_open(record);
    lv_display_set_user_data(display->lv_display, display);
    lv_display_set_flush_cb(display->lv_display, flush);
    lv_display_set_color_format(display->lv_display, format);
    lv_display_set_buffers(display->lv_display, display->draw_buffer, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
}

}  // namespace

// Order matters: the queue exists before it is subscribed, lv_init runs before any other toolkit
// call, displays exist before their themes and layer roots, and the record is created last so
// RECORD_GUI is only published once the service is complete.
Gui* gui_alloc(void) {
    Gui* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    gui->power = static_cast<Power*>(vorn_record_open(RECORD_POWER));
    gui->event_loop = vorn_event_loop_alloc();
    gui->input_queue = vorn_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    gui->l10n_srv = static_cast<L10nSrv*>(vorn_record_open(RECORD_L10N));
    gui->l10n = l10n_context_open(gui->l10n_srv, kAppId, L10nSourceFlash);

    vorn_event_loop_subscribe_message_queue(gui->event_loop, gui->input_queue, VornEventLoopEventIn, gui_input, gui);
    vorn_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, gui_tick, gui);

    lv_init();
    lv_storage_driver_init();
    lv_tick_set_cb(gui_toolkit_tick);
    lv_delay_set_cb(gui_toolkit_delay);
    lv_log_register_print_cb(gui_toolkit_log);

    gui_display_setup(gui, GuiDisplayIdFront, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, LV_COLOR_FORMAT_RGB888, 3,
                      RECORD_FRONT_DISPLAY, gui_front_flush);
    lv_display_set_theme(gui->displays[GuiDisplayIdFront].lv_display,
                         lv_theme_front_alloc(gui->displays[GuiDisplayIdFront].lv_display));
    gui_display_setup(gui, GuiDisplayIdBack, back_display_get_width(), back_display_get_height(), LV_COLOR_FORMAT_L8, 1,
                      RECORD_BACK_DISPLAY, gui_back_flush);
    lv_display_set_theme(gui->displays[GuiDisplayIdBack].lv_display,
                         lv_theme_back_alloc(gui->displays[GuiDisplayIdBack].lv_display));

    // Four layers by two displays give eight roots; the null check relies on calloc having zeroed
    // the layers, so each root is set exactly once, and none of them scrolls.
    for (uint32_t layer_id = 0; layer_id < GuiLayerIdMax; layer_id++) {
        GuiLayer* layer = &gui->layers[layer_id];
        for (uint32_t display_id = 0; display_id < GuiDisplayIdMax; display_id++) {
            vorn_check(layer->root_objs[display_id] == nullptr);
            lv_obj_t* root = gui_layer_root_create(&gui->displays[display_id], static_cast<GuiLayerId>(layer_id),
                                                   static_cast<GuiDisplayId>(display_id));
            lv_obj_remove_flag(root, LV_OBJ_FLAG_SCROLLABLE);
            layer->root_objs[display_id] = root;
        }
        layer->input_list = nullptr;
    }

    vorn_record_create(RECORD_GUI, gui);
    return gui;
}

int32_t gui_srv(void* arg) {
    (void)arg;
    Gui* gui = gui_alloc();
    // All further work of the service happens in the input and tick callbacks of this loop.
    vorn_event_loop_run(gui->event_loop);
    return 0;
}

// Takes the toolkit's one global lock; the gui argument is only checked, it does not select a
// lock.
void gui_lock(Gui* gui) {
    vorn_check(gui);
    lv_lock();
}

void gui_unlock(Gui* gui) {
    vorn_check(gui);
    lv_unlock();
}

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id) {
    vorn_check(gui);
    vorn_check(layer_id < GuiLayerIdMax);
    return &gui->layers[layer_id];
}

Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id) {
    vorn_check(layer);
    vorn_check(display_id < GuiDisplayIdMax);
    // The root is a plain toolkit object cast to Widget; gui_layer_input_widgets offers input to
    // its children, not to the root.
    return reinterpret_cast<Widget*>(layer->root_objs[display_id]);
}

// Duplicates are allowed; the same callback added twice runs twice per event.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context) {
    vorn_check(layer);
    vorn_check(callback);
    GuiInputItem* item = static_cast<GuiInputItem*>(malloc(sizeof(GuiInputItem)));
    item->callback = callback;
    item->context = context;
    item->next = nullptr;
    // at the end: callbacks run in the order they were added
    GuiInputItem** link = &layer->input_list;
    while (*link != nullptr) link = &(*link)->next;
    *link = item;
}

// Matches on the callback alone, whatever its context: only the first such item goes, in order of
// addition, and an unknown callback leaves the list as it was.
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback) {
    vorn_check(layer);
    for (GuiInputItem** link = &layer->input_list; *link != nullptr; link = &(*link)->next) {
        if ((*link)->callback == callback) {
            GuiInputItem* item = *link;
            *link = item->next;
            free(item);
            return;
        }
    }
}

L10nContext* gui_get_l10n_context(Gui* gui) {
    vorn_check(gui);
    return gui->l10n;
}

// The buffer direct render mode draws into, holding the last rendered frame.
uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id) {
    vorn_check(gui);
    vorn_check(display_id < GuiDisplayIdMax);
    return gui->displays[display_id].draw_buffer;
}
