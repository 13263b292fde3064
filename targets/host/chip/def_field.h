// Host board: a model's field taken from the chip's register definitions
// (name, position, width), with the access the model gives it and its
// callbacks, so that a model cannot place a field elsewhere than the
// definitions a driver uses.
#pragma once

#include <stm32u5/regdef.h>

#include "register_file.h"

consteval ChipFieldAccess def_access(stm32u5::RegAccess access) {
    switch (access) {
        case stm32u5::RegAccess::kReadOnly: return ChipFieldAccess::kReadOnly;
        case stm32u5::RegAccess::kWriteOnly: return ChipFieldAccess::kWriteOnly;
        case stm32u5::RegAccess::kReadWrite: break;
    }
    return ChipFieldAccess::kReadWrite;
}

// The field `reg`.`name` of `peripheral` with `access`.
consteval ChipField def_field(const stm32u5::PeripheralDef& peripheral, const char* reg, const char* name,
                              ChipFieldAccess access, ChipFieldReadCallback read = nullptr,
                              ChipFieldWriteCallback on_write = nullptr) {
    const stm32u5::RegField field = peripheral.field(reg, name);
    return ChipField{field.name, field.bit, field.width, access, read, on_write};
}

// The same with the access the definitions give.
consteval ChipField def_field(const stm32u5::PeripheralDef& peripheral, const char* reg, const char* name) {
    return def_field(peripheral, reg, name, def_access(peripheral.field(reg, name).access));
}

// Register `reg` of `peripheral` (offset and reset value) with `fields`.
consteval ChipRegister def_register(const stm32u5::PeripheralDef& peripheral, const char* reg,
                                    std::span<const ChipField> fields) {
    const stm32u5::RegDef& entry = peripheral.reg(reg);
    return ChipRegister{entry.name, entry.offset, entry.reset, fields};
}

// Element `index` (as numbered in the name) of register array `reg`.
consteval ChipRegister def_register_at(const stm32u5::PeripheralDef& peripheral, const char* reg, uint32_t index,
                                       std::span<const ChipField> fields) {
    const stm32u5::RegDef& entry = peripheral.reg(reg);
    return ChipRegister{entry.name, peripheral.address_at(reg, index) - peripheral.base, entry.reset, fields};
}
