// The back display service: the GUI hands it 160 × 80 frames of 8-bit grey
// and it shows the latest one on the back panel at the panel's next refresh.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

typedef struct BackDisplaySrv BackDisplaySrv;

// Service thread entry: runs the service for ever.
int32_t back_display_srv(void* arg);

// Takes a copy of `data` (160 × 80 bytes, one per pixel, 0 black … 255
// white, row-major from the top-left) and returns without waiting for the
// panel.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data);

uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

// Brightness in percent (0 … 100), or 255 for automatic (from the light
// level); stored in the configuration.
void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* instance);
// Each holder that asks for sleep keeps the panel asleep until it asks
// again with false.
void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep);

// min(brightness, 100) × 117 / 100 + 1: 1 … 118.
uint8_t back_display_brightness_to_contrast(uint8_t brightness);
// 7.1433773 × 1.3242648^min(level, 10), truncated and kept within 1 … 118.
uint8_t back_display_sensor_level_to_contrast(uint8_t level);

#ifdef __cplusplus
}
#endif
