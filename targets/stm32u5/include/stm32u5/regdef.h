// The shape of the chip's register definitions: a peripheral is a base
// address and a table of registers, a register an offset, a reset value and
// a table of bit fields. The tables are the definitions: drivers and models
// look registers and fields up by the reference manual's names at compile
// time (a name that is not in the table does not compile), and the
// register-map test walks the same tables against the vendor's map, so
// every value a driver can reach is a checked one.
//
//     constexpr uint32_t kCr = rcc::kPeripheral.address("CR");
//     constexpr RegField kHsion = rcc::kPeripheral.field("CR", "HSION");
//     chip_reg_set(kCr, kHsion.mask());
//
// A register array (the DMA channels' registers, the backup registers) is
// one entry whose name holds '#' where the index goes, with its count,
// stride and first index; address_at() gives element n.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>

namespace stm32u5 {

// Access of a field as the map gives it. Models refine it (a status flag
// the map calls read-only may be cleared through another register).
enum class RegAccess : uint8_t { kReadWrite, kReadOnly, kWriteOnly };

struct RegField {
    const char* name;
    uint8_t bit;
    uint8_t width;
    RegAccess access;

    constexpr uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << bit; }
    // `value` placed in the field (bits beyond its width are dropped).
    constexpr uint32_t shifted(uint32_t value) const { return (value << bit) & mask(); }
    // The field's value in a register value.
    constexpr uint32_t get(uint32_t reg) const { return (reg & mask()) >> bit; }
};

struct RegDef {
    const char* name;
    uint32_t offset;
    uint32_t reset;
    std::span<const RegField> fields;
    // Register arrays: `count` registers `stride` bytes apart, numbered from
    // `first` in their names.
    uint16_t count = 1;
    uint16_t stride = 0;
    uint8_t first = 0;
};

namespace regdef_detail {

constexpr bool same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// Not constexpr on purpose: reaching them stops the compile-time lookup
// with an error naming them.
void register_name_not_in_table();
void field_name_not_in_table();
void register_index_out_of_range();

}  // namespace regdef_detail

struct PeripheralDef {
    const char* name;
    uint32_t base;
    std::span<const RegDef> registers;

    consteval const RegDef& reg(const char* reg_name) const {
        for (const RegDef& entry : registers) {
            if (regdef_detail::same(entry.name, reg_name)) return entry;
        }
        regdef_detail::register_name_not_in_table();
        return registers[0];
    }
    consteval uint32_t offset(const char* reg_name) const { return reg(reg_name).offset; }
    consteval uint32_t address(const char* reg_name) const { return base + reg(reg_name).offset; }
    // Element `index` (as numbered in the register's name) of an array.
    consteval uint32_t address_at(const char* reg_name, uint32_t index) const {
        const RegDef& entry = reg(reg_name);
        if (index < entry.first || index - entry.first >= entry.count) regdef_detail::register_index_out_of_range();
        return base + entry.offset + (index - entry.first) * entry.stride;
    }
    consteval RegField field(const char* reg_name, const char* field_name) const {
        for (const RegField& entry : reg(reg_name).fields) {
            if (regdef_detail::same(entry.name, field_name)) return entry;
        }
        regdef_detail::field_name_not_in_table();
        return RegField{};
    }
};

// An interrupt line of the chip (its NVIC number).
struct IrqDef {
    const char* name;
    uint16_t number;
};

}  // namespace stm32u5
