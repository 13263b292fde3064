// The power service: supervises the battery and the charger, owns USB Power
// Delivery and carries out power-off and reboot requests. Everything runs on
// the power thread's event loop: the 1 s update, client messages, the
// charger's interrupt and the Power Delivery sink's queue.
#include "power_i.h"

#include <bq25798/bq25798.h>
#include <hal/cortex.h>
#include <hal/dma.h>
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <hal/power.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <toolbox/dsp.h>

#include <stdlib.h>

namespace {

constexpr const char kTag[] = "Power";

// Defaults that apply until clients or a Power Delivery contract change them: 500 mA drawn from
// the input, 1500 mA charge current and a 4200 mV charge voltage, all applied in power_run.
constexpr uint32_t kInputCurrentLimitDefaultMa = 500;
constexpr uint32_t kChargerCurrentLimitDefaultMa = 1500;
constexpr uint32_t kChargeVoltageLimitMv = 4200;
// The charger takes input limits up to this; a source may offer more.
constexpr uint32_t kInputCurrentLimitMaxMa = 3300;

// Battery voltage filter: readings below this replace the stored value
// (the first reading after start); others are low-pass filtered.
constexpr float kVoltageFilterMinMv = 2500.0f;
// power_run zeroes the stored voltage, so the first update sees a value below 2500 mV and copies
// the raw reading. After that, each 1 s update passes the reading, the stored value and this
// factor to dsp_low_pass. If the stored value ever falls below 2500 mV, the next update restarts
// from the raw reading.
constexpr float kVoltageFilterFactor = 0.9f;

// Battery state thresholds (mV).
constexpr uint32_t kCriticalBelowMv = 3100;
// Hysteresis between the states. Normal drops to Low below 3300 and to Critical below 3100. Low
// and Critical return to Normal only above 3500, and Critical climbs to Low above 3300. For
// example, at 3400 mV a Low battery stays Low and a Normal one stays Normal.
constexpr uint32_t kLowBelowMv = 3300;
constexpr uint32_t kLowAboveMv = 3300;
constexpr uint32_t kNormalAboveMv = 3500;

// When a contract arrives at 5000 mV and the source offers more than one capability,
// power_handle_pd_update asks for 9000 mV.
constexpr uint32_t kPdDefaultVoltageMv = 5000;
constexpr uint32_t kPdHighVoltageMv = 9000;

// After asking the charger to reset, power_handle_reboot waits this long; if the thread is still
// running afterwards, that is fatal.
constexpr uint32_t kHardwareResetWaitMs = 100;

// Bit 0 of the charger's flag word, which is also the first row of kInterruptFlagNames.
constexpr uint32_t kIrqFlagVbusPresent = 1u << 0;

// Every use of the charger goes through this bus, bracketed by acquire and release. power_run
// holds it for its whole setup sequence.
VornHalI2cBusHandle* const kChargerBus = &vorn_hal_i2c_handle_1;

// Lines of the interrupt flag log, by bit; null prints nothing.
constexpr const char* kInterruptFlagNames[32] = {
    "\tVbus present",
    "\tAC1 present",
    "\tAC2 present",
    "\tPower good",
    "\tPoor source",
    "\tWatchdog",
    "\tVindpm Votg",
    "\tIindpm Iotg",
    "\tBC1.2 done",
    "\tVbat present",
    "\tThermal regulation",
    nullptr,
    "\tVbus status",
    nullptr,
    "\tICO status",
    "\tCharge status",
    "\tTop off timer",
    "\tPre charge timer",
    "\tTrickle charge timer",
    "\tFast charge timer",
    "\tVsys min regulation",
    "\tADC done",
    "\tDP DM done",
    nullptr,
    "\tThermal shutdown",
    "\tThermal warm",
    "\tThermal cool",
    "\tThermal cold",
    "\tVbat OTG low",
    nullptr,
    nullptr,
    nullptr,
};

// An event carries only its type. Subscribers read the details through messages such as GetInfo,
// which run on this same thread.
void power_publish(Power* power, PowerEventType type) {
    const PowerEvent event = {type};
    vorn_pubsub_publish(power->event_pubsub, &event);
}

// Trickle, pre-charge, fast, taper and top-off.
bool power_is_charging_status(uint8_t chg_stat) {
    // Termination is not counted as charging, so a finished charge clears is_charging and lets the
    // battery state follow the voltage again.
    switch (chg_stat) {
        case Bq25798ChargerStatusChargeStatTrickle:
        case Bq25798ChargerStatusChargeStatPre:
        case Bq25798ChargerStatusChargeStatFast:
        case Bq25798ChargerStatusChargeStatTaper:
        case Bq25798ChargerStatusChargeStatTopOff: return true;
        default: return false;
    }
}

// The main charge phases, after which Power Delivery may start.
bool power_is_main_charge_phase(uint8_t chg_stat) {
    // Unlike power_is_charging_status, this includes termination and excludes trickle and
    // pre-charge, so Power Delivery starts only once the battery takes a fast charge or has
    // finished charging.
    switch (chg_stat) {
        case Bq25798ChargerStatusChargeStatFast:
        case Bq25798ChargerStatusChargeStatTaper:
        case Bq25798ChargerStatusChargeStatTopOff:
        case Bq25798ChargerStatusChargeStatTermination: return true;
        default: return false;
    }
}

void power_battery_state_transition(Power* power, PowerBatteryState state) {
    static constexpr PowerEventType kStopEvents[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop,
                                                     PowerEventBatteryCriticalStop};
    static constexpr PowerEventType kStartEvents[] = {PowerEventBatteryNormalStart, PowerEventBatteryLowStart,
                                                      PowerEventBatteryCriticalStart};
    // A repeated state publishes nothing.
    if (state == power->battery_state) return;
    VORN_LOG_D(kTag, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
               power_battery_state_name(state));
    // Both arrays are indexed by PowerBatteryState, so Normal, Low and Critical must be 0, 1 and
    // 2. The old state's stop event comes before the new state's start: Normal to Low publishes
    // NormalStop, then LowStart.
    power_publish(power, kStopEvents[power->battery_state]);
    power->battery_state = state;
    power_publish(power, kStartEvents[state]);
}

void power_set_input_current_limit(Power* power, uint32_t current_ma) {
    // Values are clamped; for example, a 5000 mA contract sets 3300 mA. The clamped value is what
    // the interrupt handler reapplies and what info reports. The caller must hold the bus.
    power->input_current_limit = current_ma > kInputCurrentLimitMaxMa ? kInputCurrentLimitMaxMa : current_ma;
    bq25798_set_input_current_limit(kChargerBus, power->input_current_limit);
}

// Hands the early hardware back in its reset state before the chip's boot
// loader takes over, last set up first.
void power_deinit_early_hardware() {
    vorn_hal_i2c_deinit_early();
    vorn_hal_resources_deinit_early();
    vorn_hal_dma_deinit_early();
}

void power_charger_irq_handler(VornEventLoopObject* object, void* context) {
    (void)object;
    Power* power = static_cast<Power*>(context);
    // The interrupt callback releases the semaphore, and the loop calls this handler only when it
    // is available, so a zero-timeout acquire must succeed; failure is fatal.
    vorn_check(vorn_semaphore_acquire(power->gpio_semaphore, 0) == VornStatusOk);

    vorn_hal_i2c_acquire(kChargerBus);
    uint32_t flags = 0;
    bq25798_get_charger_irq_flags(kChargerBus, &flags);
    power_print_interrupt_flags(flags);
    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(kChargerBus, &status);
    // Only a Vbus change is acted on here; the other flags are only logged.
    if ((flags & kIrqFlagVbusPresent) != 0) {
        const bool vbus_present = status.vbus_present;
        // a new source starts from the charger's defaults: give it our limit again
        if (vbus_present) power_set_input_current_limit(power, power->input_current_limit);
        // The event is published before usb_connected changes. A client that asks through the
        // message queue is served later on this same thread, so it sees the new value.
        if (vbus_present != power->state.usb_connected) power_publish(power, PowerEventUsbConnectionStateUpdate);
        power->state.usb_connected = vbus_present;
    }
    bq25798_adc_enable(kChargerBus, true);
    vorn_hal_i2c_release(kChargerBus);
}

// Charger interrupt line (falling edge), in interrupt context.
void power_charger_irq_callback(void* context) {
    // Runs in interrupt context and only releases the semaphore. All bus work is deferred to
    // power_charger_irq_handler on the event loop.
    Power* power = static_cast<Power*>(context);
    vorn_semaphore_release(power->gpio_semaphore);
}

void power_message_handler(VornEventLoopObject* object, void* context) {
    (void)object;
    Power* power = static_cast<Power*>(context);
    PowerMessage message;
    // Each message is handled to completion, then its lock, if any, is released so a waiting
    // caller resumes. A message without a lock gets no reply.
    vorn_check(vorn_message_queue_get(power->message_queue, &message, 0) == VornStatusOk);

    switch (message.type) {
        // Off always uses the charger's power-off, never the full shutdown variant.
        case PowerMessageTypeOff: power_handle_shutdown(power, false); break;
        case PowerMessageTypeReboot: power_handle_reboot(power, message.reboot_mode); break;
        case PowerMessageTypeGetInfo:
            // The pointers in a message belong to the caller and are written before the unlock
            // below.
            vorn_check(message.power_info != nullptr);
            *message.power_info = power->info;
            break;
        case PowerMessageTypeIsUsbConnected: *message.param_bool = power->state.usb_connected; break;
        case PowerMessageTypeIsBatteryReady: *message.param_bool = power->state.battery_ready; break;
        case PowerMessageTypeChargeEnable:
            power->charger_enabled = *message.param_bool;
            vorn_hal_i2c_acquire(kChargerBus);
            bq25798_charge_enable(kChargerBus, power->charger_enabled);
            vorn_hal_i2c_release(kChargerBus);
            break;
        case PowerMessageTypeSetChargeCurrent:
            power->charger_current_limit = static_cast<uint32_t>(*message.param_int);
            vorn_hal_i2c_acquire(kChargerBus);
            bq25798_set_charge_current_limit(kChargerBus, power->charger_current_limit);
            vorn_hal_i2c_release(kChargerBus);
            break;
        case PowerMessageTypePdGetInfo:
            vorn_check(message.pd_info != nullptr);
            *message.pd_info = power->pd_info;
            break;
        case PowerMessageTypePdRequest:
            // Until a battery is present and power_update_info has started Power Delivery, a
            // request is dropped; the caller is still unlocked.
            if (power->state.battery_ready && power->state.pd_initialized) {
                power_usb_pd_request_power(power->usb_pd, static_cast<uint32_t>(*message.param_int), 0);
            }
            break;
        case PowerMessageTypeUsbPdUpdate:
            power_handle_pd_update(power, message.pd_mode.voltage, message.pd_mode.current);
            break;
        default: vorn_check(false);
    }
    if (message.lock != nullptr) vorn_api_lock_unlock(message.lock);
}

}  // namespace

extern "C" {

// Used in logs. A value outside the enum gives "Unknown".
const char* power_battery_state_name(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateNormal: return "Normal";
        case PowerBatteryStateLow: return "Low";
        case PowerBatteryStateCritical: return "Critical";
    }
    return "Unknown";
}

// Sets up the loop, the queue, the Power Delivery sink and the 1 s tick, but touches no hardware.
// power_run must follow on the thread that will run the loop. The sink's own queue is subscribed
// here so that its handler also runs on this thread.
Power* power_alloc(void) {
    Power* power = static_cast<Power*>(calloc(1, sizeof(Power)));
    power->event_loop = vorn_event_loop_alloc();
    // The maximum count is 1, so several edges before the loop gets to them collapse into one
    // handler call.
    power->gpio_semaphore = vorn_semaphore_alloc(1, 0);
    power->message_queue = vorn_message_queue_alloc(POWER_MESSAGE_QUEUE_SIZE, sizeof(PowerMessage));

    power->input_current_limit = kInputCurrentLimitDefaultMa;
    power->charger_current_limit = kChargerCurrentLimitDefaultMa;
    power->charger_enabled = true;
    power->battery_state = PowerBatteryStateNormal;
    power->info.is_charging = false;
    power->info.charge = 0;

    vorn_event_loop_subscribe_message_queue(power->event_loop, power->message_queue, VornEventLoopEventIn,
                                            power_message_handler, power);
    // all Power Delivery processing runs on this thread
    VornMessageQueue* pd_queue = nullptr;
    power->usb_pd = power_usb_pd_alloc(&pd_queue);
    vorn_event_loop_subscribe_message_queue(power->event_loop, pd_queue, VornEventLoopEventIn, power_usb_pd_msg_handler,
                                            power->usb_pd);
    // The tick fires only once the loop runs at the end of power_run, and power_update_info
    // returns at once when no charger answered.
    vorn_event_loop_tick_set(power->event_loop, POWER_UPDATE_INTERVAL_MS, power_update_info, power);
    power->event_pubsub = vorn_pubsub_alloc();
    return power;
}

void power_run(Power* power) {
    VORN_LOG_I(kTag, "Configuring interrupt source");
    // The semaphore is subscribed before the GPIO interrupt is enabled. An edge that arrives
    // during setup then leaves the semaphore released and is handled once the loop runs.
    vorn_event_loop_subscribe_semaphore(power->event_loop, power->gpio_semaphore, VornEventLoopEventIn,
                                        power_charger_irq_handler, power);
    vorn_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullNo, GpioSpeedLow);
    vorn_hal_gpio_add_int_callback(&gpio_bq25798_irq, power_charger_irq_callback, power);

    VORN_LOG_I(kTag, "Initializing charger");
    vorn_hal_i2c_acquire(kChargerBus);
    // The bus is held from here until the limits below are written. The result of bq25798_init
    // decides whether the periodic update reads anything at all.
    power->state.charger_alive = bq25798_init(kChargerBus);
    if (power->state.charger_alive) {
        VORN_LOG_I(kTag, "Charger is ready");
        bq25798_reset(kChargerBus);
        bq25798_set_cfg(kChargerBus);
    } else {
        VORN_LOG_E(kTag, "Charger is absent");
    }

    Bq25798ChargerStatus status = {};
    bq25798_get_charger_status(kChargerBus, &status);
    power->state.usb_connected = status.vbus_present;
    if (status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        VORN_LOG_I(kTag, "Battery is present");
    } else {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        VORN_LOG_I(kTag, "Battery is not present");
    }

    // Zero forces the first battery reading to be taken unfiltered.
    power->state.pd_initialized = false;
    power->info.voltage_battery = 0;
    bq25798_set_charge_current_limit(kChargerBus, power->charger_current_limit);
    bq25798_set_charge_voltage_limit(kChargerBus, kChargeVoltageLimitMv);
    vorn_hal_i2c_release(kChargerBus);

    // Clients can send messages once the record exists, but they are handled only after the loop
    // starts below.
    vorn_record_create(RECORD_POWER, power);
    VORN_LOG_I(kTag, "Running event loop");
    vorn_event_loop_run(power->event_loop);
}

void power_update_info(void* context) {
    Power* power = static_cast<Power*>(context);
    // Without a charger there is nothing to measure (and no reads to check).
    if (!power->state.charger_alive) return;

    Bq25798ChargerStatus status = {};
    Bq25798AdcValues adc = {};
    vorn_hal_i2c_acquire(kChargerBus);
    // With the charger alive, a failed read is fatal.
    vorn_check(bq25798_get_charger_status(kChargerBus, &status));
    vorn_check(bq25798_get_charger_fault(kChargerBus, &power->info.debug.charger_fault));
    vorn_check(bq25798_get_adc_values(kChargerBus, &adc));
    power->info.debug.charger_status = status;
    vorn_hal_i2c_release(kChargerBus);

    // Battery presence is published only on an edge. Inserting a battery publishes BatteryPresent
    // once, not on every update.
    if (!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        power_publish(power, PowerEventBatteryPresent);
        VORN_LOG_I(kTag, "Battery is ready");
    } else if (power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        power_publish(power, PowerEventBatteryNotPresent);
        VORN_LOG_I(kTag, "Battery is not present");
    }

    // This is overwritten without an event; only the interrupt handler publishes USB connection
    // changes.
    power->state.usb_connected = status.vbus_present;

    const float reading = static_cast<float>(adc.bat_v);
    if (power->info.voltage_battery < kVoltageFilterMinMv) {
        power->info.voltage_battery = reading;
    } else {
        power->info.voltage_battery = dsp_low_pass(reading, power->info.voltage_battery, kVoltageFilterFactor);
    }

    const bool is_charging = power_is_charging_status(status.chg_stat);
    if (is_charging != power->info.is_charging) {
        power->info.is_charging = is_charging;
        power_publish(power, PowerEventChargingStateUpdate);
    }

    const uint8_t charge_now = power_get_battery_charge(reading, adc.bat_i, is_charging);
    if (charge_now != power->info.charge) power_publish(power, PowerEventChargeAmountUpdate);

    // Full charge means termination status only; top-off still counts as charging.
    power->info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    power->info.current_battery = adc.bat_i;
    power->info.current_usb = adc.usb_i;
    power->info.voltage_usb = adc.usb_v;
    power->info.temperature_charger = adc.temp_charger;
    power->info.temperature_battery = adc.temp_bat_pct;

    // The filtered value is truncated. For example, 3299.9 becomes 3299, which is below the 3300
    // Low threshold.
    const uint32_t filtered_mv = static_cast<uint32_t>(power->info.voltage_battery);
    power->info.is_charging = is_charging;
    power->info.charge = power_get_battery_charge(static_cast<float>(filtered_mv), adc.bat_i, is_charging);

    power->info.charge_ilim_usb = power->input_current_limit;
    power->info.charge_ilim_battery = power->charger_current_limit;
    power->info.charge_enabled = power->charger_enabled;

    // Started once, the first time the charger reaches a main phase. Nothing in this service
    // clears pd_initialized afterwards, so Power Delivery is never restarted.
    if (power_is_main_charge_phase(status.chg_stat) && !power->state.pd_initialized) {
        VORN_LOG_I(kTag, "Initializing USB PD");
        power->state.pd_initialized = true;
        power_usb_pd_start(power->usb_pd);
    }

    // The battery state follows the truncated filtered voltage, not the raw reading.
    power_process_battery_state(power, filtered_mv, is_charging);
}

void power_process_battery_state(Power* power, uint32_t voltage_mv, bool charging) {
    // While charging, the state is Normal whatever the voltage; for example, 3000 mV on a charger
    // is Normal.
    if (charging) {
        power_battery_state_transition(power, PowerBatteryStateNormal);
        return;
    }
    // Examples: Normal at 3200 mV becomes Low, and Normal at 3000 mV goes straight to Critical.
    // Critical at 3400 mV becomes Low, and at 3600 mV becomes Normal.
    switch (power->battery_state) {
        case PowerBatteryStateNormal:
            if (voltage_mv < kCriticalBelowMv) {
                power_battery_state_transition(power, PowerBatteryStateCritical);
            } else if (voltage_mv < kLowBelowMv) {
                power_battery_state_transition(power, PowerBatteryStateLow);
            }
            break;
        case PowerBatteryStateLow:
            if (voltage_mv > kNormalAboveMv) {
                power_battery_state_transition(power, PowerBatteryStateNormal);
            } else if (voltage_mv < kCriticalBelowMv) {
                power_battery_state_transition(power, PowerBatteryStateCritical);
            }
            break;
        case PowerBatteryStateCritical:
            if (voltage_mv > kNormalAboveMv) {
                power_battery_state_transition(power, PowerBatteryStateNormal);
            } else if (voltage_mv > kLowAboveMv) {
                power_battery_state_transition(power, PowerBatteryStateLow);
            }
            break;
    }
}

void power_print_interrupt_flags(uint32_t flags) {
    VORN_LOG_D(kTag, "Charger Interrupt flags: %08lX", static_cast<unsigned long>(flags));
    // Bits whose name is null are skipped. For example, flags 0x1001 log "Vbus present" (bit 0)
    // and "Vbus status" (bit 12).
    for (uint32_t bit = 0; bit < 32; bit++) {
        if ((flags & (1u << bit)) != 0 && kInterruptFlagNames[bit] != nullptr) {
            VORN_LOG_D(kTag, "%s", kInterruptFlagNames[bit]);
        }
    }
}

void power_handle_pd_update(Power* power, uint32_t voltage, uint32_t current) {
    VORN_LOG_I(kTag, "USB PD Mode: %.3fV %.3fA", static_cast<double>(voltage) / 1000.0,
               static_cast<double>(current) / 1000.0);

    PowerUsbPdCapability caps;
    power_usb_pd_get_capabilities(power->usb_pd, &caps);
    // The count is clamped to POWER_PD_CAP_MAX, so the logging and copying loops below read and
    // write at most that many entries.
    const uint8_t cap_number =
        static_cast<uint8_t>(caps.cap_number < POWER_PD_CAP_MAX ? caps.cap_number : POWER_PD_CAP_MAX);
    VORN_LOG_I(kTag, "PD Capabilities: %u (default %.3fA)", cap_number,
               static_cast<double>(caps.passive_mode_current) / 1000.0);
    for (uint8_t i = 0; i < cap_number; i++) {
        const PowerUsbPdCapabilityEntry& cap = caps.cap[i];
        if (cap.is_fixed) {
            VORN_LOG_I(kTag, "[%u] fixed %.3fV %.3fA", cap.pdo_id, static_cast<double>(cap.voltage_max) / 1000.0,
                       static_cast<double>(cap.current_max) / 1000.0);
        } else {
            VORN_LOG_I(kTag, "[%u] PPS %.3f-%.3fV %.3fA", cap.pdo_id, static_cast<double>(cap.voltage_min) / 1000.0,
                       static_cast<double>(cap.voltage_max) / 1000.0, static_cast<double>(cap.current_max) / 1000.0);
        }
    }

    PowerPdInfo& info = power->pd_info;
    info.voltage_set = voltage;
    info.current_max = current;
    info.cc_line = caps.cc_line;
    info.cap_id = caps.cap_id_current;
    info.passive_mode_current = caps.passive_mode_current;
    info.cap_number = cap_number;
    for (uint8_t i = 0; i < cap_number; i++) {
        info.cap[i] = {caps.cap[i].voltage_min, caps.cap[i].voltage_max, caps.cap[i].current_max, caps.cap[i].pdo_id,
                       caps.cap[i].is_fixed};
    }

    // Asks for 9 V only while the contract is at 5 V. Once 9 V is granted, a later update skips
    // this, and a single-capability source stays at 5 V.
    if (voltage == kPdDefaultVoltageMv && cap_number > 1 && power->state.pd_initialized) {
        power_usb_pd_request_power(power->usb_pd, kPdHighVoltageMv, 0);
    }

    vorn_hal_i2c_acquire(kChargerBus);
    // The input limit follows the contract current, clamped by power_set_input_current_limit. For
    // example, a 9 V 2 A contract sets 2000 mA, and 5 A sets 3300 mA.
    power_set_input_current_limit(power, current);
    vorn_hal_i2c_release(kChargerBus);
}

// full selects the charger's shutdown instead of power-off; the message handler always passes
// false.
void power_handle_shutdown(Power* power, bool full) {
    (void)power;
    vorn_hal_i2c_acquire(kChargerBus);
    bq25798_power_switch(kChargerBus, full ? Bq25798PowerShutdown : Bq25798PowerOff);
    vorn_hal_i2c_release(kChargerBus);
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    (void)power;
    switch (mode) {
        // The charger reset is expected to cut power within the wait; reaching the crash means it
        // did not.
        case PowerRebootHardware:
            vorn_hal_i2c_acquire(kChargerBus);
            bq25798_power_switch(kChargerBus, Bq25798PowerReset);
            vorn_hal_i2c_release(kChargerBus);
            vorn_delay_ms(kHardwareResetWaitMs);
            vorn_crash("Should never happen");
        case PowerRebootNormal: vorn_hal_power_reset_917(false); vorn_hal_power_reset();
        case PowerRebootNormalU5: vorn_hal_power_reset();
        case PowerRebootNormal917: vorn_hal_power_reset_917(false); break;
        case PowerRebootDfuU5: power_deinit_early_hardware(); vorn_hal_cortex_jump(VornHalCortexJumpDFU);
        case PowerRebootDfu917: vorn_hal_power_reset_917(true); break;
        default: vorn_check(false);
    }
}

// Power thread entry. power_run ends in vorn_event_loop_run, so this returns only after that loop
// stops.
int32_t power_srv_app(void* p) {
    (void)p;
    Power* power = power_alloc();
    power_run(power);
    return 0;
}

}  // extern "C"
