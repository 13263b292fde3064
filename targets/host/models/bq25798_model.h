// Host board: the battery charger's register model (the behaviour is
// described in host_charger.h, whose functions drive the board's one
// instance).
#pragma once

#include <host_charger.h>
#include <host_i2c.h>

#include <stdint.h>

#include <array>

namespace bq25798_model {

constexpr size_t kRegisterCount = 0x49;

class ChargerModel {
public:
    ChargerModel();

    void reset();
    void reset_registers();

    // The bus side.
    bool start(bool read);
    bool write(uint8_t value);
    uint8_t read();
    void stop();

    void set_battery(bool present, uint32_t voltage_mv);
    bool battery_present() const { return battery_present_; }
    uint32_t battery_voltage();
    void set_vbus(uint32_t voltage_mv);
    uint32_t vbus() const { return vbus_mv_; }
    void set_vbus_source(HostChargerVbusSource source, void* context);
    void set_system_load(uint32_t current_ma) { load_ma_ = current_ma; }
    void set_responding(bool responding) { responding_ = responding; }

    uint8_t peek(uint8_t reg);
    void poke(uint8_t reg, uint8_t value);
    uint32_t write_count(uint8_t reg) const { return reg < kRegisterCount ? write_counts_[reg] : 0; }

    uint32_t input_current_limit_ma() const;
    uint32_t charge_current_limit_ma() const;
    uint32_t charge_voltage_limit_mv() const;
    uint8_t charge_status();

    void set_int_sink(HostChargerIntSink sink, void* context);
    void set_power_sink(HostChargerPowerSink sink, void* context);
    void set_board_power_handler(HostChargerPowerSink handler) { board_power_handler_ = handler; }

private:
    struct Levels {
        uint8_t charge_status;
        int32_t battery_ma;  // positive while charging
        uint32_t input_ma;
        uint32_t sys_mv;
    };

    uint16_t reg16(uint8_t reg) const { return static_cast<uint16_t>((regs_[reg] << 8) | regs_[reg + 1]); }
    void set_reg16(uint8_t reg, uint16_t value);
    bool vbus_present() const;
    // Brings the battery's charge and the status up to now.
    void advance();
    // Follows the VBUS source, if there is one.
    void follow_vbus_source();
    Levels levels() const;
    void update_status();
    void update_adc(const Levels& levels);
    void raise_flags(uint32_t flags);
    void pull_int_line();
    void write_register(uint8_t reg, uint8_t value);
    void power_switch_requested();
    void power_switch_take_effect();
    static void int_release(void* context);
    static void power_switch_due(void* context);

    std::array<uint8_t, kRegisterCount> regs_{};
    std::array<uint32_t, kRegisterCount> write_counts_{};
    // The bus transfer: the first written byte selects the register.
    bool awaiting_pointer_ = false;
    uint8_t pointer_ = 0;
    bool responding_ = true;
    bool power_switch_pending_ = false;
    bool terminated_ = false;  // charging ended until the battery needs a recharge

    bool battery_present_ = true;
    double charge_mah_ = 0;  // charge held by the battery
    uint32_t vbus_mv_ = 0;
    uint32_t load_ma_ = 300;
    uint64_t last_ns_ = 0;

    HostChargerVbusSource vbus_source_ = nullptr;
    void* vbus_context_ = nullptr;
    HostChargerIntSink int_sink_ = nullptr;
    void* int_context_ = nullptr;
    bool int_low_ = false;
    uint32_t int_event_ = 0;
    HostChargerPowerSink power_sink_ = nullptr;
    void* power_context_ = nullptr;
    HostChargerPowerSink board_power_handler_ = nullptr;
    uint32_t power_event_ = 0;
};

// The board's charger and the operations it answers the bus with.
ChargerModel& board_charger();
const HostI2cDeviceOps& device_ops();

}  // namespace bq25798_model
