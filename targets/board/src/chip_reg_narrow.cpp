// The register primitive's 16- and 8-bit accesses on the chip (and the
// emulator): volatile accesses at the address.
#include <stm32u5/reg.h>

namespace {

template <typename T>
volatile T& reg(uint32_t address) {
    return *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address));
}

}  // namespace

extern "C" uint16_t chip_reg_read16(uint32_t address) {
    return reg<uint16_t>(address);
}

extern "C" void chip_reg_write16(uint32_t address, uint16_t value) {
    reg<uint16_t>(address) = value;
}

extern "C" uint8_t chip_reg_read8(uint32_t address) {
    return reg<uint8_t>(address);
}

extern "C" void chip_reg_write8(uint32_t address, uint8_t value) {
    reg<uint8_t>(address) = value;
}
