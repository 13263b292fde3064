// Host board: the battery charger on I2C bus 1 (address 0xD6) with the
// battery and the USB input behind it.
//
// The charger answers with its register map: reset values, read-to-clear
// flag registers, status and ADC values computed from a simple battery (a
// charge state with an open-circuit voltage curve and an internal
// resistance) and the USB input (VBUS voltage, the input current limit, a
// system load). It goes through the charge phases (trickle, pre-charge,
// fast, taper, termination) in virtual time, pulls its interrupt line low
// for 256 us when an unmasked flag is set, and carries out the power
// switch (shutdown, ship mode, system power reset).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HOST_CHARGER_I2C_ADDRESS 0xD6

// Puts the charger on bus 1 (the board does so when the bus is set up).
void host_charger_attach(void);

// Returns every register, the battery (present at 3800 mV), the input (none)
// and the system load (300 mA) to their start values.
void host_charger_reset(void);

// The battery: absent, or present at `voltage_mv` open-circuit voltage.
void host_charger_set_battery(bool present, uint32_t voltage_mv);
bool host_charger_battery_present(void);
// Open-circuit voltage of the battery now (mV).
uint32_t host_charger_battery_voltage(void);

// The voltage on VBUS (0: nothing plugged in). Changes of presence set the
// VBUS flags and may pull the interrupt line.
void host_charger_set_vbus(uint32_t voltage_mv);
uint32_t host_charger_get_vbus(void);
// VBUS taken from another model (a USB Power Delivery source) whenever the
// charger is reached; null returns to host_charger_set_vbus.
typedef uint32_t (*HostChargerVbusSource)(void* context);
void host_charger_set_vbus_source(HostChargerVbusSource source, void* context);

// Current the system draws (mA).
void host_charger_set_system_load(uint32_t current_ma);

// A charger that does not answer its address (false) or does (true).
void host_charger_set_responding(bool responding);

// Register access for tests, without the bus (reads do not clear flags).
uint8_t host_charger_peek(uint8_t reg);
void host_charger_poke(uint8_t reg, uint8_t value);
// Number of bus writes that reached `reg` since the last reset.
uint32_t host_charger_write_count(uint8_t reg);

// The limits as the registers hold them.
uint32_t host_charger_input_current_limit_ma(void);
uint32_t host_charger_charge_current_limit_ma(void);
uint32_t host_charger_charge_voltage_limit_mv(void);
// The charge phase (the status register's field, 0 to 7).
uint8_t host_charger_charge_status(void);

// The interrupt line (active low). One sink; the board routes it to the
// microcontroller's pin.
typedef void (*HostChargerIntSink)(bool level, void* context);
void host_charger_set_int_sink(HostChargerIntSink sink, void* context);

// The power switch took effect: 1 shutdown, 2 ship mode, 3 system power
// reset. Without a sink a reset resets the board and the other two end the
// run with "power off" on standard error.
typedef void (*HostChargerPowerSink)(uint8_t mode, void* context);
void host_charger_set_power_sink(HostChargerPowerSink sink, void* context);

#ifdef __cplusplus
}
#endif
