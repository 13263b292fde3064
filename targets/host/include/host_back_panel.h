// Host board: what the back panel (the 160 × 80 grey OLED behind the
// SSD1320 controller model) shows, for the simulator's pictures and for
// tests.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_BACK_PANEL_WIDTH 160u
#define HOST_BACK_PANEL_HEIGHT 80u

typedef struct {
    // Row-major from the top-left as a person sees the panel: each pixel's
    // grey level 0 … 15 scaled to 0 … 255 (level × 17); all 0 while the panel
    // is dark.
    uint8_t grey[HOST_BACK_PANEL_HEIGHT][HOST_BACK_PANEL_WIDTH];
    // Panel supply on and display on (not asleep).
    bool lit;
    // The controller's contrast setting (the picture is not dimmed by it).
    uint8_t contrast;
    // host_back_panel_change_count() when the picture was taken.
    uint32_t change_count;
} HostBackPanelPicture;

void host_back_panel_snapshot(HostBackPanelPicture* picture);

// Counts the changes of what the panel shows (picture, lit state or
// contrast), looked at whenever the controller's chip select goes high and
// whenever the panel supply switches.
uint32_t host_back_panel_change_count(void);

// Called on the simulated CPU (a task or a model event) after each change.
// One callback; NULL removes it.
typedef void (*HostBackPanelChangeCallback)(void* context);
void host_back_panel_set_change_callback(HostBackPanelChangeCallback callback, void* context);

#ifdef __cplusplus
}
#endif
