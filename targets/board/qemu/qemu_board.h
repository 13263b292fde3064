// The emulator's board controls for images that run under QEMU: the end of
// the run and its command line (semihosting).
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Ends the emulator: status 0 when `success`, 1 otherwise.
void qemu_board_exit(bool success) __attribute__((noreturn));

// The text given with -append, NUL-terminated in `buffer`; its length (0
// when there is none).
size_t qemu_board_command_line(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
