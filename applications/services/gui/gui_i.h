// The GUI service's records, for the service and its tests.
#pragma once

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <lvgl.h>
#include <power/power_service/power.h>

#include "gui.h"

// Sizes of the panels' frames.
#define GUI_FRONT_WIDTH 72u
#define GUI_FRONT_HEIGHT 16u
#define GUI_FRONT_BUFFER_SIZE (GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3u)
#define GUI_INPUT_QUEUE_SIZE 16u
#define GUI_TICK_MS 8u
// The back display's Main root leaves this many columns free on the right.
#define GUI_BACK_MAIN_RIGHT_MARGIN 12

typedef struct {
    lv_display_t* lv_display;
    uint8_t* draw_buffer;  // the one frame buffer the toolkit renders into
    void* driver;          // the panel's display service
} GuiDisplay;

typedef struct GuiInputItem {
    GuiInputCallback callback;
    void* context;
    struct GuiInputItem* next;
} GuiInputItem;

struct GuiLayer {
    GuiInputItem* input_list;
    lv_obj_t* root_objs[GuiDisplayIdMax];
};

struct Gui {
    Power* power;
    VornEventLoop* event_loop;
    VornMessageQueue* input_queue;  // of InputEvent
    GuiDisplay displays[GuiDisplayIdMax];
    GuiLayer layers[GuiLayerIdMax];
    L10nSrv* l10n_srv;
    L10nContext* l10n;
};

#ifdef __cplusplus
extern "C" {
#endif

// Builds the service (toolkit, displays, layers) and creates the record.
Gui* gui_alloc(void);

#ifdef __cplusplus
}
#endif
