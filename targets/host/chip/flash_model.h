// Host board: the STM32U5 embedded flash controller (non-secure register
// set) and its flash array, on the chip bus.
//
// The controller's registers (ACR, NSKEYR, OPTKEYR, NSSR, NSCR, OPSR, OPTR,
// NSBOOTADD0R/1R, PRIVCFGR) sit at the FLASH base with the reset values and
// access kinds of the map, refined as the controller behaves:
// - NSCR is locked at reset: writes to it are ignored until the two keys
//   are written to NSKEYR in order. A wrong key locks NSCR until the next
//   reset. OPTLOCK opens the same way through OPTKEYR (with NSCR unlocked);
//   OPTR and the boot addresses are written only with both locks open.
// - LOCK, OPTLOCK, STRT, OPTSTRT and OBL_LAUNCH are set by software and
//   cleared only by the controller (a key sequence, the end of an
//   operation, the option reload).
// - The status flags EOP and the error flags are cleared by writing 1; BSY
//   and WDW follow the operation in progress.
// The flash array answers at 0x08000000 (its size from the flash-size
// register): with PG set, word stores there feed a quad-word (16 bytes) or,
// with BWR, a burst (128 bytes), which starts when its last word arrives.
// A store of another width raises SIZERR, a store that is not where the
// unit's next word goes PGAERR, a store without PG (or while busy) PGSERR;
// programming bytes that are not erased raises PROGERR and leaves the
// array unchanged. STRT with PER erases the page PNB of bank BKER. Starting
// an operation with a programming error flag left set raises PGSERR
// instead. The flash-size register reads at its system-memory address.
//
// Operations take the chip's typical times (flash characteristics):
//   page erase (8 KiB)            1.5 ms
//   quad-word programming (16 B)  118 us
//   burst programming (128 B)     640 us
//   option-byte programming       taken as a page erase plus a quad-word
// and their effect shows in the array and the status register when they
// end.
//
// The simulator and the tests set up the array, read it and inject faults
// through host_flash.h, which this model implements. Its power-on
// (models.h) maps the controller, the flash-size register and the array on
// the chip bus.
#pragma once

#include "models.h"
