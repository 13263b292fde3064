// The register primitive on the host board: every access goes to the chip
// bus.
#include <stm32u5/reg.h>

#include "bus.h"

extern "C" uint32_t chip_reg_read(uint32_t address) {
    return chip_bus_read(address, 4);
}

extern "C" void chip_reg_write(uint32_t address, uint32_t value) {
    chip_bus_write(address, value, 4);
}

extern "C" uint16_t chip_reg_read16(uint32_t address) {
    return uint16_t(chip_bus_read(address, 2));
}

extern "C" void chip_reg_write16(uint32_t address, uint16_t value) {
    chip_bus_write(address, value, 2);
}

extern "C" uint8_t chip_reg_read8(uint32_t address) {
    return uint8_t(chip_bus_read(address, 1));
}

extern "C" void chip_reg_write8(uint32_t address, uint8_t value) {
    chip_bus_write(address, value, 1);
}
