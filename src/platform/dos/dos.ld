/* The DOS programs' image: the real-mode start-up first (its code and data must lie in the
   image's first 64 KiB), then the 32-bit program. Linked at offset 0 of the load segment. */
ENTRY(qsh_dos_entry)
SECTIONS
{
  . = 0;
  .stub : { KEEP(*(.stub)) }
  . = ALIGN(16);
  __executable_start = .;
  .text : { *(.text .text.*) }
  etext = .;
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  . = ALIGN(16);
  __wipe_start = .;
  .data : { *(.data .data.*) }
  . = ALIGN(16);
  __image_end = .;
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
  . = ALIGN(16);
  _end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.*) *(.fini_array*) *(.dtors*) }
}
