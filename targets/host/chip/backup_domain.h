// Host board: the chip's battery-backed domain. What it holds survives a
// reset of the chip (a new run of the simulator with the same settings
// file): the backup domain's control register of the reset and clock
// controller (LSE, RTC clock source and enable), the real-time clock's
// registers and the tamper block's backup registers. The models of those
// peripherals keep their state here and call chip_backup_domain_changed()
// after every change.
#pragma once

#include <stdint.h>

struct ChipBackupDomain {
    uint32_t rcc_bdcr;
    // The real-time clock's calendar and configuration, as its model keeps
    // them.
    uint32_t rtc[64];
    uint32_t tamp_backup[32];
};

ChipBackupDomain& chip_backup_domain();
// After a change of the domain's state (persists it where the board keeps
// it).
void chip_backup_domain_changed();
