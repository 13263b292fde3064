// Power service internals: the service object (the record "power"), the
// messages of its queue and the routines of the power thread.
#pragma once

#include "power.h"
#include "power_usb_pd.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/semaphore.h>

#ifdef __cplusplus
extern "C" {
#endif

#define POWER_MESSAGE_QUEUE_SIZE 4u
#define POWER_UPDATE_INTERVAL_MS 1000u

typedef enum {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

typedef enum {
    PowerMessageTypeOff = 0,
    PowerMessageTypeReboot = 1,
    PowerMessageTypeGetInfo = 2,
    PowerMessageTypeIsUsbConnected = 3,
    PowerMessageTypeIsBatteryReady = 4,
    PowerMessageTypeChargeEnable = 5,
    PowerMessageTypeSetChargeCurrent = 6,
    PowerMessageTypePdGetInfo = 7,
    PowerMessageTypePdRequest = 8,
    PowerMessageTypeUsbPdUpdate = 9,
} PowerMessageType;

typedef struct {
    PowerMessageType type;
    VornApiLock lock;  // set when handled, or null
    union {
        PowerRebootMode reboot_mode;
        struct {
            uint32_t voltage;  // mV
            uint32_t current;  // mA
        } pd_mode;
        PowerInfo* power_info;
        PowerPdInfo* pd_info;
        bool* param_bool;
        int32_t* param_int;
    };
} PowerMessage;

struct Power {
    VornEventLoop* event_loop;
    VornMessageQueue* message_queue;
    VornSemaphore* gpio_semaphore;  // released by the charger's interrupt
    PowerUsbPd* usb_pd;
    VornPubSub* event_pubsub;

    struct {
        bool charger_alive;   // the charger answered at start-up
        bool battery_ready;   // a battery is present
        bool usb_connected;   // VBUS present
        bool pd_initialized;  // Power Delivery has been started
    } state;

    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;    // mA
    uint32_t charger_current_limit;  // mA
    bool charger_enabled;
    PowerBatteryState battery_state;
};

// Charge percentage of a battery at `voltage_mv` carrying `current_ma`
// (positive while charging), from the charge or the discharge curves.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging);

const char* power_battery_state_name(PowerBatteryState state);

Power* power_alloc(void);
void power_run(Power* power);
void power_update_info(void* context);
void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging);
void power_print_interrupt_flags(uint32_t flags);
void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current);
void power_handle_shutdown(Power* power, bool full);
void power_handle_reboot(Power* power, PowerRebootMode mode);

#ifdef __cplusplus
}
#endif
