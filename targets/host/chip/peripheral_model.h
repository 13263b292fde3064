// Host board: a peripheral model's register file built from the chip's
// register definitions (stm32u5/regs/): every register of the definition,
// array elements included, with its reset value and the access the vendor's
// map gives each field, so that the model starts as strict as the map.
// What the map cannot say is given per field by name: a status flag that is
// cleared by writing 1, a value computed from the model's state, a callback
// on write.
//
//     const ChipFieldOverride kOverrides[] = {
//         {"CR", "HSIRDY", ChipFieldAccess::kReadOnly, hsi_ready},
//         {"CICR", "HSERDYC", ChipFieldAccess::kWriteOnly, nullptr, on_clear_hse_ready},
//     };
//     ChipPeripheralFile regs{stm32u5::rcc::kPeripheral, kOverrides, model};
//     regs.map(0x400);
//
// An override naming a register or field the definition does not hold is a
// fatal check (a misspelt name would otherwise leave the field as the map
// has it). An override of an array register ("C#CR") applies to every
// element.
#pragma once

#include <stdint.h>

#include <memory>
#include <span>
#include <vector>

#include <stm32u5/regdef.h>

#include "register_file.h"

struct ChipFieldOverride {
    const char* reg;
    const char* field;
    ChipFieldAccess access;
    ChipFieldReadCallback read = nullptr;
    ChipFieldWriteCallback on_write = nullptr;
};

class ChipPeripheralFile {
public:
    ChipPeripheralFile(const stm32u5::PeripheralDef& definition, std::span<const ChipFieldOverride> overrides,
                       void* context);
    ChipPeripheralFile(const ChipPeripheralFile&) = delete;
    ChipPeripheralFile& operator=(const ChipPeripheralFile&) = delete;

    ChipRegisterFile& file() { return *file_; }
    ChipRegisterFile* operator->() { return file_.get(); }
    // Maps the file at the definition's base, [base, base + size).
    void map(uint32_t size);
    uint32_t base() const { return base_; }

private:
    uint32_t base_;
    std::vector<std::vector<ChipField>> fields_;
    std::vector<ChipRegister> registers_;
    std::vector<uint32_t> values_;
    std::unique_ptr<ChipRegisterFile> file_;
};

// The access the map gives a field, as the register file's kind.
ChipFieldAccess chip_field_access(stm32u5::RegAccess access);
