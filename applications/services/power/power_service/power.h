// Power service client API.
//
// The power service supervises the battery and the charger and owns USB
// Power Delivery. It publishes itself as the record "power" once the charger
// is set up. Each operation below becomes a message for the power thread;
// the ones that return something block the caller until it has answered.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <bq25798/bq25798.h>
#include <core/pubsub.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_POWER "power"

typedef struct Power Power;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;                // percent
    int32_t current_battery;       // mA, positive when charging
    uint32_t current_usb;          // mA
    float voltage_battery;         // mV, filtered
    float voltage_usb;             // mV
    float temperature_charger;     // degrees C
    float temperature_battery;     // percent of the thermistor input range
    uint32_t charge_ilim_usb;      // mA
    uint32_t charge_ilim_battery;  // mA
    struct {
        Bq25798ChargerStatus charger_status;
        Bq25798ChargerFault charger_fault;
    } debug;
} PowerInfo;

#define POWER_PD_CAP_MAX 7

typedef struct {
    uint32_t voltage_min;  // mV
    uint32_t voltage_max;  // mV
    uint32_t current_max;  // mA
    uint8_t pdo_id;        // object position
    bool is_fixed;         // fixed supply, else programmable
} PowerPdCapability;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;                // 0 detached, 1 CC1, 2 CC2
    uint8_t cap_id;                 // object position of the accepted capability, 0 none
    uint32_t voltage_set;           // mV
    uint32_t current_max;           // mA
    uint32_t passive_mode_current;  // mA, the Type-C current advertised by the source
    PowerPdCapability cap[POWER_PD_CAP_MAX];
} PowerPdInfo;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

typedef enum {
    PowerRebootHardware = 0,   // full system power cycle through the charger
    PowerRebootNormal = 1,     // co-processor and microcontroller
    PowerRebootNormalU5 = 2,   // microcontroller only
    PowerRebootNormal917 = 3,  // co-processor only
    PowerRebootDfuU5 = 4,      // microcontroller's built-in boot loader
    PowerRebootDfu917 = 5,     // co-processor's boot loader
} PowerRebootMode;

// Ship mode (the charger cuts the battery); true once the request is taken.
bool power_off(Power* power);
void power_reboot(Power* power, PowerRebootMode mode);

bool power_is_usb_connected(Power* power);
bool power_is_battery_ready(Power* power);
void power_charge_enable(Power* power, bool enable);
void power_set_charge_current(Power* power, uint32_t current_ma);
void power_get_info(Power* power, PowerInfo* info);
void power_get_pd_info(Power* power, PowerPdInfo* info);
// Asks the USB Power Delivery source for `voltage_mv` at its maximum current.
void power_set_pd_mode(Power* power, uint32_t voltage_mv);

// The hub on which PowerEvent is published.
VornPubSub* power_get_pubsub(Power* power);

// Called by the USB Power Delivery sink with each new contract.
void power_on_usb_pd_update(Power* power, uint32_t voltage, uint32_t current);

#ifdef __cplusplus
}

static_assert(sizeof(PowerEvent) == 1);
#endif
