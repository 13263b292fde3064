// Host board: the microcontroller's internal flash, as the simulator and the
// tests set it up and look at it.
//
// The flash array starts at 0x08000000 and holds the bytes of the chip's
// flash (erased bytes read 0xFF). It is kept in a file when one is named
// (bytes from the base address on; the file is created when missing and
// grown with erased bytes when shorter than the flash), in memory for one
// run otherwise. The array is also mapped read-only at its device address,
// so code that reads flash by address (a compare pass) reads it as on the
// device.
//
// The flash controller behind it takes the time of the chip for every
// operation, counts what it did and can be given one fault for tests.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The flash-size register (KiB) of the default device: 4 MiB.
#define HOST_FLASH_DEFAULT_SIZE_KIB 4096u

// Sets the value the chip's flash-size register reads (a count of KiB).
// 0 and 0xFFFF are readings of a chip whose register was not programmed:
// the flash then has 4 MiB. Call before the flash is used; the contents
// are reopened (from the file, if one is named). Opening the contents
// starts the controller afresh: locked, idle, counters at 0, no fault.
void host_flash_set_size_register(uint16_t size_kib);
uint16_t host_flash_get_size_register(void);

// Keeps the flash contents in `path` (NULL: in memory). The path is copied;
// the contents are opened at once. False when the file cannot be opened or
// sized (the flash then lives in memory).
bool host_flash_set_file(const char* path);

// Size of the flash array in bytes (4 MiB for the register readings 0 and
// 0xFFFF, else the register's KiB).
size_t host_flash_get_size(void);

// Copies `size` bytes of flash from `address` to `data`; false when the
// range is not inside the array.
bool host_flash_read(uintptr_t address, void* data, size_t size);

// The flash array, read-only, at its device address when that could be
// mapped (else elsewhere in the process).
const uint8_t* host_flash_memory(void);

// The option register (FLASH_OPTR) as the option bytes were last loaded,
// and a way to give the chip other option bytes (they load at once).
uint32_t host_flash_get_option_register(void);
void host_flash_set_option_bytes(uint32_t value);

// What the controller did since the flash was opened.
typedef struct {
    uint32_t pages_erased;
    uint32_t bursts;      // 128-byte programming operations
    uint32_t quad_words;  // 16-byte programming operations
    uint64_t bytes_programmed;
    uint32_t option_programs;
    uint64_t busy_ns;  // virtual time the controller spent busy
} HostFlashCounters;
void host_flash_get_counters(HostFlashCounters* counters);

// Where the last page erase took place: bank 1 or 2 and the page's index
// in that bank (false when no page was erased yet).
bool host_flash_get_last_erase(uint8_t* bank, uint8_t* index);

// Error flags of the controller's status register, for injected faults.
#define HOST_FLASH_ERROR_OPERATION (1u << 1)
#define HOST_FLASH_ERROR_PROGRAMMING (1u << 3)
#define HOST_FLASH_ERROR_WRITE_PROTECTION (1u << 4)
#define HOST_FLASH_ERROR_ALIGNMENT (1u << 5)
#define HOST_FLASH_ERROR_SIZE (1u << 6)
#define HOST_FLASH_ERROR_SEQUENCE (1u << 7)
#define HOST_FLASH_ERROR_OPTION_WRITE (1u << 13)

typedef enum {
    HostFlashOperationErase,
    HostFlashOperationBurst,     // 128 bytes
    HostFlashOperationQuadWord,  // 16 bytes
    HostFlashOperationOptions,   // option-byte programming
} HostFlashOperation;

typedef enum {
    HostFlashFaultNone,
    // The busy flag reads set for ever from the moment of injection.
    HostFlashFaultBusyStuck,
    // The busy flag, or the write-data-waiting flag, rises at an unlock of
    // the controller (after `skip` unlocks) and stays set for ever.
    HostFlashFaultBusyAtUnlock,
    HostFlashFaultDataWaitAtUnlock,
    // An operation of `operation` (after `skip` of them) starts and never
    // ends: busy stays set.
    HostFlashFaultHang,
    // The data of a programming operation of `operation` (after `skip` of
    // them) is never taken: write-data-waiting stays set, busy never rises.
    HostFlashFaultDataNotTaken,
    // An operation of `operation` (after `skip` of them) ends with
    // `error_flags` (HOST_FLASH_ERROR_*) set in the status register and
    // without changing the flash.
    HostFlashFaultError,
} HostFlashFaultKind;

typedef struct {
    HostFlashFaultKind kind;
    HostFlashOperation operation;
    uint32_t skip;
    uint32_t error_flags;
} HostFlashFault;

// Arms one fault (replacing any armed one); HostFlashFaultNone disarms.
void host_flash_inject_fault(const HostFlashFault* fault);

#ifdef __cplusplus
}
#endif
