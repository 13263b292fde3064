// Driver of the BQ25798 battery charger (buck-boost charger with power path,
// ADC and ship-mode control) on the I2C bus.
//
// The functions keep no state; the caller holds the bus handle
// (vorn_hal_i2c_acquire/release) around each group of calls. Each returns
// true when its bus transfers succeeded and never retries.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <hal/i2c.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BQ25798_I2C_ADDRESS 0xD6  // 7-bit 0x6B

// Register numbers used by the driver.
#define BQ25798_REG_CHARGE_VOLTAGE_LIMIT 0x01
#define BQ25798_REG_CHARGE_CURRENT_LIMIT 0x03
#define BQ25798_REG_INPUT_CURRENT_LIMIT 0x06
#define BQ25798_REG_TERMINATION_CONTROL 0x09
#define BQ25798_REG_CHARGER_CONTROL_0 0x0F
#define BQ25798_REG_CHARGER_CONTROL_1 0x10
#define BQ25798_REG_CHARGER_CONTROL_2 0x11
#define BQ25798_REG_CHARGER_CONTROL_3 0x12
#define BQ25798_REG_CHARGER_CONTROL_5 0x14
#define BQ25798_REG_NTC_CONTROL_0 0x17
#define BQ25798_REG_NTC_CONTROL_1 0x18
#define BQ25798_REG_CHARGER_STATUS_0 0x1B
#define BQ25798_REG_FAULT_STATUS_0 0x20
#define BQ25798_REG_CHARGER_FLAG_0 0x22
#define BQ25798_REG_CHARGER_MASK_0 0x28
#define BQ25798_REG_CHARGER_MASK_1 0x29
#define BQ25798_REG_CHARGER_MASK_2 0x2A
#define BQ25798_REG_CHARGER_MASK_3 0x2B
#define BQ25798_REG_ADC_CONTROL 0x2E
#define BQ25798_REG_IBUS_ADC 0x31
#define BQ25798_REG_VBAT_ADC 0x3B
#define BQ25798_REG_PART_INFORMATION 0x48

typedef enum {
    Bq25798ChargerStatusChargeStatNot = 0,
    Bq25798ChargerStatusChargeStatTrickle = 1,
    Bq25798ChargerStatusChargeStatPre = 2,
    Bq25798ChargerStatusChargeStatFast = 3,
    Bq25798ChargerStatusChargeStatTaper = 4,
    Bq25798ChargerStatusChargeStatTopOff = 6,
    Bq25798ChargerStatusChargeStatTermination = 7,
} Bq25798ChargerStatusChargeStat;

typedef enum {
    Bq25798ChargerStatusVbusStatNoInput = 0,
    Bq25798ChargerStatusVbusStatSdp = 1,
    Bq25798ChargerStatusVbusStatCdp = 2,
    Bq25798ChargerStatusVbusStatDcp = 3,
    Bq25798ChargerStatusVbusStatHVDCP = 4,
    Bq25798ChargerStatusVbusStatUnknown = 5,
    Bq25798ChargerStatusVbusStatNonStandard = 6,
    Bq25798ChargerStatusVbusStatOtg = 7,
    Bq25798ChargerStatusVbusStatNotQualified = 8,
    Bq25798ChargerStatusVbusStatVbus = 11,
    Bq25798ChargerStatusVbusStatBackup = 12,
} Bq25798ChargerStatusVbusStat;

typedef enum {
    Bq25798ChargerStatusIcoDisabled = 0,
    Bq25798ChargerStatusIcoOptimization = 1,
    Bq25798ChargerStatusIcoMaximum = 2,
} Bq25798ChargerStatusIco;

// Status registers 0x1B-0x1F read in one block; bit n of the block is bit
// n % 8 of byte n / 8.
typedef struct {
    // 0x1B
    uint8_t vbus_present : 1;
    uint8_t ac1_present : 1;
    uint8_t ac2_present : 1;
    uint8_t power_good : 1;
    uint8_t reserved_4 : 1;
    uint8_t wd : 1;
    uint8_t vindpm_votg : 1;
    uint8_t iindpm_iotg : 1;
    // 0x1C
    uint8_t bc1_2_done_stat : 1;
    uint8_t vbus_stat : 4;  // Bq25798ChargerStatusVbusStat
    uint8_t chg_stat : 3;   // Bq25798ChargerStatusChargeStat
    // 0x1D
    uint8_t vbat_present_stat : 1;
    uint8_t dpdm_stat : 1;
    uint8_t treg_stat : 1;
    uint8_t reserved_19 : 3;
    uint8_t ico_stat : 2;  // Bq25798ChargerStatusIco
    // 0x1E
    uint8_t reserved_24 : 1;
    uint8_t prechg_timer_stat : 1;
    uint8_t trichg_timer_stat : 1;
    uint8_t chg_timer_stat : 1;
    uint8_t vsys_stat : 1;
    uint8_t adc_done_stat : 1;
    uint8_t acrb1_stat : 1;
    uint8_t acrb2_stat : 1;
    // 0x1F
    uint8_t ts_hot_stat : 1;
    uint8_t ts_warm_stat : 1;
    uint8_t ts_cool_stat : 1;
    uint8_t ts_cold_stat : 1;
    uint8_t vbat_otg_low_stat : 1;
    uint8_t reserved_37 : 3;
} Bq25798ChargerStatus;

// Fault registers 0x20-0x21.
typedef struct {
    // 0x20
    uint8_t vac1_ovp : 1;
    uint8_t vac2_ovp : 1;
    uint8_t conv_ocp : 1;
    uint8_t ibat_ocp : 1;
    uint8_t ibus_ocp : 1;
    uint8_t vbat_ovp : 1;
    uint8_t vbus_ovp : 1;
    uint8_t ibat_reg : 1;
    // 0x21
    uint8_t reserved_8 : 2;
    uint8_t therm_shut : 1;
    uint8_t reserved_11 : 1;
    uint8_t otg_uvp : 1;
    uint8_t otg_ovp : 1;
    uint8_t vsys_ovp : 1;
    uint8_t vsys_short : 1;
} Bq25798ChargerFault;

typedef struct {
    uint16_t bat_v;      // mV
    int16_t bat_i;       // mA, positive while charging
    uint16_t usb_v;      // mV
    uint16_t usb_i;      // mA
    uint16_t sys_v;      // mV
    float temp_bat_pct;  // thermistor input, percent of its range
    float temp_charger;  // die temperature, degrees C
} Bq25798AdcValues;

typedef enum {
    Bq25798PowerIdle = 0,
    Bq25798PowerShutdown = 1,
    Bq25798PowerOff = 2,    // ship mode
    Bq25798PowerReset = 3,  // system power reset
} Bq25798PowerSwitch;

// Register layouts (one byte each, bit 0 first).
typedef struct {
    uint8_t ITERM : 5;
    uint8_t STOP_WD_CHG : 1;
    uint8_t REG_RST : 1;
    uint8_t reserved : 1;
} Bq25798Reg09TerminationControl;

typedef struct {
    uint8_t EN_BACKUP : 1;
    uint8_t EN_TERM : 1;
    uint8_t EN_HIZ : 1;
    uint8_t FORCE_ICO : 1;
    uint8_t EN_ICO : 1;
    uint8_t EN_CHG : 1;
    uint8_t FORCE_IBATDIS : 1;
    uint8_t EN_AUTO_IBATDIS : 1;
} Bq25798Reg0FChargerControl0;

typedef struct {
    uint8_t WATCHDOG : 3;
    uint8_t WD_RST : 1;
    uint8_t VAC_OVP : 2;
    uint8_t VBUS_BACKUP : 2;
} Bq25798Reg10ChargerControl1;

typedef struct {
    uint8_t SDRV_DLY : 1;
    uint8_t SDRV_CTRL : 2;
    uint8_t HVDCP_EN : 1;
    uint8_t EN_9V : 1;
    uint8_t EN_12V : 1;
    uint8_t AUTO_INDET_EN : 1;
    uint8_t FORCE_INDET : 1;
} Bq25798Reg11ChargerControl2;

typedef struct {
    uint8_t DIS_FWD_OOA : 1;
    uint8_t DIS_OTG_OOA : 1;
    uint8_t DIS_LDO : 1;
    uint8_t WKUP_DLY : 1;
    uint8_t PFM_FWD_DIS : 1;
    uint8_t PFM_OTG_DIS : 1;
    uint8_t EN_OTG : 1;
    uint8_t DIS_ACDRV : 1;
} Bq25798Reg12ChargerControl3;

typedef struct {
    uint8_t EN_BATOC : 1;
    uint8_t EN_EXTILIM : 1;
    uint8_t EN_IINDPM : 1;
    uint8_t IBAT_REG : 2;
    uint8_t EN_IBAT : 1;
    uint8_t reserved : 1;
    uint8_t SFET_PRESENT : 1;
} Bq25798Reg14ChargerControl5;

typedef struct {
    uint8_t reserved : 1;
    uint8_t JEITA_ISETC : 2;
    uint8_t JEITA_ISETH : 2;
    uint8_t JEITA_VSET : 3;
} Bq25798Reg17NtcControl0;

typedef struct {
    uint8_t TS_IGNORE : 1;
    uint8_t BCOLD : 1;
    uint8_t BHOT : 2;
    uint8_t TS_WARM : 2;
    uint8_t TS_COOL : 2;
} Bq25798Reg18NtcControl1;

typedef struct {
    uint8_t reserved : 2;
    uint8_t ADC_AVG_INIT : 1;
    uint8_t ADC_AVG : 1;
    uint8_t ADC_SAMPLE : 2;
    uint8_t ADC_RATE : 1;
    uint8_t ADC_EN : 1;
} Bq25798Reg2EADCControl;

typedef struct {
    uint8_t DEV_REV : 3;
    uint8_t PN : 3;
    uint8_t reserved : 2;
} Bq25798Reg48PartInformation;

bool bq25798_read_mem(VornHalI2cBusHandle* handle, uint8_t mem_addr, uint8_t* data, uint8_t len);
bool bq25798_read_reg_8(VornHalI2cBusHandle* handle, uint8_t reg, uint8_t* data);
bool bq25798_write_reg_8(VornHalI2cBusHandle* handle, uint8_t reg, uint8_t data);
bool bq25798_write_reg_16(VornHalI2cBusHandle* handle, uint8_t reg, uint16_t data);

// True only when the part information reads as this part number.
bool bq25798_init(VornHalI2cBusHandle* handle);
// Returns every register to its default.
bool bq25798_reset(VornHalI2cBusHandle* handle);
// The board's configuration: watchdog off, only VBUS-present raises the
// interrupt line, ADC on, no input detection, thermistor limits, 500 mA
// input limit.
bool bq25798_set_cfg(VornHalI2cBusHandle* handle);
bool bq25798_adc_enable(VornHalI2cBusHandle* handle, bool enabled);

bool bq25798_get_charger_status(VornHalI2cBusHandle* handle, Bq25798ChargerStatus* status);
bool bq25798_get_charger_fault(VornHalI2cBusHandle* handle, Bq25798ChargerFault* fault);
// Reading clears the flags in the chip; register 0x22 lands in bits 0-7.
bool bq25798_get_charger_irq_flags(VornHalI2cBusHandle* handle, uint32_t* flags);
bool bq25798_get_adc_values(VornHalI2cBusHandle* handle, Bq25798AdcValues* values);

// Limits: input up to 3300 mA, charge current up to 5000 mA, charge voltage
// up to 4200 mV (larger values are fatal checks).
bool bq25798_set_input_current_limit(VornHalI2cBusHandle* handle, uint32_t value_ma);
bool bq25798_set_charge_current_limit(VornHalI2cBusHandle* handle, uint32_t value_ma);
bool bq25798_set_charge_voltage_limit(VornHalI2cBusHandle* handle, uint32_t value_mv);
bool bq25798_charge_enable(VornHalI2cBusHandle* handle, bool enabled);
// Sets the power switch without the 10-second delay.
bool bq25798_power_switch(VornHalI2cBusHandle* handle, Bq25798PowerSwitch mode);

#ifdef __cplusplus
}

static_assert(sizeof(Bq25798ChargerStatus) == 5);
static_assert(sizeof(Bq25798ChargerFault) == 2);
#endif
