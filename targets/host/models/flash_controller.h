// Host board: the STM32U5 embedded flash controller (non-secure register
// set) and its flash array, at the register level.
//
// The controller is driven as on the chip: key sequences unlock the control
// register and the options, the control register selects and starts an
// operation, data for programming is stored on the flash bus as 64-bit
// words (a quad-word is two of them, a burst sixteen), and the status
// register shows busy, write-data-waiting, end of operation and the error
// flags. Operations take the virtual time of the chip; their effect on the
// array shows when they end.
//
// Typical timings used (STM32U5 flash characteristics, typical values):
//   page erase (8 KiB)            1.5 ms
//   quad-word programming (16 B)  118 us
//   burst programming (128 B)     640 us
//   option-byte programming       taken as a page erase plus a quad-word
//
// Bus faults of the chip (a store while programming is not enabled, a
// misaligned or out-of-range store) raise the programming sequence or
// alignment error flag instead; programming bytes that are not erased
// raises the programming error flag and leaves the array unchanged.
//
// The simulator and the tests set up the array and inject faults through
// host_flash.h, which this model implements.
#pragma once

#include <stdint.h>

enum class FlashRegister {
    kKey,        // FLASH_NSKEYR
    kOptionKey,  // FLASH_OPTKEYR
    kStatus,     // FLASH_NSSR
    kControl,    // FLASH_NSCR
    kOption,     // FLASH_OPTR
};

namespace flash_bits {

constexpr uint32_t kKey1 = 0x45670123u;
constexpr uint32_t kKey2 = 0xCDEF89ABu;
constexpr uint32_t kOptionKey1 = 0x08192A3Bu;
constexpr uint32_t kOptionKey2 = 0x4C5D6E7Fu;

// Status register.
constexpr uint32_t kSrEop = 1u << 0;
constexpr uint32_t kSrOperr = 1u << 1;
constexpr uint32_t kSrProgerr = 1u << 3;
constexpr uint32_t kSrWrperr = 1u << 4;
constexpr uint32_t kSrPgaerr = 1u << 5;
constexpr uint32_t kSrSizerr = 1u << 6;
constexpr uint32_t kSrPgserr = 1u << 7;
constexpr uint32_t kSrOptwerr = 1u << 13;
constexpr uint32_t kSrBsy = 1u << 16;
constexpr uint32_t kSrWdw = 1u << 17;

// Control register.
constexpr uint32_t kCrPg = 1u << 0;
constexpr uint32_t kCrPer = 1u << 1;
constexpr uint32_t kCrPnbShift = 3;
constexpr uint32_t kCrPnbMask = 0xFFu << kCrPnbShift;
constexpr uint32_t kCrBker = 1u << 11;
constexpr uint32_t kCrBwr = 1u << 14;
constexpr uint32_t kCrStrt = 1u << 16;
constexpr uint32_t kCrOptstrt = 1u << 17;
constexpr uint32_t kCrEopie = 1u << 24;
constexpr uint32_t kCrOblLaunch = 1u << 27;
constexpr uint32_t kCrOptlock = 1u << 30;
constexpr uint32_t kCrLock = 1u << 31;

// Option register: the PA15 pull-up enable option.
constexpr uint32_t kOptrPa15Pupen = 1u << 28;

}  // namespace flash_bits

uint32_t flash_controller_read(FlashRegister reg);
void flash_controller_write(FlashRegister reg, uint32_t value);
// A 64-bit store on the flash bus at `address` (a device address).
void flash_controller_store64(uintptr_t address, uint64_t value);
// The chip's flash-size register (KiB), read from its system memory.
uint16_t flash_controller_size_register();

// The board's shortcut for waits on the busy flag: the virtual time at which
// the busy flag falls (0 when it is clear, UINT64_MAX when it never falls:
// a hung operation or a stuck flag). Not a register of the chip.
uint64_t flash_controller_busy_until_ns();
