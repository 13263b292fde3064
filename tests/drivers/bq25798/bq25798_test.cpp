// The charger driver: what each operation puts on the bus (registers,
// field layouts, unit conversions, the configuration sequence) and how it
// reads the status, flags and measurements back, against a plain register
// file at the charger's address.
#include <gtest/gtest.h>

#include <bq25798/bq25798.h>
#include <hal/i2c.h>
#include <host_i2c.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "host_port.h"
#include "scenario.h"

using core_test::crash_in_scenario;
using core_test::LogCapture;
using core_test::run_scenario;

namespace {

using Write = std::pair<uint8_t, std::vector<uint8_t>>;  // register, bytes written from it

// Registers that take every write and return what they hold; each write
// transfer is written down. Reading `nack_reg` is refused.
struct RegisterFile {
    // 256 registers, all zero until a test presets them.
    std::array<uint8_t, 256> regs{};
    // One entry per write transfer: the register pointer, then the data bytes that followed it.
    std::vector<Write> writes;
    // -1 means no register refuses a read.
    int nack_reg = -1;
    // Advances after each data byte written or read, so multi-byte transfers walk consecutive
    // registers.
    uint8_t pointer = 0;
    // Set when a write transfer starts; the first byte written is then taken as the register
    // pointer, not as data.
    bool awaiting_pointer = false;

    static const HostI2cDeviceOps ops;
};

// A read is refused at its start when the pointer is nack_reg. A write start makes the next byte
// the pointer and opens a new writes entry; the stop callback clears awaiting_pointer.
const HostI2cDeviceOps RegisterFile::ops = {
    [](void* context, bool read) {
        auto* file = static_cast<RegisterFile*>(context);
        if (read) return file->pointer != file->nack_reg;
        file->awaiting_pointer = true;
        return true;
    },
    [](void* context, uint8_t value) {
        auto* file = static_cast<RegisterFile*>(context);
        if (file->awaiting_pointer) {
            file->awaiting_pointer = false;
            file->pointer = value;
            file->writes.push_back({value, {}});
        } else {
            // Data bytes land at the pointer and advance it, so a 16-bit write of 50 to 0x06 puts
            // 0x00 in 0x06 and 0x32 in 0x07.
            file->writes.back().second.push_back(value);
            file->regs[file->pointer++] = value;
        }
        return true;
    },
    [](void* context) {
        auto* file = static_cast<RegisterFile*>(context);
        return file->regs[file->pointer++];
    },
    [](void* context) { static_cast<RegisterFile*>(context)->awaiting_pointer = false; },
};

// Every test here uses bus 1.
VornHalI2cBusHandle* const bus = &vorn_hal_i2c_handle_1;

// The register writes only (without the pointer-only writes of reads).
std::vector<Write> register_writes(const RegisterFile& file) {
    // A read first writes only the pointer, which leaves an entry with no data; those entries are
    // dropped here.
    std::vector<Write> result;
    for (const Write& write : file.writes) {
        if (!write.second.empty()) result.push_back(write);
    }
    return result;
}

// Runs `body` holding the bus with `file` at the charger's address.
void with_registers(RegisterFile& file, const std::function<void()>& body) {
    run_scenario([&] {
        // The bus is set up and held before body runs, because the driver calls expect the bus
        // already acquired.
        vorn_hal_i2c_init_early();
        host_i2c_attach(BQ25798_I2C_ADDRESS, false, &RegisterFile::ops, &file);
        vorn_hal_i2c_acquire(bus);
        body();
        vorn_hal_i2c_release(bus);
    });
}

// Each value is written in units of 10 and rounded down, high byte first. For example, 1505 mA
// becomes 150, which is the bytes 0x00 and 0x96.
TEST(Bq25798, LimitsAreWrittenAsSixteenBitRegistersInTheirUnits) {
    struct Case {
        const char* name;
        bool (*set)(VornHalI2cBusHandle*, uint32_t);
        uint32_t value;
        uint8_t reg;
        uint16_t written;
    };
    const Case cases[] = {
        {"input 500 mA", bq25798_set_input_current_limit, 500, 0x06, 50},
        {"input 3300 mA", bq25798_set_input_current_limit, 3300, 0x06, 330},
        {"input 2000 mA", bq25798_set_input_current_limit, 2000, 0x06, 200},
        {"input 1505 mA rounds down", bq25798_set_input_current_limit, 1505, 0x06, 150},
        {"charge current 1500 mA", bq25798_set_charge_current_limit, 1500, 0x03, 150},
        {"charge current 5000 mA", bq25798_set_charge_current_limit, 5000, 0x03, 500},
        {"charge voltage 4200 mV", bq25798_set_charge_voltage_limit, 4200, 0x01, 420},
        {"charge voltage 3000 mV", bq25798_set_charge_voltage_limit, 3000, 0x01, 300},
    };
    RegisterFile file;
    std::vector<bool> results;
    with_registers(file, [&] {
        for (const Case& c : cases) results.push_back(c.set(bus, c.value));
    });
    const std::vector<Write> writes = register_writes(file);
    // Each setter makes exactly one register write.
    ASSERT_EQ(writes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i]);
        EXPECT_EQ(writes[i].first, cases[i].reg);
        EXPECT_EQ(writes[i].second, (std::vector<uint8_t>{static_cast<uint8_t>(cases[i].written >> 8),
                                                          static_cast<uint8_t>(cases[i].written & 0xFF)}));
    }
}

using Bq25798DeathTest = ::testing::Test;

// Each value is one above the highest the setter accepts, and each null pointer is where a result
// should go.
TEST(Bq25798DeathTest, OutOfRangeValuesAndMissingPointersAreFatalChecks) {
    struct Case {
        const char* name;
        void (*misuse)();
    };
    const Case cases[] = {
        {"input 3301 mA", [] { bq25798_set_input_current_limit(bus, 3301); }},
        {"charge current 5001 mA", [] { bq25798_set_charge_current_limit(bus, 5001); }},
        {"charge voltage 4201 mV", [] { bq25798_set_charge_voltage_limit(bus, 4201); }},
        {"power switch mode 4", [] { bq25798_power_switch(bus, static_cast<Bq25798PowerSwitch>(4)); }},
        {"no status", [] { bq25798_get_charger_status(bus, nullptr); }},
        {"no fault", [] { bq25798_get_charger_fault(bus, nullptr); }},
        {"no flags", [] { bq25798_get_charger_irq_flags(bus, nullptr); }},
        {"no values", [] { bq25798_get_adc_values(bus, nullptr); }},
        {"no handle", [] { bq25798_adc_enable(nullptr, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_DEATH runs each misuse in a child process, so one crash does not end the loop.
        EXPECT_DEATH(crash_in_scenario([&] {
                         vorn_hal_i2c_init_early();
                         vorn_hal_i2c_acquire(bus);
                         c.misuse();
                     }),
                     "vorn_check failed");
    }
}

TEST(Bq25798, InitAcceptsOnlyItsPartNumber) {
    struct Case {
        uint8_t part_information;
        bool answers;
        bool alive;
        const char* line;
    };
    const Case cases[] = {
        {0x19, true, true, "ret: 1 pn: 3 rev: 1"},
        {0x18, true, true, "ret: 1 pn: 3 rev: 0"},
        {0x21, true, false, "ret: 1 pn: 4 rev: 1"},
        {0x19, false, false, "ret: 0 pn: 0 rev: 0"},
    };
    RegisterFile file;
    LogCapture log;
    std::vector<bool> alive;
    with_registers(file, [&] {
        for (const Case& c : cases) {
            // The expected lines show 0x19 split as part number 3 in bits 5-3 and revision 1 in
            // bits 2-0; 0x21 gives part number 4, which init rejects.
            file.regs[0x48] = c.part_information;
            // A refused read makes init fail and log zeros for every field.
            file.nack_reg = c.answers ? -1 : 0x48;
            alive.push_back(bq25798_init(bus));
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(alive[i], cases[i].alive);
        // The capture holds all four lines, so each expected line is searched for in the whole
        // text.
        EXPECT_NE(log.text().find(std::string("[I][bq25798] \033[0m") + cases[i].line + "\r\n"), std::string::npos);
    }
}

TEST(Bq25798, ConfigurationSequenceWritesTheBoardsSettingsInOrder) {
    RegisterFile file;
    // the charger's reset values of the registers the sequence modifies
    file.regs[0x10] = 0x85;
    file.regs[0x12] = 0x00;
    file.regs[0x14] = 0x16;
    bool reset = false;
    bool configured = false;
    with_registers(file, [&] {
        // Reset first, which is why 0x09 is the first write expected.
        reset = bq25798_reset(bus);
        configured = bq25798_set_cfg(bus);
    });
    EXPECT_TRUE(reset);
    EXPECT_TRUE(configured);
    const std::vector<Write> expected = {
        {0x09, {0x40}},  // register reset
        {0x10, {0x88}},  // watchdog off, watchdog timer reset, backup bits kept
        {0x28, {0xFE}},  // only VBUS present raises the line
        {0x29, {0xFF}}, {0x2A, {0xFF}}, {0x2B, {0xFF}},       {0x2E, {0x80}},  // ADC on, continuous
        {0x11, {0x00}},                                                        // no input detection, power switch idle
        {0x12, {0x10}},                                                        // forward PFM off
        {0x14, {0xB4}},  // external limit off, ship FET present, battery current sensing on
        {0x17, {0x72}}, {0x18, {0x34}}, {0x06, {0x00, 0x32}},  // input limit 500 mA
    };
    // Compares writes only; the driver's reads add no entries after filtering.
    EXPECT_EQ(register_writes(file), expected);
}

TEST(Bq25798, SwitchesModifyOnlyTheirFields) {
    struct Case {
        const char* name;
        uint8_t reg;
        uint8_t before;
        bool (*apply)();
        uint8_t after;
    };
    const Case cases[] = {
        {"power off from 0x00", 0x11, 0x00, [] { return bq25798_power_switch(bus, Bq25798PowerOff); }, 0x05},
        {"shutdown", 0x11, 0x00, [] { return bq25798_power_switch(bus, Bq25798PowerShutdown); }, 0x03},
        {"power reset", 0x11, 0x00, [] { return bq25798_power_switch(bus, Bq25798PowerReset); }, 0x07},
        {"idle keeps other bits", 0x11, 0xFE, [] { return bq25798_power_switch(bus, Bq25798PowerIdle); }, 0xF9},
        {"charge disable", 0x0F, 0xA2, [] { return bq25798_charge_enable(bus, false); }, 0x82},
        {"charge enable", 0x0F, 0x82, [] { return bq25798_charge_enable(bus, true); }, 0xA2},
        {"ADC on", 0x2E, 0x30, [] { return bq25798_adc_enable(bus, true); }, 0x80},
        {"ADC off", 0x2E, 0xB0, [] { return bq25798_adc_enable(bus, false); }, 0x00},
    };
    RegisterFile file;
    std::vector<std::pair<bool, uint8_t>> results;
    with_registers(file, [&] {
        for (const Case& c : cases) {
            // Each case sets its before value first, so the read-modify-write starts from a known
            // byte.
            file.regs[c.reg] = c.before;
            const bool ok = c.apply();
            results.push_back({ok, file.regs[c.reg]});
        }
    });
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].first);
        // Idle turns 0xFE into 0xF9: bits 2 and 1 are cleared, bit 0 is set and the upper bits are
        // kept. ADC on or off also clears bits 5 and 4.
        EXPECT_EQ(results[i].second, cases[i].after);
    }
}

TEST(Bq25798, StatusFaultAndFlagsKeepTheRegisterLayout) {
    RegisterFile file;
    // 0x1B-0x1F: VBUS present and power good; input type 11, fast charge;
    // battery present, ICO at maximum; ADC done; cold
    const uint8_t status_bytes[5] = {0x09, (11 << 1) | (3 << 5), 0x81, 0x20, 0x08};
    memcpy(&file.regs[0x1B], status_bytes, sizeof(status_bytes));
    file.regs[0x20] = 0x41;  // VAC1 and VBUS over-voltage
    file.regs[0x21] = 0x84;  // thermal shutdown, VSYS short
    // Registers 0x22 to 0x25 fill flags from the low byte up: 0x01, 0x80, 0x20 and 0x01 give
    // 0x01208001.
    const uint8_t flags_bytes[4] = {0x01, 0x80, 0x20, 0x01};
    memcpy(&file.regs[0x22], flags_bytes, sizeof(flags_bytes));
    Bq25798ChargerStatus status = {};
    Bq25798ChargerFault fault = {};
    uint32_t flags = 0;
    with_registers(file, [&] {
        EXPECT_TRUE(bq25798_get_charger_status(bus, &status));
        EXPECT_TRUE(bq25798_get_charger_fault(bus, &fault));
        EXPECT_TRUE(bq25798_get_charger_irq_flags(bus, &flags));
    });
    EXPECT_EQ(status.vbus_present, 1);
    EXPECT_EQ(status.ac1_present, 0);
    EXPECT_EQ(status.power_good, 1);
    EXPECT_EQ(status.vbus_stat, Bq25798ChargerStatusVbusStatVbus);
    EXPECT_EQ(status.chg_stat, Bq25798ChargerStatusChargeStatFast);
    EXPECT_EQ(status.vbat_present_stat, 1);
    EXPECT_EQ(status.ico_stat, Bq25798ChargerStatusIcoMaximum);
    EXPECT_EQ(status.adc_done_stat, 1);
    EXPECT_EQ(status.ts_cold_stat, 1);
    EXPECT_EQ(status.ts_hot_stat, 0);
    EXPECT_EQ(fault.vac1_ovp, 1);
    EXPECT_EQ(fault.vbus_ovp, 1);
    EXPECT_EQ(fault.ibat_reg, 0);
    EXPECT_EQ(fault.therm_shut, 1);
    EXPECT_EQ(fault.vsys_short, 1);
    EXPECT_EQ(flags, 0x01208001u);  // register 0x22 in bits 0-7
}

TEST(Bq25798, AdcValuesAreDecodedFromBigEndianRegisters) {
    RegisterFile file;
    // Big-endian 16-bit values: 0x044A is 1098, and 0xFED4 read as signed is -300.
    const uint8_t first[6] = {0x04, 0x4A, 0xFE, 0xD4, 0x13, 0x88};  // IBUS 1098, IBAT -300, VBUS 5000
    // VBAT 4000, VSYS 3800, TS 512, TDIE 0x0050
    const uint8_t second[8] = {0x0F, 0xA0, 0x0E, 0xD8, 0x02, 0x00, 0x00, 0x50};
    memcpy(&file.regs[0x31], first, sizeof(first));
    // Die temperature 0x0050 is 80 half-degrees, giving the 40.0 expected below.
    memcpy(&file.regs[0x3B], second, sizeof(second));
    Bq25798AdcValues values = {};
    Bq25798AdcValues negative = {};
    Bq25798AdcValues refused = {};
    refused.bat_v = 1234;
    bool ok = false;
    bool refused_ok = true;
    with_registers(file, [&] {
        ok = bq25798_get_adc_values(bus, &values);
        // a die temperature below zero reads as a large unsigned value
        file.regs[0x41] = 0xFF;
        file.regs[0x42] = 0xF6;
        bq25798_get_adc_values(bus, &negative);
        // The first read, at 0x31, fails, so nothing more is read and refused keeps 1234 and 0.
        file.nack_reg = 0x31;
        refused_ok = bq25798_get_adc_values(bus, &refused);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(values.usb_i, 1098);
    EXPECT_EQ(values.bat_i, -300);
    EXPECT_EQ(values.usb_v, 5000);
    EXPECT_EQ(values.bat_v, 4000);
    EXPECT_EQ(values.sys_v, 3800);
    EXPECT_FLOAT_EQ(values.temp_bat_pct, 512 * 0.0976563f);
    EXPECT_FLOAT_EQ(values.temp_charger, 40.0f);
    EXPECT_FLOAT_EQ(negative.temp_charger, 0xFFF6 * 0.5f);
    EXPECT_FALSE(refused_ok);
    EXPECT_EQ(refused.bat_v, 1234);  // nothing set after the first read failed
    EXPECT_EQ(refused.usb_v, 0);
}

TEST(Bq25798, TransfersGiveUpAfterFiftyMilliseconds) {
    RegisterFile file;
    bool ok = true;
    uint64_t took = 0;
    with_registers(file, [&] {
        // The device holds the clock, so the transfer can only end by timing out.
        host_i2c_set_clock_stretch(true);
        const uint64_t start = host_time_now_ns();
        uint8_t value = 0;
        ok = bq25798_read_reg_8(bus, 0x48, &value);
        took = host_time_now_ns() - start;
        host_i2c_set_clock_stretch(false);
    });
    EXPECT_FALSE(ok);
    // Measured in host nanoseconds: the read must give up between 50 and 51 ms.
    EXPECT_GE(took, 50'000'000u);
    EXPECT_LT(took, 51'000'000u);
}

}  // namespace
