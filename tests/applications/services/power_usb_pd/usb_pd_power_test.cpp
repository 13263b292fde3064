// The sink inside the whole power service, on the host board's charger
// model whose USB input is the PD source: the contract the sink reaches
// becomes the charger's input current limit.
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/services.h>
#include <core/thread.h>
#include <hal/gpio.h>
#include <hal/i2c.h>
#include <host_charger.h>
#include <host_pd_source.h>
#include <scenario.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "power.h"

namespace {

using core_test::LogCapture;
using core_test::run_scenario;

// Feeds the charger model the source's present supply voltage as VBUS, so the charger sees the
// contract's voltage.
uint32_t vbus_from_source(void*) {
    uint32_t voltage_mv = 0;
    host_pd_source_get_supply(&voltage_mv, nullptr);
    return voltage_mv;
}

std::string line(char level, const char* tag, const std::string& text) {
    // Rebuilds one captured log line: level and tag in brackets, a colour-reset escape, the text,
    // then CR LF.
    return std::string("[") + level + "][" + tag + "] \033[0m" + text + "\r\n";
}

TEST(UsbPdPowerService, NineVoltContractSetsTheChargerInputLimit) {
    std::string log;
    uint32_t limit_ma = 0;
    uint32_t supply_mv = 0, supply_ma = 0;
    run_scenario([&] {
        LogCapture capture;
        host_charger_reset();
        host_charger_set_battery(true, 3700);
        host_pd_source_reset();
        // Objects are 5 V 3 A, 9 V 2 A and a PPS range, so the 9 V contract should carry 2 A into
        // the charger's input limit.
        const uint32_t objects[] = {host_pd_source_fixed(5000, 3000), host_pd_source_fixed(9000, 2000),
                                    host_pd_source_pps(3300, 11000, 3000)};
        host_pd_source_set_capabilities(objects, 3);
        host_pd_source_attach(1, HostPdSourceAdvert3A0);
        host_charger_set_vbus_source(vbus_from_source, nullptr);

        vorn_hal_resources_init_early();
        vorn_hal_i2c_init_early();
        VornThread* thread = vorn_thread_alloc_service("PowerSrv", 4096, power_srv_app, nullptr);
        vorn_thread_start(thread);
        vorn_record_open(RECORD_POWER);
        // Ten simulated seconds give the service time to start the sink and reach both contracts.
        vorn_delay_ms(10000);
        vorn_record_close(RECORD_POWER);

        limit_ma = host_charger_input_current_limit_ma();
        host_pd_source_get_supply(&supply_mv, &supply_ma);
        log = capture.text();
    });
    // 2000 mA is the 9 V object's current, which the contract passes to the charger as its input
    // limit.
    EXPECT_EQ(limit_ma, 2000u);
    EXPECT_EQ(supply_mv, 9000u);
    EXPECT_EQ(supply_ma, 2000u);
    // The line comes up at the advertised 3 A, then the 5 V contract, then
    // the 9 V one.
    const std::vector<std::string> expected = {
        line('I', "Power", "Initializing USB PD"),
        line('I', "Power", "USB PD Mode: 5.000V 3.000A"),
        line('I', "Power", "PD Capabilities: 0 (default 3.000A)"),
        line('I', "Power", "USB PD Mode: 5.000V 3.000A"),
        line('I', "Power", "PD Capabilities: 3 (default 3.000A)"),
        line('I', "Power", "[1] fixed 5.000V 3.000A"),
        line('I', "Power", "[2] fixed 9.000V 2.000A"),
        line('I', "Power", "[3] PPS 3.300-11.000V 3.000A"),
        line('I', "Power", "USB PD Mode: 9.000V 2.000A"),
    };
    // Each line is searched from the end of the previous match, so order is checked while other
    // log lines may fall between.
    size_t at = 0;
    for (const std::string& text : expected) {
        size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text << "\nlog:\n" << log;
        at = found + text.size();
    }
}

}  // namespace
