// Host board: the internal flash, driven through the flash controller model
// exactly as the device drives its controller: page erase, burst and
// quad-word programming, every wait bounded by a cycle-counter timeout.
#include <hal/flash.h>

#include <core/check.h>
#include <core/critical.h>
#include <hal/cortex.h>
#include <host_port.h>
#include <models/flash_controller.h>

#include <string.h>

namespace {

using namespace flash_bits;

constexpr uint32_t kKiB = 1024;
constexpr uint32_t kQuadWordSize = 16;
constexpr uint32_t kBurstSize = 128;
constexpr uint32_t kBurstStores = kBurstSize / sizeof(uint64_t);
constexpr uint32_t kQuadWordStores = kQuadWordSize / sizeof(uint64_t);

// Flash-size register readings of a chip whose register was not
// programmed: the flash is taken as 4 MiB.
constexpr uint16_t kSizeUnset = 0;
constexpr uint16_t kSizeErased = 0xFFFF;
constexpr uint32_t kDefaultPagesPerBank = 256;
constexpr uintptr_t kDefaultFreeEnd = 0x08400000u;

// The core's cycle counter runs at 160 MHz; a polling round of the status
// register takes a microsecond of the simulated CPU (host_port.h).
constexpr uint64_t kCyclesPerUs = 160;
constexpr uint64_t kPollNs = HOST_TIME_READ_COST_NS;

constexpr uint32_t kTimeoutUs = 1'000'000;
constexpr uint32_t kEraseTimeoutUs = 3'000'000;

constexpr uint32_t kSrErrors = kSrOperr | kSrProgerr | kSrWrperr | kSrPgaerr | kSrSizerr | kSrPgserr;
constexpr uint32_t kSrAllFlags = kSrEop | kSrErrors | kSrOptwerr;

struct Geometry {
    uint32_t pages;  // 0: no bound is checked
    uint32_t pages_per_bank;
    uintptr_t end;  // free end: base + the size rounded down to 16 KiB
};

Geometry geometry() {
    const uint16_t size_kib = flash_controller_size_register();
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
    return flash_controller_read(FlashRegister::kStatus);
}

uint32_t read_cr() {
    return flash_controller_read(FlashRegister::kControl);
}

void write_cr(uint32_t value) {
    flash_controller_write(FlashRegister::kControl, value);
}

void set_cr(uint32_t bits) {
    write_cr(read_cr() | bits);
}

void clear_cr(uint32_t bits) {
    write_cr(read_cr() & ~bits);
}

void clear_sr(uint32_t flags) {
    flash_controller_write(FlashRegister::kStatus, flags);
}

// Polls the status register until `done` holds; crashes with `message` when
// `timer` expires first.
template <typename Done>
void wait_until(Done done, VornHalCortexTimer timer, const char* message) {
    while (!done(read_sr())) {
        if (vorn_hal_cortex_timer_is_expired(timer)) vorn_crash(message);
    }
}

// Waits for the busy flag to fall; crashes with `message` when `timer`
// expires first. The loop polls as the device does, but the board asks the
// controller when its operation ends and busy-waits to the last polling
// round before that (or before the timer's expiry) instead of reading the
// status a microsecond at a time: the same virtual times and outcome
// without a loop per microsecond.
void wait_while_busy(VornHalCortexTimer timer, const char* message) {
    while (read_sr() & kSrBsy) {
        if (vorn_hal_cortex_timer_is_expired(timer)) vorn_crash(message);
        const uint64_t now = host_time_now_ns();
        // the cycle counter as the timer reads it (host_time_now_ns charges
        // no read)
        const uint32_t elapsed = static_cast<uint32_t>(now * kCyclesPerUs / 1000u) - timer.start;
        const uint64_t expiry_ns =
            (static_cast<uint64_t>(timer.value - elapsed) * 1000u + kCyclesPerUs - 1) / kCyclesPerUs;
        const uint64_t busy_until = flash_controller_busy_until_ns();
        const uint64_t busy_ns = busy_until == UINT64_MAX ? expiry_ns : (busy_until > now ? busy_until - now : 0);
        // a polling round sees a change on the first round at or after it
        const uint64_t rounds = ((busy_ns < expiry_ns ? busy_ns : expiry_ns) + kPollNs - 1) / kPollNs;
        if (rounds > 1) {
            host_time_busy_wait_ns((rounds - 1) * kPollNs);
            // the read that ends a wait is free (host_port.h); the last round
            // is then paid as a poll pays it
            (void)host_time_read_ns();
        }
    }
}

void wait_while_busy(uint32_t timeout_us, const char* message) {
    wait_while_busy(vorn_hal_cortex_timer_get(timeout_us), message);
}

void store64(uintptr_t address, const uint8_t* source) {
    uint64_t value;
    memcpy(&value, source, sizeof(value));
    flash_controller_store64(address, value);
}

void vorn_hal_flash_unlock() {
    vorn_check(read_cr() & kCrLock);
    flash_controller_write(FlashRegister::kKey, kKey1);
    flash_controller_write(FlashRegister::kKey, kKey2);
    vorn_check(!(read_cr() & kCrLock));
}

void vorn_hal_flash_lock() {
    set_cr(kCrLock);
    vorn_check(read_cr() & kCrLock);
}

void vorn_hal_flash_ob_unlock() {
    vorn_check(!(read_cr() & kCrLock));
    vorn_check(read_cr() & kCrOptlock);
    flash_controller_write(FlashRegister::kOptionKey, kOptionKey1);
    flash_controller_write(FlashRegister::kOptionKey, kOptionKey2);
    vorn_check(!(read_cr() & kCrOptlock));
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
            wait_until([](uint32_t sr) { return !(sr & kSrWdw); }, vorn_hal_cortex_timer_get(kTimeoutUs),
                       "WDW timeout: QW pre-write");
        }
        clear_sr(kSrErrors);
        set_cr(kCrPg);
        for (uint32_t i = 0; i < kQuadWordStores; i++) {
            store64(address + programmed + i * sizeof(uint64_t), quad_word + i * sizeof(uint64_t));
        }
        wait_until([](uint32_t sr) { return !(sr & kSrWdw); }, vorn_hal_cortex_timer_get(kTimeoutUs),
                   "WDW timeout: QW write");
        wait_while_busy(kTimeoutUs, "BSY clear timeout: QW write");
        if (read_sr() & kSrEop) clear_sr(kSrEop);
        if (read_sr() & kSrErrors) vorn_crash("error: QW write");
        clear_cr(kCrPg);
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
        clear_cr(kCrBker);
    } else {
        set_cr(kCrBker);
        index = static_cast<uint8_t>(page - flash.pages_per_bank);
    }
    clear_cr(kCrPnbMask);
    set_cr(static_cast<uint32_t>(index) << kCrPnbShift);
    set_cr(kCrPer);
    set_cr(kCrStrt);

    wait_while_busy(kEraseTimeoutUs, "erase timeout");
    vorn_check(!(read_sr() & (kSrOperr | kSrWrperr | kSrPgserr)));
    clear_cr(kCrPer);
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
        set_cr(kCrBwr | kCrPg);
        for (uint32_t i = 0; i < kBurstStores; i++) {
            store64(address + programmed + i * sizeof(uint64_t), data + programmed + i * sizeof(uint64_t));
        }
        wait_until([](uint32_t sr) { return (sr & kSrBsy) || !(sr & kSrWdw); }, vorn_hal_cortex_timer_get(kTimeoutUs),
                   "BSY/WDW timeout: Burst write");
        wait_while_busy(kTimeoutUs, "BSY clear timeout: Burst write");
        if (read_sr() & kSrEop) clear_sr(kSrEop);
        vorn_check(!(read_sr() & kSrErrors));
        clear_cr(kCrBwr | kCrPg);
        programmed += kBurstSize;
    }

    clear_cr(kCrBwr);
    vorn_hal_flash_program_quad_word_remainder(address, data, length, programmed);
    clear_cr(kCrBwr | kCrPg);
    vorn_hal_flash_lock();
}

void vorn_hal_flash_init(void) {
    if (!(flash_controller_read(FlashRegister::kOption) & kOptrPa15Pupen)) return;
    const VornHalCortexTimer timer = vorn_hal_cortex_timer_get(kTimeoutUs);
    {
        VornCriticalSection critical;
        wait_while_busy(timer, "BSY timeout");
        vorn_hal_flash_unlock();
        vorn_hal_flash_ob_unlock();
        flash_controller_write(FlashRegister::kOption, flash_controller_read(FlashRegister::kOption) & ~kOptrPa15Pupen);
        set_cr(kCrOptstrt);
        wait_while_busy(timer, "BSY timeout: programming option bytes");
        vorn_check(!(read_sr() & (kSrOptwerr | kSrPgserr)));
        set_cr(kCrOblLaunch);
        vorn_hal_flash_lock();
    }
    vorn_check(!(flash_controller_read(FlashRegister::kOption) & kOptrPa15Pupen));
}
