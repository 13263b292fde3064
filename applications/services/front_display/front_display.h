// Front display service: takes full frames for the 72 x 16 RGB LED panel,
// keeps the last one and shows it at the brightness chosen by the settings
// file or the ambient light.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

// 72 x 16 pixels, blue, green, red bytes each, row-major from the top left.
#define FRONT_DISPLAY_FRAME_BUFFER_SIZE 3456u

// Brightness percent meaning "automatic, from the light sensor".
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255u

typedef struct FrontDisplaySrv FrontDisplaySrv;

// Service thread entry.
int32_t front_display_srv(void* arg);

// Hands a frame to the service and returns once the service has copied it
// (the caller may then reuse its buffer).
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer);

// Sets the brightness in percent (FRONT_DISPLAY_BRIGHTNESS_AUTO: from the
// light sensor) and keeps it in the settings file.
void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness);
// The brightness setting (FRONT_DISPLAY_BRIGHTNESS_AUTO or a percentage).
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance);

// The brightness in percent: the override unless it is
// FRONT_DISPLAY_BRIGHTNESS_AUTO, else the automatic value for the sensor
// level (25 % in the dark up to 100 % at level 10).
uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level);
uint32_t front_display_light_sensor_level_to_brightness(uint8_t sensor_level);

#ifdef __cplusplus
}
#endif
