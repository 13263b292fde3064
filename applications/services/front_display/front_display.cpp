// Front display service: keeps the latest frame from the GUI and pushes it
// through the LED driver chain whenever no transfer is running; follows the
// panel supply (off when its pin drops, power-cycled and restarted when it
// comes back) and the brightness setting.
#include "front_display_driver.h"
#include "front_display_i.h"
#include "front_display_scan.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <hal/front_display_bus.h>
#include <power/power_service/power.h>
#include <toolbox/json_config.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char kTag[] = "FrontDisplaySrv";
constexpr const char kConfigPath[] = "/data/config.json";
constexpr const char kBrightnessKey[] = "brightness";
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;
constexpr uint32_t kMaxSensorLevel = 10;
constexpr uint32_t kMinBrightness = 25;
constexpr uint32_t kMaxBrightness = 100;

// The driver takes a percentage of at most 100; a setting from the file may
// be any number.
uint8_t front_display_driver_brightness(const FrontDisplaySrv* service) {
    // The override comes from the file as an int. For example, 150 is clamped to 100. A stored -1
    // becomes 4294967295 as uint32_t, is not automatic, and is also clamped to 100.
    const uint32_t percent = front_display_get_brightness(static_cast<uint32_t>(service->brightness_override),
                                                          static_cast<uint8_t>(service->sensor_level));
    return static_cast<uint8_t>(percent > kMaxBrightness ? kMaxBrightness : percent);
}

// From interrupts: the message must fit at once.
void front_display_post_from_isr(FrontDisplaySrv* service, FrontDisplayMessageType type) {
    // Zeroed so api_lock is null and the callback releases no waiter. The put does not wait: a
    // full queue stops the program through vorn_check.
    FrontDisplayMessage message = {};
    message.type = type;
    vorn_check(vorn_message_queue_put(service->message_queue, &message, 0) == VornStatusOk);
}

// Given to the driver as its load-done callback; it runs from the DMA interrupt once a frame
// transfer completes.
void front_display_load_done(void* context) {
    front_display_post_from_isr(static_cast<FrontDisplaySrv*>(context), FrontDisplayMessageTypeDrawEnd);
}

// The pin level at the time of the interrupt picks On or Off.
void front_display_power_pin_changed(void* context) {
    front_display_post_from_isr(static_cast<FrontDisplaySrv*>(context), vorn_hal_display_power_pin_read()
                                                                            ? FrontDisplayMessageTypeOn
                                                                            : FrontDisplayMessageTypeOff);
}

// front_display_driver_start waits for warm-up transfers that the scan timer's interrupt starts,
// so the scan must be running first. The callback is set after driver init because init clears the
// whole driver.
void front_display_start(FrontDisplaySrv* service) {
    front_display_scan_init();
    front_display_driver_init(front_display_driver_brightness(service));
    front_display_driver_set_update_callback(front_display_load_done, service);
    front_display_scan_start();
    front_display_driver_start();
    vorn_delay_ms(kStartSettleMs);
}

// The driver's DMA channel is given back; the next start allocates one again.
void front_display_stop(FrontDisplaySrv* service) {
    (void)service;
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// The pin interrupt is masked while the supply is cycled, so the cycle itself posts no On or Off
// message.
void front_display_power_reset(void) {
    vorn_hal_display_power_pin_interrupt_disable();
    vorn_hal_display_power_disable();
    vorn_delay_ms(kPowerSettleMs);
    vorn_hal_display_power_enable();
    vorn_delay_ms(kPowerSettleMs);
    vorn_hal_display_power_pin_interrupt_enable();
}

// need_update is cleared because last_frame is the frame now going out; send_in_progress stays set
// until the DrawEnd message.
void front_display_send_last_frame(FrontDisplaySrv* service) {
    service->send_in_progress = true;
    service->need_update = false;
    front_display_driver_send_frame(service->last_frame);
}

void front_display_handle_message(FrontDisplaySrv* service, const FrontDisplayMessage& message) {
    switch (message.type) {
        case FrontDisplayMessageTypeDraw:
            // The caller is blocked in front_display_post_and_wait until this message is handled,
            // so its buffer is still valid for the copy.
            memcpy(service->last_frame, message.frame_buffer, sizeof(service->last_frame));
            if (service->enabled && !service->send_in_progress) {
                front_display_send_last_frame(service);
            } else {
                // The frame is kept and sent after the next DrawEnd or On, from the check at the
                // end of the message callback.
                service->need_update = true;
            }
            break;
        case FrontDisplayMessageTypeDrawEnd: service->send_in_progress = false; break;
        case FrontDisplayMessageTypeBrightness:
            // A failed write is only logged; the new brightness still takes effect.
            service->brightness_override = message.brightness;
            if (json_config_write_single_int(kConfigPath, kBrightnessKey, service->brightness_override) !=
                JsonConfigStatusOk) {
                VORN_LOG_W(kTag, "Failed to store brightness");
            }
            // The gamma table changes only future encodings, so the last frame is marked for
            // resending with the new table.
            front_display_driver_set_brightness(front_display_driver_brightness(service));
            service->need_update = true;
            break;
        case FrontDisplayMessageTypeLightSensor:
            service->sensor_level = message.brightness;
            front_display_driver_set_brightness(front_display_driver_brightness(service));
            service->need_update = true;
            break;
        case FrontDisplayMessageTypeOn:
            // A repeated On does nothing. On the first one after an Off, the supply is cycled, the
            // display restarted and the kept frame sent again.
            if (!service->enabled) {
                front_display_power_reset();
                front_display_start(service);
                service->enabled = true;
                service->need_update = true;
            }
            break;
        case FrontDisplayMessageTypeOff:
            // A stopped display has nothing to shut down (its DMA channels are
            // already given back).
            if (service->enabled) front_display_stop(service);
            service->enabled = false;
            // Cleared so the next On can send at once; a transfer cut off by the stop is not
            // waited for.
            service->send_in_progress = false;
            break;
        default: vorn_crash("Unknown front display message");
    }
}

void front_display_message_callback(VornEventLoopObject* object, void* context) {
    (void)object;
    FrontDisplaySrv* service = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message;
    // One message per callback; the loop calls this when the queue has input, so a get without
    // waiting must succeed.
    vorn_check(vorn_message_queue_get(service->message_queue, &message, 0) == VornStatusOk);
    front_display_handle_message(service, message);
    // Released only after handling, so a blocked caller resumes after its frame is copied or its
    // brightness stored.
    if (message.api_lock != nullptr) vorn_api_lock_unlock(message.api_lock);
    // Checked after every message, so a pending frame goes out after DrawEnd, a brightness change
    // or an On.
    if (service->enabled && !service->send_in_progress && service->need_update) {
        front_display_send_last_frame(service);
    }
}

void front_display_post_and_wait(FrontDisplaySrv* instance, FrontDisplayMessage* message) {
    message->api_lock = vorn_api_lock_alloc_locked();
    // Waits for queue space, then for the service to handle the message; the waiter frees the
    // lock.
    vorn_check(vorn_message_queue_put(instance->message_queue, message, VornWaitForever) == VornStatusOk);
    vorn_api_lock_wait_unlock_and_free(message->api_lock);
}

FrontDisplaySrv* front_display_alloc(void) {
    // calloc leaves enabled, send_in_progress and need_update false.
    FrontDisplaySrv* service = static_cast<FrontDisplaySrv*>(calloc(1, sizeof(FrontDisplaySrv)));
    const int brightness_default = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(kConfigPath, kBrightnessKey, &service->brightness_override, &brightness_default);
    service->sensor_level = 0;

    service->event_loop = vorn_event_loop_alloc();
    service->message_queue = vorn_message_queue_alloc(FRONT_DISPLAY_MESSAGE_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    vorn_event_loop_subscribe_message_queue(service->event_loop, service->message_queue, VornEventLoopEventIn,
                                            front_display_message_callback, service);

    service->power = static_cast<Power*>(vorn_record_open(RECORD_POWER));

    vorn_hal_display_power_pin_init();
    vorn_hal_display_power_enable();
    vorn_hal_display_power_pin_attach_callback(front_display_power_pin_changed, service);
    vorn_delay_ms(kPowerSettleMs);

    // Without a ready battery the display stays disabled until an On message arrives from the
    // power pin.
    if (power_is_battery_ready(service->power)) {
        front_display_start(service);
        service->enabled = true;
    }

    vorn_record_create(RECORD_FRONT_DISPLAY, service);
    return service;
}

}  // namespace

int32_t front_display_srv(void* arg) {
    (void)arg;
    FrontDisplaySrv* service = front_display_alloc();
    VORN_LOG_I(kTag, "Front Display Service started");
    vorn_event_loop_run(service->event_loop);
    return 0;
}

void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    vorn_check(instance != nullptr);
    vorn_check(frame_buffer != nullptr);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    front_display_post_and_wait(instance, &message);
}

void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness) {
    vorn_check(instance != nullptr);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    front_display_post_and_wait(instance, &message);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance) {
    vorn_check(instance != nullptr);
    // Read without the queue; only the service thread writes it.
    return static_cast<uint8_t>(instance->brightness_override);
}

uint32_t front_display_light_sensor_level_to_brightness(uint8_t sensor_level) {
    const uint32_t level = sensor_level > kMaxSensorLevel ? kMaxSensorLevel : sensor_level;
    // 0xC00000 >> 24 is 0.75, so the result is 25 + 0.75 × level², truncated. Level 0 gives 25,
    // level 5 gives 18 + 25 = 43, and level 10 gives 75 + 25 = 100. The largest product, 100 ×
    // 0xC00000, fits in 32 bits.
    const uint32_t brightness = ((level * level * 0xC00000u) >> 24) + kMinBrightness;
    return brightness > kMaxBrightness ? kMaxBrightness : brightness;
}

uint32_t front_display_get_brightness(uint32_t brightness_override, uint8_t sensor_level) {
    // A non-automatic override is returned unclamped; front_display_driver_brightness clamps it.
    if (brightness_override != FRONT_DISPLAY_BRIGHTNESS_AUTO) return brightness_override;
    return front_display_light_sensor_level_to_brightness(sensor_level);
}
