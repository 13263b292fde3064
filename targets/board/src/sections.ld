/* The image's sections, for a chip whose RAM region is called RAM: the
 * vector table first, then code and constants, initialised data and
 * zero-initialised data. The image runs where it is loaded. The chip's
 * script places the heap and the main stack after this. */
ENTRY(Reset_Handler)

SECTIONS
{
  .isr_vector :
  {
    __vectors_start = .;
    KEEP(*(.isr_vector))
  } > RAM

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > RAM

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > RAM
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > RAM

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.preinit_array))
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > RAM

  /* Aligned at the section itself, so that its load address is where its
     data starts (an alignment inside the section would leave padding
     between the two, and the copy would shift every word). */
  .data : ALIGN(8)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(8);
    __data_end = .;
  } > RAM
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

  __heap_start = ALIGN(8);
  end = __heap_start;
}
