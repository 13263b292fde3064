// The internal flash on the host board: the chip's flash driver over the
// controller's register model. Geometry from the flash-size register, page
// erase and programming, their timing, the controller's faults, the
// start-up option fix and the flash's file.
#include <gtest/gtest.h>

#include <hal/flash.h>
#include <hal/init.h>
#include <host_flash.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_port.h"
#include "scenario.h"
#include "scratch_dir.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;

namespace {

// Flash base address the driver must report; every page address and expected free end below is
// computed from it.
constexpr uintptr_t kBase = 0x08000000u;
constexpr uint32_t kPage = 8192;
// End of a 4 MiB array, kBase plus 0x400000. It is the free end expected when the register reads
// 4096, 0 or 0xFFFF.
constexpr uintptr_t k4MiBEnd = 0x08400000u;

// No bound is checked here. Page 3 gives kBase + 3 * 8192 = 0x08006000, and page 255 still maps
// past a 1000 KiB array.
uintptr_t page_address(uint32_t page) {
    return kBase + page * kPage;
}

// Reads through the model instead of dereferencing. A failed read is only a non-fatal expectation,
// and the buffer is returned regardless, so the comparison that follows still reports.
std::vector<uint8_t> read_flash(uintptr_t address, size_t size) {
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(host_flash_read(address, bytes.data(), size));
    return bytes;
}

// `size` bytes counting up from `seed`.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The step of 7 wraps modulo 256: seed 10 gives 10, 17, 24, and so on. Tests pass the page
    // number as seed, so two pages never hold the same bytes.
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Tests subtract a snapshot taken before a call from one taken after it, so only that call's
// erases, bursts and bytes are counted.
HostFlashCounters counters() {
    HostFlashCounters now;
    host_flash_get_counters(&now);
    return now;
}

using host_test::ScratchDir;

TEST(HostFlashGeometry, FollowsTheFlashSizeRegister) {
    struct Case {
        uint16_t size_register;
        size_t array_size;
        uintptr_t end;  // free end, and the end of the page numbers
    };
    // 1000 KiB is not a whole number of 16 KiB units: 1000 / 16 = 62, so the free end is kBase +
    // 62 * 16384 = 0x080F8000. The reported array size still keeps 1000 * 1024.
    const Case cases[] = {
        {4096, 4096 * 1024, k4MiBEnd},
        {2048, 2048 * 1024, 0x08200000u},
        {0, 4096 * 1024, k4MiBEnd},                   // register not programmed: 4 MiB
        {0xFFFF, 4096 * 1024, k4MiBEnd},              // erased register: 4 MiB
        {1000, 1000 * 1024, kBase + 62 * 16 * 1024},  // rounded down to 16 KiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size_register);
        host_flash_set_size_register(c.size_register);
        EXPECT_EQ(host_flash_get_size(), c.array_size);
        EXPECT_EQ(vorn_hal_flash_get_base(), kBase);
        EXPECT_EQ(vorn_hal_flash_get_page_size(), kPage);
        EXPECT_EQ(vorn_hal_flash_get_free_end_address(), c.end);
        // One below the base and the free end itself both give -1. Valid pages therefore run from
        // 0 to (end - base) / 8192 - 1: 511 for 4 MiB and 255 for 2 MiB.
        EXPECT_EQ(vorn_hal_flash_get_page_number(kBase - 1), -1);
        EXPECT_EQ(vorn_hal_flash_get_page_number(kBase), 0);
        EXPECT_EQ(vorn_hal_flash_get_page_number(kBase + kPage - 1), 0);
        EXPECT_EQ(vorn_hal_flash_get_page_number(kBase + kPage), 1);
        // For the 1000 case the last page is 0xF8000 / 8192 - 1 = 123, the bound that page 124
        // crosses in the death test.
        EXPECT_EQ(vorn_hal_flash_get_page_number(c.end - 1), static_cast<int16_t>((c.end - kBase) / kPage - 1));
        EXPECT_EQ(vorn_hal_flash_get_page_number(c.end), -1);
    }
}

// Programming on a thread, as the update worker does.
class HostFlash : public ::testing::Test {
protected:
    // The geometry and bank tests change the size register. Resetting it here keeps the page bound
    // and banking of each test independent of what ran before.
    void SetUp() override { host_flash_set_size_register(HOST_FLASH_DEFAULT_SIZE_KIB); }
};

TEST_F(HostFlash, ProgramsWholeBurstsThenPaddedQuadWords) {
    struct Case {
        uint16_t length;
        uint32_t bursts;
        uint32_t quad_words;
    };
    // Whole 128-byte bursts go out first, then the remaining tail in 16-byte quad-words with the
    // last one padded. 130 = 1 burst + 2 bytes in 1 quad-word. 127 = 8 quad-words, 128 bytes. 8191
    // = 63 bursts (8064 bytes) + 127 bytes in 8 quad-words.
    const Case cases[] = {
        {8192, 64, 0}, {130, 1, 1}, {1, 0, 1}, {127, 0, 8}, {144, 1, 1}, {8191, 63, 8},
    };
    run_scenario([&] {
        // Each case writes a fresh page from 10 up with its page number as seed, so bytes left by
        // one case cannot pass another case's check.
        uint8_t page = 10;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.length);
            const std::vector<uint8_t> data = pattern(c.length, page);
            const HostFlashCounters before = counters();
            vorn_hal_flash_program_page(page, data.data(), c.length);
            const HostFlashCounters after = counters();
            // Every programming call erases its page exactly once, even for a single byte.
            EXPECT_EQ(after.pages_erased - before.pages_erased, 1u);
            EXPECT_EQ(after.bursts - before.bursts, c.bursts);
            EXPECT_EQ(after.quad_words - before.quad_words, c.quad_words);
            // Padding counts as programmed: length 1 adds 16 bytes, and length 130 adds 128 + 16 =
            // 144.
            EXPECT_EQ(after.bytes_programmed - before.bytes_programmed, c.bursts * 128 + c.quad_words * 16);

            // the data, then 0xFF padding and erased bytes to the page's end
            std::vector<uint8_t> expected(kPage, 0xFF);
            std::memcpy(expected.data(), data.data(), c.length);
            EXPECT_EQ(read_flash(page_address(page), kPage), expected);
            page++;
        }
    });
}

TEST_F(HostFlash, OneCallErasesAndRewritesThePage) {
    run_scenario([] {
        // Page 7 is filled with zeros first, so any byte the rewrite failed to erase would read
        // 0x00 instead of 0xFF.
        const std::vector<uint8_t> zeros(kPage, 0x00);
        vorn_hal_flash_program_page(7, zeros.data(), kPage);
        const std::vector<uint8_t> neighbour = pattern(kPage, 1);
        // Page 8 is the neighbour and must come through page 7's erase and rewrite unchanged.
        vorn_hal_flash_program_page(8, neighbour.data(), kPage);

        const std::vector<uint8_t> data = pattern(100, 0x40);
        vorn_hal_flash_program_page(7, data.data(), 100);

        // read where the device's compare pass reads: at the flash address
        const uint8_t* flash = reinterpret_cast<const uint8_t*>(page_address(7));
        // The model's memory must sit at kBase itself, or the raw pointer above would read
        // ordinary host memory. ASSERT stops before that pointer is dereferenced.
        ASSERT_EQ(host_flash_memory(), reinterpret_cast<const uint8_t*>(kBase));
        EXPECT_EQ(std::memcmp(flash, data.data(), data.size()), 0);
        // ASSERT stops at the first unerased byte instead of reporting up to 8092 failures.
        for (uint32_t i = 100; i < kPage; i++) ASSERT_EQ(flash[i], 0xFF) << i;
        EXPECT_EQ(read_flash(page_address(8), kPage), neighbour);

        // A lone erase leaves the whole page at the erased value 0xFF.
        vorn_hal_flash_erase(8);
        EXPECT_EQ(read_flash(page_address(8), kPage), std::vector<uint8_t>(kPage, 0xFF));
    });
}

TEST_F(HostFlash, PagesOfTheSecondHalfAreErasedInBankTwo) {
    struct Case {
        uint16_t size_register;
        uint8_t page;
        uint8_t bank;
        uint8_t index;
    };
    // With 2048 KiB there are 256 pages, 128 per bank, so page 200 is index 200 - 128 = 72 of bank
    // 2. With 4096 KiB each bank holds 256 pages, and no 8-bit page number reaches bank 2.
    const Case cases[] = {
        {2048, 200, 2, 72},  {2048, 127, 1, 127}, {2048, 128, 2, 0},
        {2048, 255, 2, 127}, {4096, 200, 1, 200}, {4096, 255, 1, 255},  // every 8-bit page lies in bank 1
    };
    run_scenario([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.size_register << " KiB, page " << int(c.page));
            // The register is changed between writes within one scenario, so the banking follows
            // each new value at once.
            host_flash_set_size_register(c.size_register);
            const std::vector<uint8_t> data = pattern(kPage, c.page);
            vorn_hal_flash_program_page(c.page, data.data(), kPage);
            uint8_t bank = 0;
            uint8_t index = 0;
            // The model records the bank and index of the last page erase. ASSERT stops the case
            // if no erase was recorded.
            ASSERT_TRUE(host_flash_get_last_erase(&bank, &index));
            EXPECT_EQ(bank, c.bank);
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(read_flash(page_address(c.page), kPage), data);
        }
    });
}

TEST_F(HostFlash, EraseAndProgramTakeTheControllersTime) {
    run_scenario([] {
        const std::vector<uint8_t> data = pattern(kPage, 3);
        const uint64_t start = host_time_now_ns();
        // 8192 - 16 = 8176 bytes: 63 bursts take 8064, which leaves 112 bytes for exactly 7
        // quad-words with no padding.
        vorn_hal_flash_program_page(4, data.data(), 8192 - 16);
        const uint64_t elapsed = host_time_now_ns() - start;
        // page erase 1.5 ms, 63 bursts of 640 us, 7 quad-words of 118 us
        const uint64_t busy = 1'500'000 + 63 * 640'000 + 7 * 118'000;
        // 1.5 ms + 40.32 ms + 0.826 ms = 42,646,000 ns of accounted controller time, compared
        // exactly. The measured time may be longer, since the polling adds its own.
        EXPECT_EQ(counters().busy_ns, busy);
        // the thread polled the controller for all of it
        EXPECT_GE(elapsed, busy);
    });
}

TEST_F(HostFlash, OptionFixClearsThePa15PullUpOption) {
    constexpr uint32_t kPa15PullUp = 1u << 28;
    // Bit 28 must read clear before the scenario, so the first vorn_hal_flash_init has nothing to
    // program.
    EXPECT_FALSE(host_flash_get_option_register() & kPa15PullUp);
    run_scenario([] {
        // already clear: nothing is programmed
        const uint32_t options = host_flash_get_option_register();
        vorn_hal_flash_init();
        EXPECT_EQ(counters().option_programs, 0u);
        EXPECT_EQ(host_flash_get_option_register(), options);

        // With bit 28 set through the option bytes, init programs the options once, and the
        // register reads back the original value with bit 28 clear.
        host_flash_set_option_bytes(options | kPa15PullUp);
        vorn_hal_flash_init();
        EXPECT_EQ(counters().option_programs, 1u);
        EXPECT_EQ(host_flash_get_option_register(), options);
    });
}

// The fix runs in the hardware layer's initialisation, as the board starts:
// the option is programmed and reloaded when set, nothing is done when
// clear.
class HostFlashStartUp : public ::testing::TestWithParam<bool> {};

TEST_P(HostFlashStartUp, OptionFixRunsOnlyWhenThePa15PullUpOptionIsSet) {
    constexpr uint32_t kPa15PullUp = 1u << 28;
    const bool set = GetParam();
    const uint32_t options = host_flash_get_option_register();
    // ASSERT rather than EXPECT, because if the bit were already set the Clear instance would not
    // test the clear case.
    ASSERT_FALSE(options & kPa15PullUp);
    host_flash_set_option_bytes(set ? options | kPa15PullUp : options);
    // Early init runs outside the scenario and full init inside it. Whichever of them acts on the
    // option, only the totals after both are checked.
    vorn_hal_init_early();
    run_scenario([] { vorn_hal_init(); });
    // One option program when bit 28 was set, none when clear. Either way the register ends with
    // the original value.
    EXPECT_EQ(counters().option_programs, set ? 1u : 0u);
    EXPECT_EQ(host_flash_get_option_register(), options);
}

// The name generator gives the instances the suffixes Set and Clear instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(OptionBit, HostFlashStartUp, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Set" : "Clear"; });

TEST(HostFlashFile, ContentsSurviveAReopen) {
    ScratchDir dir;
    const std::string file = dir.path("flash.bin");
    // a shorter file keeps its bytes and is grown with erased ones
    std::ofstream(file, std::ios::binary) << std::string(10, '\0');
    // Opening a 10-byte file switches the flash to file backing. The file is grown to the full
    // 4096 * 1024 = 4194304 bytes.
    ASSERT_TRUE(host_flash_set_file(file.c_str()));
    EXPECT_EQ(std::filesystem::file_size(file), 4096u * 1024);
    // Bytes 0 to 9 keep the file's zeros, and bytes 10 and 11 come from the growth, so they read
    // erased.
    EXPECT_EQ(read_flash(kBase, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));

    const std::vector<uint8_t> data = pattern(300, 9);
    run_scenario([&] {
        vorn_hal_flash_program_page(3, data.data(), 300);

        ASSERT_TRUE(host_flash_set_file(nullptr));  // a fresh memory flash
        EXPECT_EQ(read_flash(page_address(3), 300), std::vector<uint8_t>(300, 0xFF));

        // Reopening the same file brings back page 3's 300 bytes, so the programming reached the
        // file and not only memory.
        ASSERT_TRUE(host_flash_set_file(file.c_str()));
        EXPECT_EQ(read_flash(page_address(3), 300), data);
    });
    // a file that cannot be made leaves the flash in memory
    EXPECT_FALSE(host_flash_set_file(dir.path("missing/flash.bin").c_str()));
    // After the failed open the flash is in memory again, so page 3 reads erased and not the
    // file's data.
    EXPECT_EQ(read_flash(page_address(3), 300), std::vector<uint8_t>(300, 0xFF));

    // The file is read directly, bypassing the model: the first four pages, 32768 bytes, cover
    // page 3 and the byte just after its data.
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes(page_address(4) - kBase);
    in.read(bytes.data(), bytes.size());
    EXPECT_EQ(std::memcmp(bytes.data() + 3 * kPage, data.data(), data.size()), 0);
    // 300 bytes go out as 2 bursts (256 bytes) and 3 quad-words (48 bytes), 304 in all, so byte
    // 300 is a 0xFF pad byte.
    EXPECT_EQ(bytes[3 * kPage + 300], static_cast<char>(0xFF));
}

using HostFlashDeathTest = HostFlash;

// Fields are filled in the order kind, operation, skip, error_flags. The defaults give an erase
// fault with skip and flags zero.
HostFlashFault fault(HostFlashFaultKind kind, HostFlashOperation operation = HostFlashOperationErase, uint32_t skip = 0,
                     uint32_t error_flags = 0) {
    return {kind, operation, skip, error_flags};
}

TEST_F(HostFlashDeathTest, BrokenPreconditionsAreCheckFailures) {
    // Static, so the capture-free lambdas below can name it and still convert to plain function
    // pointers. kPage + 1 bytes leaves room for the oversize length case.
    static const uint8_t data[kPage + 1] = {};
    struct Case {
        const char* name;
        uint16_t size_register;
        void (*call)();
    };
    const Case cases[] = {
        {"length 0", 4096, [] { vorn_hal_flash_program_page(1, data, 0); }},
        {"length 8193", 4096, [] { vorn_hal_flash_program_page(1, data, kPage + 1); }},
        {"no data", 4096, [] { vorn_hal_flash_program_page(1, nullptr, 16); }},
        {"program beyond the pages", 1000, [] { vorn_hal_flash_program_page(124, data, 16); }},
        {"erase beyond the pages", 1000, [] { vorn_hal_flash_erase(124); }},
    };
    for (const Case& c : cases) {
        // Set before each call so the check inside sees that size. With 1000 KiB the last page is
        // 123, so page 124 fails for both program and erase.
        host_flash_set_size_register(c.size_register);
        // Each broken precondition must end the process with code 2 and print the crash line
        // ending in CRLF.
        EXPECT_EXIT(crash_in_scenario(c.call), ::testing::ExitedWithCode(2),
                    ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"))
            << c.name;
    }
}

TEST_F(HostFlash, PageBoundFollowsTheRegister) {
    // the last page below the bound; any page when the register reads
    // 0xFFFF (no bound is checked)
    host_flash_set_size_register(1000);
    const std::vector<uint8_t> data = pattern(16, 5);
    run_scenario([&] {
        // Page 123 is the last page a 1000 KiB register allows, so this write succeeds where 124
        // crashes.
        vorn_hal_flash_program_page(123, data.data(), 16);
        EXPECT_EQ(read_flash(page_address(123), 16), data);
        host_flash_set_size_register(0xFFFF);
        vorn_hal_flash_program_page(255, data.data(), 16);
        EXPECT_EQ(read_flash(page_address(255), 16), data);
    });
}

TEST_F(HostFlashDeathTest, ControllerFaultsStopTheSystemWithTheirMessage) {
    constexpr uint32_t kPa15PullUp = 1u << 28;
    // kProgramPage writes a full page in 64 bursts. kProgramQuadWords writes 100 bytes, less than
    // one burst, so only 7 quad-words are used.
    enum class Call { kErase, kProgramPage, kProgramQuadWords, kOptionFix };
    struct Case {
        HostFlashFault fault;
        Call call;
        const char* message;
    };
    const Case cases[] = {
        {fault(HostFlashFaultBusyStuck), Call::kErase, "BSY timeout: Erase pre-op"},
        {fault(HostFlashFaultHang, HostFlashOperationErase), Call::kErase, "erase timeout"},
        {fault(HostFlashFaultError, HostFlashOperationErase, 0, HOST_FLASH_ERROR_WRITE_PROTECTION), Call::kErase,
         "vorn_check failed"},
        // the erase of a programming call unlocks first, the programming next
        {fault(HostFlashFaultBusyAtUnlock, HostFlashOperationErase, 1), Call::kProgramPage,
         "BSY timeout: Burst pre-op"},
        {fault(HostFlashFaultDataNotTaken, HostFlashOperationBurst, 5), Call::kProgramPage,
         "BSY/WDW timeout: Burst write"},
        {fault(HostFlashFaultHang, HostFlashOperationBurst, 63), Call::kProgramPage, "BSY clear timeout: Burst write"},
        {fault(HostFlashFaultError, HostFlashOperationBurst, 0, HOST_FLASH_ERROR_PROGRAMMING), Call::kProgramPage,
         "vorn_check failed"},
        {fault(HostFlashFaultDataWaitAtUnlock, HostFlashOperationErase, 1), Call::kProgramPage, "vorn_check failed"},
        {fault(HostFlashFaultBusyAtUnlock, HostFlashOperationErase, 1), Call::kProgramQuadWords,
         "BSY timeout: QW pre-write"},
        {fault(HostFlashFaultDataWaitAtUnlock, HostFlashOperationErase, 1), Call::kProgramQuadWords,
         "WDW timeout: QW pre-write"},
        {fault(HostFlashFaultDataNotTaken, HostFlashOperationQuadWord, 2), Call::kProgramQuadWords,
         "WDW timeout: QW write"},
        {fault(HostFlashFaultHang, HostFlashOperationQuadWord), Call::kProgramQuadWords, "BSY clear timeout: QW write"},
        {fault(HostFlashFaultError, HostFlashOperationQuadWord, 1, HOST_FLASH_ERROR_SIZE), Call::kProgramQuadWords,
         "error: QW write"},
        {fault(HostFlashFaultBusyStuck), Call::kOptionFix, "BSY timeout"},
        {fault(HostFlashFaultHang, HostFlashOperationOptions), Call::kOptionFix,
         "BSY timeout: programming option bytes"},
        {fault(HostFlashFaultError, HostFlashOperationOptions, 0, HOST_FLASH_ERROR_OPTION_WRITE), Call::kOptionFix,
         "vorn_check failed"},
    };
    for (const Case& c : cases) {
        // The expected report is the crash prefix, the case's message and CRLF. HasSubstr allows
        // other output around it.
        const std::string report = std::string("[CRASH][Test] ") + c.message + "\r\n";
        EXPECT_EXIT(crash_in_scenario([&] {
                        // Static, so it is built once and outlives the lambda; one full page of
                        // pattern data serves both programming calls.
                        static const std::vector<uint8_t> data = pattern(kPage, 1);
                        // The PA15 pull-up option is set in every case, so vorn_hal_flash_init has
                        // an option program for its faults to strike.
                        host_flash_set_option_bytes(host_flash_get_option_register() | kPa15PullUp);
                        // The fault is armed just before the call, so it strikes inside that
                        // call's controller sequence.
                        host_flash_inject_fault(&c.fault);
                        switch (c.call) {
                            case Call::kErase: vorn_hal_flash_erase(2); break;
                            case Call::kProgramPage: vorn_hal_flash_program_page(2, data.data(), kPage); break;
                            case Call::kProgramQuadWords: vorn_hal_flash_program_page(2, data.data(), 100); break;
                            case Call::kOptionFix: vorn_hal_flash_init(); break;
                        }
                    }),
                    ::testing::ExitedWithCode(2), ::testing::HasSubstr(report))
            << c.message;
    }
}

}  // namespace
