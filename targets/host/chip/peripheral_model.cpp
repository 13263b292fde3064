/*
 * Builds a register file from a peripheral's register definition. The constructor turns each
 * definition register's fields into ChipField entries once, applying any override whose register
 * and field names match, then expands array registers into one ChipRegister per element that
 * shares that field list. It hands the registers and a value store to a ChipRegisterFile. An
 * override that matches no field crashes with a message naming it. map places the file at the
 * definition's base.
 */
#include "peripheral_model.h"

#include <stdio.h>
#include <string.h>

#include <core/check.h>

namespace {

// Static so the text outlives override_fault; snprintf cuts anything longer than 159 characters.
char g_message[160];

[[noreturn]] void override_fault(const char* peripheral, const ChipFieldOverride& entry) {
    snprintf(g_message, sizeof(g_message), "%s: no field %s of %s to override", peripheral, entry.field, entry.reg);
    vorn_crash(g_message);
}

}  // namespace

// A value outside the three listed cases falls through to read-write.
ChipFieldAccess chip_field_access(stm32u5::RegAccess access) {
    switch (access) {
        case stm32u5::RegAccess::kReadWrite: return ChipFieldAccess::kReadWrite;
        case stm32u5::RegAccess::kReadOnly: return ChipFieldAccess::kReadOnly;
        case stm32u5::RegAccess::kWriteOnly: return ChipFieldAccess::kWriteOnly;
    }
    return ChipFieldAccess::kReadWrite;
}

ChipPeripheralFile::ChipPeripheralFile(const stm32u5::PeripheralDef& definition,
                                       std::span<const ChipFieldOverride> overrides, void* context)
    : base_(definition.base) {
    // Each definition's fields once (array elements share them), with the
    // overrides applied.
    std::vector<bool> used(overrides.size(), false);
    // One field list per definition register, in the same order as definition.registers, so the
    // element loop below can take fields_[r] by index.
    fields_.reserve(definition.registers.size());
    for (const stm32u5::RegDef& reg : definition.registers) {
        std::vector<ChipField>& fields = fields_.emplace_back();
        for (const stm32u5::RegField& field : reg.fields) {
            ChipField entry{field.name, field.bit, field.width, chip_field_access(field.access)};
            // Every override is tried against every field. Two overrides of the same field both
            // apply, and the later one wins.
            for (size_t i = 0; i < overrides.size(); i++) {
                if (strcmp(overrides[i].reg, reg.name) != 0 || strcmp(overrides[i].field, field.name) != 0) continue;
                entry.access = overrides[i].access;
                entry.read = overrides[i].read;
                entry.on_write = overrides[i].on_write;
                used[i] = true;
            }
            fields.push_back(entry);
        }
    }
    // Checked only after all registers are built, so an override is reported only if it matched
    // nowhere.
    for (size_t i = 0; i < overrides.size(); i++) {
        if (!used[i]) override_fault(definition.name, overrides[i]);
    }
    for (size_t r = 0; r < definition.registers.size(); r++) {
        const stm32u5::RegDef& reg = definition.registers[r];
        // Example: a count of 4, a stride of 4 and an offset of 0x10 give elements at 0x10, 0x14,
        // 0x18 and 0x1C, each with the same reset value and fields.
        for (uint32_t n = 0; n < reg.count; n++) {
            registers_.push_back(ChipRegister{reg.name, reg.offset + n * reg.stride, reg.reset, fields_[r]});
        }
    }
    // One stored value per register element, sized once registers_ is complete so that neither
    // vector grows after the file is made from them.
    values_.resize(registers_.size());
    file_ = std::make_unique<ChipRegisterFile>(definition.name, registers_, values_, context);
}

void ChipPeripheralFile::map(uint32_t size) {
    file_->map(base_, size);
}
