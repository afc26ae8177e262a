/* The real-mode DOS program's image (start16.asm). The code segment: the start-up and the
   code, below 64 KiB. The data segment begins at the paragraph after the code: its first
   64 KiB are the stack, then the data, stored just after the code in the file and moved up
   by the start-up, then the zeroed data and the heap. */
ENTRY(qsh_dos_entry)
SECTIONS
{
  . = 0;
  .stub : { KEEP(*(.stub)) }
  . = ALIGN(16);
  __executable_start = .;
  .text : { *(.text .text.*) }
  etext = .;
  . = ALIGN(16);
  __data_load = .;
  ASSERT(__data_load <= 0x10000, "the code does not fit in its 64 KiB segment")
  __stack_top = 0xFFF0;
  /* One output section: its load address follows its place byte for byte. */
  .data 0x10000 : AT(__data_load) {
    __data_start = .;
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.got) *(.got.plt) *(.igot.plt)
    *(.data .data.*)
    . = ALIGN(16);
  }
  __image_end = .;
  .bss (NOLOAD) : { __bss_start = .; *(.bss .bss.* COMMON) __bss_end = .; }
  . = ALIGN(16);
  _end = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.*) *(.fini_array*) *(.dtors*) }
}
