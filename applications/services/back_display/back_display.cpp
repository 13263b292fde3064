// The back display service: frames from the GUI go into the draw buffer,
// change places with the send buffer on the service thread, and reach the
// panel at its next frame signal, so that a frame is never written while
// the panel scans it; contrast and sleep requests are applied on the same
// thread.
#include "back_display_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <hal/gpio.h>
#include <toolbox/json_config.h>

#include <math.h>
#include <stdlib.h>

namespace {

constexpr const char kTag[] = "BackDisplaySrv";
constexpr const char kConfigPath[] = "/data/config.json";
constexpr const char kBrightnessKey[] = "brightness";
constexpr uint8_t kMaxBrightness = 100;
constexpr uint8_t kMinContrast = 1;
constexpr uint8_t kMaxContrast = 118;
constexpr uint8_t kMaxSensorLevel = 10;
constexpr float kSensorContrastBase = 7.1433773f;
constexpr float kSensorContrastGrowth = 1.3242648f;

// Waits with no timeout; a failed acquire stops the program through vorn_check instead of going on
// without the lock.
void back_display_lock(VornMutex* mutex) {
    vorn_check(vorn_mutex_acquire(mutex, VornWaitForever) == VornStatusOk);
}

void back_display_unlock(VornMutex* mutex) {
    vorn_check(vorn_mutex_release(mutex) == VornStatusOk);
}

// Automatic brightness uses the stored sensor contrast; any other value goes through the
// percentage mapping. The events handler calls this under property_mutex, and alloc calls it
// before the record is created.
uint8_t back_display_contrast(const BackDisplaySrv* service) {
    if (service->brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO) return service->sensor_contrast;
    return back_display_brightness_to_contrast(static_cast<uint8_t>(service->brightness_override));
}

// The stored brightness: automatic, or a percentage. Anything else in the
// file (a number outside 0 … 255) is taken as automatic.
int back_display_read_brightness() {
    // value starts as automatic as well as being passed as the default, so it holds automatic even
    // if the read does not write it.
    const int automatic = BACK_DISPLAY_BRIGHTNESS_AUTO;
    int value = automatic;
    json_config_read_single_int(kConfigPath, kBrightnessKey, &value, &automatic);
    // For example, -1 or 300 become automatic. 255 itself passes and means automatic. 101 … 254
    // pass too and are later clamped to 100 by back_display_brightness_to_contrast.
    if (value < 0 || value > BACK_DISPLAY_BRIGHTNESS_AUTO) {
        VORN_LOG_W(kTag, "Brightness %d out of range, using automatic", value);
        return automatic;
    }
    return value;
}

// Registered on the FR pin's rising-edge interrupt: it only raises the Refresh event, so the panel
// write happens on the service thread.
void back_display_fr_callback(void* context) {
    BackDisplaySrv* service = static_cast<BackDisplaySrv*>(context);
    vorn_event_loop_set_custom_event(service->event_loop, BackDisplayEventRefresh);
}

// Runs on the service thread with every event raised since the last run. Draw is handled before
// Refresh, so a frame posted just before an edge goes out at that edge.
void back_display_events(uint32_t events, void* context) {
    BackDisplaySrv* service = static_cast<BackDisplaySrv*>(context);
    if (events & BackDisplayEventDraw) {
        // back_display_draw writes draw_buffer under the same mutex, so it never writes into the
        // buffer being sent. Several draws between two edges each swap, and only the latest frame
        // reaches the panel.
        back_display_lock(service->buffers_mutex);
        uint8_t* frame = service->draw_buffer;
        service->draw_buffer = service->send_buffer;
        service->send_buffer = frame;
        service->dirty = true;
        back_display_unlock(service->buffers_mutex);
    }
    // dirty is touched only on this thread, so it needs no lock. An edge with no new frame sends
    // nothing.
    if ((events & BackDisplayEventRefresh) && service->dirty) {
        // only this thread exchanges the buffers: send_buffer stays put
        ssd1320_draw(service->send_buffer);
        service->dirty = false;
    }
    // The setters write these fields from other threads under this mutex.
    back_display_lock(service->property_mutex);
    if (events & BackDisplayEventContrast) ssd1320_set_contrast(back_display_contrast(service));
    // The panel stays asleep while at least one holder remains.
    if (events & BackDisplayEventSleep) ssd1320_sleep_mode(service->sleep_holders != 0);
    if (events & BackDisplayEventStore) {
        if (json_config_write_single_int(kConfigPath, kBrightnessKey, service->brightness_override) !=
            JsonConfigStatusOk) {
            VORN_LOG_E(kTag, "Failed to store brightness");
        }
    }
    back_display_unlock(service->property_mutex);
}

}  // namespace

// Reads 2 × SSD1320_FRAME_SIZE bytes. For example, src[0] = 0xAB and src[1] = 0xCD give dst[0] =
// 0xCA.
void buffer_l8_to_l4(const uint8_t* src, uint8_t* dst) {
    for (size_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
        dst[i] = static_cast<uint8_t>((src[2 * i + 1] & 0xF0) | (src[2 * i] >> 4));
    }
}

// Integer arithmetic. For example, 0 gives 1, 50 gives 5850 / 100 = 58, plus 1 = 59, and 100 or
// more gives 118.
uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    const uint32_t percent = brightness < kMaxBrightness ? brightness : kMaxBrightness;
    return static_cast<uint8_t>(percent * (kMaxContrast - kMinContrast) / kMaxBrightness + kMinContrast);
}

// Level 0 gives 7. Level 10 gives about 7.143 × 16.59 ≈ 118.5, truncated to 118, the top of the
// range.
uint8_t back_display_sensor_level_to_contrast(uint8_t level) {
    const uint8_t capped = level < kMaxSensorLevel ? level : kMaxSensorLevel;
    const float value = kSensorContrastBase * powf(kSensorContrastGrowth, static_cast<float>(capped));
    const uint8_t contrast = static_cast<uint8_t>(value);
    if (contrast < kMinContrast) return kMinContrast;
    if (contrast > kMaxContrast) return kMaxContrast;
    return contrast;
}

uint32_t back_display_get_width(void) {
    return BACK_DISPLAY_WIDTH;
}

uint32_t back_display_get_height(void) {
    return BACK_DISPLAY_HEIGHT;
}

BackDisplaySrv* back_display_alloc(void) {
    BackDisplaySrv* service = static_cast<BackDisplaySrv*>(calloc(1, sizeof(BackDisplaySrv)));
    // The loop and both mutexes exist before the FR interrupt is hooked up at the end, since the
    // interrupt callback raises events on this loop.
    service->event_loop = vorn_event_loop_alloc();
    service->buffers_mutex = vorn_mutex_alloc(VornMutexTypeNormal);
    service->send_buffer = service->data[0];
    service->draw_buffer = service->data[1];
    service->dirty = false;
    service->property_mutex = vorn_mutex_alloc(VornMutexTypeNormal);

    service->brightness_override = back_display_read_brightness();
    // No sensor reading has arrived yet, so automatic brightness starts at the level-0 contrast,
    // 7.
    service->sensor_contrast = back_display_sensor_level_to_contrast(0);

    vorn_event_loop_set_custom_event_callback(service->event_loop, back_display_events, service);

    ssd1320_init();
    ssd1320_set_contrast(back_display_contrast(service));

    // The FR interrupt is enabled only after the panel is initialised and its contrast set.
    vorn_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRise);
    vorn_hal_gpio_add_int_callback(&gpio_back_display_fr, back_display_fr_callback, service);

    // the frame follows the FR edge closely
    vorn_thread_set_current_priority(VornThreadPriorityHigh);
    // Created last, once the buffers, the panel and the interrupt are ready.
    vorn_record_create(RECORD_BACK_DISPLAY, service);
    return service;
}

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* service = back_display_alloc();
    vorn_event_loop_run(service->event_loop);
    return 0;
}

// Each call overwrites draw_buffer in place. If the service has not swapped since the last call,
// the earlier frame is replaced before it is shown.
void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    vorn_check(instance != nullptr);
    vorn_check(data != nullptr);
    back_display_lock(instance->buffers_mutex);
    buffer_l8_to_l4(data, instance->draw_buffer);
    back_display_unlock(instance->buffers_mutex);
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventDraw);
}

void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness) {
    vorn_check(instance != nullptr);
    back_display_lock(instance->property_mutex);
    // Stored as given, 255 included; the events handler applies the contrast and writes the file.
    instance->brightness_override = brightness;
    back_display_unlock(instance->property_mutex);
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventContrast | BackDisplayEventStore);
}

uint8_t back_display_get_brightness(BackDisplaySrv* instance) {
    vorn_check(instance != nullptr);
    back_display_lock(instance->property_mutex);
    const uint8_t brightness = static_cast<uint8_t>(instance->brightness_override);
    back_display_unlock(instance->property_mutex);
    return brightness;
}

void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep) {
    vorn_check(instance != nullptr);
    back_display_lock(instance->property_mutex);
    if (sleep) {
        // A count rather than a flag, so independent holders can overlap; several calls before the
        // loop runs collapse into one Sleep event that applies the final count.
        instance->sleep_holders++;
    } else {
        // a wake without a sleep before it is a caller's mistake
        vorn_check(instance->sleep_holders > 0);
        instance->sleep_holders--;
    }
    back_display_unlock(instance->property_mutex);
    vorn_event_loop_set_custom_event(instance->event_loop, BackDisplayEventSleep);
}
