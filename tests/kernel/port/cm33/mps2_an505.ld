/* QEMU's mps2-an505 (Cortex-M33), secure aliases: code and constants in the
 * first SRAM from 0x10000000, data, heap-less RAM and the main stack in the
 * 2 MiB SRAM at 0x38000000. */
MEMORY
{
  CODE (rx)  : ORIGIN = 0x10000000, LENGTH = 4M
  RAM  (rwx) : ORIGIN = 0x38000000, LENGTH = 2M
}

ENTRY(board_reset_handler)

__main_stack_size = 8K;

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > CODE

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > CODE

  .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) } > CODE

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > CODE

  .data :
  {
    . = ALIGN(8);
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(8);
    __data_end = .;
  } > RAM AT > CODE
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(8);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM

  __main_stack_top = ORIGIN(RAM) + LENGTH(RAM);
  __main_stack_limit = __main_stack_top - __main_stack_size;
  ASSERT(__bss_end <= __main_stack_limit, "RAM overflows into the main stack")
}
