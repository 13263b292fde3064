// Charge percentage of the battery from its voltage: two discharge curves
// (300 mA and 2500 mA load) and two charge curves (300 mA and 2500 mA
// charge current), interpolated linearly in the battery current.
#include "power_i.h"

#include <array>
#include <cstdlib>

namespace {

using Curve = std::array<uint16_t, 21>;  // mV at 0, 5, ... 100 percent

constexpr Curve vbat_load_low = {2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
                                 3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200};
constexpr Curve vbat_load_high = {2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
                                  3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200};
constexpr Curve vbat_charge_low = {3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
                                   3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240};
constexpr Curve vbat_charge_high = {3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
                                    3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300};

// The currents the "low" and "high" curves belong to.
constexpr float kCurrentLowMa = 300.0f;
constexpr float kCurrentHighMa = 2500.0f;

float curve_percent(const Curve& curve, float voltage) {
    if (voltage <= curve[0]) return 0.0f;
    if (voltage >= curve[20]) return 100.0f;
    for (size_t i = 0; i < 20; i++) {
        if (voltage < curve[i + 1]) {
            return 5.0f * static_cast<float>(i) +
                   5.0f * (voltage - curve[i]) / static_cast<float>(curve[i + 1] - curve[i]);
        }
    }
    return 100.0f;
}

}  // namespace

extern "C" uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool is_charging) {
    const bool charge_curves = is_charging && current_ma > 0;
    const Curve& low = charge_curves ? vbat_charge_low : vbat_load_low;
    const Curve& high = charge_curves ? vbat_charge_high : vbat_load_high;
    const float p_low = curve_percent(low, voltage_mv);
    const float p_high = curve_percent(high, voltage_mv);
    const float current = static_cast<float>(std::abs(current_ma));
    float percent = p_low + (p_high - p_low) * (current - kCurrentLowMa) / (kCurrentHighMa - kCurrentLowMa);
    if (percent > 100.0f) percent = 100.0f;
    if (percent < 0.0f) return 0;
    return static_cast<uint8_t>(percent);
}
