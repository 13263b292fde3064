// The shared drivers' tests on the host board: the chip's registers read
// through the bus, and what a test needs of parts other drivers own.
#pragma once

#include <chip/bus.h>
#include <chip/register_file.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

#include <iterator>

namespace driver_test {

// A field of a register, read through the bus as a driver would.
inline uint32_t field_of(uint32_t address, stm32u5::RegField field) {
    return field.get(chip_reg_read(address));
}

// FLASH ACR, for the clock tree's wait states, where the board has no
// flash controller model on the chip bus: the latency field reads back
// what was written.
inline void map_flash_acr_if_missing() {
    using stm32u5::flash::kPeripheral;
    if (chip_bus_is_mapped(kPeripheral.base)) return;
    static constexpr ChipField kAcrFields[] = {
        {"LATENCY", 0, 4, ChipFieldAccess::kReadWrite},
        {"PRFTEN", 8, 1, ChipFieldAccess::kReadWrite},
    };
    static constexpr ChipRegister kRegisters[] = {{"ACR", 0x000, 0, kAcrFields}};
    static ChipRegisterFileOf<std::size(kRegisters)> acr{"FLASH", kRegisters, nullptr};
    acr.map(kPeripheral.base, 4);
}

}  // namespace driver_test
