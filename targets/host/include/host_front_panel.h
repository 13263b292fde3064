// Host board: the front panel (72 x 16 RGB LEDs) as the simulator and the
// tests look at it.
//
// The panel's model decodes the serial stream the firmware shifts into the
// chain of LED driver chips (latch commands, register writes, greyscale
// words per channel and scan line) and the bytes the scan shift registers
// receive, and keeps the image the LEDs light: a pixel is lit when its chip
// has operation enabled, the panel is powered and its column's scan switch
// is on. The PWM values are turned back into 8-bit levels for display (the
// firmware's gamma curve undone), so a frame drawn at full brightness comes
// back as drawn, and a dimmed one comes back darker.
//
// The image may be read from any host thread.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_FRONT_PANEL_WIDTH 72u
#define HOST_FRONT_PANEL_HEIGHT 16u
// Bytes of one image: red, green, blue per pixel, row-major from the top
// left pixel.
#define HOST_FRONT_PANEL_IMAGE_SIZE (HOST_FRONT_PANEL_WIDTH * HOST_FRONT_PANEL_HEIGHT * 3u)

// Copies the image into `rgb` (HOST_FRONT_PANEL_IMAGE_SIZE bytes) and
// returns its change count (the value host_front_panel_change_count gave
// for this image).
uint32_t host_front_panel_snapshot(uint8_t* rgb);

// Counts the changes of the image since the start of the run (0: the panel
// has shown nothing but black so far).
uint32_t host_front_panel_change_count(void);

// Called after every change of the image, from the model's context (a model
// event or interrupt of the simulated board): it may only note the change
// (take a snapshot, wake a thread), never block. NULL removes it.
typedef void (*HostFrontPanelChangeCallback)(uint32_t change_count, void* context);
void host_front_panel_set_change_callback(HostFrontPanelChangeCallback callback, void* context);

// What the chain of driver chips has received, for tests.
typedef struct {
    bool powered;               // the panel supply is on
    bool operating;             // the chips were last told to enable operation
    uint32_t vsync_count;       // Vsync commands since power-up
    uint32_t latch_count;       // data-latch commands since power-up
    uint32_t preactive_count;   // Preactive commands since power-up
    uint32_t unknown_commands;  // latch-enable runs that are no command, or
                                // register writes without Preactive
    // Configuration registers 1..4 of each of the nine chips (index 0: the
    // chip nearest the microcontroller).
    uint16_t config[9][4];
    // Data-latch commands received before the scan switches first lit a
    // column (UINT32_MAX while none has been lit), and Vsync commands by
    // then.
    uint32_t latches_before_scan;
    uint32_t vsyncs_before_scan;
    // Scan switches: how many of the 24 columns of a block are switched on.
    uint32_t lit_columns;
} HostFrontPanelStats;
void host_front_panel_get_stats(HostFrontPanelStats* stats);

#ifdef __cplusplus
}
#endif
