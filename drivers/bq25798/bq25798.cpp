// The battery charger's driver: register access, field layouts, unit
// conversions and the board's configuration sequence.
#include "bq25798.h"

#include <core/check.h>
#include <core/log.h>

#include <string.h>

namespace {

// Log tag shared by the driver's messages; only bq25798_init logs.
constexpr const char kTag[] = "bq25798";
// Bus timeout, in milliseconds, that each of the four register access wrappers passes to every I2C
// transfer.
constexpr uint32_t kTimeoutMs = 50;

// Expected PN field of the part information register; bq25798_init fails on any other value.
constexpr uint8_t kPartNumber = 3;
// Upper bounds for the three limit setters, enforced as fatal checks before any bus traffic.
constexpr uint32_t kInputCurrentMaxMa = 3300;
constexpr uint32_t kChargeCurrentMaxMa = 5000;
constexpr uint32_t kChargeVoltageMaxMv = 4200;
constexpr uint32_t kInputCurrentDefaultMa = 500;

// Configuration values written whole.
constexpr uint8_t kMask0OnlyVbusPresent = 0xFE;
constexpr uint8_t kMaskAll = 0xFF;
constexpr uint8_t kAdcContinuous = 0x80;
constexpr uint8_t kAdcOff = 0x00;
constexpr uint8_t kChargerControl2Idle = 0x00;
constexpr uint8_t kNtcControl0 = 0x72;
constexpr uint8_t kNtcControl1 = 0x34;

// Each register layout must be exactly one byte, so the memcpy in as_layout and as_byte moves the
// whole register and nothing more.
static_assert(sizeof(Bq25798Reg09TerminationControl) == 1);
static_assert(sizeof(Bq25798Reg0FChargerControl0) == 1);
static_assert(sizeof(Bq25798Reg10ChargerControl1) == 1);
static_assert(sizeof(Bq25798Reg11ChargerControl2) == 1);
static_assert(sizeof(Bq25798Reg12ChargerControl3) == 1);
static_assert(sizeof(Bq25798Reg14ChargerControl5) == 1);
static_assert(sizeof(Bq25798Reg17NtcControl0) == 1);
static_assert(sizeof(Bq25798Reg18NtcControl1) == 1);
static_assert(sizeof(Bq25798Reg2EADCControl) == 1);
static_assert(sizeof(Bq25798Reg48PartInformation) == 1);

// A register's byte viewed through its field layout, and back.
template <typename Layout>
Layout as_layout(uint8_t value) {
    // memcpy reinterprets the byte as the bit-field struct without violating aliasing rules.
    Layout layout;
    memcpy(&layout, &value, sizeof(layout));
    return layout;
}

template <typename Layout>
uint8_t as_byte(const Layout& layout) {
    // Starts at zero so the result is defined even for a layout narrower than a byte, which the
    // static_asserts rule out anyway.
    uint8_t value = 0;
    memcpy(&value, &layout, sizeof(value));
    return value;
}

// Reads a register into its layout, lets `change` edit it and writes it back.
template <typename Layout, typename Change>
bool modify(VornHalI2cBusHandle* handle, uint8_t reg, Change change) {
    // Read-modify-write keeps every field that `change` leaves alone. If the read fails, nothing
    // is written and false is returned.
    uint8_t value = 0;
    if (!bq25798_read_reg_8(handle, reg, &value)) return false;
    Layout layout = as_layout<Layout>(value);
    change(layout);
    return bq25798_write_reg_8(handle, reg, as_byte(layout));
}

// Reads the block of registers from `reg` that `out` lays out.
template <typename Block>
bool read_block(VornHalI2cBusHandle* handle, uint8_t reg, Block* out) {
    // The register count is sizeof(Block): for example 5 for the status block at 0x1B and 2 for
    // the fault block at 0x20.
    vorn_check(out != nullptr);
    uint8_t bytes[sizeof(Block)] = {};
    const bool ret = bq25798_read_mem(handle, reg, bytes, sizeof(bytes));
    // `out` is filled even when the read fails. Callers must check the return value before
    // trusting the fields.
    memcpy(out, bytes, sizeof(bytes));
    return ret;
}

// The ADC registers hold the high byte first, so bytes 0x12, 0x34 give 0x1234.
uint16_t big_endian_16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

extern "C" {

bool bq25798_read_mem(VornHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, uint8_t len) {
    vorn_check(handle != nullptr);
    return vorn_hal_i2c_read_mem(handle, BQ25798_I2C_ADDRESS, mem_addr, data, len, kTimeoutMs);
}

bool bq25798_read_reg_8(VornHalI2cBusHandle* handle, uint8_t reg, uint8_t* data) {
    vorn_check(handle != nullptr);
    return vorn_hal_i2c_read_reg_8(handle, BQ25798_I2C_ADDRESS, reg, data, kTimeoutMs);
}

bool bq25798_write_reg_8(VornHalI2cBusHandle* handle, uint8_t reg, uint8_t data) {
    vorn_check(handle != nullptr);
    return vorn_hal_i2c_write_reg_8(handle, BQ25798_I2C_ADDRESS, reg, data, kTimeoutMs);
}

bool bq25798_write_reg_16(VornHalI2cBusHandle* handle, uint8_t reg, uint16_t data) {
    vorn_check(handle != nullptr);
    return vorn_hal_i2c_write_reg_16(handle, BQ25798_I2C_ADDRESS, reg, data, kTimeoutMs);
}

bool bq25798_init(VornHalI2cBusHandle* handle) {
    uint8_t value = 0;
    // If the read fails, value stays 0 and PN reads as 0. The comparison below then fails as well,
    // but the log still shows what was seen.
    const bool ret = bq25798_read_reg_8(handle, BQ25798_REG_PART_INFORMATION, &value);
    const Bq25798Reg48PartInformation info = as_layout<Bq25798Reg48PartInformation>(value);
    VORN_LOG_I(kTag, "ret: %u pn: %u rev: %u", ret, info.PN, info.DEV_REV);
    return ret && info.PN == kPartNumber;
}

bool bq25798_reset(VornHalI2cBusHandle* handle) {
    // Writes the whole register from zero instead of modifying it. Only REG_RST is set and every
    // other field of 0x09 is written as 0.
    Bq25798Reg09TerminationControl reg = as_layout<Bq25798Reg09TerminationControl>(0);
    reg.REG_RST = 1;
    return bq25798_write_reg_8(handle, BQ25798_REG_TERMINATION_CONTROL, as_byte(reg));
}

bool bq25798_set_cfg(VornHalI2cBusHandle* handle) {
    // watchdog off
    modify<Bq25798Reg10ChargerControl1>(handle, BQ25798_REG_CHARGER_CONTROL_1, [](auto& reg) {
        reg.WATCHDOG = 0;
        reg.WD_RST = 1;
    });
    // only the VBUS-present flag pulls the interrupt line
    bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_0, kMask0OnlyVbusPresent);
    // Masks 1 to 3 are fully set, so none of their events pull the interrupt line.
    bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_1, kMaskAll);
    bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_2, kMaskAll);
    bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_MASK_3, kMaskAll);
    bq25798_write_reg_8(handle, BQ25798_REG_ADC_CONTROL, kAdcContinuous);
    // no D+/D- input detection, no high-voltage adapter, power switch idle
    bq25798_write_reg_8(handle, BQ25798_REG_CHARGER_CONTROL_2, kChargerControl2Idle);
    // Only PFM_FWD_DIS changes; the other control bits of 0x12 are read back unchanged.
    modify<Bq25798Reg12ChargerControl3>(handle, BQ25798_REG_CHARGER_CONTROL_3, [](auto& reg) { reg.PFM_FWD_DIS = 1; });
    modify<Bq25798Reg14ChargerControl5>(handle, BQ25798_REG_CHARGER_CONTROL_5, [](auto& reg) {
        reg.EN_EXTILIM = 0;
        reg.SFET_PRESENT = 1;
        reg.EN_IBAT = 1;
    });
    bq25798_write_reg_8(handle, BQ25798_REG_NTC_CONTROL_0, kNtcControl0);
    bq25798_write_reg_8(handle, BQ25798_REG_NTC_CONTROL_1, kNtcControl1);
    // 500 mA is written as 50, in 10 mA steps.
    bq25798_set_input_current_limit(handle, kInputCurrentDefaultMa);
    return true;
}

bool bq25798_adc_enable(VornHalI2cBusHandle* handle, bool enabled) {
    return bq25798_write_reg_8(handle, BQ25798_REG_ADC_CONTROL, enabled ? kAdcContinuous : kAdcOff);
}

bool bq25798_get_charger_status(VornHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    return read_block(handle, BQ25798_REG_CHARGER_STATUS_0, status);
}

bool bq25798_get_charger_fault(VornHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    return read_block(handle, BQ25798_REG_FAULT_STATUS_0, fault);
}

bool bq25798_get_charger_irq_flags(VornHalI2cBusHandle* handle, uint32_t* flags) {
    vorn_check(flags != nullptr);
    uint8_t bytes[4] = {};
    // Four flag registers from 0x22 upward in one burst. They are assembled little-endian, so 0x23
    // lands in bits 8 to 15, 0x24 in bits 16 to 23 and 0x25 in bits 24 to 31.
    const bool ret = bq25798_read_mem(handle, BQ25798_REG_CHARGER_FLAG_0, bytes, sizeof(bytes));
    *flags = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
             (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return ret;
}

bool bq25798_get_adc_values(VornHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    vorn_check(values != nullptr);
    uint8_t bytes[8] = {};
    // IBUS, IBAT, VBUS
    if (!bq25798_read_mem(handle, BQ25798_REG_IBUS_ADC, bytes, 6)) return false;
    values->usb_i = big_endian_16(&bytes[0]);
    // Two's complement: bytes 0xFF, 0x38 give 0xFF38, which reads as -200 mA.
    values->bat_i = static_cast<int16_t>(big_endian_16(&bytes[2]));
    values->usb_v = big_endian_16(&bytes[4]);
    // VBAT, VSYS, TS, TDIE
    const bool ret = bq25798_read_mem(handle, BQ25798_REG_VBAT_ADC, bytes, 8);
    if (ret) {
        values->bat_v = big_endian_16(&bytes[0]);
        values->sys_v = big_endian_16(&bytes[2]);
        values->temp_bat_pct = static_cast<float>(big_endian_16(&bytes[4])) * 0.0976563f;
        values->temp_charger = static_cast<float>(big_endian_16(&bytes[6])) * 0.5f;
    }
    return ret;
}

bool bq25798_set_input_current_limit(VornHalI2cBusHandle* handle, uint32_t value_ma) {
    vorn_check(value_ma <= kInputCurrentMaxMa);
    // Steps of 10 mA, truncated: 1234 mA writes 123, and 3300 mA writes 330.
    bq25798_write_reg_16(handle, BQ25798_REG_INPUT_CURRENT_LIMIT, static_cast<uint16_t>(value_ma / 10));
    return true;
}

bool bq25798_set_charge_current_limit(VornHalI2cBusHandle* handle, uint32_t value_ma) {
    vorn_check(value_ma <= kChargeCurrentMaxMa);
    return bq25798_write_reg_16(handle, BQ25798_REG_CHARGE_CURRENT_LIMIT,
                                static_cast<uint16_t>((value_ma / 10) & 0x1FFu));
}

bool bq25798_set_charge_voltage_limit(VornHalI2cBusHandle* handle, uint32_t value_mv) {
    vorn_check(value_mv <= kChargeVoltageMaxMv);
    return bq25798_write_reg_16(handle, BQ25798_REG_CHARGE_VOLTAGE_LIMIT,
                                static_cast<uint16_t>((value_mv / 10) & 0x7FFu));
}

bool bq25798_charge_enable(VornHalI2cBusHandle* handle, bool enabled) {
    return modify<Bq25798Reg0FChargerControl0>(handle, BQ25798_REG_CHARGER_CONTROL_0,
                                               [enabled](auto& reg) { reg.EN_CHG = enabled ? 1 : 0; });
}

bool bq25798_power_switch(VornHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // Values 0 to 3 are the ones that fit the 2-bit SDRV_CTRL field.
    vorn_check(static_cast<uint32_t>(mode) <= Bq25798PowerReset);
    return modify<Bq25798Reg11ChargerControl2>(handle, BQ25798_REG_CHARGER_CONTROL_2, [mode](auto& reg) {
        // SDRV_DLY is set together with the mode in one read-modify-write, so the delay choice and
        // the switch action reach the chip in the same write.
        reg.SDRV_DLY = 1;
        reg.SDRV_CTRL = static_cast<uint8_t>(mode);
    });
}

}  // extern "C"
