// Host board: the battery charger's register model, its battery and its
// USB input.
#include "bq25798_model.h"

#include <host_port.h>

#include <algorithm>
#include <cmath>

namespace bq25798_model {

namespace {

// Register map (the part's own numbering).
constexpr uint8_t kRegChargeVoltage = 0x01;
// The 16-bit registers among these are read through reg16 as the high byte at the address and the
// low byte at the next one.
constexpr uint8_t kRegChargeCurrent = 0x03;
constexpr uint8_t kRegInputCurrent = 0x06;
constexpr uint8_t kRegPrechargeControl = 0x08;
constexpr uint8_t kRegTerminationControl = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegFlagLast = 0x27;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegIbatAdc = 0x33;
constexpr uint8_t kRegVbusAdc = 0x35;
constexpr uint8_t kRegVac1Adc = 0x37;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegVsysAdc = 0x3D;
constexpr uint8_t kRegTsAdc = 0x3F;
constexpr uint8_t kRegTdieAdc = 0x41;
constexpr uint8_t kRegAdcLast = 0x46;
constexpr uint8_t kRegPartInformation = 0x48;

// These are bit masks: REG_RST in termination control, WD_RST in control 1, EN_CHG, EN_HIZ and
// EN_TERM in control 0, ADC_EN in ADC control, and SDRV_DLY in control 2.
constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kWdRst = 0x08;
constexpr uint8_t kEnChg = 0x20;
constexpr uint8_t kEnHiz = 0x04;
constexpr uint8_t kEnTerm = 0x02;
constexpr uint8_t kAdcEn = 0x80;
constexpr uint8_t kSdrvDly = 0x01;

// Charge phases as the status register reports them.
constexpr uint8_t kChargeNot = 0;
// update_status places a phase number in bits 5-7 of status register 1, and charge_status shifts
// it back out.
constexpr uint8_t kChargeTrickle = 1;
constexpr uint8_t kChargePre = 2;
constexpr uint8_t kChargeFast = 3;
constexpr uint8_t kChargeTaper = 4;
constexpr uint8_t kChargeTermination = 7;

// The input detection is off on this board: a present input reads as an
// unknown adapter.
constexpr uint8_t kVbusStatUnknown = 5;

// Flag bits (register 0x22 in bits 0-7).
constexpr uint32_t kFlagVbusPresent = 1u << 0;
// Bit n of a flag word lands in flag register 0x22 + n / 8, bit n % 8. For example, bit 9 goes to
// 0x23 bit 1 and bit 15 to 0x23 bit 7.
constexpr uint32_t kFlagAc1Present = 1u << 1;
constexpr uint32_t kFlagPowerGood = 1u << 3;
constexpr uint32_t kFlagVbatPresent = 1u << 9;
constexpr uint32_t kFlagVbusStatus = 1u << 12;
constexpr uint32_t kFlagChargeStatus = 1u << 15;

// An INT pulse is held low for 256 µs, and an undelayed power switch waits 10 s. Dividing mA·ns by
// 3.6e12 gives mAh.
constexpr uint64_t kIntPulseNs = 256'000;
constexpr uint64_t kPowerSwitchDelayNs = 10'000'000'000ull;
constexpr double kNsPerHour = 3.6e12;

// Register values after power-on or a register reset (1-cell battery).
constexpr std::array<std::pair<uint8_t, uint8_t>, 28> kResetValues = {{
    {0x00, 0x04},  // minimal system voltage 3500 mV
    {0x01, 0x01},
    {0x02, 0xA4},  // charge voltage 4200 mV
    {0x03, 0x00},
    {0x04, 0x64},  // charge current 1000 mA
    {0x05, 0x24},  // input voltage limit 3600 mV
    {0x06, 0x01},
    {0x07, 0x2C},  // input current limit 3000 mA
    {0x08, 0xC3},  // pre-charge current 120 mA
    {0x09, 0x05},  // termination current 200 mA
    {0x0A, 0x7A},
    {0x0B, 0x00},
    {0x0C, 0xDC},
    {0x0D, 0x4B},
    {0x0E, 0x3D},
    {0x0F, 0xA2},  // charging and termination
                   // enabled
    {0x10, 0x85},  // watchdog 40 s
    {0x11, 0x40},  // automatic input detection
    {0x13, 0x00},
    {0x14, 0x16},
    {0x15, 0xAA},
    {0x16, 0xC0},
    {0x17, 0x7A},
    {0x18, 0x54},
    {0x2E, 0x30},  // ADC off
    {0x47, 0x00},
    {0x48, 0x19},  // part number 3, revision 1
    {0x12, 0x00},
}};

// The battery: 3000 mAh, 100 mOhm, open-circuit voltage by charge.
constexpr double kCapacityMah = 3000.0;
// This resistance sets both the terminal voltage the ADC reports and the taper current in
// levels().
constexpr double kResistanceOhm = 0.1;
struct OcvPoint {
    double fraction;
    double mv;
};
// Both columns rise strictly, so ocv_lookup can search either one and interpolate the other.
constexpr std::array<OcvPoint, 10> kOcv = {{
    {0.00, 2000},
    {0.02, 3000},
    {0.05, 3300},
    {0.10, 3450},
    {0.20, 3550},
    {0.40, 3680},
    {0.60, 3800},
    {0.80, 3960},
    {0.90, 4060},
    {1.00, 4200},
}};

// Piecewise-linear lookup in the curve, from one coordinate to the other,
// held flat beyond its ends.
double ocv_lookup(double x, double OcvPoint::*from, double OcvPoint::*to) {
    // Inputs below the first point or above the last return that end's value.
    if (x <= kOcv.front().*from) return kOcv.front().*to;
    for (size_t i = 1; i < kOcv.size(); i++) {
        if (x <= kOcv[i].*from) {
            const OcvPoint& a = kOcv[i - 1];
            const OcvPoint& b = kOcv[i];
            // For example, ocv_of_fraction(0.5) falls between 0.40 and 0.60 and gives 3680 + 120 ×
            // 0.1 / 0.2 = 3740 mV.
            return a.*to + (b.*to - a.*to) * (x - a.*from) / (b.*from - a.*from);
        }
    }
    return kOcv.back().*to;
}

double ocv_of_fraction(double fraction) {
    return ocv_lookup(fraction, &OcvPoint::fraction, &OcvPoint::mv);
}

double fraction_of_ocv(double mv) {
    return ocv_lookup(mv, &OcvPoint::mv, &OcvPoint::fraction);
}

// The read-only ranges are status 0x1B-0x21, flags 0x22-0x27, ADC results 0x31-0x46 and part
// information 0x48.
bool is_read_only(uint8_t reg) {
    return (reg >= kRegStatus0 && reg <= kRegFlagLast) || (reg >= kRegIbusAdc && reg <= kRegAdcLast) ||
           reg == kRegPartInformation;
}

}  // namespace

// reset() reads the simulated clock and cancels events, so the model needs the time base running
// when first built.
ChargerModel::ChargerModel() {
    reset();
}

// The interrupt sink, power sink and board power handler survive a reset; everything else returns
// to its power-on state.
void ChargerModel::reset() {
    reset_registers();
    write_counts_.fill(0);
    awaiting_pointer_ = false;
    pointer_ = 0;
    responding_ = true;
    power_switch_pending_ = false;
    battery_present_ = true;
    // fraction_of_ocv(3800) is 0.60, the 0.60 point of the curve, so the battery starts at 1800
    // mAh.
    charge_mah_ = kCapacityMah * fraction_of_ocv(3800);
    vbus_mv_ = 0;
    vbus_source_ = nullptr;
    vbus_context_ = nullptr;
    load_ma_ = 300;
    terminated_ = false;
    // This is the time base for advance(); without it, the first integration would cover all time
    // since start-up.
    last_ns_ = host_time_now_ns();
    if (int_event_ != 0) host_event_cancel(int_event_);
    int_event_ = 0;
    if (power_event_ != 0) host_event_cancel(power_event_);
    power_event_ = 0;
    int_low_ = false;
    update_status();
    // the flags of the state at power-on are not news
    std::fill(regs_.begin() + kRegFlag0, regs_.begin() + kRegFlagLast + 1, 0);
}

// This reset serves both power-on and a REG_RST write. Registers absent from kResetValues, the
// mask registers 0x28-0x2B included, become 0.
void ChargerModel::reset_registers() {
    std::array<uint8_t, kRegisterCount> kept = regs_;
    regs_.fill(0);
    for (const auto& [reg, value] : kResetValues) regs_[reg] = value;
    // status, flags and measurements are not configuration
    std::copy(kept.begin() + kRegStatus0, kept.begin() + kRegFlagLast + 1, regs_.begin() + kRegStatus0);
    std::copy(kept.begin() + kRegIbusAdc, kept.begin() + kRegAdcLast + 1, regs_.begin() + kRegIbusAdc);
}

// The high byte is stored first, which matches reg16.
void ChargerModel::set_reg16(uint8_t reg, uint16_t value) {
    regs_[reg] = static_cast<uint8_t>(value >> 8);
    regs_[reg + 1] = static_cast<uint8_t>(value & 0xFF);
}

bool ChargerModel::vbus_present() const {
    return vbus_mv_ >= 3600;
}

// The input and charge current limits are 9-bit fields in 10 mA steps, and the charge voltage is
// an 11-bit field in 10 mV steps. The reset values 0x012C, 0x0064 and 0x01A4 give 3000 mA, 1000 mA
// and 4200 mV.
uint32_t ChargerModel::input_current_limit_ma() const {
    return (reg16(kRegInputCurrent) & 0x1FF) * 10u;
}

uint32_t ChargerModel::charge_current_limit_ma() const {
    return (reg16(kRegChargeCurrent) & 0x1FF) * 10u;
}

uint32_t ChargerModel::charge_voltage_limit_mv() const {
    return (reg16(kRegChargeVoltage) & 0x7FF) * 10u;
}

// This computes the phase, the currents and the system voltage from the present state without
// changing it; advance() and update_status call it.
ChargerModel::Levels ChargerModel::levels() const {
    const double ocv = ocv_of_fraction(charge_mah_ / kCapacityMah);
    // Power comes from the input only while VBUS is present and EN_HIZ is clear.
    const bool input = vbus_present() && (regs_[kRegChargerControl0] & kEnHiz) == 0;
    Levels result{kChargeNot, 0, 0, 0};
    if (!battery_present_) {
        result.sys_mv = input ? 3700 : 0;
    } else {
        // The system follows the battery's open-circuit voltage, floored at 3500 mV; with no
        // input, the battery supplies the whole load.
        result.sys_mv = static_cast<uint32_t>(std::lround(std::max(ocv, 3500.0)));
        if (!input) result.battery_ma = -static_cast<int32_t>(load_ma_);
    }
    if (!input) return result;

    // What the input limit leaves for the battery after the system's share.
    const double input_mw = input_current_limit_ma() * (vbus_mv_ / 1000.0) * 0.9;
    // The input budget is the limit × VBUS × 90%. With 3000 mA at 5000 mV and a 300 mA load at
    // 3800 mV, that is 13500 − 1140 mW, leaving (13500 − 1140) / 3.8 ≈ 3253 mA for the battery.
    const double load_mw = load_ma_ * (result.sys_mv / 1000.0);
    const double battery_budget_ma = ocv > 0 ? (input_mw - load_mw) / (ocv / 1000.0) : 0;

    double battery_ma = 0;
    // Charging needs a battery and EN_CHG. The phase is then chosen by open-circuit voltage
    // thresholds in the order shown.
    if (battery_present_ && (regs_[kRegChargerControl0] & kEnChg) != 0) {
        const double vreg = charge_voltage_limit_mv();
        const double ichg = charge_current_limit_ma();
        // Termination is 5 bits in 40 mA steps and pre-charge 6 bits in 40 mA steps. The reset
        // values 0x05 and 0xC3 give 200 mA and 120 mA.
        const double iterm = (regs_[kRegTerminationControl] & 0x1F) * 40.0;
        if (ocv < 2200) {
            result.charge_status = kChargeTrickle;
            battery_ma = 100;
        } else if (ocv < 3000) {
            result.charge_status = kChargePre;
            battery_ma = (regs_[kRegPrechargeControl] & 0x3F) * 40.0;
        } else if (terminated_) {
            result.charge_status = kChargeTermination;
        } else if (ocv + ichg * kResistanceOhm < vreg) {
            // At 3800 mV, 3800 + 1000 × 0.1 = 3900 < 4200, so fast charge runs at 1000 mA.
            result.charge_status = kChargeFast;
            battery_ma = ichg;
        } else {
            // At 4150 mV, the taper current is (4200 − 4150) / 0.1 = 500 mA. With EN_TERM set, it
            // terminates once the taper falls below 200 mA, above 4180 mV.
            const double taper = std::max(0.0, (vreg - ocv) / kResistanceOhm);
            if (taper < iterm && (regs_[kRegChargerControl0] & kEnTerm) != 0) {
                result.charge_status = kChargeTermination;
            } else {
                result.charge_status = kChargeTaper;
                battery_ma = taper;
            }
        }
    }
    // a weak input cannot carry the load: the battery makes up the rest
    if (battery_present_) battery_ma = std::min(battery_ma, battery_budget_ma);
    // A negative budget makes the battery current negative, meaning the battery discharges to
    // cover the load.
    result.battery_ma = static_cast<int32_t>(std::lround(battery_ma));
    // Input current is load power plus charging power at open-circuit voltage, divided by 0.9 and
    // by VBUS, and capped at the limit. For example, 1140 + 3800 mW gives ≈1098 mA at 5 V.
    const double drawn_mw = load_mw + std::max(0.0, battery_ma) * (ocv / 1000.0);
    const double input_ma = std::min<double>(drawn_mw / 0.9 / (vbus_mv_ / 1000.0), input_current_limit_ma());
    result.input_ma = static_cast<uint32_t>(std::lround(std::max(0.0, input_ma)));
    return result;
}

// Charge is integrated with the current as it stands at this call, as if it had been constant
// since the last one. For example, 1000 mA over 36 s adds 10 mAh, clamped to 0-3000.
void ChargerModel::advance() {
    const uint64_t now = host_time_now_ns();
    if (now > last_ns_ && battery_present_) {
        const Levels current = levels();
        charge_mah_ += current.battery_ma * static_cast<double>(now - last_ns_) / kNsPerHour;
        charge_mah_ = std::clamp(charge_mah_, 0.0, kCapacityMah);
    }
    last_ns_ = now;
    // termination holds until the battery falls below the recharge threshold
    const double ocv = ocv_of_fraction(charge_mah_ / kCapacityMah);
    // Termination is latched until the open-circuit voltage drops 200 mV below the charge voltage
    // (4000 mV at reset), or until the input or battery goes away.
    if (!vbus_present() || !battery_present_ || ocv < charge_voltage_limit_mv() - 200.0) terminated_ = false;
    if (levels().charge_status == kChargeTermination) terminated_ = true;
    update_status();
}

// Status registers 0-4 are rewritten from levels(), and each watched bit that differs from its old
// value raises its flag.
void ChargerModel::update_status() {
    const Levels now = levels();
    const uint8_t old[5] = {regs_[kRegStatus0], regs_[kRegStatus0 + 1], regs_[kRegStatus0 + 2], regs_[kRegStatus0 + 3],
                            regs_[kRegStatus0 + 4]};
    const bool vbus = vbus_present();
    const uint8_t status0 = static_cast<uint8_t>((vbus ? 0x01 : 0) | (vbus ? 0x02 : 0) | (vbus ? 0x08 : 0));
    // VBUS_STAT sits in bits 1-4, so a present input reads 0x0A, and the charge phase sits in bits
    // 5-7.
    const uint8_t status1 = static_cast<uint8_t>(((vbus ? kVbusStatUnknown : 0) << 1) | (now.charge_status << 5));
    const uint8_t status2 = battery_present_ ? 0x01 : 0x00;
    const uint8_t status3 = (regs_[kRegAdcControl] & kAdcEn) != 0 ? 0x20 : 0x00;
    regs_[kRegStatus0] = status0;
    regs_[kRegStatus0 + 1] = status1;
    regs_[kRegStatus0 + 2] = status2;
    regs_[kRegStatus0 + 3] = status3;
    regs_[kRegStatus0 + 4] = 0;

    uint32_t flags = 0;
    if ((old[0] ^ status0) & 0x01) flags |= kFlagVbusPresent;
    if ((old[0] ^ status0) & 0x02) flags |= kFlagAc1Present;
    if ((old[0] ^ status0) & 0x08) flags |= kFlagPowerGood;
    if ((old[1] ^ status1) & 0x1E) flags |= kFlagVbusStatus;
    if ((old[1] ^ status1) & 0xE0) flags |= kFlagChargeStatus;
    if ((old[2] ^ status2) & 0x01) flags |= kFlagVbatPresent;
    // While ADC_EN is clear, the result registers keep their last values, since reset_registers
    // also keeps them.
    if ((regs_[kRegAdcControl] & kAdcEn) != 0) update_adc(now);
    if (flags != 0) raise_flags(flags);
}

void ChargerModel::update_adc(const Levels& now) {
    const double ocv = battery_present_ ? ocv_of_fraction(charge_mah_ / kCapacityMah) : 0;
    // The terminal voltage includes the IR drop: charging at 1000 mA from 3800 mV reads 3900 mV.
    // IBAT is stored as two's complement.
    const double vbat = battery_present_ ? ocv + now.battery_ma * kResistanceOhm : 0;
    set_reg16(kRegIbusAdc, static_cast<uint16_t>(now.input_ma));
    set_reg16(kRegIbatAdc, static_cast<uint16_t>(static_cast<int16_t>(now.battery_ma)));
    set_reg16(kRegVbusAdc, static_cast<uint16_t>(vbus_mv_));
    set_reg16(kRegVac1Adc, static_cast<uint16_t>(vbus_mv_));
    set_reg16(kRegVbatAdc, static_cast<uint16_t>(std::lround(std::max(0.0, vbat))));
    set_reg16(kRegVsysAdc, static_cast<uint16_t>(now.sys_mv));
    // thermistor at half its range; the die warms with the input current
    set_reg16(kRegTsAdc, 512);
    set_reg16(kRegTdieAdc, static_cast<uint16_t>(60 + now.input_ma / 100));
}

// Flag bits stay set until a read of their register clears them. INT pulses only when a newly
// raised bit is clear in its mask register, 0x28-0x2B.
void ChargerModel::raise_flags(uint32_t flags) {
    uint32_t unmasked = 0;
    for (uint8_t i = 0; i < 4; i++) {
        const uint8_t bits = static_cast<uint8_t>(flags >> (8 * i));
        regs_[kRegFlag0 + i] |= bits;
        unmasked |= static_cast<uint32_t>(bits & ~regs_[kRegMask0 + i]) << (8 * i);
    }
    if (unmasked != 0) pull_int_line();
}

void ChargerModel::pull_int_line() {
    // While a pulse is running, further raises neither extend it nor start another.
    if (int_low_) return;
    int_low_ = true;
    if (int_sink_ != nullptr) int_sink_(false, int_context_);
    int_event_ = host_event_schedule(host_time_now_ns() + kIntPulseNs, int_release, this);
}

// This scheduled event ends the pulse by telling the sink the line is high again.
void ChargerModel::int_release(void* context) {
    ChargerModel* model = static_cast<ChargerModel*>(context);
    model->int_event_ = 0;
    model->int_low_ = false;
    if (model->int_sink_ != nullptr) model->int_sink_(true, model->int_context_);
}

// Every write inside the map is counted, read-only ones included, before being dropped.
void ChargerModel::write_register(uint8_t reg, uint8_t value) {
    if (reg >= kRegisterCount) return;
    write_counts_[reg]++;
    if (is_read_only(reg)) return;
    // A REG_RST write reloads the configuration, and the written byte itself is not stored.
    if (reg == kRegTerminationControl && (value & kRegRst) != 0) {
        reset_registers();
        return;
    }
    // WD_RST never sticks, so it always reads back as 0.
    if (reg == kRegChargerControl1) value &= static_cast<uint8_t>(~kWdRst);
    regs_[reg] = value;
    // A nonzero mode in bits 1-2 of control 2 requests a power switch.
    if (reg == kRegChargerControl2 && ((value >> 1) & 0x03) != 0) power_switch_requested();
    // Writing the ADC control refreshes the status at once, so enabling the ADC fills the result
    // registers immediately.
    if (reg == kRegAdcControl) update_status();
}

// A new request cancels any switch still scheduled. With SDRV_DLY set, stop() acts on it;
// otherwise it waits 10 s.
void ChargerModel::power_switch_requested() {
    if (power_event_ != 0) host_event_cancel(power_event_);
    power_event_ = 0;
    if ((regs_[kRegChargerControl2] & kSdrvDly) != 0) {
        power_switch_pending_ = true;  // at the end of this transfer
    } else {
        power_event_ = host_event_schedule(host_time_now_ns() + kPowerSwitchDelayNs, power_switch_due, this);
    }
}

void ChargerModel::power_switch_due(void* context) {
    ChargerModel* model = static_cast<ChargerModel*>(context);
    model->power_event_ = 0;
    model->power_switch_take_effect();
}

// Modes 1 and 2 stay pending while VBUS is present, and set_vbus retries when the input drops.
// Mode 3 acts at once. The power sink takes precedence over the board handler, which gets a null
// context.
void ChargerModel::power_switch_take_effect() {
    power_switch_pending_ = false;
    const uint8_t mode = (regs_[kRegChargerControl2] >> 1) & 0x03;
    if (mode == 0) return;
    // shutdown and ship mode wait for the adapter to go; a power reset does not
    if (mode != 3 && vbus_present()) return;
    // The mode field is cleared before the sink runs, so a sink that reads the register sees no
    // pending request.
    regs_[kRegChargerControl2] &= static_cast<uint8_t>(~0x06);
    if (power_sink_ != nullptr) {
        power_sink_(mode, power_context_);
    } else if (board_power_handler_ != nullptr) {
        board_power_handler_(mode, nullptr);
    }
}

// The source is polled at once, then again at each bus start and peek.
void ChargerModel::set_vbus_source(HostChargerVbusSource source, void* context) {
    vbus_source_ = source;
    vbus_context_ = context;
    follow_vbus_source();
}

void ChargerModel::follow_vbus_source() {
    if (vbus_source_ == nullptr) return;
    const uint32_t voltage = vbus_source_(vbus_context_);
    if (voltage != vbus_mv_) set_vbus(voltage);
}

// A false return makes the transfer go unanswered. A write transfer's first byte sets the register
// pointer, while a read continues from the pointer already set.
bool ChargerModel::start(bool read) {
    if (!responding_) return false;
    follow_vbus_source();
    advance();
    awaiting_pointer_ = !read;
    return true;
}

bool ChargerModel::write(uint8_t value) {
    if (awaiting_pointer_) {
        awaiting_pointer_ = false;
        pointer_ = value;
        return true;
    }
    write_register(pointer_, value);
    // The pointer is 8 bits and wraps after 255. Data bytes past the map are counted nowhere and
    // dropped.
    pointer_++;
    return true;
}

uint8_t ChargerModel::read() {
    // Reads past the map return 0 but still advance the pointer.
    if (pointer_ >= kRegisterCount) {
        pointer_++;
        return 0;
    }
    const uint8_t value = regs_[pointer_];
    // Reading a flag register clears it.
    if (pointer_ >= kRegFlag0 && pointer_ <= kRegFlagLast) regs_[pointer_] = 0;
    pointer_++;
    return value;
}

// A power switch deferred by SDRV_DLY takes effect here, at the end of the transfer.
void ChargerModel::stop() {
    awaiting_pointer_ = false;
    if (power_switch_pending_) power_switch_take_effect();
}

// advance() runs first, so the elapsed time is accounted at the old battery state. An absent
// battery keeps its last charge for when it returns.
void ChargerModel::set_battery(bool present, uint32_t voltage_mv) {
    advance();
    battery_present_ = present;
    if (present) charge_mah_ = kCapacityMah * fraction_of_ocv(voltage_mv);
    terminated_ = false;
    update_status();
}

uint32_t ChargerModel::battery_voltage() {
    advance();
    // This reports the open-circuit voltage, not the terminal voltage the ADC shows.
    return battery_present_ ? static_cast<uint32_t>(std::lround(ocv_of_fraction(charge_mah_ / kCapacityMah))) : 0;
}

void ChargerModel::set_vbus(uint32_t voltage_mv) {
    advance();
    vbus_mv_ = voltage_mv;
    // The first advance() integrates up to now at the old VBUS. The second adds no charge but
    // recomputes termination and status for the new VBUS.
    advance();
    // a waiting shutdown or ship mode takes effect once the adapter is gone
    if (!vbus_present() && ((regs_[kRegChargerControl2] >> 1) & 0x03) != 0 && power_event_ == 0) {
        power_switch_take_effect();
    }
}

// Unlike a bus read, a peek never clears flags.
uint8_t ChargerModel::peek(uint8_t reg) {
    follow_vbus_source();
    advance();
    return reg < kRegisterCount ? regs_[reg] : 0;
}

// A poke bypasses the read-only check, the write counts and all side effects. The next
// update_status overwrites any poked status register.
void ChargerModel::poke(uint8_t reg, uint8_t value) {
    if (reg < kRegisterCount) regs_[reg] = value;
}

// The phase is read from bits 5-7 of status register 1 after the state is brought up to now.
uint8_t ChargerModel::charge_status() {
    advance();
    return static_cast<uint8_t>(regs_[kRegStatus0 + 1] >> 5);
}

void ChargerModel::set_int_sink(HostChargerIntSink sink, void* context) {
    int_sink_ = sink;
    int_context_ = context;
    // The new sink is told the line's current level at once.
    if (int_sink_ != nullptr) int_sink_(!int_low_, int_context_);
}

void ChargerModel::set_power_sink(HostChargerPowerSink sink, void* context) {
    power_sink_ = sink;
    power_context_ = context;
}

ChargerModel& board_charger() {
    // This function-local static is the board's single instance, created on first use.
    static ChargerModel charger;
    return charger;
}

// These callbacks adapt the bus methods to C; the context passed with them must be a ChargerModel.
const HostI2cDeviceOps& device_ops() {
    static const HostI2cDeviceOps ops = {
        [](void* context, bool read) { return static_cast<ChargerModel*>(context)->start(read); },
        [](void* context, uint8_t value) { return static_cast<ChargerModel*>(context)->write(value); },
        [](void* context) { return static_cast<ChargerModel*>(context)->read(); },
        [](void* context) { static_cast<ChargerModel*>(context)->stop(); },
    };
    return ops;
}

}  // namespace bq25798_model

using bq25798_model::board_charger;

extern "C" {

// Each C entry point below forwards to the board's single charger.
void host_charger_reset(void) {
    board_charger().reset();
}

void host_charger_set_battery(bool present, uint32_t voltage_mv) {
    board_charger().set_battery(present, voltage_mv);
}

bool host_charger_battery_present(void) {
    return board_charger().battery_present();
}

uint32_t host_charger_battery_voltage(void) {
    return board_charger().battery_voltage();
}

void host_charger_set_vbus(uint32_t voltage_mv) {
    board_charger().set_vbus(voltage_mv);
}

uint32_t host_charger_get_vbus(void) {
    return board_charger().vbus();
}

void host_charger_set_vbus_source(HostChargerVbusSource source, void* context) {
    board_charger().set_vbus_source(source, context);
}

void host_charger_set_system_load(uint32_t current_ma) {
    board_charger().set_system_load(current_ma);
}

void host_charger_set_responding(bool responding) {
    board_charger().set_responding(responding);
}

uint8_t host_charger_peek(uint8_t reg) {
    return board_charger().peek(reg);
}

void host_charger_poke(uint8_t reg, uint8_t value) {
    board_charger().poke(reg, value);
}

uint32_t host_charger_write_count(uint8_t reg) {
    return board_charger().write_count(reg);
}

uint32_t host_charger_input_current_limit_ma(void) {
    return board_charger().input_current_limit_ma();
}

uint32_t host_charger_charge_current_limit_ma(void) {
    return board_charger().charge_current_limit_ma();
}

uint32_t host_charger_charge_voltage_limit_mv(void) {
    return board_charger().charge_voltage_limit_mv();
}

uint8_t host_charger_charge_status(void) {
    return board_charger().charge_status();
}

void host_charger_set_int_sink(HostChargerIntSink sink, void* context) {
    board_charger().set_int_sink(sink, context);
}

void host_charger_set_power_sink(HostChargerPowerSink sink, void* context) {
    board_charger().set_power_sink(sink, context);
}

}  // extern "C"
