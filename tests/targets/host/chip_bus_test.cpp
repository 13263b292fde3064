// The chip bus: routing by address, narrow accesses, bus faults, the time a
// read costs; and the register primitive of the host board on top of it.
#include <chip/bus.h>
#include <host_port.h>
#include <stm32u5/reg.h>

#include <gtest/gtest.h>

#include <scenario.h>

#include <string>
#include <vector>

namespace {

// A model that records its accesses and reads back its own offset.
struct Recorder {
    // Each entry is "r offset/width" or "w offset/width=value", in decimal and in call order, so
    // the tests compare the whole log at once.
    std::vector<std::string> log;

    // The result is 0xA0000000 with the offset OR-ed in, so the value a test reads shows which
    // offset the bus passed. For example, offset 0x10 gives 0xA0000010.
    static uint32_t read(uint32_t offset, uint32_t width, void* context) {
        static_cast<Recorder*>(context)->log.push_back("r " + std::to_string(offset) + "/" + std::to_string(width));
        return 0xA0000000u | offset;
    }
    static void write(uint32_t offset, uint32_t value, uint32_t width, void* context) {
        static_cast<Recorder*>(context)->log.push_back("w " + std::to_string(offset) + "/" + std::to_string(width) +
                                                       "=" + std::to_string(value));
    }
    // Registers this object as the context of the static read and write functions, so each region
    // logs into its own recorder.
    void map(const char* name, uint32_t base, uint32_t size) { chip_bus_map(name, base, size, read, write, this); }
};

TEST(ChipBus, AccessesReachTheModelOwningTheAddress) {
    Recorder low, mid, high;
    // Mapped out of order; the last one ends at the top of the address space.
    mid.map("MID", 0x50020000u, 0x400);
    // HIGH ends exactly at the top of the 32-bit space, so base plus size (0xFFFFF000 + 0x1000)
    // wraps to 0. The accesses at 0xFFFFFFFF and 0xFFFFFFFE below still have to reach it.
    high.map("HIGH", 0xFFFFF000u, 0x1000);
    low.map("LOW", 0x40000000u, 0x400);

    EXPECT_EQ(chip_reg_read(0x50020010u), 0xA0000010u);
    // The last word of LOW. Its offset is 0x3FC, which the log shows as 1020.
    chip_reg_write(0x400003FCu, 7);
    // The model sees the address minus its base (offset 2), a width in bytes (2), and 0x1234,
    // which the log shows as 4660.
    chip_reg_write16(0x50020002u, 0x1234);
    chip_reg_write8(0xFFFFFFFFu, 9);
    // A narrow read keeps only the low lanes of the model's word: 0xA0000001 read as one byte is
    // 0x01.
    EXPECT_EQ(chip_reg_read8(0x40000001u), uint8_t(0xA0000001u));
    EXPECT_EQ(chip_reg_read16(0xFFFFFFFEu), uint16_t(0xA0000FFEu));

    // Widths in the logs are in bytes (4, 2, 1), while the death reports further down state them
    // in bits.
    EXPECT_EQ(low.log, (std::vector<std::string>{"w 1020/4=7", "r 1/1"}));
    EXPECT_EQ(mid.log, (std::vector<std::string>{"r 16/4", "w 2/2=4660"}));
    EXPECT_EQ(high.log, (std::vector<std::string>{"w 4095/1=9", "r 4094/2"}));

    EXPECT_TRUE(chip_bus_is_mapped(0x40000000u));
    // One past LOW's last byte: a region covers base up to base plus size, exclusive.
    EXPECT_FALSE(chip_bus_is_mapped(0x40000400u));
    // Unmapping takes the base the region was mapped at, and the other regions stay in place.
    chip_bus_unmap(0x50020000u);
    EXPECT_FALSE(chip_bus_is_mapped(0x50020000u));
    EXPECT_TRUE(chip_bus_is_mapped(0xFFFFF000u));
}

TEST(ChipBus, APeripheralWithoutItsClockReadsZeroAndIgnoresWrites) {
    Recorder gated, free_running;
    gated.map("GATED", 0x50030000u, 0x400);
    free_running.map("FREE", 0x50040000u, 0x400);
    // Static, so the captureless lambda passed as the gate can read it without capturing.
    static bool clock_on;
    // The gate gets the base of the region being accessed. It closes only GATED and only while
    // clock_on is false; every other region stays open.
    chip_bus_set_gate([](uint32_t base, void*) { return base != 0x50030000u || clock_on; }, nullptr);

    // A closed gate answers 0 without calling the model, which is why gated.log stays empty.
    EXPECT_EQ(chip_reg_read(0x50030004u), 0u);
    chip_reg_write(0x50030008u, 1);
    EXPECT_EQ(chip_reg_read(0x50040004u), 0xA0000004u);
    EXPECT_TRUE(gated.log.empty());

    clock_on = true;
    // With the clock on, the same read and write now reach the model.
    EXPECT_EQ(chip_reg_read(0x50030004u), 0xA0000004u);
    chip_reg_write(0x50030008u, 1);
    EXPECT_EQ(gated.log, (std::vector<std::string>{"r 4/4", "w 8/4=1"}));
}

TEST(ChipBus, SetClearAndModifyKeepTheOtherBits) {
    struct Word {
        uint32_t value = 0xF0F0F0F0u;
    } word;
    // A single 4-byte register whose read returns the stored word and whose write replaces it.
    // Set, clear and modify can therefore only keep the other bits by reading, then writing the
    // whole word back.
    chip_bus_map(
        "WORD", 0x50000000u, 4, [](uint32_t, uint32_t, void* c) { return static_cast<Word*>(c)->value; },
        [](uint32_t, uint32_t value, uint32_t, void* c) { static_cast<Word*>(c)->value = value; }, &word);
    chip_reg_set(0x50000000u, 0x0000000Fu);
    EXPECT_EQ(word.value, 0xF0F0F0FFu);
    // 0xF0F0F0FF with the mask bits removed gives 0x00F0F0FF.
    chip_reg_clear(0x50000000u, 0xF0000000u);
    EXPECT_EQ(word.value, 0x00F0F0FFu);
    // Only the masked bits take the value's bits: mask 0xFF00 picks 0x56 from 0x12345678, and
    // 0x00F0F0FF with byte 1 replaced becomes 0x00F056FF.
    chip_reg_modify(0x50000000u, 0x0000FF00u, 0x12345678u);
    EXPECT_EQ(word.value, 0x00F056FFu);
}

// A read charges the simulated CPU as a time-source read does, so that a
// loop polling a flag moves virtual time; a write does not.
TEST(ChipBus, ReadsCostComputationTimeWritesDoNot) {
    Recorder model;
    model.map("M", 0x40000000u, 0x400);
    (void)chip_reg_read(0x40000000u);
    // Taken after one read, so the measured span holds the write and the two later reads only.
    const uint64_t start = host_time_now_ns();
    chip_reg_write(0x40000000u, 1);
    EXPECT_EQ(host_time_now_ns(), start);
    (void)chip_reg_read(0x40000000u);
    (void)chip_reg_read(0x40000004u);
    // Two reads, each charged HOST_TIME_READ_COST_NS, while the write in between added nothing.
    EXPECT_EQ(host_time_now_ns(), start + 2 * HOST_TIME_READ_COST_NS);
}

TEST(ChipBusDeathTest, BadAccessesAndMapsStopTheSystem) {
    struct Case {
        const char* name;
        void (*access)();
        const char* report;
    };
    // Each case names the expected report text, which EXPECT_DEATH matches against what the dying
    // run prints.
    const Case cases[] = {
        {"unmapped read", [] { (void)chip_reg_read(0x40000400u); },
         "chip bus: no peripheral at this address, 32-bit access at 0x40000400"},
        {"unmapped write below every map", [] { chip_reg_write8(0x00000010u, 1); },
         "chip bus: no peripheral at this address, 8-bit access at 0x00000010"},
        {"unaligned", [] { (void)chip_reg_read16(0x40000001u); },
         "chip bus: unaligned access, 16-bit access at 0x40000001"},
        {"overlapping map", [] { chip_bus_map("X", 0x400003FCu, 8, Recorder::read, Recorder::write, nullptr); },
         "chip bus: map overlaps a mapped peripheral, 32-bit access at 0x400003FC"},
        {"unmap of nothing", [] { chip_bus_unmap(0x40000004u); }, "chip bus: unmap of a base nothing is mapped at"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs in its own scenario, mapping M at 0x40000000 first, so the overlap and
        // unmap cases have a region to hit.
        EXPECT_DEATH(core_test::crash_in_scenario([&] {
                         // Static, so the context pointer the bus keeps for the region stays valid
                         // for as long as the scenario runs.
                         static Recorder model;
                         model.map("M", 0x40000000u, 0x400);
                         c.access();
                     }),
                     c.report);
    }
}

}  // namespace
