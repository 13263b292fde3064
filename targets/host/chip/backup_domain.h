// Host board: the chip's battery-backed domain. What it holds survives a
// reset of the chip (a new run of the simulator with the same settings
// file): the backup domain's control register of the reset and clock
// controller (LSE, RTC clock source and enable), the real-time clock's
// registers and the tamper block's registers, backup registers included.
// The models of those peripherals keep their state here and call
// chip_backup_domain_changed() after every change.
//
// The domain is kept in its own section of the board's settings file
// (models/backup_sram.h): written at every change and when the program
// ends, read when the board is given the file, as a chip finds its domain
// at power-on. Time the board spends switched off does not count: the
// calendar goes on from where the previous run left it, so that a run of
// the simulator stays reproducible from its inputs.
#pragma once

#include <stdint.h>

struct ChipBackupDomain {
    uint32_t rcc_bdcr;
    // The real-time clock's calendar and configuration, as its model keeps
    // them (by register offset / 4), and the RTCCLK periods its asynchronous
    // prescaler has counted towards the next sub-second.
    uint32_t rtc[64];
    uint32_t rtc_prescaler_periods;
    uint32_t tamp_backup[32];
    // The tamper block's other registers (by register offset / 4).
    uint32_t tamp[16];
};

ChipBackupDomain& chip_backup_domain();
// After a change of the domain's state (persists it where the board keeps
// it).
void chip_backup_domain_changed();

// A model keeping registers in the domain: `save` brings the domain up to
// date before it is written; `load` takes it over after the chip's reset
// (`kept` false: the domain was never set, the registers start at their
// reset values).
typedef void (*ChipBackupDomainSave)(void* context);
typedef void (*ChipBackupDomainLoad)(bool kept, void* context);
void chip_backup_domain_attach(ChipBackupDomainSave save, ChipBackupDomainLoad load, void* context);

// Test hook: a system reset as the domain's models see it. The domain is
// saved (to the settings file when there is one) and read back, and its
// models start again from it, losing what a reset clears.
void chip_backup_domain_system_reset();
