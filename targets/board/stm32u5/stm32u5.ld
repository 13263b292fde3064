/* STM32U5: the image runs from the 2,560 KiB of contiguous SRAM at
 * 0x20000000, its vector table first. The heap runs from the end of the
 * zero-initialised data up to the main stack, the top 1 KiB of RAM. */
MEMORY
{
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 2560K
}

INCLUDE sections.ld

__main_stack_size = 1K;
__main_stack_top = ORIGIN(RAM) + LENGTH(RAM);
__heap_end = __main_stack_top - __main_stack_size;
ASSERT(__heap_start < __heap_end, "the image leaves no room for the heap")
