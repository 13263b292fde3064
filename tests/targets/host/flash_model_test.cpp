// The flash controller's register model on the chip bus, driven register
// by register: reset values, the key sequences, the write-1-to-clear flags,
// the stores that program the array and the operations' time.
#include <gtest/gtest.h>

#include <host_flash.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/flash.h>

#include <vector>

#include "host_port.h"
#include "scenario.h"

using core_test::run_scenario;

namespace {

namespace regs = stm32u5::flash;

// Register addresses are looked up by name in the flash peripheral's description at compile time,
// so a misspelt name fails the build rather than a test.
constexpr uint32_t kAcr = regs::kPeripheral.address("ACR");
constexpr uint32_t kNskeyr = regs::kPeripheral.address("NSKEYR");
constexpr uint32_t kOptkeyr = regs::kPeripheral.address("OPTKEYR");
constexpr uint32_t kNssr = regs::kPeripheral.address("NSSR");
constexpr uint32_t kNscr = regs::kPeripheral.address("NSCR");
constexpr uint32_t kOpsr = regs::kPeripheral.address("OPSR");
constexpr uint32_t kOptr = regs::kPeripheral.address("OPTR");
constexpr uint32_t kPrivcfgr = regs::kPeripheral.address("PRIVCFGR");

using regs::cr;
using regs::sr;

// LATENCY set to 4 in its field position; kPnb3 likewise puts page number 3 into NSCR's PNB field,
// which the erase tests use to pick page 3.
constexpr uint32_t kLatency4 = regs::kPeripheral.field("ACR", "LATENCY").shifted(4);
constexpr uint32_t kPrften = regs::kPeripheral.field("ACR", "PRFTEN").mask();
constexpr uint32_t kPa15PullUp = regs::kPeripheral.field("OPTR", "PA15_PUPEN").mask();
constexpr uint32_t kPnb3 = regs::kPeripheral.field("NSCR", "PNB").shifted(3);

// kFlash is where the array starts on the bus; page 3 therefore begins at kFlash + 3 * kPage.
// kPageEraseNs is the time the erase test expects BSY to stay set for one page.
constexpr uint32_t kFlash = 0x08000000u;
constexpr uint32_t kPage = 8192;
constexpr uint64_t kPageEraseNs = 1'500'000;

// The controller as after a reset: locked, idle, flags clear.
void reset_controller() {
    // Each test calls this first, so locks, flags and pending data left by an earlier test do not
    // carry over.
    host_flash_set_size_register(HOST_FLASH_DEFAULT_SIZE_KIB);
}

// The two keys must reach NSKEYR in order; the wrong-key test shows that any other pair locks NSCR
// until the next reset.
void write_keys(uint32_t first, uint32_t second) {
    chip_reg_write(kNskeyr, first);
    chip_reg_write(kNskeyr, second);
}

void unlock() {
    write_keys(regs::kKey1, regs::kKey2);
}

// NSCR's LOCK bit tells whether the key sequence has opened the register; OPTLOCK is not looked
// at.
bool locked() {
    return chip_reg_read(kNscr) & cr("LOCK");
}

// Polls the status register until BSY falls; the virtual time it took.
uint64_t wait_while_busy() {
    // Spins on NSSR with no bound, so it returns only once the model drops BSY; in a scenario each
    // read advances virtual time, which the erase test allows for with HOST_TIME_READ_COST_NS.
    const uint64_t start = host_time_now_ns();
    while (chip_reg_read(kNssr) & sr("BSY")) {}
    return host_time_now_ns() - start;
}

// Reads the array through the host side, not the chip bus. If the read is refused, the test is
// marked failed but carries on with the zero-filled vector.
std::vector<uint8_t> read_flash(uint32_t address, size_t size) {
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(host_flash_read(address, bytes.data(), size));
    return bytes;
}

TEST(FlashModel, RegistersStartAtTheirResetValues) {
    reset_controller();
    struct Case {
        const char* name;
        uint32_t address;
        uint32_t value;
    };
    const Case cases[] = {
        {"ACR", kAcr, 0},
        {"NSKEYR (write-only)", kNskeyr, 0},
        {"OPTKEYR (write-only)", kOptkeyr, 0},
        {"NSSR", kNssr, 0},
        {"NSCR: LOCK and OPTLOCK", kNscr, 0xC0000000u},
        {"OPSR", kOpsr, 0},
        // loaded from the option bytes: the host chip's, PA15 pull-up clear
        {"OPTR", kOptr, 0x0FEFF0AAu},
        {"PRIVCFGR", kPrivcfgr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(chip_reg_read(c.address), c.value) << c.name;
    EXPECT_EQ(chip_reg_read16(regs::kFlashSizeAddress), HOST_FLASH_DEFAULT_SIZE_KIB);
    // The size register is set from the host side only, and it reads back as a half-word at
    // kFlashSizeAddress.
    host_flash_set_size_register(2048);
    EXPECT_EQ(chip_reg_read16(regs::kFlashSizeAddress), 2048);
}

TEST(FlashModel, AcrHoldsLatencyAndPrefetchWithTheControlRegisterLocked) {
    reset_controller();
    // ACR takes writes while NSCR stays locked. The read-modify-write keeps LATENCY at 4 while
    // adding PRFTEN.
    chip_reg_write(kAcr, kLatency4);
    chip_reg_write(kAcr, chip_reg_read(kAcr) | kPrften);
    EXPECT_EQ(chip_reg_read(kAcr), kLatency4 | kPrften);
    EXPECT_TRUE(locked());
}

TEST(FlashModel, WrongKeyLocksTheControlRegisterUntilReset) {
    struct Case {
        const char* name;
        uint32_t first;
        uint32_t second;
    };
    const Case cases[] = {
        {"keys swapped", regs::kKey2, regs::kKey1},
        {"wrong second key", regs::kKey1, 0},
        {"option key", regs::kOptionKey1, regs::kOptionKey2},
    };
    // After a wrong pair, even the right keys leave LOCK set and a PER write is dropped. Then,
    // from a fresh reset, the right pair clears LOCK alone; OPTLOCK stays set beside PER.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_controller();
        write_keys(c.first, c.second);
        EXPECT_TRUE(locked());
        // the right sequence no longer opens it, and writes stay ignored
        unlock();
        EXPECT_TRUE(locked());
        chip_reg_write(kNscr, cr("PER"));
        EXPECT_EQ(chip_reg_read(kNscr), cr("LOCK") | cr("OPTLOCK"));

        reset_controller();
        unlock();
        EXPECT_FALSE(locked());
        chip_reg_write(kNscr, cr("PER"));
        EXPECT_EQ(chip_reg_read(kNscr), cr("PER") | cr("OPTLOCK"));
    }
}

TEST(FlashModel, OptionRegisterIsWrittenOnlyWithBothLocksOpen) {
    reset_controller();
    // The first two OPTR writes are ignored: one with both locks closed and one with only NSCR
    // opened by its keys.
    const uint32_t options = chip_reg_read(kOptr);
    chip_reg_write(kOptr, options | kPa15PullUp);
    unlock();
    chip_reg_write(kOptr, options | kPa15PullUp);
    EXPECT_EQ(chip_reg_read(kOptr), options);

    // The option keys clear OPTLOCK only after NSCR has been unlocked above; after that the OPTR
    // write reads back.
    chip_reg_write(kOptkeyr, regs::kOptionKey1);
    chip_reg_write(kOptkeyr, regs::kOptionKey2);
    EXPECT_FALSE(chip_reg_read(kNscr) & cr("OPTLOCK"));
    chip_reg_write(kOptr, options | kPa15PullUp);
    EXPECT_EQ(chip_reg_read(kOptr), options | kPa15PullUp);
    // not programmed until OPTSTRT: a reload brings the option bytes back
    chip_reg_write(kNscr, cr("OBL_LAUNCH"));
    EXPECT_EQ(chip_reg_read(kOptr), options);
}

TEST(FlashModel, StatusFlagsClearOnlyByWritingOne) {
    reset_controller();
    unlock();
    // A store into the array while PG is clear sets PGSERR and nothing else.
    chip_reg_write(kFlash, 0);  // a store with PG clear: sequence error
    ASSERT_EQ(chip_reg_read(kNssr), sr("PGSERR"));

    // Writing 0, then every bit except PGSERR, leaves the flag set; only a write with its own bit
    // set clears it.
    chip_reg_write(kNssr, 0);
    chip_reg_write(kNssr, ~sr("PGSERR"));
    EXPECT_EQ(chip_reg_read(kNssr), sr("PGSERR"));
    EXPECT_EQ(chip_reg_read(kNssr), sr("PGSERR"));  // reading does not clear it

    chip_reg_write(kNssr, sr("PGSERR"));
    EXPECT_EQ(chip_reg_read(kNssr), 0u);
}

TEST(FlashModel, AnErrorFlagLeftSetRefusesTheNextErase) {
    reset_controller();
    // Page 3 first gets a quad-word of zeros, so the refused erase below can be seen to leave
    // those bytes untouched.
    run_scenario([] {
        const std::vector<uint8_t> zeros(16, 0);
        unlock();
        chip_reg_write(kNscr, cr("PG"));
        for (uint32_t i = 0; i < 4; i++) chip_reg_write(kFlash + 3 * kPage + 4 * i, 0);
        wait_while_busy();
        chip_reg_write(kNscr, 0);
        chip_reg_write(kFlash, 0);  // PG clear: sequence error, not cleared
        ASSERT_TRUE(chip_reg_read(kNssr) & sr("PGSERR"));

        // With PGSERR pending, STRT is refused: BSY never rises, STRT reads back clear, the flag
        // stays and the page keeps its zeros.
        chip_reg_write(kNscr, cr("PER") | kPnb3);
        chip_reg_write(kNscr, cr("PER") | kPnb3 | cr("STRT"));
        EXPECT_FALSE(chip_reg_read(kNssr) & sr("BSY"));
        EXPECT_FALSE(chip_reg_read(kNscr) & cr("STRT"));
        EXPECT_TRUE(chip_reg_read(kNssr) & sr("PGSERR"));
        EXPECT_EQ(read_flash(kFlash + 3 * kPage, 16), zeros);

        // cleared, the same erase runs
        chip_reg_write(kNssr, sr("PGSERR"));
        // The same PER, PNB and STRT write as before, now with the flag cleared; afterwards the 16
        // bytes read 0xFF.
        chip_reg_write(kNscr, cr("PER") | kPnb3 | cr("STRT"));
        EXPECT_TRUE(chip_reg_read(kNssr) & sr("BSY"));
        wait_while_busy();
        EXPECT_EQ(chip_reg_read(kNssr), 0u);
        EXPECT_EQ(read_flash(kFlash + 3 * kPage, 16), std::vector<uint8_t>(16, 0xFF));
    });
}

TEST(FlashModel, EraseIsBusyForItsTimeAndThenShowsItsEffect) {
    reset_controller();
    run_scenario([] {
        unlock();
        chip_reg_write(kNscr, cr("PG"));
        // Programs a non-erased quad-word at the start of page 3, so the erase has a visible
        // effect.
        for (uint32_t i = 0; i < 4; i++) chip_reg_write(kFlash + 3 * kPage + 4 * i, 0x12345678u);
        wait_while_busy();
        chip_reg_write(kNscr, cr("PER") | kPnb3 | cr("EOPIE"));
        chip_reg_write(kNscr, chip_reg_read(kNscr) | cr("STRT"));
        EXPECT_EQ(chip_reg_read(kNssr), sr("BSY"));
        EXPECT_NE(read_flash(kFlash + 3 * kPage, 16), std::vector<uint8_t>(16, 0xFF));

        // BSY may fall between two polls, so the measured time can be off by up to one read cost
        // either way.
        const uint64_t busy_ns = wait_while_busy();
        // polled a microsecond at a time
        EXPECT_GE(busy_ns, kPageEraseNs - HOST_TIME_READ_COST_NS);
        EXPECT_LE(busy_ns, kPageEraseNs + HOST_TIME_READ_COST_NS);
        EXPECT_EQ(chip_reg_read(kNssr), sr("EOP"));
        EXPECT_FALSE(chip_reg_read(kNscr) & cr("STRT"));
        // The whole 8192-byte page reads as erased, not just the quad-word that was programmed.
        EXPECT_EQ(read_flash(kFlash + 3 * kPage, kPage), std::vector<uint8_t>(kPage, 0xFF));
    });
}

// Each case starts from reset and an unlocked NSCR, writes its control value, makes its stores,
// then waits for BSY to fall. WDW is masked out so that only the error flags are compared.
TEST(FlashModel, StoresOfTheWrongShapeRaiseTheirErrorFlag) {
    struct Case {
        const char* name;
        uint32_t control;  // NSCR before the stores
        void (*stores)();
        uint32_t flags;  // NSSR once the controller is idle
    };
    const Case cases[] = {
        {"half-word", cr("PG"), [] { chip_reg_write16(kFlash, 0); }, sr("SIZERR")},
        {"quad-word not aligned", cr("PG"), [] { chip_reg_write(kFlash + 4, 0); }, sr("PGAERR")},
        {"word skipped", cr("PG"),
         [] {
             // The word at kFlash + 4 is skipped, so the quad-word is not filled in order.
             chip_reg_write(kFlash, 0);
             chip_reg_write(kFlash + 8, 0);
         },
         sr("PGAERR")},
        {"burst not aligned", cr("PG") | cr("BWR"), [] { chip_reg_write(kFlash + 16, 0); }, sr("PGAERR")},
        {"mode changed with data waiting", cr("PG"),
         [] {
             // Switching to burst mode while one word of a quad-word is still buffered is a
             // sequence error.
             chip_reg_write(kFlash, 0);
             chip_reg_write(kNscr, cr("PG") | cr("BWR"));
         },
         sr("PGSERR")},
        {"bytes not erased", cr("PG"),
         [] {
             // The first pass programs an erased quad-word. The second pass writes the same bytes
             // again, which are no longer erased, and that raises PROGERR.
             for (int pass = 0; pass < 2; pass++) {
                 for (uint32_t i = 0; i < 4; i++) chip_reg_write(kFlash + 4 * i, 0x5A5A5A5Au);
                 while (chip_reg_read(kNssr) & sr("BSY")) {}
             }
         },
         sr("PROGERR")},
    };
    run_scenario([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            reset_controller();
            unlock();
            chip_reg_write(kNscr, c.control);
            c.stores();
            wait_while_busy();
            EXPECT_EQ(chip_reg_read(kNssr) & ~sr("WDW"), c.flags);
        }
    });
}

}  // namespace
