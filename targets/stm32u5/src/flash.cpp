// The internal flash: geometry from the flash-size register, page erase,
// burst and quad-word programming, and the start-up option-byte fix, over
// the embedded flash controller's non-secure register set.
//
// Every wait polls the status register against a cycle-counter timer and
// crashes with its own message on expiry; a broken precondition or an
// error flag the sequence cannot go on with is a check failure. Callers
// never see a failure result.
#include <hal/flash.h>

#include <core/check.h>
#include <core/critical.h>
#include <hal/cortex.h>
#include <stm32u5/reg.h>
#include <stm32u5/regs/flash.h>

#include <string.h>

namespace {

using stm32u5::RegField;
namespace regs = stm32u5::flash;

constexpr uint32_t kNskeyr = regs::kPeripheral.address("NSKEYR");
constexpr uint32_t kOptkeyr = regs::kPeripheral.address("OPTKEYR");
constexpr uint32_t kNssr = regs::kPeripheral.address("NSSR");
constexpr uint32_t kNscr = regs::kPeripheral.address("NSCR");
constexpr uint32_t kOptr = regs::kPeripheral.address("OPTR");

using regs::cr;
using regs::sr;

constexpr uint32_t kSrEop = sr("EOP");
constexpr uint32_t kSrOperr = sr("OPERR");
constexpr uint32_t kSrWrperr = sr("WRPERR");
constexpr uint32_t kSrPgserr = sr("PGSERR");
constexpr uint32_t kSrOptwerr = sr("OPTWERR");
constexpr uint32_t kSrBsy = sr("BSY");
constexpr uint32_t kSrWdw = sr("WDW");
// The six programming error flags.
constexpr uint32_t kSrErrors = kSrOperr | sr("PROGERR") | kSrWrperr | sr("PGAERR") | sr("SIZERR") | kSrPgserr;
constexpr uint32_t kSrAllFlags = kSrEop | kSrErrors | kSrOptwerr;

constexpr uint32_t kCrPg = cr("PG");
constexpr uint32_t kCrPer = cr("PER");
constexpr RegField kCrPnb = regs::kPeripheral.field("NSCR", "PNB");
constexpr uint32_t kCrBker = cr("BKER");
constexpr uint32_t kCrBwr = cr("BWR");
constexpr uint32_t kCrStrt = cr("STRT");
constexpr uint32_t kCrOptstrt = cr("OPTSTRT");
constexpr uint32_t kCrOblLaunch = cr("OBL_LAUNCH");
constexpr uint32_t kCrOptlock = cr("OPTLOCK");
constexpr uint32_t kCrLock = cr("LOCK");

// The PA15 pull-up enable option, cleared at start-up.
constexpr uint32_t kOptrPa15Pupen = regs::kPeripheral.field("OPTR", "PA15_PUPEN").mask();

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kQuadWordSize = 16;
constexpr uint32_t kBurstSize = 128;

constexpr uint32_t kTimeoutUs = 1'000'000;
constexpr uint32_t kEraseTimeoutUs = 3'000'000;

// Flash-size register readings of a chip whose register was not
// programmed: the flash is taken as 4 MiB.
constexpr uint16_t kSizeUnset = 0;
constexpr uint16_t kSizeErased = 0xFFFF;
constexpr uint32_t kDefaultPagesPerBank = 256;
constexpr uintptr_t kDefaultFreeEnd = 0x08400000u;

struct Geometry {
    uint32_t pages;  // 0: no bound is checked
    uint32_t pages_per_bank;
    uintptr_t end;  // free end: base + the size rounded down to 16 KiB
};

Geometry geometry() {
    const uint16_t size_kib = chip_reg_read16(regs::kFlashSizeAddress);
    if (size_kib == kSizeUnset) return {2 * kDefaultPagesPerBank, kDefaultPagesPerBank, kDefaultFreeEnd};
    if (size_kib == kSizeErased) return {0, kDefaultPagesPerBank, kDefaultFreeEnd};
    const uint32_t pages_per_bank = size_kib / 16u;
    return {pages_per_bank * 2, pages_per_bank, VORN_HAL_FLASH_BASE + pages_per_bank * 16u * kKiB};
}

void check_page(uint8_t page) {
    const Geometry flash = geometry();
    vorn_check(flash.pages == 0 || page < flash.pages);
}

uint32_t read_sr() {
    return chip_reg_read(kNssr);
}

bool cr_has(uint32_t bits) {
    return (chip_reg_read(kNscr) & bits) == bits;
}

// Flags of the status register are cleared by writing 1 to them.
void clear_sr(uint32_t flags) {
    chip_reg_write(kNssr, flags);
}

// Polls the status register until `done` holds; crashes with `message` when
// `timer` expires first.
template <typename Done>
void wait_until(Done done, VornHalCortexTimer timer, const char* message) {
    while (!done(read_sr())) {
        if (vorn_hal_cortex_timer_poll(timer)) vorn_crash(message);
    }
}

void wait_while_busy(VornHalCortexTimer timer, const char* message) {
    wait_until([](uint32_t status) { return !(status & kSrBsy); }, timer, message);
}

void wait_while_busy(uint32_t timeout_us, const char* message) {
    wait_while_busy(vorn_hal_cortex_timer_get(timeout_us), message);
}

void wait_while_data_waits(const char* message) {
    wait_until([](uint32_t status) { return !(status & kSrWdw); }, vorn_hal_cortex_timer_get(kTimeoutUs), message);
}

// Stores `size` bytes of `source` at the flash address `address` as the
// core's 64-bit stores reach the flash interface: pairs of words, lower
// address first.
void store(uintptr_t address, const uint8_t* source, uint32_t size) {
    for (uint32_t offset = 0; offset < size; offset += sizeof(uint32_t)) {
        uint32_t word;
        memcpy(&word, source + offset, sizeof(word));
        chip_reg_write(static_cast<uint32_t>(address + offset), word);
    }
}

void vorn_hal_flash_unlock() {
    vorn_check(cr_has(kCrLock));
    chip_reg_write(kNskeyr, regs::kKey1);
    chip_reg_write(kNskeyr, regs::kKey2);
    vorn_check(!cr_has(kCrLock));
}

void vorn_hal_flash_lock() {
    chip_reg_set(kNscr, kCrLock);
    vorn_check(cr_has(kCrLock));
}

void vorn_hal_flash_ob_unlock() {
    vorn_check(!cr_has(kCrLock));
    vorn_check(cr_has(kCrOptlock));
    chip_reg_write(kOptkeyr, regs::kOptionKey1);
    chip_reg_write(kOptkeyr, regs::kOptionKey2);
    vorn_check(!cr_has(kCrOptlock));
}

// Programs the bytes of `data` from `programmed` to `length` as 16-byte
// quad-words at `address` + `programmed`; the last one is padded with 0xFF.
void vorn_hal_flash_program_quad_word_remainder(uintptr_t address, const uint8_t* data, uint32_t length,
                                                uint32_t programmed) {
    while (programmed < length) {
        uint8_t quad_word[kQuadWordSize];
        memset(quad_word, 0xFF, sizeof(quad_word));
        const uint32_t chunk = length - programmed < kQuadWordSize ? length - programmed : kQuadWordSize;
        memcpy(quad_word, data + programmed, chunk);

        wait_while_busy(kTimeoutUs, "BSY timeout: QW pre-write");
        if (read_sr() & kSrWdw) {
            clear_sr(kSrAllFlags);
            wait_while_data_waits("WDW timeout: QW pre-write");
        }
        clear_sr(kSrErrors);
        chip_reg_set(kNscr, kCrPg);
        store(address + programmed, quad_word, kQuadWordSize);
        wait_while_data_waits("WDW timeout: QW write");
        wait_while_busy(kTimeoutUs, "BSY clear timeout: QW write");
        if (read_sr() & kSrEop) clear_sr(kSrEop);
        if (read_sr() & kSrErrors) vorn_crash("error: QW write");
        chip_reg_clear(kNscr, kCrPg);
        programmed += kQuadWordSize;
    }
}

}  // namespace

uintptr_t vorn_hal_flash_get_base(void) {
    return VORN_HAL_FLASH_BASE;
}

uint32_t vorn_hal_flash_get_page_size(void) {
    return VORN_HAL_FLASH_PAGE_SIZE;
}

uintptr_t vorn_hal_flash_get_free_end_address(void) {
    return geometry().end;
}

int16_t vorn_hal_flash_get_page_number(uintptr_t address) {
    if (address < VORN_HAL_FLASH_BASE || address >= geometry().end) return -1;
    return static_cast<int16_t>((address - VORN_HAL_FLASH_BASE) / VORN_HAL_FLASH_PAGE_SIZE);
}

void vorn_hal_flash_erase(uint8_t page) {
    check_page(page);
    const Geometry flash = geometry();
    VornCriticalSection critical;
    vorn_hal_flash_unlock();
    wait_while_busy(kTimeoutUs, "BSY timeout: Erase pre-op");

    uint8_t index = page;
    if (page < flash.pages_per_bank) {
        chip_reg_clear(kNscr, kCrBker);
    } else {
        chip_reg_set(kNscr, kCrBker);
        index = static_cast<uint8_t>(page - flash.pages_per_bank);
    }
    chip_reg_clear(kNscr, kCrPnb.mask());
    chip_reg_set(kNscr, kCrPnb.shifted(index));
    chip_reg_set(kNscr, kCrPer);
    chip_reg_set(kNscr, kCrStrt);

    wait_while_busy(kEraseTimeoutUs, "erase timeout");
    vorn_check(!(read_sr() & (kSrOperr | kSrWrperr | kSrPgserr)));
    chip_reg_clear(kNscr, kCrPer);
    vorn_hal_flash_lock();
}

void vorn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    check_page(page);
    vorn_check(data != nullptr);
    vorn_check(length >= 1 && length <= VORN_HAL_FLASH_PAGE_SIZE);
    vorn_hal_flash_erase(page);

    VornCriticalSection critical;
    vorn_hal_flash_unlock();
    const uintptr_t address = VORN_HAL_FLASH_BASE + static_cast<uintptr_t>(page) * VORN_HAL_FLASH_PAGE_SIZE;
    uint32_t programmed = 0;

    for (uint32_t burst = 0; burst < length / kBurstSize; burst++) {
        wait_while_busy(kTimeoutUs, "BSY timeout: Burst pre-op");
        vorn_check(!(read_sr() & kSrWdw));
        clear_sr(kSrErrors);
        chip_reg_set(kNscr, kCrBwr | kCrPg);
        store(address + programmed, data + programmed, kBurstSize);
        wait_until([](uint32_t status) { return (status & kSrBsy) || !(status & kSrWdw); },
                   vorn_hal_cortex_timer_get(kTimeoutUs), "BSY/WDW timeout: Burst write");
        wait_while_busy(kTimeoutUs, "BSY clear timeout: Burst write");
        if (read_sr() & kSrEop) clear_sr(kSrEop);
        vorn_check(!(read_sr() & kSrErrors));
        chip_reg_clear(kNscr, kCrBwr | kCrPg);
        programmed += kBurstSize;
    }

    chip_reg_clear(kNscr, kCrBwr);
    vorn_hal_flash_program_quad_word_remainder(address, data, length, programmed);
    chip_reg_clear(kNscr, kCrBwr | kCrPg);
    vorn_hal_flash_lock();
}

void vorn_hal_flash_init(void) {
    if (!(chip_reg_read(kOptr) & kOptrPa15Pupen)) return;
    const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(kTimeoutUs);
    {
        VornCriticalSection critical;
        wait_while_busy(timer, "BSY timeout");
        vorn_hal_flash_unlock();
        vorn_hal_flash_ob_unlock();
        chip_reg_clear(kOptr, kOptrPa15Pupen);
        chip_reg_set(kNscr, kCrOptstrt);
        wait_while_busy(timer, "BSY timeout: programming option bytes");
        vorn_check(!(read_sr() & (kSrOptwerr | kSrPgserr)));
        chip_reg_set(kNscr, kCrOblLaunch);
        vorn_hal_flash_lock();
    }
    vorn_check(!(chip_reg_read(kOptr) & kOptrPa15Pupen));
}
