// Host board: the chip. Powering it on maps every peripheral model on the
// chip bus at its reset state; the board does it once at process start,
// before any code runs (a program is one power-on of the chip).
#pragma once

void host_chip_power_on(void);
