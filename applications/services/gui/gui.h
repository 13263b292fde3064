// The GUI service: owns the graphics toolkit and both displays. Every
// display has four stacked layers; clients create widgets under a layer's
// root while holding the GUI lock, and the GUI thread renders every 8 ms and
// hands each frame to the panel's display service.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <gui/input.h>
#include <gui/modules/widget.h>
#include <l10n/l10n.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_GUI "gui"

typedef enum {
    GuiDisplayIdFront = 0,  // the 72 x 16 colour LED matrix
    GuiDisplayIdBack = 1,   // the 160 x 80 grey-scale OLED
    GuiDisplayIdMax = 2,
} GuiDisplayId;

// In dispatch order: input goes to the System layer first.
typedef enum {
    GuiLayerIdSystem = 0,
    GuiLayerIdTop = 1,
    GuiLayerIdMain = 2,
    GuiLayerIdBottom = 3,
    GuiLayerIdMax = 4,
} GuiLayerId;

typedef struct Gui Gui;
typedef struct GuiLayer GuiLayer;

// True when the event was consumed.
typedef bool (*GuiInputCallback)(const InputEvent* event, void* context);

// Service thread entry: allocates the service and runs its event loop.
int32_t gui_srv(void* arg);

// The toolkit's global lock: held around every widget call and every
// direct toolkit call made outside the GUI thread.
void gui_lock(Gui* gui);
void gui_unlock(Gui* gui);

GuiLayer* gui_get_layer(Gui* gui, GuiLayerId layer_id);
// The layer's root on that display: a parent for new widgets, not a widget
// itself.
Widget* gui_layer_get_root_widget(GuiLayer* layer, GuiDisplayId display_id);

// With the GUI lock held: the GUI thread walks the list while it dispatches.
// New callbacks go to the end of the list.
void gui_layer_add_input_callback(GuiLayer* layer, GuiInputCallback callback, void* context);
void gui_layer_remove_input_callback(GuiLayer* layer, GuiInputCallback callback);

L10nContext* gui_get_l10n_context(Gui* gui);
// The frame buffer the toolkit renders that display into.
uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display_id);

#ifdef __cplusplus
}
#endif
