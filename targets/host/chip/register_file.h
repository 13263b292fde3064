// Host board: the register file of a peripheral model, declared as the
// reference manual's register table reads: each register once with its
// offset and reset value, then its fields, each with its access kind and,
// where it has them, a value computed from the model's state and a
// callback on write.
//
//     constexpr ChipField kCrFields[] = {
//         {"HSION", 8, 1, ChipFieldAccess::kReadWrite, nullptr, on_hsion},
//         {"HSIRDY", 10, 1, ChipFieldAccess::kReadOnly, hsi_ready},
//     };
//     constexpr ChipRegister kRegisters[] = {{"CR", 0x000, 0x00000035u, kCrFields}};
//     ChipRegisterFileOf<std::size(kRegisters)> regs{"RCC", kRegisters, model};
//     regs.map(0x46020C00u, 0x400);
//
// The file is strict, as the peripheral is: bits outside every field are
// reserved (read zero, writes ignored); a read-only field ignores writes; a
// write-1-to-clear flag stays set until a 1 is written to it; a write-only
// field reads zero. Hardware (the model) changes any field through
// hw_write, whatever its access. An access to an offset where no register
// is declared is a fatal check naming the peripheral and the offset: a
// model holds every register the driver may touch.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <span>

enum class ChipFieldAccess : uint8_t {
    kReadWrite,        // holds what was written
    kReadOnly,         // set and cleared by hardware; writes ignored
    kWriteOneToClear,  // set by hardware; writing 1 clears it, 0 leaves it
    kWriteOnly,        // reads zero; what is written goes to the callback
};

// A field's value computed on read (unshifted), from the model's state.
typedef uint32_t (*ChipFieldReadCallback)(void* context);
// After a write of the register, per field (value unshifted): a read-write
// field when its value changed (the new value), a write-1-to-clear field
// when 1s were written to it (the 1s written), a write-only field on every
// write that reaches it (the value written). Called once the whole
// register is updated, in the order the fields are declared.
typedef void (*ChipFieldWriteCallback)(uint32_t value, void* context);

struct ChipField {
    const char* name;
    uint8_t bit;
    uint8_t width;
    ChipFieldAccess access;
    ChipFieldReadCallback read = nullptr;
    ChipFieldWriteCallback on_write = nullptr;

    constexpr uint32_t mask() const { return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << bit; }
};

struct ChipRegister {
    const char* name;
    uint32_t offset;
    uint32_t reset;
    std::span<const ChipField> fields;
};

// After a write of a register (all fields updated, before the fields'
// callbacks): its offset, the stored value before and after, and the value
// written (in place, for narrow writes). For models whose registers come in
// arrays (one hook for every element).
typedef void (*ChipRegisterWriteHook)(uint32_t offset, uint32_t before, uint32_t after, uint32_t written,
                                      void* context);

class ChipRegisterFile {
public:
    // `values` holds one stored value per register; `context` goes to the
    // callbacks. The file starts at its reset values.
    ChipRegisterFile(const char* name, std::span<const ChipRegister> registers, std::span<uint32_t> values,
                     void* context);
    ChipRegisterFile(const ChipRegisterFile&) = delete;
    ChipRegisterFile& operator=(const ChipRegisterFile&) = delete;

    // Every register to its reset value (no callbacks).
    void reset();

    // The bus's side: an access of `width` bytes at `offset` (1- and 2-byte
    // accesses reach the fields in their byte lanes only).
    uint32_t read(uint32_t offset, uint32_t width = 4);
    void write(uint32_t offset, uint32_t value, uint32_t width = 4);
    // Sets the register-level write hook (one per file).
    void set_write_hook(ChipRegisterWriteHook hook) { write_hook_ = hook; }
    // Maps the file on the chip bus at [base, base + size).
    void map(uint32_t base, uint32_t size);

    // The hardware's side: the stored value (computed fields not applied),
    // and a change of the bits of `mask` to those of `value`, whatever the
    // fields' access (no callbacks).
    uint32_t stored(uint32_t offset) const;
    void hw_write(uint32_t offset, uint32_t mask, uint32_t value);
    void hw_set(uint32_t offset, uint32_t mask) { hw_write(offset, mask, mask); }
    void hw_clear(uint32_t offset, uint32_t mask) { hw_write(offset, mask, 0); }

private:
    size_t index_of(uint32_t offset) const;

    const char* name_;
    std::span<const ChipRegister> registers_;
    std::span<uint32_t> values_;
    void* context_;
    ChipRegisterWriteHook write_hook_ = nullptr;
};

// A register file with its own storage for `N` registers.
template <size_t N>
class ChipRegisterFileOf : public ChipRegisterFile {
public:
    ChipRegisterFileOf(const char* name, std::span<const ChipRegister, N> registers, void* context)
        : ChipRegisterFile(name, registers, storage_, context) {
        reset();  // the storage is initialised after the base
    }

private:
    std::array<uint32_t, N> storage_{};
};
