// Charge percentage from the battery voltage: the discharge and charge
// curves, interpolation between the curves' currents and the limits.
#include <gtest/gtest.h>

#include "power_i.h"

namespace {

TEST(PowerBattery, ChargeFollowsTheCurvesOfTheBatteryCurrent) {
    struct Case {
        const char* name;
        float voltage_mv;
        int32_t current_ma;
        bool charging;
        uint8_t percent;
    };
    const Case cases[] = {
        // not charging: the discharge curves
        {"mid voltage, light load", 3707, -300, false, 50},
        {"mid voltage, heavy load", 3707, -2500, false, 65},  // 50.0 on one curve, 65.12 on the other
        {"halfway between the loads", 3707, -1400, false, 57},
        {"at the first point", 2600, -300, false, 0},
        {"below the first point", 2000, -300, false, 0},
        {"above the last point", 4250, -300, false, 100},
        {"between points", 3740, -300, false, 53},  // 50 + 5 * 33 / 50, truncated
        {"extrapolated below the light load", 3707, 0, false, 47},
        {"extrapolated past the heavy load and capped", 4150, -5000, false, 100},
        // a current while not charging counts by its size
        {"positive current, not charging", 3707, 300, false, 50},
        // charging with a charge current: the charge curves
        {"charging, light current", 3777, 300, true, 50},
        {"charging, heavy current", 3892, 2500, true, 50},
        {"charging, below the first point", 2900, 1000, true, 0},
        {"charging at full voltage", 4300, 2500, true, 100},
        // charging without a current into the battery: the discharge curves
        {"charging flag without current", 3707, 0, true, 47},
        {"charging flag with discharge", 3707, -300, true, 50},
        // extrapolation past the heavy charge current that goes below zero gives 0
        {"negative result", 3400, 5000, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(power_get_battery_charge(c.voltage_mv, c.current_ma, c.charging), c.percent);
    }
}

}  // namespace
