// Host board: the SPI controllers' registers as the bus and handle events
// drive them (hal/spi_config.cpp), behind the bus operations (hal/spi.cpp).
#pragma once

#include <hal/spi.h>

extern SpiRegs host_spi1_regs;
// The peripheral clock (bus clock gate).
void spi_controller_set_clock(SpiRegs* spi, bool on);
bool spi_controller_is_enabled(const SpiRegs* spi);
// Peripheral enable; the registers can only be written with the clock on.
void spi_controller_enable(SpiRegs* spi, bool enabled);
// Starts the master transfer mode of an enabled controller.
void spi_controller_start_master(SpiRegs* spi);
