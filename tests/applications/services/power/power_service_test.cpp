// The power service on the host board's charger model, with a stand-in for
// the USB Power Delivery sink: start-up, the 1 s update, the charger's
// interrupt, client messages, Power Delivery updates, power-off and
// reboots.
#include <gtest/gtest.h>

#include <hal/gpio.h>
#include <hal/i2c.h>
#include <host_charger.h>
#include <host_gpio.h>
#include <host_power.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/services.h>
#include <core/thread.h>
#include <toolbox/dsp.h>

#include <string>
#include <vector>

#include "host_port.h"
#include "power_i.h"
#include "scenario.h"
#include "usb_pd_stand_in.h"

using core_test::crash_in_scenario;
using core_test::LogCapture;
using core_test::run_scenario;
using usb_pd_stand_in::record;
using usb_pd_stand_in::Request;

namespace {

// Starts the service as the system does and waits for its record.
Power* start_power_service() {
    // The early HAL set-up runs before the service thread, as at start-up, so the charger's I2C
    // bus and resources exist when the service probes them.
    vorn_hal_resources_init_early();
    vorn_hal_i2c_init_early();
    VornThread* thread = vorn_thread_alloc_service("PowerSrv", 4096, power_srv_app, nullptr);
    vorn_thread_start(thread);
    return static_cast<Power*>(vorn_record_open(RECORD_POWER));
}

// Pubsub callback: `context` is the std::vector the test passed to vorn_pubsub_subscribe, and only
// the event type is kept, in arrival order.
void record_event(const void* message, void* context) {
    static_cast<std::vector<PowerEventType>*>(context)->push_back(static_cast<const PowerEvent*>(message)->type);
}

bool has_event(const std::vector<PowerEventType>& events, PowerEventType type) {
    return std::find(events.begin(), events.end(), type) != events.end();
}

std::string line(char level, const char* tag, const std::string& text) {
    // Rebuilds one whole formatted log line; e.g. line('I', "Power", "Charger is ready") gives
    // [I][Power], a space, the colour-reset escape, then Charger is ready and CR LF, so a match
    // covers level, tag and text together.
    return std::string("[") + level + "][" + tag + "] \033[0m" + text + "\r\n";
}

// Each of `lines` in the log, in this order.
void expect_in_order(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& expected : lines) {
        // Each search starts after the previous match, which enforces the order; a missing line
        // leaves `at` unchanged so the remaining lines are still checked.
        const size_t found = log.find(expected, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << expected << "\nlog:\n" << log;
        if (found != std::string::npos) at = found + expected.size();
    }
}

uint16_t charger_reg16(uint8_t reg) {
    // Combines two consecutive registers high byte first; e.g. 0x0E at reg and 0x74 at reg + 1
    // give 0x0E74, which is 3700.
    return static_cast<uint16_t>((host_charger_peek(reg) << 8) | host_charger_peek(reg + 1));
}

uint16_t adc_battery_mv() {
    // The raw value the tests compare with the service's stored battery voltage.
    return charger_reg16(0x3B);
}

TEST(PowerService, StartUpConfiguresTheChargerAndPublishesTheRecord) {
    LogCapture log;
    run_scenario([] {
        host_charger_reset();
        start_power_service();
        EXPECT_EQ(host_gpio_get_mode(&gpio_bq25798_irq), GpioModeInterruptFall);
        EXPECT_EQ(host_gpio_get_pull(&gpio_bq25798_irq), GpioPullNo);
        EXPECT_EQ(host_charger_write_count(0x09), 1u);  // register reset
        EXPECT_EQ(host_charger_peek(0x10) & 0x07, 0);   // watchdog off
        EXPECT_EQ(host_charger_peek(0x28), 0xFE);       // VBUS present alone raises the line
        EXPECT_EQ(host_charger_peek(0x2E), 0x80);       // ADC on
        EXPECT_EQ(host_charger_input_current_limit_ma(), 500u);
        EXPECT_EQ(host_charger_charge_current_limit_ma(), 1500u);
        EXPECT_EQ(host_charger_charge_voltage_limit_mv(), 4200u);
        EXPECT_EQ(record().allocations, 1);
        EXPECT_EQ(record().starts, 0);
    });
    // The log capture spans the whole scenario, so start-up's lines are checked only after it
    // returns.
    expect_in_order(log.text(), {
                                    line('I', "Power", "Configuring interrupt source"),
                                    line('I', "Power", "Initializing charger"),
                                    line('I', "bq25798", "ret: 1 pn: 3 rev: 1"),
                                    line('I', "Power", "Charger is ready"),
                                    line('I', "Power", "Battery is present"),
                                    line('I', "Power", "Running event loop"),
                                });
}

TEST(PowerService, WithoutABatteryItSaysSoAndNoticesOneArriving) {
    LogCapture log;
    bool ready_before = true;
    bool ready_after = false;
    std::vector<PowerEventType> events;
    run_scenario([&] {
        host_charger_reset();
        host_charger_set_battery(false, 0);
        host_charger_set_vbus(5000);
        Power* power = start_power_service();
        vorn_pubsub_subscribe(power_get_pubsub(power), record_event, &events);
        // 1500 ms lets the first one-second update run with no battery, and the next 1000 ms lets
        // a later update find the one attached at 3800 mV.
        vorn_delay_ms(1500);
        ready_before = power_is_battery_ready(power);
        host_charger_set_battery(true, 3800);
        vorn_delay_ms(1000);
        ready_after = power_is_battery_ready(power);
    });
    EXPECT_FALSE(ready_before);
    EXPECT_TRUE(ready_after);
    EXPECT_TRUE(has_event(events, PowerEventBatteryPresent));
    expect_in_order(log.text(), {line('I', "Power", "Battery is not present"), line('I', "Power", "Battery is ready")});
}

TEST(PowerService, WithoutAChargerItCarriesOn) {
    LogCapture log;
    PowerInfo info = {};
    // Pre-set to 99 so that a 0 afterwards proves power_get_info overwrote it.
    info.charge = 99;
    run_scenario([&] {
        host_charger_reset();
        host_charger_set_responding(false);
        Power* power = start_power_service();
        // 3.5 s spans several updates against a charger that never answers, so the service must
        // keep running without it.
        vorn_delay_ms(3500);
        power_get_info(power, &info);
    });
    expect_in_order(log.text(),
                    {line('I', "bq25798", "ret: 0 pn: 0 rev: 0"), line('E', "Power", "Charger is absent"),
                     line('I', "Power", "Battery is not present"), line('I', "Power", "Running event loop")});
    EXPECT_EQ(info.charge, 0);
    EXPECT_EQ(info.voltage_battery, 0.0f);
}

TEST(PowerService, UpdatesFilterTheVoltageAndFollowTheCharger) {
    LogCapture log;
    std::vector<PowerEventType> events;
    run_scenario([&] {
        vorn_log_set_level(VornLogLevelDebug);
        host_charger_reset();
        // With no load the model's battery voltage does not move, so the ADC reading taken after
        // the update matches the one the update used.
        host_charger_set_system_load(0);  // a steady battery voltage
        Power* power = start_power_service();
        vorn_pubsub_subscribe(power_get_pubsub(power), record_event, &events);

        // the first update stores the reading itself
        vorn_delay_ms(1500);
        PowerInfo first = {};
        power_get_info(power, &first);
        const float reading1 = adc_battery_mv();
        EXPECT_EQ(first.voltage_battery, reading1);
        EXPECT_FALSE(first.is_charging);
        EXPECT_EQ(first.charge, power_get_battery_charge(reading1, 0, false));
        EXPECT_EQ(first.charge_ilim_usb, 500u);
        EXPECT_EQ(first.charge_ilim_battery, 1500u);
        EXPECT_TRUE(first.charge_enabled);
        EXPECT_EQ(first.debug.charger_status.vbat_present_stat, 1);
        EXPECT_FLOAT_EQ(first.temperature_battery, 512 * 0.0976563f);
        EXPECT_TRUE(has_event(events, PowerEventChargeAmountUpdate));

        // later ones filter
        host_charger_set_battery(true, 3500);
        vorn_delay_ms(1000);
        PowerInfo second = {};
        power_get_info(power, &second);
        const float reading2 = adc_battery_mv();
        // The second update filters rather than storing: dsp_low_pass with 0.9 combines the new
        // reading with the first stored one.
        EXPECT_FLOAT_EQ(second.voltage_battery, dsp_low_pass(reading2, reading1, 0.9f));
        // The charge is looked up from the filtered voltage cut to whole millivolts via uint32_t,
        // e.g. 3612.7 becomes 3612, with zero current and not charging.
        EXPECT_EQ(second.charge, power_get_battery_charge(
                                     static_cast<float>(static_cast<uint32_t>(second.voltage_battery)), 0, false));

        // an input arrives: the interrupt re-sends the input limit and
        // tells about the connection
        events.clear();
        // Counted before the input arrives so exactly one re-send of register 0x06 can be checked.
        const uint32_t limit_writes = host_charger_write_count(0x06);
        // The arrival raises interrupt flags 0000900B, bits 0, 1, 3, 12 and 15, which the log
        // check after the scenario expects as five lines in bit order.
        host_charger_set_vbus(5000);
        // 10 ms is far short of the next one-second update, so the only event can come from the
        // interrupt path.
        vorn_delay_ms(10);
        EXPECT_EQ(events, std::vector<PowerEventType>{PowerEventUsbConnectionStateUpdate});
        EXPECT_EQ(host_charger_write_count(0x06), limit_writes + 1);
        EXPECT_EQ(host_charger_input_current_limit_ma(), 500u);
        EXPECT_TRUE(power_is_usb_connected(power));
        EXPECT_EQ(record().starts, 0);

        // the next update sees the fast charge and starts Power Delivery, once
        vorn_delay_ms(3000);
        PowerInfo charging = {};
        power_get_info(power, &charging);
        EXPECT_TRUE(charging.is_charging);
        EXPECT_GT(charging.current_battery, 0);
        EXPECT_GT(charging.current_usb, 0u);
        EXPECT_EQ(charging.voltage_usb, 5000.0f);
        EXPECT_EQ(charging.debug.charger_status.chg_stat, Bq25798ChargerStatusChargeStatFast);
        EXPECT_TRUE(has_event(events, PowerEventChargingStateUpdate));
        EXPECT_EQ(record().starts, 1);

        // the input goes
        events.clear();
        host_charger_set_vbus(0);
        // 1100 ms is enough for the next update as well as the interrupt to have run.
        vorn_delay_ms(1100);
        EXPECT_FALSE(power_is_usb_connected(power));
        EXPECT_TRUE(has_event(events, PowerEventUsbConnectionStateUpdate));
        EXPECT_TRUE(has_event(events, PowerEventChargingStateUpdate));
    });
    // the input also changes the input type and the charge phase
    expect_in_order(log.text(), {line('D', "Power", "Charger Interrupt flags: 0000900B"),
                                 line('D', "Power", "\tVbus present"), line('D', "Power", "\tAC1 present"),
                                 line('D', "Power", "\tPower good"), line('D', "Power", "\tVbus status"),
                                 line('D', "Power", "\tCharge status"), line('I', "Power", "Initializing USB PD")});
}

TEST(PowerService, BatteryStatesFollowTheFilteredVoltage) {
    std::vector<PowerEventType> events;
    run_scenario([&] {
        host_charger_reset();
        host_charger_set_system_load(0);
        // 3200 mV lies below the Normal state's 3300 mV threshold, and the first update stores it
        // unfiltered, so the state drops to Low at once, after the charge event.
        host_charger_set_battery(true, 3200);
        Power* power = start_power_service();
        vorn_pubsub_subscribe(power_get_pubsub(power), record_event, &events);
        vorn_delay_ms(1500);
        // the first update stores 3200 mV at once: Normal -> Low
        EXPECT_EQ(events, (std::vector<PowerEventType>{PowerEventChargeAmountUpdate, PowerEventBatteryNormalStop,
                                                       PowerEventBatteryLowStart}));
        // charging: Normal again
        events.clear();
        // Charging sends any state to Normal regardless of voltage, as the state tests show for
        // 2000 mV.
        host_charger_set_vbus(5000);
        vorn_delay_ms(1000);
        EXPECT_TRUE(has_event(events, PowerEventBatteryLowStop));
        EXPECT_TRUE(has_event(events, PowerEventBatteryNormalStart));
    });
}

TEST(PowerService, MessagesReachTheCharger) {
    std::vector<uint8_t> power_modes;
    run_scenario([&] {
        host_charger_reset();
        // The power sink receives each power-mode value the charger model is told to enter; here
        // it collects them for the ship-mode check.
        host_charger_set_power_sink(
            [](uint8_t mode, void* context) { static_cast<std::vector<uint8_t>*>(context)->push_back(mode); },
            &power_modes);
        Power* power = start_power_service();
        EXPECT_TRUE(power_is_battery_ready(power));
        EXPECT_FALSE(power_is_usb_connected(power));

        power_charge_enable(power, false);
        // Disabling clears bit 0x20 of register 0x0F; enabling later sets it again.
        EXPECT_EQ(host_charger_peek(0x0F) & 0x20, 0);
        power_set_charge_current(power, 1000);
        EXPECT_EQ(host_charger_charge_current_limit_ma(), 1000u);
        // no Power Delivery yet: the request goes nowhere
        power_set_pd_mode(power, 9000);
        EXPECT_TRUE(record().requests.empty());

        // an input, but no charging: Power Delivery stays off
        host_charger_set_vbus(5000);
        // Two updates with the input present but charging disabled: no charging, so Power Delivery
        // stays unstarted, which ties its start to charging rather than to VBUS alone.
        vorn_delay_ms(2100);
        PowerInfo info = {};
        power_get_info(power, &info);
        EXPECT_FALSE(info.charge_enabled);
        EXPECT_EQ(info.charge_ilim_battery, 1000u);
        EXPECT_FALSE(info.is_charging);
        EXPECT_EQ(record().starts, 0);

        power_charge_enable(power, true);
        EXPECT_EQ(host_charger_peek(0x0F) & 0x20, 0x20);
        vorn_delay_ms(1000);
        EXPECT_EQ(record().starts, 1);
        power_set_pd_mode(power, 9000);
        EXPECT_EQ(record().requests, (std::vector<Request>{Request{9000, 0}}));

        // ship mode once the input is gone
        EXPECT_TRUE(power_off(power));
        EXPECT_TRUE(power_modes.empty());
        host_charger_set_vbus(0);
        EXPECT_EQ(power_modes, std::vector<uint8_t>{2});
        // Cleared before leaving, so the charger model keeps no pointer to this test's
        // power_modes.
        host_charger_set_power_sink(nullptr, nullptr);
    });
}

TEST(PowerService, PowerDeliveryUpdatesSetTheInputLimitAndAskForNineVolts) {
    using usb_pd_stand_in::Cap;
    // Three offers: fixed 5 V, fixed 9 V and a programmable 3.3 to 11 V range, matching the log
    // lines checked at the end.
    const std::vector<Cap> three = {{true, 5000, 5000, 3000}, {true, 9000, 9000, 2000}, {false, 3300, 11000, 3000}};
    const std::vector<Cap> one = {{true, 5000, 5000, 3000}};
    struct Case {
        const char* name;
        std::vector<Cap> caps;
        uint32_t voltage;
        uint32_t current;
        std::vector<Request> requests;
        uint32_t limit_ma;
    };
    // In these cases the 9 V request is made only at 5 V with a 9 V offer present; the input limit
    // follows the current, capped at 3300 mA as the 5000 mA case shows.
    const Case cases[] = {
        {"5 V with more on offer", three, 5000, 3000, {{9000, 0}}, 3000},
        {"5 V alone", one, 5000, 3000, {}, 3000},
        {"9 V", three, 9000, 2000, {}, 2000},
        {"more than the charger takes", one, 5000, 5000, {}, 3300},
        {"Type-C current only", {}, 5000, 1500, {}, 1500},
    };
    LogCapture log;
    run_scenario([&] {
        host_charger_reset();
        Power* power = start_power_service();

        // before Power Delivery has started: no 9 V request
        usb_pd_stand_in::set_caps(three, 1, 1, 3000);
        // Without a started Power Delivery the update still sets the input limit but asks for no 9
        // V.
        power_on_usb_pd_update(power, 5000, 3000);
        vorn_delay_ms(10);
        EXPECT_TRUE(record().requests.empty());
        EXPECT_EQ(host_charger_input_current_limit_ma(), 3000u);

        host_charger_set_vbus(5000);
        vorn_delay_ms(1500);
        // The case loop relies on Power Delivery having started after the input's first update.
        ASSERT_EQ(record().starts, 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            record().requests.clear();
            // The second argument surfaces as cc_line and the last as passive_mode_current in the
            // checks below.
            usb_pd_stand_in::set_caps(c.caps, 2, c.caps.empty() ? 0 : 1, 1500);
            power_on_usb_pd_update(power, c.voltage, c.current);
            vorn_delay_ms(10);
            EXPECT_EQ(record().requests, c.requests);
            EXPECT_EQ(host_charger_input_current_limit_ma(), c.limit_ma);
            PowerPdInfo info = {};
            power_get_pd_info(power, &info);
            EXPECT_EQ(info.voltage_set, c.voltage);
            EXPECT_EQ(info.current_max, c.current);
            EXPECT_EQ(info.cc_line, 2);
            EXPECT_EQ(info.passive_mode_current, 1500u);
            ASSERT_EQ(info.cap_number, c.caps.size());
            for (size_t i = 0; i < c.caps.size(); i++) {
                // Capability ids count from 1 in offer order.
                EXPECT_EQ(info.cap[i].pdo_id, i + 1);
                EXPECT_EQ(info.cap[i].is_fixed, c.caps[i].fixed);
                EXPECT_EQ(info.cap[i].voltage_min, c.caps[i].voltage_min_mv);
                EXPECT_EQ(info.cap[i].voltage_max, c.caps[i].voltage_max_mv);
                EXPECT_EQ(info.cap[i].current_max, c.caps[i].current_ma);
            }
        }
    });
    // The first five lines come from the update before Power Delivery started, with a 3000 mA
    // default; the last two from the 5000 mA case, whose logged current is the offered one, not
    // the 3300 mA limit.
    expect_in_order(log.text(), {
                                    line('I', "Power", "USB PD Mode: 5.000V 3.000A"),
                                    line('I', "Power", "PD Capabilities: 3 (default 3.000A)"),
                                    line('I', "Power", "[1] fixed 5.000V 3.000A"),
                                    line('I', "Power", "[2] fixed 9.000V 2.000A"),
                                    line('I', "Power", "[3] PPS 3.300-11.000V 3.000A"),
                                    line('I', "Power", "USB PD Mode: 5.000V 5.000A"),
                                    line('I', "Power", "PD Capabilities: 1 (default 1.500A)"),
                                });
}

TEST(PowerService, CoprocessorRebootsDriveItsLines) {
    struct Change {
        bool reset_high;
        bool boot_high;
    };
    std::vector<Change> normal;
    std::vector<Change> dfu;
    std::vector<Change>* target = &normal;
    // The sink is set outside the scenario and reads `target` through a pointer to it, so
    // switching target between reboots routes later line changes into dfu.
    host_power_set_coprocessor_lines_sink(
        [](bool reset_high, bool boot_high, void* context) {
            (*static_cast<std::vector<Change>**>(context))->push_back({reset_high, boot_high});
        },
        &target);
    run_scenario([&] {
        host_charger_reset();
        Power* power = start_power_service();
        power_reboot(power, PowerRebootNormal917);
        vorn_delay_ms(500);
        target = &dfu;
        power_reboot(power, PowerRebootDfu917);
        vorn_delay_ms(500);
    });
    ASSERT_FALSE(normal.empty());
    ASSERT_FALSE(dfu.empty());
    // A normal reboot keeps the boot line high throughout, while the DFU reboot has a moment with
    // both lines low.
    EXPECT_TRUE(std::all_of(normal.begin(), normal.end(), [](const Change& c) { return c.boot_high; }));
    EXPECT_TRUE(std::any_of(dfu.begin(), dfu.end(), [](const Change& c) { return !c.boot_high && !c.reset_high; }));
}

using PowerServiceDeathTest = ::testing::Test;

TEST(PowerServiceDeathTest, BootLoaderRebootLeavesForTheChipsBootLoader) {
    // EXPECT_EXIT runs the scenario in a child process; the jump must appear in its output and it
    // must exit with status 0.
    EXPECT_EXIT(run_scenario([] {
                    host_charger_reset();
                    power_reboot(start_power_service(), PowerRebootDfuU5);
                    vorn_delay_ms(1000);
                }),
                ::testing::ExitedWithCode(0), "jump to 0x0bf90000");
}

TEST(PowerServiceDeathTest, MisuseAndAHardwareRebootThatDoesNotCutPowerStopTheSystem) {
    struct Case {
        const char* name;
        void (*act)(Power*);
        const char* message;
    };
    const Case cases[] = {
        {"hardware reboot without a power cut",
         [](Power* power) {
             // A sink that ignores the mode means power is never cut, so the reboot reaches the
             // service's stop message.
             host_charger_set_power_sink([](uint8_t, void*) {}, nullptr);
             power_reboot(power, PowerRebootHardware);
             vorn_delay_ms(1000);
         },
         "Should never happen"},
        {"information without a place for it", [](Power* power) { power_get_info(power, nullptr); },
         "vorn_check failed"},
        {"Power Delivery information without a place for it", [](Power* power) { power_get_pd_info(power, nullptr); },
         "vorn_check failed"},
        {"unknown message",
         [](Power* power) {
             PowerMessage message = {};
             // A message type the service does not handle, placed straight on its queue to bypass
             // the API.
             message.type = static_cast<PowerMessageType>(10);
             vorn_message_queue_put(power->message_queue, &message, VornWaitForever);
             vorn_delay_ms(1000);
         },
         "vorn_check failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case dies in its own child process, so every one starts a fresh charger model and
        // service.
        EXPECT_DEATH(crash_in_scenario([&] {
                         host_charger_reset();
                         c.act(start_power_service());
                     }),
                     c.message);
    }
}

}  // namespace
