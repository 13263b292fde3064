// Hardware layer: the microcontroller's internal flash (geometry, page
// erase, page programming). Failures never return: a broken precondition is
// a check failure, a controller timeout or error flag a crash with its
// message.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VORN_HAL_FLASH_BASE 0x08000000u
#define VORN_HAL_FLASH_PAGE_SIZE 8192u

uintptr_t vorn_hal_flash_get_base(void);
uint32_t vorn_hal_flash_get_page_size(void);
// End (exclusive) of the region the updater may write.
uintptr_t vorn_hal_flash_get_free_end_address(void);
// (address - base) / page size, or -1 below the base or at/after the end.
int16_t vorn_hal_flash_get_page_number(uintptr_t address);
void vorn_hal_flash_erase(uint8_t page);
// Erases `page`, then writes `length` (1..8192) bytes from its start; the
// last partial quad-word is padded with 0xFF.
void vorn_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);
// The start-up option-byte fix (PA15 pull-up option cleared).
void vorn_hal_flash_init(void);

#ifdef __cplusplus
}
#endif
