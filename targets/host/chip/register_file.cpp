/*
 * Backs a peripheral model's registers with its table of declared registers and fields. A bus read
 * rebuilds the value field by field, from the field's read callback or from the stored value. A
 * bus write applies each field's access kind to the byte lanes written, stores the result, then
 * calls the register hook and then the field callbacks. stored and hw_write give the model the raw
 * stored value, ignoring access kinds. An undeclared offset ends the run through vorn_crash,
 * naming the file and the offset.
 */
#include "register_file.h"

#include <stdio.h>

#include <core/check.h>

#include "bus.h"

namespace {

char g_message[160];

[[noreturn]] void file_fault(const char* name, const char* what, uint32_t offset) {
    snprintf(g_message, sizeof(g_message), "%s: %s at offset 0x%03X", name, what, (unsigned)offset);
    vorn_crash(g_message);
}

// A width of 4 or more takes the full word, so 1u is never shifted by 32. Example: offset 0x06,
// width 2 gives 0xFFFF << 16 = 0xFFFF0000.
uint32_t lane_mask(uint32_t offset, uint32_t width) {
    const uint32_t bits = width >= 4 ? 0xFFFFFFFFu : (1u << (width * 8)) - 1u;
    return bits << ((offset & 3u) * 8);
}

}  // namespace

ChipRegisterFile::ChipRegisterFile(const char* name, std::span<const ChipRegister> registers,
                                   std::span<uint32_t> values, void* context)
    : name_(name), registers_(registers), values_(values), context_(context) {
    vorn_check(values_.size() == registers_.size());
    reset();
}

void ChipRegisterFile::reset() {
    for (size_t i = 0; i < registers_.size(); i++) values_[i] = registers_[i].reset;
}

// The match must be exact: read and write pass the word-aligned offset, but stored and hw_write
// pass theirs as given.
size_t ChipRegisterFile::index_of(uint32_t offset) const {
    for (size_t i = 0; i < registers_.size(); i++) {
        if (registers_[i].offset == offset) return i;
    }
    file_fault(name_, "no register", offset);
}

uint32_t ChipRegisterFile::read(uint32_t offset, uint32_t width) {
    const size_t index = index_of(offset & ~3u);
    const ChipRegister& reg = registers_[index];
    uint32_t value = 0;
    for (const ChipField& field : reg.fields) {
        uint32_t bits = 0;
        if (field.read != nullptr) {
            // A computed field overrides the stored bits and is trimmed to its width; a write-only
            // field adds nothing.
            bits = (field.read(context_) << field.bit) & field.mask();
        } else if (field.access != ChipFieldAccess::kWriteOnly) {
            bits = values_[index] & field.mask();
        }
        value |= bits;
    }
    // Example: offset 0x05, width 1 keeps bits 8 to 15 and shifts them down by 8.
    return (value & lane_mask(offset, width)) >> ((offset & 3u) * 8);
}

void ChipRegisterFile::write(uint32_t offset, uint32_t value, uint32_t width) {
    const size_t index = index_of(offset & ~3u);
    const ChipRegister& reg = registers_[index];
    const uint32_t lanes = lane_mask(offset, width);
    // Only bits inside a field mask change below, so reserved bits keep their old stored value.
    value = (value << ((offset & 3u) * 8)) & lanes;
    const uint32_t old = values_[index];
    uint32_t next = old;
    for (const ChipField& field : reg.fields) {
        const uint32_t mask = field.mask() & lanes;
        switch (field.access) {
            case ChipFieldAccess::kReadWrite: next = (next & ~mask) | (value & mask); break;
            case ChipFieldAccess::kWriteOneToClear: next &= ~(value & mask); break;
            case ChipFieldAccess::kReadOnly:
            case ChipFieldAccess::kWriteOnly: break;
        }
    }
    values_[index] = next;
    if (write_hook_ != nullptr) write_hook_(reg.offset, old, next, value, context_);
    for (const ChipField& field : reg.fields) {
        const uint32_t mask = field.mask() & lanes;
        // A field outside the written lanes gets no callback.
        if (field.on_write == nullptr || mask == 0) continue;
        switch (field.access) {
            case ChipFieldAccess::kReadWrite:
                // Passes the field's whole new value, including lanes not written in this access.
                if ((old ^ next) & mask) field.on_write((next & field.mask()) >> field.bit, context_);
                break;
            case ChipFieldAccess::kWriteOneToClear:
                if (value & mask) field.on_write((value & mask) >> field.bit, context_);
                break;
            case ChipFieldAccess::kWriteOnly: field.on_write((value & mask) >> field.bit, context_); break;
            case ChipFieldAccess::kReadOnly: break;
        }
    }
}

void ChipRegisterFile::map(uint32_t base, uint32_t size) {
    chip_bus_map(
        name_, base, size,
        [](uint32_t offset, uint32_t width, void* context) {
            return static_cast<ChipRegisterFile*>(context)->read(offset, width);
        },
        [](uint32_t offset, uint32_t value, uint32_t width, void* context) {
            static_cast<ChipRegisterFile*>(context)->write(offset, value, width);
        },
        this);
}

uint32_t ChipRegisterFile::stored(uint32_t offset) const {
    return values_[index_of(offset)];
}

void ChipRegisterFile::hw_write(uint32_t offset, uint32_t mask, uint32_t value) {
    const size_t index = index_of(offset);
    values_[index] = (values_[index] & ~mask) | (value & mask);
}
