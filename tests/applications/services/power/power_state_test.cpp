// The battery state machine with its events and log line, and the log of
// the charger's interrupt flags.
#include <gtest/gtest.h>

#include <core/log.h>

#include <string>
#include <vector>

#include "power_i.h"
#include "scenario.h"

using core_test::LogCapture;
using core_test::run_scenario;

namespace {

void record_event(const void* message, void* context) {
    // Same pubsub recorder as the service tests: appends each event type to the vector passed as
    // context.
    static_cast<std::vector<PowerEventType>*>(context)->push_back(static_cast<const PowerEvent*>(message)->type);
}

std::string debug_line(const std::string& text) {
    // The exact debug line the Power tag writes, including the colour reset and CR LF.
    return "[D][Power] \033[0m" + text + "\r\n";
}

TEST(PowerBatteryState, TransitionsPublishStopAndStartAndLogTheChange) {
    using S = PowerBatteryState;
    struct Case {
        S from;
        uint32_t voltage_mv;
        bool charging;
        S to;
    };
    // Thresholds with hysteresis as the cases trace them: Normal drops to Low below 3300 mV and to
    // Critical below 3100; Low rises to Normal only above 3500; Critical needs above 3300 for Low.
    // Charging puts every state in Normal.
    const Case cases[] = {
        {PowerBatteryStateNormal, 3300, false, PowerBatteryStateNormal},
        {PowerBatteryStateNormal, 3299, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3100, false, PowerBatteryStateLow},
        {PowerBatteryStateNormal, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateLow, 3500, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3100, false, PowerBatteryStateLow},
        {PowerBatteryStateLow, 3099, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3300, false, PowerBatteryStateCritical},
        {PowerBatteryStateCritical, 3301, false, PowerBatteryStateLow},
        {PowerBatteryStateCritical, 3501, false, PowerBatteryStateNormal},
        {PowerBatteryStateCritical, 2000, true, PowerBatteryStateNormal},
        {PowerBatteryStateLow, 3000, true, PowerBatteryStateNormal},
        {PowerBatteryStateNormal, 2000, true, PowerBatteryStateNormal},
    };
    // Indexed by the state's value, so these assume Normal, Low and Critical are 0, 1 and 2 in
    // that order.
    const PowerEventType stop[] = {PowerEventBatteryNormalStop, PowerEventBatteryLowStop,
                                   PowerEventBatteryCriticalStop};
    const PowerEventType start[] = {PowerEventBatteryNormalStart, PowerEventBatteryLowStart,
                                    PowerEventBatteryCriticalStart};
    run_scenario([&] {
        vorn_log_set_level(VornLogLevelDebug);
        // power_alloc alone, without the service thread, so the state machine is driven only by
        // these direct calls.
        Power* power = power_alloc();
        std::vector<PowerEventType> events;
        vorn_pubsub_subscribe(power_get_pubsub(power), record_event, &events);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(power_battery_state_name(c.from)) + " at " + std::to_string(c.voltage_mv) +
                         (c.charging ? " charging" : ""));
            // A capture per case keeps each case's log apart; an unchanged state must log nothing
            // at all.
            LogCapture log;
            events.clear();
            // Set directly so each case starts from its own state rather than the previous result.
            power->battery_state = c.from;
            power_process_battery_state(power, c.voltage_mv, c.charging);
            EXPECT_EQ(power->battery_state, c.to);
            if (c.from == c.to) {
                EXPECT_TRUE(events.empty());
                EXPECT_EQ(log.text(), "");
            } else {
                // A change publishes exactly two events, the old state's stop then the new state's
                // start.
                EXPECT_EQ(events, (std::vector<PowerEventType>{stop[c.from], start[c.to]}));
                const std::string line = std::string("Battery state transition: ") + power_battery_state_name(c.from) +
                                         " -> " + power_battery_state_name(c.to);
                EXPECT_NE(log.text().find(debug_line(line)), std::string::npos) << log.text();
            }
        }
    });
}

TEST(PowerBatteryState, NamesForTheLog) {
    EXPECT_STREQ(power_battery_state_name(PowerBatteryStateNormal), "Normal");
    EXPECT_STREQ(power_battery_state_name(PowerBatteryStateLow), "Low");
    EXPECT_STREQ(power_battery_state_name(PowerBatteryStateCritical), "Critical");
    // A value past the three states falls back to Unknown.
    EXPECT_STREQ(power_battery_state_name(static_cast<PowerBatteryState>(3)), "Unknown");
}

// The log lines after the leading "Charger Interrupt flags" line.
std::vector<std::string> flag_lines(const std::string& text, std::string* header) {
    // Takes the text after every debug marker up to CR LF; if a line lacks CR LF, end is npos,
    // substr keeps the rest and the next find from npos ends the loop.
    std::vector<std::string> lines;
    const std::string marker = "[D][Power] \033[0m";
    size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        at += marker.size();
        const size_t end = text.find("\r\n", at);
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    if (!lines.empty()) {
        *header = lines.front();
        lines.erase(lines.begin());
    }
    return lines;
}

TEST(PowerInterruptFlags, OneLinePerKnownBitInBitOrder) {
    // Indexed by bit number; nullptr marks bits that print no line of their own.
    const char* const names[32] = {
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
    run_scenario([&] {
        vorn_log_set_level(VornLogLevelDebug);
        // Each single bit on its own checks the header format and that the bit maps to at most its
        // one name.
        for (uint32_t bit = 0; bit < 32; bit++) {
            SCOPED_TRACE(bit);
            LogCapture log;
            power_print_interrupt_flags(1u << bit);
            std::string header;
            const std::vector<std::string> lines = flag_lines(log.text(), &header);
            char expected_header[64];
            // %08lX pads to eight hex digits, e.g. bit 12 gives 00001000.
            snprintf(expected_header, sizeof(expected_header), "Charger Interrupt flags: %08lX", 1ul << bit);
            EXPECT_EQ(header, expected_header);
            if (names[bit] == nullptr) {
                EXPECT_TRUE(lines.empty());
            } else {
                EXPECT_EQ(lines, std::vector<std::string>{names[bit]});
            }
        }
        // all at once: in bit order
        LogCapture log;
        // With every bit set the listed names appear once each in bit order and the unnamed bits
        // add nothing.
        power_print_interrupt_flags(0xFFFFFFFFu);
        std::string header;
        const std::vector<std::string> lines = flag_lines(log.text(), &header);
        EXPECT_EQ(header, "Charger Interrupt flags: FFFFFFFF");
        std::vector<std::string> expected;
        for (const char* name : names) {
            if (name != nullptr) expected.push_back(name);
        }
        EXPECT_EQ(lines, expected);
        // nothing set: the first line only
        LogCapture quiet;
        power_print_interrupt_flags(0);
        // Zero still logs the header, but no flag lines follow.
        EXPECT_TRUE(flag_lines(quiet.text(), &header).empty());
        EXPECT_EQ(header, "Charger Interrupt flags: 00000000");
    });
}

}  // namespace
