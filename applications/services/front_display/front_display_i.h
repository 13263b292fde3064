// Front display service: its state and messages.
#pragma once

#include "front_display.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>

#include <stdbool.h>
#include <stdint.h>

typedef struct Power Power;

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeLightSensor = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    VornApiLock api_lock;
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        // also the light level of a LightSensor message
        uint8_t brightness;
    };
} FrontDisplayMessage;

struct FrontDisplaySrv {
    uint32_t sensor_level;
    int brightness_override;
    Power* power;
    VornEventLoop* event_loop;
    VornMessageQueue* message_queue;
    // Reserved for light-sensor events; nothing publishes them yet.
    VornPubSub* light_sensor_pubsub;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_BUFFER_SIZE];
};

#define FRONT_DISPLAY_MESSAGE_QUEUE_SIZE 8u
