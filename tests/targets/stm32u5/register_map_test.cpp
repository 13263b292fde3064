// Every peripheral base, register offset and reset value, bit field
// (position, width, access) and interrupt line of the chip's register
// definitions, against the vendor's register map.
#include <stm32u5/regs.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace stm32u5;

// Reads a CSV from STM32U5_MAP_DIR, skips its first line as the header, and returns each later
// line as its cells. Cells are split on every comma, with no quoting rules.
std::vector<std::vector<std::string>> read_csv(const std::string& file) {
    std::ifstream in(std::string(STM32U5_MAP_DIR) + "/" + file);
    // A file that cannot be opened is reported with its name. The loop below then reads nothing,
    // so the returned table is empty.
    EXPECT_TRUE(in.good()) << file;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        // Strips the carriage return of a CRLF line ending so the last cell compares equal to the
        // code's own strings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> row;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) row.push_back(cell);
        // getline drops an empty final cell, so "A,B," would give two cells. This adds the third,
        // empty one so the column positions stay fixed.
        if (!line.empty() && line.back() == ',') row.push_back("");
        rows.push_back(row);
    }
    return rows;
}

// Parses with base 0, so "0x46020C00" reads as hex, "16" as decimal and a leading zero as octal.
// Empty or non-numeric text throws std::invalid_argument, which fails whichever test first loads
// the map.
uint32_t number(const std::string& text) {
    return uint32_t(std::stoul(text, nullptr, 0));
}

// The map's register names carry the peripheral's prefix in places
// (RCC_CR, GPDMA_C0CR); ours do not.
std::string without_prefix(const std::string& name) {
    static const std::set<std::string> prefixes = {"RCC", "PWR", "FLASH", "GPIO", "EXTI", "GPDMA", "DBGMCU", "ICACHE"};
    const size_t cut = name.find('_');
    // Only the text before the first underscore is tested. "GPDMA_C0CR" becomes "C0CR", a name
    // whose first part is not in the set comes back whole, and a name with no underscore comes
    // back unchanged.
    if (cut != std::string::npos && prefixes.count(name.substr(0, cut))) return name.substr(cut + 1);
    return name;
}

// Spells an access kind the way the map's access column does, so check_peripheral can compare with
// a plain string match. A value outside the three cases gives "?".
const char* access_name(RegAccess access) {
    switch (access) {
        case RegAccess::kReadWrite: return "read-write";
        case RegAccess::kReadOnly: return "read-only";
        case RegAccess::kWriteOnly: return "write-only";
    }
    return "?";
}

// One register row of the map, stored in Map::regs under our name. map_name keeps the register
// name exactly as registers.csv spells it, because that is the name the field lookup uses.
struct MapRegister {
    uint32_t offset;
    uint32_t reset;
    std::string map_name;
};

// One field row of the map. access stays as text and is compared with what access_name returns.
struct MapField {
    uint32_t bit;
    uint32_t width;
    std::string access;
};

// The three CSV files loaded into lookup tables. Every map lookup in check_peripheral and in the
// interrupt test reads these.
struct Map {
    std::map<std::string, uint32_t> bases;                                         // peripheral
    std::map<std::pair<std::string, std::string>, MapRegister> regs;               // (peripheral, our name)
    std::map<std::tuple<std::string, std::string, std::string>, MapField> fields;  // (peripheral, map register, field)
    // Interrupt name to line number, from interrupts.csv.
    std::map<std::string, uint32_t> irqs;

    // Loads the files once, on the first call, and every later test shares that one instance. A
    // function-local static is initialised only once, even with threads.
    static const Map& get() {
        static const Map map = load();
        return map;
    }

    static Map load() {
        Map map;
        // registers.csv columns as used here: 0 peripheral, 1 base, 2 register name, 3 offset, 7
        // reset value. The other columns are not read.
        for (const auto& row : read_csv("registers.csv")) {
            // The base is written again for each register row of the peripheral, so the value kept
            // is the one on that peripheral's last row.
            map.bases[row[0]] = number(row[1]);
            // If two map names of one peripheral strip to the same name, they share a key, and the
            // later row replaces the earlier.
            map.regs[{row[0], without_prefix(row[2])}] = {number(row[3]), number(row[7]), row[2]};
        }
        for (const auto& row : read_csv("fields.csv")) {
            // fields.csv columns: peripheral, register name, field name, bit position, width,
            // access text.
            map.fields[{row[0], row[1], row[2]}] = {number(row[3]), number(row[4]), row[5]};
        }
        // interrupts.csv holds the number in column 0 and the name in column 1.
        for (const auto& row : read_csv("interrupts.csv")) map.irqs[row[1]] = number(row[0]);
        return map;
    }
};

// Registers the chip has but the map leaves out: the map lists the first
// transfer register (TR1) of channels 0 to 3 only. The others sit at the
// same place in their channel; the channels' stride is checked through
// every other channel register.
bool missing_from_the_map(const std::string& peripheral, const std::string& reg_name) {
    static const std::set<std::string> gpdma_tr1 = {"C4TR1",  "C5TR1",  "C6TR1",  "C7TR1",  "C8TR1",  "C9TR1",
                                                    "C10TR1", "C11TR1", "C12TR1", "C13TR1", "C14TR1", "C15TR1"};
    // The same names under any other peripheral are still reported as missing.
    return peripheral == "GPDMA1" && gpdma_tr1.count(reg_name) != 0;
}

// Tallies of what was found in the map and compared. They accumulate across calls to
// check_peripheral with the same Counts.
struct Counts {
    size_t peripherals = 0;
    size_t registers = 0;
    size_t fields = 0;
};

// Checks `peripheral` against the map; every difference is one line of the
// result.
std::vector<std::string> check_peripheral(const PeripheralDef& peripheral, Counts& counts) {
    const Map& map = Map::get();
    std::vector<std::string> errors;
    const std::string name = peripheral.name;
    auto base = map.bases.find(name);
    // An unknown peripheral yields this single error, and nothing else of it is compared or
    // counted.
    if (base == map.bases.end()) return {name + ": not in the map"};
    counts.peripherals++;
    if (base->second != peripheral.base) errors.push_back(name + ": base differs");
    for (const RegDef& reg : peripheral.registers) {
        // A definition with count above one describes an array. Copy i sits at offset + i ×
        // stride, and its name has the first '#' replaced by first + i. With "C#CR", first 0 and
        // stride 0x80, i = 11 gives C11CR at offset + 0x580.
        for (uint32_t i = 0; i < reg.count; i++) {
            std::string reg_name = reg.name;
            const size_t hash = reg_name.find('#');
            if (hash != std::string::npos) reg_name.replace(hash, 1, std::to_string(reg.first + i));
            const std::string where = name + "." + reg_name;
            auto found = map.regs.find({name, reg_name});
            if (found == map.regs.end()) {
                // Known gaps are skipped without being counted, so they neither fail nor add to
                // the register total.
                if (missing_from_the_map(name, reg_name)) continue;
                errors.push_back(where + ": not in the map");
                continue;
            }
            counts.registers++;
            const MapRegister& expected = found->second;
            // Each difference is added and checking goes on. One call therefore reports every
            // fault of the peripheral in definition order: the base first, then for each register
            // its offset, its reset value and its fields.
            if (reg.offset + i * reg.stride != expected.offset) errors.push_back(where + ": offset differs");
            if (reg.reset != expected.reset) errors.push_back(where + ": reset value differs");
            for (const RegField& field : reg.fields) {
                const std::string at = where + "." + field.name;
                // The field key uses the register name as registers.csv spells it
                // (expected.map_name), not our stripped name. The two CSV files must therefore
                // spell each register the same way.
                auto f = map.fields.find({name, expected.map_name, field.name});
                if (f == map.fields.end()) {
                    errors.push_back(at + ": not in the map");
                    continue;
                }
                counts.fields++;
                if (f->second.bit != field.bit) errors.push_back(at + ": bit offset differs");
                if (f->second.width != field.width) errors.push_back(at + ": width differs");
                if (f->second.access != access_name(field.access)) errors.push_back(at + ": access differs");
            }
        }
    }
    return errors;
}

// Each difference becomes its own failure, so one run lists all of them instead of stopping at the
// first.
TEST(Stm32u5RegisterMap, EveryDefinitionMatchesTheVendorMap) {
    Counts counts;
    for (const PeripheralDef* peripheral : kMappedPeripherals) {
        for (const std::string& error : check_peripheral(*peripheral, counts)) ADD_FAILURE() << error;
    }
    // What was checked, for the record (and a guard against a table that
    // silently lost its entries).
    RecordProperty("peripherals", int(counts.peripherals));
    RecordProperty("registers", int(counts.registers));
    RecordProperty("fields", int(counts.fields));
    printf("checked %zu peripherals, %zu registers, %zu fields\n", counts.peripherals, counts.registers, counts.fields);
    // The peripheral count rises once per peripheral found in the map, so equality holds only when
    // every entry of kMappedPeripherals was found.
    EXPECT_EQ(counts.peripherals, std::size(kMappedPeripherals));
    EXPECT_GT(counts.registers, 300u);
    EXPECT_GT(counts.fields, 2000u);
}

TEST(Stm32u5RegisterMap, EveryInterruptLineMatchesTheVendorList) {
    const Map& map = Map::get();
    // Each interrupt definition must name a line of the vendor list and carry that line's number.
    for (const IrqDef& irq : kIrqs) {
        auto found = map.irqs.find(irq.name);
        if (found == map.irqs.end()) {
            ADD_FAILURE() << irq.name << ": not in the interrupt list";
            continue;
        }
        EXPECT_EQ(found->second, irq.number) << irq.name;
    }
    // The helpers that compute line numbers are checked against the list as well. map.at throws if
    // a name is absent, and that fails the test.
    EXPECT_EQ(irq_exti(15), map.irqs.at("EXTI15"));
    for (uint32_t channel = 0; channel < gpdma::kChannelCount; channel++) {
        EXPECT_EQ(irq_gpdma1(channel), map.irqs.at("GPDMA1_CH" + std::to_string(channel))) << channel;
    }
    // Every line of the chip has a vector.
    uint32_t highest = 0;
    // Takes the highest number in the vendor list, which must be below kIrqLineCount. An empty
    // list leaves it at 0.
    for (const auto& [name, line] : map.irqs) highest = std::max(highest, line);
    EXPECT_LT(highest, kIrqLineCount);
}

// The check finds each kind of wrong definition: a small table with one
// fault per entry.
TEST(Stm32u5RegisterMap, CheckReportsEachKindOfDifference) {
    // Each entry except HSION carries exactly one fault, named in its trailing comment. NOSUCH is
    // a field the map does not have.
    static constexpr RegField kCrFields[] = {
        {"HSION", 8, 1, RegAccess::kReadWrite},     // right
        {"HSIRDY", 11, 1, RegAccess::kReadOnly},    // bit 10
        {"PLL1ON", 24, 2, RegAccess::kReadWrite},   // width 1
        {"PLL1RDY", 25, 1, RegAccess::kReadWrite},  // read-only
        {"NOSUCH", 3, 1, RegAccess::kReadWrite},
    };
    // CR's own offset and reset value are right, so all of its errors come from its fields. CFGR1
    // and BDCR have empty field lists.
    static constexpr RegDef kRegisters[] = {
        {"CR", 0x000, 0x00000035u, kCrFields},
        {"CFGR1", 0x018, 0x00000000u, {}},  // at 0x01C
        {"BDCR", 0x0F0, 0x00000001u, {}},   // resets to 0
        {"NOREG", 0x200, 0, {}},
    };
    // RCC is given its right base, so it produces no base error. PWR is given RCC's base and no
    // registers, so its only error is the base.
    static constexpr PeripheralDef kWrongRcc{"RCC", 0x46020C00u, kRegisters};
    static constexpr PeripheralDef kWrongBase{"PWR", 0x46020C00u, {}};
    Counts counts;
    std::vector<std::string> errors = check_peripheral(kWrongRcc, counts);
    for (const std::string& error : check_peripheral(kWrongBase, counts)) errors.push_back(error);
    // The order follows check_peripheral. CR's field errors come in table order, then the errors
    // of each later RCC register, and PWR's last because it is checked second.
    const std::vector<std::string> expected = {
        "RCC.CR.HSIRDY: bit offset differs", "RCC.CR.PLL1ON: width differs",
        "RCC.CR.PLL1RDY: access differs",    "RCC.CR.NOSUCH: not in the map",
        "RCC.CFGR1: offset differs",         "RCC.BDCR: reset value differs",
        "RCC.NOREG: not in the map",         "PWR: base differs",
    };
    EXPECT_EQ(errors, expected);
}

// The lookups give the checked values: addresses, arrays, fields, ports.
TEST(Stm32u5RegisterMap, LookupsReadTheTables) {
    // static_assert evaluates these lookups at compile time, so the table lookups must be usable
    // in constant expressions.
    static_assert(rcc::kPeripheral.address("CR") == 0x46020C00u);
    // HSIRDY sits at bit 10, so its one-bit mask is 0x400.
    static_assert(rcc::kPeripheral.field("CR", "HSIRDY").mask() == 1u << 10);
    // SW starts at bit 0, so shifting 3 into it leaves 3.
    static_assert(rcc::kPeripheral.field("CFGR1", "SW").shifted(3) == 3u);
    // An array register takes an index. Copy 31 of BKP#R lies 31 four-byte steps past the first
    // copy, which sits at base + 0x100.
    static_assert(tamp::kPeripheral.address_at("BKP#R", 31) == 0x46007C00u + 0x100u + 31 * 4);
    static_assert(exti::kPeripheral.address("EXTICR1") == 0x46022060u);
    static_assert(gpio::kPort[9].address("BSRR") == 0x42022418u);
    constexpr uint32_t kC0Cr = gpdma::channel0_address("C#CR");
    // Channel 11's CR lies 11 strides of 0x80 past channel 0's CR, which is at GPDMA base + 0x64.
    EXPECT_EQ(gpdma::channel_address(kC0Cr, 11), 0x40020000u + 0x064u + 11 * 0x80u);
    EXPECT_EQ(irq("RTC"), 2u);
    constexpr RegField kMode3 = gpio::kPort[0].field("MODER", "MODE3");
    // MODE3 covers bits 6 and 7, since shifted(1) is 1 << 6. 0xABFFFFFF has both of those bits
    // set, so get returns 3.
    EXPECT_EQ(kMode3.get(0xABFFFFFFu), 3u);
    EXPECT_EQ(kMode3.shifted(1), 1u << 6);
}

}  // namespace
