// The register primitive: the only way a driver reaches a peripheral.
//
// Registers are read and written by their address (32-bit; 16- and 8-bit
// for the data registers that need it). The board linked into the program
// supplies the accesses: on the chip they are volatile loads and stores
// (targets/board/src/chip_reg.cpp); on the host board they go to the chip
// bus, which hands them to the register model that owns the address
// (targets/host/chip/). A driver is therefore the same code on both.
//
// The set, clear and modify helpers are a read followed by a write, as on
// the chip: not atomic against an interrupt that writes the same register.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t chip_reg_read(uint32_t address);
void chip_reg_write(uint32_t address, uint32_t value);
uint16_t chip_reg_read16(uint32_t address);
void chip_reg_write16(uint32_t address, uint16_t value);
uint8_t chip_reg_read8(uint32_t address);
void chip_reg_write8(uint32_t address, uint8_t value);

#ifdef __cplusplus
}

// Sets the bits of `bits`.
inline void chip_reg_set(uint32_t address, uint32_t bits) {
    chip_reg_write(address, chip_reg_read(address) | bits);
}

// Clears the bits of `bits`.
inline void chip_reg_clear(uint32_t address, uint32_t bits) {
    chip_reg_write(address, chip_reg_read(address) & ~bits);
}

// Replaces the bits of `mask` with those of `value` (bits of `value`
// outside `mask` are dropped).
inline void chip_reg_modify(uint32_t address, uint32_t mask, uint32_t value) {
    chip_reg_write(address, (chip_reg_read(address) & ~mask) | (value & mask));
}

// Polls until a bit of `bits` is set, or until every bit of `bits` is
// clear: the waits without a time limit (a flag the hardware raises or
// drops after a settling time).
inline void chip_reg_wait_set(uint32_t address, uint32_t bits) {
    while ((chip_reg_read(address) & bits) == 0) {}
}

inline void chip_reg_wait_clear(uint32_t address, uint32_t bits) {
    while ((chip_reg_read(address) & bits) != 0) {}
}
#endif
