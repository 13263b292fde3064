// Host board: a program is one power-on of the chip. Its peripheral models
// are mapped on the chip bus before any code of the program runs.
#include <chip/chip.h>

namespace {

struct PowerOn {
    PowerOn() { host_chip_power_on(); }
};

PowerOn g_power_on;

}  // namespace
