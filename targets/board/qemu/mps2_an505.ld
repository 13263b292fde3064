/* QEMU mps2-an505: the image runs from the 4 MiB SSRAM at 0x10000000 (the
 * emulator starts from the vector table there). The heap gets the size it
 * has on the host board, so that both report the same heap total, and the
 * 1 KiB main stack sits right above it. */
MEMORY
{
  RAM (rwx) : ORIGIN = 0x10000000, LENGTH = 4M
}

INCLUDE sections.ld

__heap_size = 2119392;
__main_stack_size = 1K;
__heap_end = __heap_start + __heap_size;
__main_stack_top = __heap_end + __main_stack_size;
/* The settings block: the last bytes of the RAM, outside the image, which
 * the emulator keeps across a system reset (as the backup SRAM is kept). */
__backup_memory = ORIGIN(RAM) + LENGTH(RAM) - 64;
ASSERT(__main_stack_top <= __backup_memory, "the image and its heap overflow the emulator's RAM")
