// The register primitive on the chip: volatile 32-bit accesses at the
// address (chip_reg_narrow.cpp: the 16- and 8-bit ones).
#include <stm32u5/reg.h>

namespace {

template <typename T>
volatile T& reg(uint32_t address) {
    return *reinterpret_cast<volatile T*>(static_cast<uintptr_t>(address));
}

}  // namespace

extern "C" uint32_t chip_reg_read(uint32_t address) {
    return reg<uint32_t>(address);
}

extern "C" void chip_reg_write(uint32_t address, uint32_t value) {
    reg<uint32_t>(address) = value;
}
