// The register file of the chip's peripheral models, through a tiny example
// peripheral: reset values, each access kind, computed fields, callbacks,
// narrow accesses, and the strictness of reserved bits and unknown offsets.
#include <chip/register_file.h>

#include <chip/bus.h>
#include <stm32u5/reg.h>

#include <gtest/gtest.h>

#include <scenario.h>

#include <string>
#include <vector>

namespace {

// An oscillator with a ready flag that follows its enable bit, an
// interrupt flag register cleared by writing 1, a key register and a
// read-only identity.
struct Example {
    bool locked = false;  // hardware state behind the computed READY field
    std::vector<std::string> calls;

    static uint32_t ready(void* context) { return static_cast<Example*>(context)->locked ? 1 : 0; }
    static void on_enable(uint32_t value, void* context) {
        static_cast<Example*>(context)->calls.push_back("EN=" + std::to_string(value));
    }
    static void on_prescaler(uint32_t value, void* context) {
        // Runs once the whole register holds the write.
        auto* model = static_cast<Example*>(context);
        model->calls.push_back("PRE=" + std::to_string(value) + " CR=" + std::to_string(model->regs.stored(0)));
    }
    static void on_flag_cleared(uint32_t value, void* context) {
        static_cast<Example*>(context)->calls.push_back("CLR=" + std::to_string(value));
    }
    static void on_key(uint32_t value, void* context) {
        static_cast<Example*>(context)->calls.push_back("KEY=" + std::to_string(value));
    }

    static constexpr ChipField kCrFields[] = {
        {"EN", 0, 1, ChipFieldAccess::kReadWrite, nullptr, on_enable},
        {"READY", 1, 1, ChipFieldAccess::kReadOnly, ready},
        {"PRE", 4, 4, ChipFieldAccess::kReadWrite, nullptr, on_prescaler},
        {"MODE", 8, 8, ChipFieldAccess::kReadWrite},
    };
    static constexpr ChipField kSrFields[] = {
        {"DONE", 0, 1, ChipFieldAccess::kWriteOneToClear, nullptr, on_flag_cleared},
        {"ERR", 1, 1, ChipFieldAccess::kWriteOneToClear, nullptr, on_flag_cleared},
        {"BUSY", 16, 1, ChipFieldAccess::kReadOnly},
    };
    static constexpr ChipField kKeyFields[] = {{"KEY", 0, 32, ChipFieldAccess::kWriteOnly, nullptr, on_key}};
    static constexpr ChipField kIdFields[] = {{"ID", 0, 16, ChipFieldAccess::kReadOnly}};
    static constexpr ChipRegister kRegisters[] = {
        {"CR", 0x00, 0x00000150u, kCrFields},
        {"SR", 0x04, 0x00010000u, kSrFields},
        {"KEYR", 0x08, 0x00000000u, kKeyFields},
        {"IDR", 0x0C, 0x00006481u, kIdFields},
    };

    ChipRegisterFileOf<std::size(kRegisters)> regs{"EXAMPLE", kRegisters, this};
};

constexpr uint32_t kCr = 0x00, kSr = 0x04, kKeyr = 0x08, kIdr = 0x0C;

TEST(ChipRegisterFile, ReadsResetValuesAndKeepsReservedBitsZero) {
    Example model;
    EXPECT_EQ(model.regs.read(kCr), 0x00000150u);
    EXPECT_EQ(model.regs.read(kSr), 0x00010000u);
    EXPECT_EQ(model.regs.read(kIdr), 0x00006481u);
    model.regs.write(kCr, 0xFFFFFFFFu);
    // Reserved bits (2, 3, 16 and up) and the read-only READY stay clear.
    EXPECT_EQ(model.regs.read(kCr), 0x0000FFF1u);
    model.regs.reset();
    EXPECT_EQ(model.regs.read(kCr), 0x00000150u);
}

TEST(ChipRegisterFile, EachAccessKindBehavesAsOnThePeripheral) {
    Example model;
    // Read-only: writes ignored, the hardware sets it.
    model.regs.write(kSr, 0);
    EXPECT_EQ(model.regs.read(kSr), 0x00010000u);
    model.regs.hw_clear(kSr, 1u << 16);
    model.regs.write(kIdr, 0);
    EXPECT_EQ(model.regs.read(kIdr), 0x6481u);

    // Write-1-to-clear: set by hardware, stays set when 0 is written, a 1
    // clears only its own flag.
    model.regs.hw_set(kSr, 0x3);
    model.regs.write(kSr, 0);
    EXPECT_EQ(model.regs.read(kSr), 0x3u);
    model.regs.write(kSr, 0x2);
    EXPECT_EQ(model.regs.read(kSr), 0x1u);
    model.regs.write(kSr, 0x1);
    EXPECT_EQ(model.regs.read(kSr), 0x0u);

    // Write-only: reads zero, the value goes to its callback.
    model.regs.write(kKeyr, 0x45670123u);
    EXPECT_EQ(model.regs.read(kKeyr), 0u);
    EXPECT_EQ(model.regs.stored(kKeyr), 0u);

    // Computed: READY follows the model's state, not what was written.
    EXPECT_EQ(model.regs.read(kCr) & 0x2u, 0u);
    model.locked = true;
    EXPECT_EQ(model.regs.read(kCr) & 0x2u, 0x2u);

    EXPECT_EQ(model.calls, (std::vector<std::string>{"CLR=1", "CLR=1", "KEY=1164378403"}));
}

TEST(ChipRegisterFile, WriteCallbacksRunOnChangeAfterTheWholeRegister) {
    Example model;
    model.regs.write(kCr, 0x00000151u);  // EN on, PRE unchanged
    model.regs.write(kCr, 0x00000151u);  // nothing changes
    model.regs.write(kCr, 0x00000120u);  // EN off, PRE 5 -> 2
    EXPECT_EQ(model.calls, (std::vector<std::string>{"EN=1", "EN=0", "PRE=2 CR=288"}));
    EXPECT_EQ(model.regs.stored(kCr), 0x00000120u);
}

TEST(ChipRegisterFile, NarrowAccessesTouchTheirByteLanesOnly) {
    Example model;
    model.regs.map(0x40001000u, 0x400);
    chip_reg_write8(0x40001001u, 0xAB);  // MODE only
    EXPECT_EQ(chip_reg_read(0x40001000u), 0x0000AB50u);
    EXPECT_EQ(chip_reg_read8(0x40001001u), 0xABu);
    EXPECT_EQ(chip_reg_read16(0x4000100Cu), 0x6481u);
    model.regs.hw_set(kSr, 0x3);
    chip_reg_write8(0x40001006u, 0xFF);  // a lane without a W1C flag
    EXPECT_EQ(chip_reg_read(0x40001004u), 0x00010003u);
    EXPECT_TRUE(model.calls.empty());
}

TEST(ChipRegisterFileDeathTest, AnOffsetWithoutARegisterStopsTheSystem) {
    EXPECT_DEATH(core_test::crash_in_scenario([] {
                     static Example model;
                     model.regs.map(0x40001000u, 0x400);
                     (void)chip_reg_read(0x40001010u);
                 }),
                 "EXAMPLE: no register at offset 0x010");
}

}  // namespace
