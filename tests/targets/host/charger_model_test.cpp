// The charger model behind I2C address 0xD6: its registers as the bus sees
// them (reset values, register reset, read-to-clear flags), the interrupt
// line, the status and measurements of the battery and input model, the
// charge phases in virtual time and the power switch.
#include <gtest/gtest.h>

#include <hal/i2c.h>
#include <host_charger.h>

#include <core/kernel.h>

#include <vector>

#include "host_port.h"
#include "scenario.h"

using core_test::run_scenario;

namespace {

// Every test reaches the charger model through this bus handle.
VornHalI2cBusHandle* const handle = &vorn_hal_i2c_handle_1;
// Every access in this file goes to this one device address.
constexpr uint8_t kAddress = HOST_CHARGER_I2C_ADDRESS;

// Returns 0 when the read fails; the failure itself is recorded by EXPECT_TRUE and the test
// carries on.
uint8_t read_reg(uint8_t reg) {
    uint8_t value = 0;
    EXPECT_TRUE(vorn_hal_i2c_read_reg_8(handle, kAddress, reg, &value, 50));
    return value;
}

uint16_t read_reg16(uint8_t reg) {
    uint16_t value = 0;
    EXPECT_TRUE(vorn_hal_i2c_read_reg_16(handle, kAddress, reg, &value, 50));
    return value;
}

// A failed write is only recorded; the test carries on.
void write_reg(uint8_t reg, uint8_t value) {
    EXPECT_TRUE(vorn_hal_i2c_write_reg_8(handle, kAddress, reg, value, 50));
}

// Runs `body` with the charger in its start state and the bus held
// (within a scenario).
void fresh_charger(const std::function<void()>& body) {
    // Reset happens before the bus is taken, so each body sees the model's start state.
    host_charger_reset();
    vorn_hal_i2c_acquire(handle);
    body();
    vorn_hal_i2c_release(handle);
}

// One scenario per test case: the kernel starts once per process.
void in_scenario(const std::function<void()>& body) {
    run_scenario([&] {
        vorn_hal_i2c_init_early();
        body();
    });
}

void with_charger(const std::function<void()>& body) {
    // Each test case gets its own scenario, a fresh I2C early init and a reset charger.
    in_scenario([&] { fresh_charger(body); });
}

TEST(HostCharger, RegistersStartAtTheirResetValuesAndReturnThereOnRegisterReset) {
    with_charger([] {
        EXPECT_EQ(read_reg(0x48), 0x19);  // part number 3, revision 1
        EXPECT_EQ(read_reg16(0x01), 420);
        EXPECT_EQ(read_reg16(0x03), 100);
        EXPECT_EQ(read_reg16(0x06), 300);
        EXPECT_EQ(read_reg(0x2E), 0x30);

        // Writing 50 to 0x06 makes the model report a 500 mA input limit, checked a few lines
        // below.
        EXPECT_TRUE(vorn_hal_i2c_write_reg_16(handle, kAddress, 0x06, 50, 50));
        write_reg(0x2E, 0x80);
        // The write itself succeeds, but the value read back stays 0x19.
        write_reg(0x48, 0x00);  // read-only
        EXPECT_EQ(host_charger_input_current_limit_ma(), 500u);
        EXPECT_EQ(read_reg(0x48), 0x19);

        // After the register reset, the earlier writes to 0x06 and 0x2E are gone, while 0x09 reads
        // back 0x05 rather than the 0x40 written.
        write_reg(0x09, 0x40);
        EXPECT_EQ(read_reg16(0x06), 300);
        EXPECT_EQ(read_reg(0x2E), 0x30);
        EXPECT_EQ(read_reg(0x09), 0x05);
        // Exactly one write reached 0x09 in this case.
        EXPECT_EQ(host_charger_write_count(0x09), 1u);
    });
}

TEST(HostCharger, DoesNotAnswerWhenTold) {
    with_charger([] {
        // While the model is told not to respond, a read fails; answering again brings reads back.
        host_charger_set_responding(false);
        uint8_t value = 0;
        EXPECT_FALSE(vorn_hal_i2c_read_reg_8(handle, kAddress, 0x48, &value, 50));
        host_charger_set_responding(true);
        EXPECT_TRUE(vorn_hal_i2c_read_reg_8(handle, kAddress, 0x48, &value, 50));
    });
}

struct LineChange {
    bool level;
    uint64_t time_ns;
};

void record_line(bool level, void* context) {
    // Records each edge of the interrupt line with the virtual time it happened.
    static_cast<std::vector<LineChange>*>(context)->push_back({level, host_time_now_ns()});
}

TEST(HostCharger, VbusChangesSetReadToClearFlagsAndPulseTheLineWhenUnmasked) {
    struct Case {
        uint8_t mask0;
        bool pulses;
    };
    in_scenario([] {
        // 0xFE leaves only bit 0 of 0x28 unmasked; 0xFF masks all of it. The flags must be set
        // either way; only the line differs.
        for (const Case& c : {Case{0xFE, true}, Case{0xFF, false}}) {
            SCOPED_TRACE(c.mask0);
            std::vector<LineChange> line;
            uint8_t flags_attach = 0;
            uint8_t flags_again = 0;
            uint8_t flags_detach = 0;
            fresh_charger([&] {
                host_charger_set_int_sink(record_line, &line);
                line.clear();
                write_reg(0x28, c.mask0);
                // the other flags (charge phase, ...) stay quiet
                for (uint8_t reg = 0x29; reg <= 0x2B; reg++) write_reg(reg, 0xFF);
                host_charger_set_vbus(5000);
                vorn_delay_ms(1);
                flags_attach = read_reg(0x22);
                // Read-to-clear: the second read of 0x22 returns 0x00.
                flags_again = read_reg(0x22);
                host_charger_set_vbus(0);
                vorn_delay_ms(1);
                flags_detach = read_reg(0x22);
                host_charger_set_int_sink(nullptr, nullptr);
            });
            // VBUS present, AC1 present, power good
            EXPECT_EQ(flags_attach, 0x0B);
            EXPECT_EQ(flags_again, 0x00);
            // Detach sets the same bits again.
            EXPECT_EQ(flags_detach, 0x0B);
            if (c.pulses) {
                // One pulse each for attach and detach: low, then high again.
                ASSERT_EQ(line.size(), 4u);
                EXPECT_FALSE(line[0].level);
                EXPECT_TRUE(line[1].level);
                // Each pulse is 256 µs (256 000 ns) low in virtual time.
                EXPECT_EQ(line[1].time_ns - line[0].time_ns, 256'000u);
                EXPECT_FALSE(line[2].level);
                EXPECT_TRUE(line[3].level);
            } else {
                EXPECT_TRUE(line.empty());
            }
        }
    });
}

TEST(HostCharger, StatusAndMeasurementsFollowTheBatteryAndTheInput) {
    struct Case {
        const char* name;
        bool battery;
        uint32_t battery_mv;
        uint32_t vbus_mv;
        uint8_t status0;  // 0x1B
        uint8_t status1;  // 0x1C: input type and charge phase
        uint8_t status2;  // 0x1D: battery present
        uint16_t ibus, ibat, vbus, vbat, vsys;
    };
    // 300 mA system load, 100 mOhm battery, 1000 mA charge current after reset
    const Case cases[] = {
        {"battery only", true, 3800, 0, 0x00, 0x00, 0x01, 0, static_cast<uint16_t>(-300), 0, 3770, 3800},
        {"battery and 5 V", true, 3800, 5000, 0x0B, (5 << 1) | (3 << 5), 0x01, 1098, 1000, 5000, 3900, 3800},
        {"weak battery, pre-charge", true, 2800, 5000, 0x0B, (5 << 1) | (2 << 5), 0x01, 308, 120, 5000, 2812, 3500},
        {"deeply discharged, trickle", true, 2100, 5000, 0x0B, (5 << 1) | (1 << 5), 0x01, 280, 100, 5000, 2110, 3500},
        {"no battery, 5 V", false, 0, 5000, 0x0B, (5 << 1), 0x00, 247, 0, 5000, 0, 3700},
    };
    in_scenario([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fresh_charger([&] {
                host_charger_set_battery(c.battery, c.battery_mv);
                host_charger_set_vbus(c.vbus_mv);
                // Written before the measurements are read, as in every case here.
                write_reg(0x2E, 0x80);
                uint8_t status[5] = {};
                // Reads 0x1B..0x1F in one transfer; only the first three bytes are checked.
                EXPECT_TRUE(vorn_hal_i2c_read_mem(handle, kAddress, 0x1B, status, sizeof(status), 50));
                EXPECT_EQ(status[0], c.status0);
                EXPECT_EQ(status[1], c.status1);
                EXPECT_EQ(status[2], c.status2);
                EXPECT_EQ(read_reg16(0x31), c.ibus);
                EXPECT_EQ(read_reg16(0x33), c.ibat);
                EXPECT_EQ(read_reg16(0x35), c.vbus);
                EXPECT_EQ(read_reg16(0x3B), c.vbat);
                EXPECT_EQ(read_reg16(0x3D), c.vsys);
                EXPECT_EQ(read_reg16(0x3F), 512);  // thermistor at half its range
            });
        }
    });
}

TEST(HostCharger, ChargesThroughFastTaperAndTerminationInVirtualTime) {
    std::vector<uint8_t> phases;
    uint16_t ibat_at_end = 1;
    uint32_t ocv_at_end = 0;
    with_charger([&] {
        host_charger_set_battery(true, 3900);
        host_charger_set_vbus(5000);
        write_reg(0x2E, 0x80);
        // Polls once per virtual minute for at most a day, recording each phase change, and stops
        // at phase 7.
        for (int minute = 0; minute < 24 * 60; minute++) {
            // The charge phase sits in bits 7..5 of 0x1C.
            const uint8_t phase = static_cast<uint8_t>(read_reg(0x1C) >> 5);
            if (phases.empty() || phases.back() != phase) phases.push_back(phase);
            if (phase == 7) break;
            // Each delay advances virtual time by a minute, not wall time.
            vorn_delay_ms(60'000);
        }
        ibat_at_end = read_reg16(0x33);
        ocv_at_end = host_charger_battery_voltage();
    });
    // Fast charge, then taper, then termination, with no other phase in between.
    EXPECT_EQ(phases, (std::vector<uint8_t>{3, 4, 7}));
    EXPECT_EQ(ibat_at_end, 0);
    // After termination the model's battery voltage must sit above 4180 mV.
    EXPECT_GT(ocv_at_end, 4180u);
}

TEST(HostCharger, PowerSwitchTakesEffectAsTheChargerWould) {
    struct Case {
        const char* name;
        uint8_t reg11;
        uint32_t vbus_mv;
        uint32_t wait_ms;
        std::vector<uint8_t> modes_after_write;  // right after the write
        std::vector<uint8_t> modes_later;        // after the wait, with the input removed
    };
    const Case cases[] = {
        {"ship mode at once", 0x05, 0, 0, {2}, {2}},
        {"shutdown at once", 0x03, 0, 0, {1}, {1}},
        {"power reset with input", 0x07, 5000, 0, {3}, {3}},
        {"ship mode waits for the adapter to go", 0x05, 5000, 0, {}, {2}},
        {"ship mode after the 10 s delay", 0x04, 0, 10'001, {}, {2}},
        {"idle", 0x01, 0, 0, {}, {}},
    };
    in_scenario([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<uint8_t> modes;
            std::vector<uint8_t> after_write;
            fresh_charger([&] {
                host_charger_set_power_sink(
                    [](uint8_t mode, void* context) { static_cast<std::vector<uint8_t>*>(context)->push_back(mode); },
                    &modes);
                host_charger_set_vbus(c.vbus_mv);
                write_reg(0x11, c.reg11);
                // A copy taken here, so later modes don't alter what is compared with
                // modes_after_write.
                after_write = modes;
                vorn_delay_ms(c.wait_ms);
                host_charger_set_vbus(0);
                // The sink is cleared before `modes` leaves scope.
                host_charger_set_power_sink(nullptr, nullptr);
            });
            EXPECT_EQ(after_write, c.modes_after_write);
            EXPECT_EQ(modes, c.modes_later);
        }
    });
}

}  // namespace
