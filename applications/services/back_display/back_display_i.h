// The back display service's state.
#pragma once

#include <core/event_loop.h>
#include <core/mutex.h>
#include <core/pubsub.h>
#include <ssd1320/ssd1320.h>

#include <stddef.h>

#include "back_display.h"

#define BACK_DISPLAY_WIDTH 160u
#define BACK_DISPLAY_HEIGHT 80u
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255

// Custom events of the service's loop.
typedef enum {
    BackDisplayEventDraw = 0x01,      // a new frame is in draw_buffer
    BackDisplayEventRefresh = 0x02,   // the panel began a refresh (FR rising edge)
    BackDisplayEventContrast = 0x04,  // apply the contrast
    BackDisplayEventStore = 0x08,     // store brightness_override
    BackDisplayEventSleep = 0x10,     // apply the sleep state
} BackDisplayEvent;

struct BackDisplaySrv {
    VornEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    VornMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    // reserved for ambient-light events; not subscribed (stays null)
    VornPubSubSubscription* light_sensor_events;
    VornMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;
    size_t sleep_holders;
};

// Packs a 160 × 80 8-bit frame to 4 bits per pixel: dst[i] takes pixel 2i
// in its low nibble and pixel 2i + 1 in its high nibble, each the top four
// bits of its grey value.
void buffer_l8_to_l4(const uint8_t* src, uint8_t* dst);

// Allocates the service, brings the panel up and creates the record.
BackDisplaySrv* back_display_alloc(void);
